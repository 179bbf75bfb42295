"""A desktop session with the real reelsmith, driven as a user drives it.

On a private X server: files dragged from another program (refused, abandoned, accepted, several
at once, a name that is not UTF-8, one refused by the video window during a preview), a slot
dragged onto another with its blue mark, the arrow keys on the frame count, "SAVE AVI" through
the real save dialog with a typed name (the file checked with ffprobe and by its pictures),
"ESCI", after which the program has ended with status 0, and files named on the command line.
What the window shows is read from screenshots; a screenshot of the filled grid is kept as
filled-grid.png.

Exit status 0 when it passed, 77 (skipped) only when Xvfb cannot start outside CI.
"""

import argparse
import json
import os
import subprocess
import sys
import shutil
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import session  # noqa: E402

# The window's layout in pixels at 96 DPI (15 twips a pixel): slot columns and rows.
SLOT_LEFT = [4, 144, 284, 424, 564]
SLOT_TOP = [2, 136, 270, 404, 537]
SLOT_WIDTH, SLOT_HEIGHT = 138, 131
SCROLL_BAR = (184, 678, 99, 21)  # x, y, width, height
PLAY_AVI = (356, 689)
SAVE_AVI = (496, 689)
ESCI = (632, 687)
OUTSIDE = (1000, 700)  # the bare screen, right of the window
SOURCE_AT = (800, 100)  # where each drag source opens, 160 x 160

WHITE = (255, 255, 255)
GREY_BORDER = (0x40, 0x40, 0x40)
BLUE_MARK = (0, 0, 255)
# The media of make_media.py.
RED, GREEN, YELLOW, CYAN = (0xDC, 0x28, 0x28), (0x28, 0xC8, 0x28), (0xE6, 0xD2, 0x1E), (
    0x1E, 0xC8, 0xD2)
MAGENTA, ORANGE, BROWN = (0xC8, 0x28, 0xC8), (0xF0, 0x8C, 0x14), (0x8C, 0x5A, 0x28)
LATIN1_NAME = b"caf\xe9 \xe9t\xe9.jpg"
ODD_NAME = (b"it's \"#1\" 100%25\n\xd1\x84\xd0\xbe\xd1\x82\xd0\xbe "
            b"\xe5\x86\x99\xe7\x9c\x9f.png")


def slot_centre(i):
    """The middle of slot i's picture (the upper three quarters inside the border)."""
    return SLOT_LEFT[i % 5] + SLOT_WIDTH // 2, SLOT_TOP[i // 5] + 3 + 47


