"""The window as a good citizen of a real X server, driven as a user drives it.

- Two windows opened together ("Open with" twice, one user, one temporary folder), each with
  25 slots of its own photo: every slot of each shows its own photo, never the other's.
- The pause after "SAVE AVI": during it the window already shows what it is (bar hidden,
  commands enabled, no piece of the closed save dialog over the grid), exactly as after it.
- A picture whose thumbnail cannot be made (its header claims 30000 x 30000), dragged from
  another program onto a filled slot and onto an empty one: each shows the new name and an
  empty image, not the old picture or nothing.
- Closing the window from its caption bar during an export on one core: the program has ended
  within a second, the earlier file of the name is kept and nothing else is left.
- A phone's 108 MP photo dragged onto a slot shows its picture and exports it; the picture that
  cannot be decoded, dragged beside it, makes the next export fail with the failure box, the
  earlier file of that name kept, the window answering throughout.

Exit status 0 when it passed, 77 (skipped) only when Xvfb cannot start outside CI.
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop_session_test as desktop  # noqa: E402
import session  # noqa: E402

WINDOW = (0, 0, 703, 734)
SECOND_WINDOW_AT = 760  # x of the second window, moved beside the first
BAD_PICTURE = b"huge header.png"
BIG_PHOTO = b"phone 108mp.jpg"  # 12000 x 9000, red: larger than any decoder takes whole


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def make_media(folder, media):
    """The test's own files beside the session media: the picture no thumbnail can be made of,
    and 25 copies (each a file of its own) of a moving clip, for a long export."""
    for name in os.listdir(media):
        if os.path.isfile(os.path.join(media, name)):
            shutil.copy(os.path.join(media, name), os.path.join(folder, name))
    header = struct.pack(">IIBBBBB", 30000, 30000, 8, 2, 0, 0, 0)
    with open(os.path.join(folder, BAD_PICTURE), "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) +
                png_chunk(b"IDAT", zlib.compress(b"\x00" * 1000)) + png_chunk(b"IEND", b""))
    subprocess.run(["ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                    "color=c=0x%02X%02X%02X:s=12000x9000" % desktop.RED, "-frames:v", "1",
                    "-q:v", "3", os.path.join(folder, BIG_PHOTO)], check=True)
    clip = os.path.join(folder, b"moving.mp4")
    subprocess.run(["ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                    "testsrc=s=1280x720:r=25:d=6", "-c:v", "mpeg4", "-q:v", "4", clip], check=True)
    copies = []
    for i in range(25):
        copies.append(os.path.join(folder, b"moving %02d.mp4" % i))
        shutil.copy(clip, copies[-1])
    return copies


def window_area(shot, left=0):
    """The pixels of the main window's rectangle at x offset `left`, row by row."""
    x, y, w, h = WINDOW
    return [shot.rgb[((y + row) * shot.width + left + x) * 3:
                     ((y + row) * shot.width + left + x + w) * 3] for row in range(h)]


