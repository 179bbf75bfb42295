"""Session test of the show's music, as a user sets it: reelsmith under a private Xvfb with three
photos, its sound into a private PulseAudio null sink. A right click on the window's free area
opens its menu; "Musica di sottofondo…" (chosen with the keys) opens the open dialog, where the
path of a track of clicks, one each second, is typed; the title bar then names it. "Play AVI"
(clicked through the X test extension) plays the show: the clicks at 1 s and 2 s reach the sink
within 20 ms of the pictures that change with them (the sink's monitor recorded with parec, the
pictures read back from the X server). "SAVE AVI" through the real save dialog then writes the
show, and in the file each click is on its sample.

Usage: music_session.py --reelsmith PROGRAM --media FOLDER"""

import argparse
import array
import os
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import session  # noqa: E402
from desktop_session_test import ESCI, PLAY_AVI, SAVE_AVI  # noqa: E402
from preview_sync import SYNC_LIMIT, Watch  # noqa: E402

FREE_AREA = (700, 672)  # right of the last slot column's edge, below the grid
RED, GREEN, BLUE = (255, 0, 0), (0, 255, 0), (0, 0, 255)
RATE = 44100


def wait_new_window(env, title, before, what):
    return session.wait_until(
        lambda: next(((w, g) for w, g in session.windows(env, title).items() if w not in before),
                     None), 60, what)


def choose_music(s, x, clicks):
    """Right click, the menu's music item (after "Transizione" and "Durata transizione") with the
    keys, the path typed into the dialog."""
    before = set(session.windows(x.env, "."))
    s.input.move(*FREE_AREA)
    s.input.xdotool("click", "3")
    time.sleep(0.5)
    s.input.key("Down", "Down", "Down")
    s.input.key("Return")
    dialog, (dx, dy, dw, dh) = wait_new_window(x.env, "^Musica di sottofondo$", before,
                                               "the music dialog")
    time.sleep(0.3)
    s.input.type(clicks)
    s.input.key("Return")
    session.wait_until(lambda: session.windows(x.env, "^Reelsmith - slideshow maker – clicks.flac$"),
                       30, "the title naming the music")


def clicks_in(pcm, seconds):
    """The first loud sample near each whole second."""
    found = []
    for k in range(1, seconds):
        start = k * RATE - RATE // 10
        at = next((n for n in range(start, start + RATE // 5) if abs(pcm[2 * n]) > 1000), None)
        found.append(at)
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--reelsmith", required=True)
    parser.add_argument("--media", required=True)
    opts = parser.parse_args()
    media = os.path.join(os.path.abspath(opts.media), "preview")
    photos = [os.path.join(media, f"still{i}.jpg") for i in range(3)]
    clicks = os.path.join(media, "clicks.flac")
    failures = []
    try:
        with session.SoundSession() as s:
            x = s.x
            s.input = session.Input(x.env)
            recorder = session.Recorder(s.pulse)
            try:
                recorder.settle()
                program, _ = s.start_reelsmith(os.path.abspath(opts.reelsmith), photos)
                with program:
                    time.sleep(1.0)  # the slots' thumbnails come first
                    choose_music(s, x, clicks)
                    mark = recorder.mark()
                    watch = Watch(s.screen, {"c0": RED, "c1": GREEN, "c2": BLUE}, None, x.env)
                    clicked = time.monotonic()
                    s.screen.click(*PLAY_AVI)
                    watch.run(30, until_over=True)
                    time.sleep(0.5)
                    spans = recorder.loud_spans(mark)
                    seen = watch.seen
                    print(f"pictures {[(n, round(t - clicked, 3)) for n, t in seen.items()]}, "
                          f"clicks at the sink {[(round(t - clicked, 3), round(l, 3)) for t, l in spans]}",
                          flush=True)
                    if len(seen) < 3 or len(spans) != 2:
                        failures.append(f"pictures {sorted(seen)}, clicks {spans}")
                        watch.dump(clicked)
                    else:
                        for k, (at, _) in enumerate(spans, start=1):
                            offset = at - seen[f"c{k}"]
                            print(f"click {k}: {offset:+.3f} s from its picture", flush=True)
                            if abs(offset) > SYNC_LIMIT:
                                failures.append(f"click {k} {offset:+.3f} s from its picture")

                    # SAVE AVI through the real dialog.
                    before = set(session.windows(x.env, "."))
                    s.input.click(*SAVE_AVI)
                    wait_new_window(x.env, "^Salva come$", before, "the save dialog")
                    time.sleep(0.3)
                    avi = os.path.join(s.folder, "music show.avi")
                    s.input.type(avi)
                    s.input.key("Return")
                    session.wait_until(lambda: os.path.exists(avi), 120, "the written AVI")
                    time.sleep(4)  # the pause after an export
                    pcm = array.array("h")
                    pcm.frombytes(subprocess.run(
                        ["ffmpeg", "-v", "error", "-i", avi, "-f", "s16le", "-ac", "2", "-"],
                        capture_output=True, check=True, timeout=60).stdout)
                    found = clicks_in(pcm, 3)
                    print(f"clicks in the AVI at samples {found}", flush=True)
                    if found != [RATE, 2 * RATE]:
                        failures.append(f"clicks in the AVI at {found}")
                    s.input.click(*ESCI)
                    program.wait_exit(30)
            finally:
                recorder.close()
    except session.Skip as skip:
        return session.skip_or_fail(skip, "music session test")
    if not failures:
        print("music session test ran", flush=True)
    return session.report(failures)


if __name__ == "__main__":
    sys.exit(main())
