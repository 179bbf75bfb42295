"""The save dialog's kinds, on a real X server, driven as a user drives it.

"SAVE AVI" opens the real save dialog: its type list starts with "AVI (*.avi)", chosen by
default (a name typed without an extension becomes an AVI, ".AVI" as ever); choosing "MP4 (*.mp4)" in the type
list makes a typed name without an extension an MP4; a typed name ending in ".webm" is a WebM
whatever type is chosen. Each file is checked with ffprobe (codec, 1280 x 720, 15 fps for the
AVI and 30 fps for the others) and by the photo's colour in the middle of its slot.

Exit status 0 when it passed, 77 (skipped) only when Xvfb cannot start outside CI.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop_session_test as desktop  # noqa: E402
import session  # noqa: E402

# The commands stay away for the pause after an export (3 s); a click in it would wait for it.
PAUSE_AFTER_EXPORT = 3.5


def open_dialog(s, x):
    """Clicks SAVE AVI; returns the save dialog's geometry once it is on screen."""
    before = set(session.windows(x.env, "."))
    s.input.click(*desktop.SAVE_AVI)
    _, geometry = session.wait_until(
        lambda: next(((w, g) for w, g in session.windows(x.env, "^Salva come$").items()
                      if w not in before), None), 60, "the save dialog")
    return geometry


def save(s, x, name, type_down=0):
    """Saves through the dialog: `type_down` steps down the type list (0 keeps the default),
    then `name` typed into the name field and Return."""
    dx, dy, dw, dh = open_dialog(s, x)
    name_field = (dx + dw // 2, dy + dh - 54)
    type_list = (dx + dw // 2, dy + dh - 24)
    if type_down:
        s.input.click(*type_list)
        time.sleep(0.5)  # the list's popup opens
        s.input.key(*["Down"] * type_down, "Return")
        time.sleep(0.3)
    s.input.click(*name_field)
    s.input.type(name)
    s.input.key("Return")


def check(path, codec, rate, colour):
    probe = json.loads(subprocess.run(
        ["ffprobe", "-v", "error", "-show_streams", "-of", "json", path],
        capture_output=True, check=True, timeout=120).stdout)
    video = [st for st in probe["streams"] if st["codec_type"] == "video"]
    assert video, f"{path}: no picture: {probe['streams']}"
    got = (video[0]["codec_name"], video[0]["width"], video[0]["height"],
           video[0]["r_frame_rate"])
    assert got == (codec, 1280, 720, rate), f"{path}: {got}"
    rgb = subprocess.run(
        ["ffmpeg", "-v", "error", "-ss", "0.5", "-i", path, "-frames:v", "1",
         "-vf", "crop=8:8:636:356,scale=1:1", "-pix_fmt", "rgb24", "-f", "rawvideo", "-"],
        capture_output=True, check=True, timeout=120).stdout
    assert len(rgb) == 3 and session.near(tuple(rgb), colour, 45), \
        f"{path} shows {tuple(rgb)} in its first slot, wanted {colour}"


def scenario(s, x, work):
    s.start_reelsmith([s.file(b"red photo.jpg"), s.file(b"green screenshot.png")])
    s.wait_slot(0, desktop.RED, "the red photo in slot 0")
    cases = [
        ("plain show", 0, "plain show.AVI", "mjpeg", "15/1"),  # DefaultExt's spelling
        ("typed show", 1, "typed show.mp4", "h264", "30/1"),
        ("web show.webm", 0, "web show.webm", "vp9", "30/1"),
    ]
    for typed, down, written, codec, rate in cases:
        save(s, x, typed, down)
        path = os.path.join(work, written)
        session.wait_until(lambda: os.path.exists(path), 180, f"the written {written}")
        check(path, codec, rate, desktop.RED)
        print(f"saved {written!r} from {typed!r} with the type list {down} down", flush=True)
        time.sleep(PAUSE_AFTER_EXPORT)
    s.exit_with_esci()


def run(args):
    out = os.path.abspath(args.out)
    work = tempfile.mkdtemp(prefix="save-kinds-", dir=out)
    with session.XServer() as x:
        print(f"save kinds session on Xvfb display {x.display}", flush=True)
        s = desktop.Session(args, x, work)
        desktop.run_scenario(s, x, out, lambda: scenario(s, x, work), "save-kinds-failure.png")
    shutil.rmtree(work)
    print("save_kinds session test ran: AVI by default, MP4 from the type list, WebM by the "
          "typed extension", flush=True)


def main():
    args = desktop.parse_args()
    try:
        run(args)
    except session.Skip as skip:
        return session.skip_or_fail(skip, "save kinds session test")
    return 0


if __name__ == "__main__":
    sys.exit(main())
