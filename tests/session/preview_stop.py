"""Session test: a running preview stops at once. reelsmith under a private Xvfb with its sound
into a private PulseAudio null sink, five 12 MP photos at the default 1 s a slot. Three ways
out, each during the preview: the video window's close request (the preview ends and "Play
AVI" is enabled again, the program runs on), "ESCI" (the program ends), and the main window's
close request (the program ends).

Usage: preview_stop.py --reelsmith PROGRAM --media FOLDER"""

import argparse
import os
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import session  # noqa: E402
from desktop_session_test import ESCI, PLAY_AVI  # noqa: E402

AT_ONCE = 1.0  # seconds; the preview loop looks every 10 ms


def play_enabled(screen):
    """Whether "Play AVI" shows its caption in black (enabled) rather than grey."""
    x, y = PLAY_AVI
    return any(session.near(screen.pixel(x + dx, y + dy), (0, 0, 0), 50)
               for dx in range(-24, 25) for dy in range(-4, 5))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--reelsmith", required=True)
    parser.add_argument("--media", required=True)
    opts = parser.parse_args()
    opts.reelsmith, opts.media = os.path.abspath(opts.reelsmith), os.path.abspath(opts.media)
    photos = [os.path.join(opts.media, "preview", f"still{i}.jpg") for i in range(5)]
    failures = []
    try:
        with session.SoundSession() as s:
            for way in ("video window", "ESCI", "main window"):
                program, main_window = s.start_reelsmith(opts.reelsmith, photos)
                with program:
                    try:
                        pointer = session.Input(s.x.env)
                        session.wait_until(lambda: play_enabled(s.screen), 30, "Play AVI")
                        pointer.click(*PLAY_AVI)
                        video, _ = session.find_window(s.x.env, session.PREVIEW_WINDOW, 30)
                        session.wait_until(lambda: s.screen.pixel(320, 180)[0] > 200, 30,
                                           "the first picture", interval=0.005)
                        if play_enabled(s.screen):
                            failures.append(f"{way}: Play AVI enabled during the preview")
                        asked = time.monotonic()
                        if way == "video window":
                            s.screen.close_window(video)
                            session.wait_until(lambda: play_enabled(s.screen), AT_ONCE,
                                               "Play AVI enabled again", interval=0.005)
                            print(f"{way}: Play AVI enabled {time.monotonic() - asked:.3f} s "
                                  "after the close", flush=True)
                            if not program.running():
                                failures.append(f"{way}: the program ended")
                            continue
                        if way == "ESCI":
                            pointer.click(*ESCI)
                        else:
                            s.screen.close_window(main_window)
                        program.wait_exit(AT_ONCE)
                        print(f"{way}: program ended {time.monotonic() - asked:.3f} s after the "
                              "request", flush=True)
                    except (TimeoutError, session.subprocess.TimeoutExpired) as error:
                        failures.append(f"{way}: {error}")
    except session.Skip as skip:
        return session.skip_or_fail(skip, "preview stop session test")
    return session.report(failures)


if __name__ == "__main__":
    sys.exit(main())
