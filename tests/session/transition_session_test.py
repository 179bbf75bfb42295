"""Session test of the window's transition menu, driven as a user drives it: reelsmith under a
private Xvfb with a red photo and a green photo (1 s a slot). A right-click on an empty slot of
the grid opens its menu with the window's items; the keyboard goes past the slot's own "Svuota"
to "Transizione" and to "Iris"; a right-click on the window's free area opens the window's menu,
for "Durata transizione" and "1 s". "Play AVI" then shows the transition at the first boundary:
the video window's middle and corner, polled on the X server, show its picture between the red
and the green, about 1 s after the red came. "SAVE AVI" writes it: the file's frame 15, the boundary's, is that picture,
and frame 9, 0.1 s into the 1 s transition, has begun it.

The iris shows as its middle open onto green while the corner is still red.

Usage: transition_session_test.py --reelsmith PROGRAM --out FOLDER
Exit status 0 when it passed, 77 (skipped) only when Xvfb cannot start outside CI."""

import argparse
import os
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import session  # noqa: E402
from desktop_session_test import PLAY_AVI, slot_centre  # noqa: E402
from window_session_test import save_avi  # noqa: E402

RED, GREEN = (255, 0, 0), (0, 255, 0)
# Inside the video window (640 x 360 at the top left), which the 16:9 pictures fill.
MIDDLE, CORNER = (320, 180), (24, 16)
FREE_AREA = (698, 728)  # the window's bottom right corner, beside the progress bar
# Rows of "Transizione" below "Nessuna", as the catalogue orders them.
IRIS_ROW = 15


def make_photo(path, colour):
    subprocess.run(["ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                    f"color=c={colour}:s=1280x720", "-frames:v", "1", "-q:v", "2", path],
                   check=True)


def shows(middle, corner):
    """Whether the middle and the corner show the iris between red and green."""
    return session.near(middle, GREEN, 60) and session.near(corner, RED, 60)


def frame_pixels(avi, frame, folder):
    """The middle and the corner of one frame of the file, at the video window's scale."""
    png = os.path.join(folder, f"frame{frame}.ppm")
    subprocess.run(["ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-i", avi, "-vf",
                    f"select=eq(n\\,{frame}),scale=640:360", "-frames:v", "1", png], check=True)
    with open(png, "rb") as f:
        data = f.read()
    rgb = data[len(data) - 640 * 360 * 3:]
    pixel = lambda x, y: tuple(rgb[(y * 640 + x) * 3:(y * 640 + x) * 3 + 3])
    return pixel(*MIDDLE), pixel(*CORNER)


def choose(x, inp, at, rows, shot):
    """A right-click at `at`, then the keyboard: down `rows[0]` items ("Transizione" the first of
    the window's own, "Durata transizione" the next), into its submenu, down `rows[1]` rows, and
    Return. The screen with the submenu open is saved as `shot`."""
    inp.move(*at)
    inp.xdotool("click", 3)
    time.sleep(0.5)
    inp.key(*(["Down"] * rows[0]), "Right", *(["Down"] * rows[1]))
    time.sleep(0.3)
    session.screenshot(x.env, save_as=shot)
    inp.key("Return")
    time.sleep(0.3)


def run(args, failures):
    folder = tempfile.mkdtemp(prefix="reelsmith-transition-")
    red, green = os.path.join(folder, "red.jpg"), os.path.join(folder, "green.jpg")
    make_photo(red, "red")
    make_photo(green, "lime")
    with session.XServer() as x:
        program, _ = session.start_reelsmith(x, args.reelsmith, folder, args=[red, green])
        with program:
            inp = session.Input(x.env)
            screen = session.Screen(x.display)
            time.sleep(1.0)  # the thumbnails come first
            # An empty slot's menu: its "Svuota", greyed, which the keys pass over, then the
            # window's items.
            choose(x, inp, slot_centre(12), (1, IRIS_ROW),
                   os.path.join(args.out, "transition-menu.png"))
            choose(x, inp, FREE_AREA, (2, 2), os.path.join(args.out, "transition-length-menu.png"))

            # The preview: poll until green has stayed a while.
            screen.click(*PLAY_AVI)
            trace, start = [], time.monotonic()
            while time.monotonic() - start < 8:
                trace.append((time.monotonic(), screen.pixel(*MIDDLE), screen.pixel(*CORNER)))
                if len(trace) > 200 and all(session.near(m, GREEN) and session.near(c, GREEN)
                                            for _, m, c in trace[-200:]):
                    break
                time.sleep(0.001)
            reds = [t for t, m, c in trace if session.near(m, RED) and session.near(c, RED)]
            seen = [t for t, m, c in trace if shows(m, c)]
            greens = [t for t, m, c in trace if session.near(m, GREEN) and session.near(c, GREEN)]
            if not reds or not seen or not greens:
                failures.append("the preview did not show red, Iris and green "
                                f"(red {bool(reds)}, Iris {bool(seen)}, green {bool(greens)})")
            else:
                if not reds[0] < seen[0] < greens[-1]:
                    failures.append("Iris was not between the red and the green")
                # The boundary's frame shows 1 s after the first red; a frame either way.
                after = seen[len(seen) // 2] - reds[0]
                if abs(after - 1.0) > 0.2:
                    failures.append(f"Iris showed {after:.2f} s after the red, not at 1 s")
            session.wait_until(lambda: screen.pixel(*PLAY_AVI) != (0, 0, 0) and
                               time.monotonic() - start > 2.5, 30, "the preview's end")
            time.sleep(0.5)

            class Driver:
                pass

            driver = Driver()
            driver.input = inp
            save_avi(driver, x, "show.avi")
            avi = os.path.join(folder, "show.avi")
            session.wait_until(lambda: os.path.exists(avi), 60, "the written AVI")
            time.sleep(3.5)  # the pause after the export
            middle, corner = frame_pixels(avi, 15, folder)
            if not shows(middle, corner):
                failures.append(f"frame 15 of show.avi shows {middle} and {corner}, not Iris")
            for frame, colour in ((5, RED), (25, GREEN)):
                if not all(session.near(p, colour) for p in frame_pixels(avi, frame, folder)):
                    failures.append(f"frame {frame} of show.avi is not its slot's colour")
            # 0.1 s into a 1 s iris its middle is open; one of 0.5 s has not begun.
            middle, corner = frame_pixels(avi, 9, folder)
            if session.near(middle, RED, 10):
                failures.append(f"frame 9 of show.avi shows {middle}: the transition is not 1 s")


def main():
    parser = argparse.ArgumentParser()
    for option in ("--reelsmith", "--out"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    failures = []
    try:
        run(args, failures)
    except session.Skip as skip:
        return session.skip_or_fail(skip, "transition session test")
    for failure in failures:
        print("FAILED:", failure, flush=True)
    if failures:
        return 1
    print("transition session test ran", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