def label_strip(shot, i):
    """The name label's pixels under slot i's picture."""
    left, top = desktop.SLOT_LEFT[i % 5], desktop.SLOT_TOP[i // 5]
    return [shot.pixel(x, y) for y in range(top + 100, top + 116)
            for x in range(left + 6, left + desktop.SLOT_WIDTH - 6)]


def blank(pixels):
    return all(session.near(p, desktop.WHITE, 30) for p in pixels)


def save_avi(s, x, name):
    """Clicks SAVE AVI, types `name` into the save dialog that opens, and presses Return once
    the dialog has the focus; returns when the dialog has gone."""
    before = set(session.windows(x.env, "."))
    s.input.click(*desktop.SAVE_AVI)
    dialog, (dx, dy, dw, dh) = session.wait_until(
        lambda: next(((w, g) for w, g in session.windows(x.env, ".").items() if w not in before),
                     None), 60, "the save dialog")
    s.input.move(dx + dw // 2, dy + 10)
    s.input.type(name)
    s.input.key("Return")
    session.wait_until(lambda: dialog not in session.windows(x.env, "."), 60,
                       "the save dialog closed")


def two_windows(s, x, folder, media):
    """Two windows started together with 25 slots each, sharing one temporary folder."""
    env = dict(x.env, TMPDIR=folder, XDG_CONFIG_HOME=os.path.join(folder, "config"))
    os.makedirs(env["XDG_CONFIG_HOME"], exist_ok=True)
    red, green = os.path.join(media, b"red photo.jpg"), os.path.join(media, b"green screenshot.png")
    programs = [session.Program([s.args.reelsmith, *[photo] * 25], env, cwd=folder)
                for photo in (red, green)]
    try:
        found = session.wait_until(
            lambda: (lambda w: w if len(w) == 2 else None)(session.windows(x.env, "^Reelsmith")),
            60, "two main windows")
        screen = session.Screen(x.display)
        screen.move_window(list(found)[1], SECOND_WINDOW_AT, 0)

        def slots(shot, left):
            return [shot.pixel(cx + left, cy) for cx, cy in map(desktop.slot_centre, range(25))]

        def filled():
            shot = s.shot()
            both = [slots(shot, 0), slots(shot, SECOND_WINDOW_AT)]
            done = all(session.near(p, desktop.RED) or session.near(p, desktop.GREEN)
                       for seen in both for p in seen)
            return (shot, both) if done else None

        shot, both = session.wait_until(filled, 60, "both grids filled")
        session.screenshot(x.env, save_as=os.path.join(s.shots, "two-windows.png"))
        for seen in both:
            colour = desktop.RED if session.near(seen[0], desktop.RED) else desktop.GREEN
            wrong = [i for i, p in enumerate(seen) if not session.near(p, colour)]
            s.check(not wrong, f"slots {wrong} of a window show the other window's photo")
        s.check(session.near(both[0][0], desktop.RED) != session.near(both[1][0], desktop.RED),
                "both windows show the same photo")
    finally:
        for program in programs:
            program.close()


def pause_after_export(s, x, work):
    """During the pause after SAVE AVI the window shows exactly what it shows after it."""
    s.start_reelsmith([s.file(b"red photo.jpg"), s.file(b"green screenshot.png")])
    s.wait_slot(1, desktop.GREEN, "the screenshot in slot 1")
    avi = os.path.join(work, "paused show.avi")
    save_avi(s, x, "paused show.avi")
    session.wait_until(lambda: os.path.exists(avi), 120, "the written AVI")
    seen = time.monotonic()
    during = s.shot()
    taken = time.monotonic() - seen
    # The file is in place when the export completes, and the 3 s pause follows at once.
    s.check(taken < 2.5, f"the screenshot took {taken:.1f} s: it may be after the pause")
    session.screenshot(x.env, save_as=os.path.join(s.shots, "export-pause.png"))
    time.sleep(3.5)
    after = s.shot()
    differ = [row for row, (a, b) in enumerate(zip(window_area(during), window_area(after)))
              if a != b]
    s.check(not differ, f"during the pause rows {differ[:1]}..{differ[-1:]} of the window showed "
                        "another state than after it (see export-pause.png)")


def bad_picture_drops(s):
    """The picture without a thumbnail onto filled slot 0, then onto empty slot 2."""
    before = label_strip(s.shot(), 0)
    s.check(not blank(before), "slot 0 shows no name before the drop")
    s.drag_files([BAD_PICTURE], [(desktop.slot_centre(0), "copy")])
    s.wait_slot(0, desktop.WHITE, "empty image in slot 0 for the picture without a thumbnail")
    after = label_strip(s.shot(), 0)
    s.check(not blank(after) and after != before, "slot 0 does not show the new file's name")
    s.drag_files([BAD_PICTURE], [(desktop.slot_centre(2), "copy")])
    session.wait_until(lambda: label_strip(s.shot(), 2) == after, 60,
                       "the new file's name in empty slot 2")
    s.check(s.slot_shows(2, desktop.WHITE), "slot 2 shows a picture")
    s.check(s.slot_shows(1, desktop.GREEN), "slot 1 lost its picture")
    s.exit_with_esci()


def close_during_export(s, x, work, clips):
    """Caption-bar close during an export on one core: ended within 1 s, nothing left."""
    folder = tempfile.mkdtemp(dir=work)
    avi = os.path.join(folder, "show.avi")
    with open(avi, "wb") as f:
        f.write(b"earlier show")
    s.app, s.window = session.start_reelsmith(x, "taskset", folder,
                                              args=["-c", "0", s.args.reelsmith, *clips])
    # 125 frames per image: each slot 5 s, a show of 2 min 5 s.
    bx, by, bw, bh = desktop.SCROLL_BAR
    s.input.click(bx + bw - 28, by + bh // 2)
    s.input.key("End")
    save_avi(s, x, "show.avi")
    time.sleep(0.5)
    with open(avi, "rb") as f:
        s.check(f.read() == b"earlier show", "the export ended before the close")
    listed = sorted(os.listdir(folder))
    screen = session.Screen(x.display)
    closed = time.monotonic()
    screen.close_window(s.window)
    try:
        status = s.app.wait_exit(10)
    except subprocess.TimeoutExpired:
        status = None
    took = time.monotonic() - closed
    s.check(status == 0, f"reelsmith ended with status {status}")
    s.check(took < 1.0, f"the program ended {took:.2f} s after the close")
    with open(avi, "rb") as f:
        s.check(f.read() == b"earlier show", "the earlier file was replaced")
    s.check(sorted(os.listdir(folder)) == listed, f"left behind: {os.listdir(folder)}")
    # The session's runtime folder holds the private folder.
    private = os.path.join(x.env["XDG_RUNTIME_DIR"], "reelsmith")
    left = os.listdir(private) if os.path.isdir(private) else []
    s.check(not left, f"left in the temporary folder: {left}")
    print(f"closed during the export on one core: ended after {took * 1000:.0f} ms", flush=True)


def first_colour(avi):
    """The colour at the centre of an AVI's first frame."""
    rgb = subprocess.run(
        ["ffmpeg", "-v", "error", "-i", avi, "-frames:v", "1", "-vf", "crop=8:8:636:356,scale=1:1",
         "-pix_fmt", "rgb24", "-f", "rawvideo", "-"],
        capture_output=True, check=True, timeout=120).stdout
    return tuple(rgb)


def big_photo_and_failure(s, x, work):
    """The 108 MP photo onto slot 0 shows and exports; the undecodable picture onto slot 1 makes
    the next export fail with the box, the earlier file kept."""
    folder = tempfile.mkdtemp(dir=work)
    s.app, s.window = session.start_reelsmith(x, s.args.reelsmith, folder)
    s.drag_files([BIG_PHOTO], [(desktop.slot_centre(0), "copy")])
    s.wait_slot(0, desktop.RED, "the 108 MP photo's thumbnail in slot 0")
    save_avi(s, x, "big.avi")
    avi = os.path.join(folder, "big.avi")
    session.wait_until(lambda: os.path.exists(avi), 180, "the written AVI")
    shown = first_colour(avi)
    s.check(session.near(shown, desktop.RED, 45), f"the 108 MP photo exported as {shown}")

    failed = os.path.join(folder, "failed.avi")
    with open(failed, "wb") as f:
        f.write(b"earlier show")
    s.drag_files([BAD_PICTURE], [(desktop.slot_centre(1), "copy")])
    s.wait_slot(1, desktop.WHITE, "empty image in slot 1 for the picture that cannot be decoded")
    session.wait_until(lambda: s.slot_shows(0, desktop.RED), 60, "slot 0 answering")
    before = set(session.windows(x.env, "."))
    save_avi(s, x, "failed.avi")
    box, (bx, by, bw, bh) = session.wait_until(
        lambda: next(((w, g) for w, g in session.windows(x.env, ".").items() if w not in before),
                     None), 120, "the failure box")
    session.screenshot(x.env, save_as=os.path.join(s.shots, "decode-failure-box.png"))
    s.input.move(bx + bw // 2, by + 10)
    s.input.key("Return")
    session.wait_until(lambda: box not in session.windows(x.env, "."), 60, "the box closed")
    with open(failed, "rb") as f:
        s.check(f.read() == b"earlier show", "the failed export replaced the earlier file")
    s.check(s.slot_shows(0, desktop.RED), "slot 0 lost its picture")
    s.exit_with_esci()


def run(args):
    out = os.path.abspath(args.out)
    work = tempfile.mkdtemp(prefix="window-session-", dir=out)
    media = os.path.join(os.fsencode(work), b"media")
    os.makedirs(media)
    clips = make_media(media, os.fsencode(args.media))
    args.media = media
    with session.XServer(width=1500, height=800) as x:
        print(f"window session on Xvfb display {x.display}", flush=True)
        s = desktop.Session(args, x, work)
        s.shots = out  # screenshots kept

        def scenario():
            two_windows(s, x, tempfile.mkdtemp(dir=work), media)
            pause_after_export(s, x, work)
            bad_picture_drops(s)
            big_photo_and_failure(s, x, work)
            close_during_export(s, x, work, clips)

        desktop.run_scenario(s, x, out, scenario, "window-failure.png")
    shutil.rmtree(work)
    print("window session test ran: two windows, the pause after an export, a picture without "
          "a thumbnail, a 108 MP photo and a failed decode, a close during an export", flush=True)


def main():
    return desktop.main_of(run, "window session test")


if __name__ == "__main__":
    sys.exit(main())