def border_points(i):
    """Points of slot i's border ring away from the pointer at its centre and the drag picture
    below and right of it."""
    left, top = SLOT_LEFT[i % 5], SLOT_TOP[i // 5]
    return [(left + 1, top + 20), (left + 1, top + 40), (left + 20, top + 1), (left + 50, top + 1)]


class Session:
    def __init__(self, args, x, out):
        self.args, self.x, self.out = args, x, out
        self.input = session.Input(x.env)
        self.media = os.fsencode(args.media)
        self.app = None

    def file(self, name):
        return os.path.join(self.media, name)

    def start_reelsmith(self, files=()):
        self.app, self.window = session.start_reelsmith(self.x, self.args.reelsmith, self.out,
                                                        args=files)
        geometry = session.windows(self.x.env, "^Reelsmith")[self.window]
        assert geometry == (0, 0, 703, 734), f"main window at {geometry}"

    def shot(self):
        return session.screenshot(self.x.env)

    def slot_shows(self, i, colour):
        return session.near(self.shot().pixel(*slot_centre(i)), colour)

    def wait_slot(self, i, colour, what):
        session.wait_until(lambda: self.slot_shows(i, colour), 60, what)

    def drag_files(self, names, path, release=True):
        """Presses on a new drag source offering `names`, moves along `path` (each point's
        answer awaited when given), and releases; returns the drag's result."""
        source = session.Program([self.args.drag_source, *map(str, SOURCE_AT),
                                  *[self.file(n) for n in names]], self.x.env)
        with source:
            source.wait_line("ready", 60)
            at = (SOURCE_AT[0] + 80, SOURCE_AT[1] + 80)
            self.input.move(*at)
            self.input.press()
            for point, answer in path:
                self.input.glide(at, point)
                at = point
                if answer:
                    source.wait_line("action " + answer, 60)
                # The source sends a position only once the last one is answered, and a drop
                # lands where the target last heard of: a few more moves on the spot make the
                # last position this one. (A refusal changes no answer to wait for.)
                for dx in (3, -3, 2, -2, 0):
                    self.input.move(point[0] + dx, point[1])
            self.input.release()
            session.wait_until(lambda: any(l.startswith("result ") for l in source.output), 60,
                               "end of the drag")
            assert source.wait_exit(60) == 0
            return next(l for l in source.output if l.startswith("result "))[7:]

    def save_avi(self, name, folder):
        """SAVE AVI through the real dialog with `name` typed; returns the written file's path
        (in `folder`, where the dialog opens) once it is there."""
        before = set(session.windows(self.x.env, "."))
        self.input.click(*SAVE_AVI)
        dialog, (dx, dy, dw, dh) = session.wait_until(
            lambda: next(((w, g) for w, g in session.windows(self.x.env, "^Salva come$").items()
                          if w not in before), None), 60, "the save dialog")
        self.input.move(dx + dw // 2, dy + 10)
        self.input.type(name)
        self.input.key("Return")
        avi = os.path.join(folder, name + ".AVI")  # the dialog's default extension
        session.wait_until(lambda: os.path.exists(avi), 180, "the written AVI")
        return avi

    def exit_with_esci(self):
        """ESCI ends the program with status 0 (clicked again while the window still pauses
        after an export)."""

        def ended():
            if self.app.running():
                self.input.click(*ESCI)
                time.sleep(0.3)
            return not self.app.running()

        session.wait_until(ended, 60, "the program's end after ESCI", interval=0.5)
        status = self.app.wait_exit(10)
        self.check(status == 0, f"reelsmith ended with status {status}")

    def check(self, condition, message):
        if not condition:
            raise AssertionError(message)


def run_scenario(s, x, out, scenario, failure_name="failure.png"):
    """Runs scenario(); on a failure, keeps the screen in out/failure_name and prints what
    reelsmith said last. The program still running is stopped either way."""
    try:
        scenario()
    except Exception:
        failure = os.path.join(out, failure_name)
        session.screenshot(x.env, save_as=failure)
        said = "\n  ".join(s.app.output[-30:]) if s.app else "(not started)"
        print(f"screen at the failure: {failure}\nreelsmith said:\n  {said}", flush=True)
        raise
    finally:
        if s.app:
            s.app.close()


def on_screen(args, out, work, what, scenario, **screen):
    """scenario(s, x) with a Session on a private X server of its own (`screen`: its width and
    height), run as run_scenario runs it; returns what the scenario returns."""
    with session.XServer(**screen) as x:
        print(f"{what} on Xvfb display {x.display}", flush=True)
        s = Session(args, x, work)
        result = []
        run_scenario(s, x, out, lambda: result.append(scenario(s, x)))
        return result[0]


def main_of(run, what):
    """The exit status of a session test that runs run(args) with the command line: 0 when it
    passed, 77 (skipped) only when Xvfb cannot start outside CI."""
    try:
        run(parse_args())
    except session.Skip as skip:
        return session.skip_or_fail(skip, what)
    return 0


def run(args):
    out = os.path.abspath(args.out)
    work = tempfile.mkdtemp(prefix="session-", dir=out)
    on_screen(args, out, work, "desktop session", lambda s, x: scenario(s, x, out, work))
    shutil.rmtree(work)
    print("desktop session test ran: drags from another program, slot copy with its mark, "
          "arrow keys, SAVE AVI through the dialog, ESCI, files on the command line",
          flush=True)
    print("screenshot: " + os.path.join(out, "filled-grid.png"), flush=True)


def scenario(s, x, out, work):
    s.start_reelsmith()
    session.wait_until(lambda: all(session.near(s.shot().pixel(*slot_centre(i)), WHITE)
                                   for i in range(25)), 60, "an empty grid on screen")

    # A refused drag, released where it was refused, then an accepted one.
    result = s.drag_files([b"notes.txt"], [(slot_centre(0), None)])
    s.check(result == "ignore", f"the text file was taken ({result})")
    result = s.drag_files([b"red photo.jpg"], [(slot_centre(1), "copy")])
    s.check(result == "copy", "the photo after a refused drag was refused")
    s.wait_slot(1, RED, "red photo in slot 1")
    s.check(s.slot_shows(0, WHITE), "slot 0 took the refused text file")

    # Abandoned outside the window after crossing slot 2, then dropped on slot 3.
    result = s.drag_files([b"green screenshot.png"],
                          [(slot_centre(2), "copy"), (OUTSIDE, "ignore")])
    s.check(result == "ignore", "the abandoned drag was dropped")
    s.drag_files([b"yellow phone clip.mp4"], [(slot_centre(3), "copy")])
    s.wait_slot(3, YELLOW, "phone clip in slot 3")
    s.check(s.slot_shows(2, WHITE), "slot 2 took the abandoned drag's file")

    # Several files in one drag: the first the slot takes wins.
    s.drag_files([b"notes.txt", b"cyan film.mkv", b"magenta web clip.webm"],
                 [(slot_centre(4), "copy")])
    s.wait_slot(4, CYAN, "the film, the first acceptable file, in slot 4")
    s.drag_files([b"magenta web clip.webm"], [(slot_centre(5), "copy")])
    s.wait_slot(5, MAGENTA, "web clip in slot 5")
    s.drag_files([b"green screenshot.png"], [(slot_centre(6), "copy")])
    s.wait_slot(6, GREEN, "screenshot in slot 6")
    s.drag_files([LATIN1_NAME], [(slot_centre(7), "copy")])
    s.wait_slot(7, ORANGE, "the Latin-1 named photo in slot 7")
    s.drag_files([ODD_NAME], [(slot_centre(9), "copy")])
    s.wait_slot(9, BROWN, "the picture with quotes, #, %, a newline and two scripts in slot 9")

    # While a preview runs (ten slots of a second each), a drag crosses slot 20 and is dropped
    # on the video window, which refuses it; after the preview, a drop on slot 21.
    before = set(session.windows(x.env, "."))
    s.input.click(*PLAY_AVI)
    video, (vx, vy, vw, vh) = session.wait_until(
        lambda: next(((w, g) for w, g in session.windows(x.env, ".").items() if w not in before),
                     None), 60, "the preview's video window")
    result = s.drag_files([b"green screenshot.png"],
                          [((SOURCE_AT[0] + 80, SLOT_TOP[4] + 50), None),
                           (slot_centre(20), "copy"), ((vx + vw // 2, vy + vh // 2), "ignore")])
    s.check(result == "ignore", "the video window took the drop")
    session.wait_until(lambda: video not in session.windows(x.env, "."), 120,
                       "the end of the preview")
    s.drag_files([b"yellow phone clip.mp4"], [(slot_centre(21), "copy")])
    s.wait_slot(21, YELLOW, "the phone clip dropped after the preview in slot 21")
    s.check(s.slot_shows(20, WHITE), "slot 20 took the drag the video window refused")

    # Slot 1 dragged onto slot 8: blue mark on the target while over it, then a copy.
    s.input.move(*slot_centre(1))
    s.input.press()
    s.input.glide(slot_centre(1), slot_centre(8), steps=20)

    def marked_only_8():
        shot = s.shot()
        for i in range(25):
            want = BLUE_MARK if i == 8 else GREY_BORDER
            if not all(session.near(shot.pixel(*p), want, 30) for p in border_points(i)):
                return False
        return True

    session.wait_until(marked_only_8, 60, "blue mark on slot 8 alone")
    session.screenshot(x.env, save_as=os.path.join(out, "drag-mark.png"))
    s.input.release()
    s.wait_slot(8, RED, "slot 1's photo copied into slot 8")
    session.wait_until(lambda: all(session.near(s.shot().pixel(*p), GREY_BORDER, 30)
                                   for p in border_points(8)), 60, "mark cleared")
    s.check(s.slot_shows(1, RED), "slot 1 lost its photo")
    session.screenshot(x.env, window=s.window,
                       save_as=os.path.join(out, "filled-grid.png"))

    # The frame count: focus the scroll bar with a click in its groove, Home gives 1,
    # then Right x5 = 6, Left x2 = 4, Up x3 = 7, Down = 6 frames a slot.
    bx, by, bw, bh = SCROLL_BAR
    s.input.click(bx + bw - 28, by + bh // 2)
    s.input.key("Home")
    s.input.key(*["Right"] * 5, *["Left"] * 2, *["Up"] * 3, "Down")
    frames = 6

    # SAVE AVI through the real dialog, with a typed name.
    avi = s.save_avi("session show", work)
    check_avi(avi, frames, {0: (0, 0, 0), 1: RED, 2: (0, 0, 0), 3: YELLOW, 4: CYAN,
                            5: MAGENTA, 6: GREEN, 7: ORANGE, 8: RED, 9: BROWN, 20: (0, 0, 0),
                            21: YELLOW})

    s.exit_with_esci()

    # The desktop entry's "reelsmith %F": the files named fill the slots in order, whatever
    # bytes their names hold.
    s.start_reelsmith([s.file(LATIN1_NAME), s.file(ODD_NAME)])
    s.wait_slot(0, ORANGE, "the Latin-1 named photo from the command line in slot 0")
    s.wait_slot(1, BROWN, "the oddly named picture from the command line in slot 1")
    s.exit_with_esci()


def check_avi(avi, frames, colours):
    probe = json.loads(subprocess.run(
        ["ffprobe", "-v", "error", "-show_format", "-show_streams", "-of", "json", avi],
        capture_output=True, check=True, timeout=120).stdout)
    video = [st for st in probe["streams"] if st["codec_type"] == "video"]
    assert video and video[0]["codec_name"] == "mjpeg", probe["streams"]
    assert (video[0]["width"], video[0]["height"]) == (1280, 720), video[0]
    span = frames / 25.0
    duration = float(probe["format"]["duration"])
    slots = max(colours) + 1  # up to the last filled slot
    assert abs(duration - slots * span) < 0.15, f"duration {duration}, wanted {slots * span}"
    for slot, colour in colours.items():
        at = (slot + 0.5) * span
        rgb = subprocess.run(
            ["ffmpeg", "-v", "error", "-ss", f"{at:.3f}", "-i", avi, "-frames:v", "1",
             "-vf", "crop=8:8:636:356,scale=1:1", "-pix_fmt", "rgb24", "-f", "rawvideo", "-"],
            capture_output=True, check=True, timeout=120).stdout
        assert len(rgb) == 3 and session.near(tuple(rgb), colour, 45), \
            f"slot {slot} at {at:.2f} s shows {tuple(rgb)}, wanted {colour}"


def parse_args():
    """The programs, the session media and the folder for screenshots, as absolute paths."""
    parser = argparse.ArgumentParser()
    for name in ("--reelsmith", "--drag-source", "--media", "--out"):
        parser.add_argument(name, required=True)
    args = parser.parse_args()
    for name in ("reelsmith", "drag_source", "media", "out"):
        setattr(args, name, os.path.abspath(getattr(args, name)))
    return args


def main():
    return main_of(run, "desktop session test")


if __name__ == "__main__":
    sys.exit(main())
