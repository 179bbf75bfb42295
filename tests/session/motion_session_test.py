"""Stills that move, with the real reelsmith on a private X server, driven as a user drives it.

A test chart in slot 0, five seconds a slot (the frame count's End key). A right click on the
window's free area, "Movimento", "Zoom avanti" (with the keys); then "Play AVI": two screenshots of the preview
half a second apart show the chart zoomed in between them (the later one is the earlier one
scaled up about the centre), and no picture of the preview came late (the graph's debug log
names every late one), with the program on two cores. Then "SAVE AVI" through the dialog: every
frame of the written slot is a picture of its own, the first and the last differ by the zoom.

Exit status 0 when it passed, 77 (skipped) only when Xvfb cannot start outside CI.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import session  # noqa: E402
import desktop_session_test as desktop  # noqa: E402
from desktop_session_test import PLAY_AVI, SCROLL_BAR, WHITE, slot_centre  # noqa: E402
from grid_session_test import new_window  # noqa: E402

FREE_AREA = (426, 689)  # between "Play AVI" and "SAVE AVI"
CHART = b"test chart.png"


def luma(picture, x, y):
    r, g, b = picture.pixel(int(x), int(y))
    return 0.299 * r + 0.587 * g + 0.114 * b


def zoom_between(earlier, later, box):
    """The scale about the box's centre that best turns `earlier` into `later` (1 to 1.1), with
    its mean difference and the difference of the two as they are."""
    x0, y0, w, h = box
    cx, cy = x0 + w / 2, y0 + h / 2
    points = [(cx + (i / 40 - 0.5) * w * 0.7, cy + (j / 24 - 0.5) * h * 0.7)
              for i in range(41) for j in range(25)]

    def error(scale):
        return sum(abs(luma(later, x, y) - luma(earlier, cx + (x - cx) / scale,
                                                cy + (y - cy) / scale))
                   for x, y in points) / len(points)

    scales = [1 + k * 0.002 for k in range(51)]
    errors = [error(s) for s in scales]
    best = min(range(len(scales)), key=errors.__getitem__)
    return scales[best], errors[best], errors[0]


def scenario(s, x, out, work):
    home = tempfile.mkdtemp(dir=work)
    # Two cores, and the graph's debug log for the late pictures.
    s.app, s.window = session.start_reelsmith(
        x, "taskset", home, env={"QT_LOGGING_RULES": "reelsmith.graph.debug=true"},
        args=["-c", "0,1", s.args.reelsmith, s.file(CHART)])
    session.wait_until(lambda: not session.near(s.shot().pixel(*slot_centre(0)), WHITE, 10), 60,
                       "the chart's thumbnail in slot 0")
    bx, by, bw, bh = SCROLL_BAR
    s.input.click(bx + bw - 28, by + bh // 2)
    s.input.key("End")  # 125 frames: five seconds a slot

    # Right click where no control is: the show's menu. "Movimento" is its next to last item
    # (Up from the bottom, twice), Right opens it on its first choice, Down is "Zoom avanti".
    before = set(session.windows(x.env, "reelsmith", "class"))
    s.input.move(*FREE_AREA)
    s.input.xdotool("click", "3")
    menu, _ = new_window(x.env, before, "reelsmith", "class")
    s.input.key("Up", "Up", "Right")
    sub, _ = new_window(x.env, before | {menu}, "reelsmith", "class")
    s.input.key("Down", "Return")
    session.wait_until(lambda: sub not in session.windows(x.env, "reelsmith", "class"), 30,
                       "the menu closed by the choice")

    # The preview: two screenshots half a second apart differ by a zoom.
    before = set(session.windows(x.env, "."))
    late_before = sum("late picture" in line for line in s.app.output)
    s.input.click(*PLAY_AVI)
    video, box = new_window(x.env, before, session.PREVIEW_WINDOW)
    vx, vy, vw, vh = box
    session.wait_until(lambda: sum(s.shot().pixel(vx + vw // 2, vy + vh // 2)) > 60, 60,
                       "the chart in the preview")
    time.sleep(1.0)
    earlier = session.screenshot(x.env, save_as=os.path.join(out, "motion-preview-1.png"))
    time.sleep(0.5)
    later = session.screenshot(x.env, save_as=os.path.join(out, "motion-preview-2.png"))
    scale, matched, unmoved = zoom_between(earlier, later, box)
    print(f"preview: zoom {scale:.3f} in 0.5 s (difference {unmoved:.1f} as they are, "
          f"{matched:.1f} once scaled)", flush=True)
    s.check(scale > 1.004 and matched < 0.6 * unmoved,
            f"the preview's pictures 0.5 s apart are no zoom of each other: best scale {scale}, "
            f"difference {matched:.1f} against {unmoved:.1f}")
    session.wait_until(lambda: video not in session.windows(x.env, "."), 60,
                       "the preview's end")
    late = sum("late picture" in line for line in s.app.output) - late_before
    print(f"preview on two cores: {late} late pictures", flush=True)
    s.check(late == 0, "late pictures: " + "; ".join(
        line for line in s.app.output if "late picture" in line))

    # SAVE AVI writes the moving slot.
    avi = s.save_avi("zoom", home)
    hashes = [line.split(",")[-1].strip() for line in subprocess.run(
        ["ffmpeg", "-v", "error", "-i", avi, "-map", "0:v", "-f", "framemd5", "-"],
        capture_output=True, check=True, timeout=120, text=True).stdout.splitlines()
        if not line.startswith("#")]
    s.check(len(hashes) == 75, f"{len(hashes)} frames written, wanted 75")
    s.check(len(set(hashes)) == 75, f"only {len(set(hashes))} different pictures in 75 frames")
    s.exit_with_esci()


def run(args):
    out = os.path.abspath(args.out)
    work = tempfile.mkdtemp(prefix="motion-session-", dir=out)
    desktop.on_screen(args, out, work, "motion session", lambda s, x: scenario(s, x, out, work))
    shutil.rmtree(work)
    print("motion session test ran: right click, Movimento, Zoom avanti, Play AVI zooms, no late "
          "picture on two cores, SAVE AVI writes the moving slot", flush=True)
    for name in ("motion-preview-1.png", "motion-preview-2.png"):
        print("screenshot: " + os.path.join(out, name), flush=True)


def main():
    return desktop.main_of(run, "motion session test")


if __name__ == "__main__":
    sys.exit(main())
