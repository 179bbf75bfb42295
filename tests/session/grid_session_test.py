"""The grid's edits and the window's size, with the real reelsmith on private X servers.

1. Three files dragged from another program onto slot 22 while slot 23 is filled: 22, 24 take
   the first two, 23 keeps its photo, and a message box names the third. The Delete key over
   slot 24 and "Svuota" in slot 22's right-click menu empty them; Ctrl+Z twice brings both back,
   Ctrl+Shift+Z empties slot 24 again. A long name is dropped into slot 0 (screenshot
   long-name.png). The preview window is titled "Reelsmith – anteprima" and Escape closes it.
2. A 1366 x 768 screen with a 40-pixel panel (the work area the X root window announces): the
   whole window lies inside the work area, scaled down in shape, a photo dropped on slot 24
   shows, and "ESCI" at its scaled place ends the program (screenshot small-screen.png).
3. 1080p at 150 % (QT_SCALE_FACTOR=1.5): the whole window is on the screen and "ESCI" ends it.
4. 200 % (QT_SCALE_FACTOR=2) on a screen that has room: the window at twice its size, photos
   in the slots (screenshot window-200.png).

Exit status 0 when it passed, 77 (skipped) only when Xvfb cannot start outside CI.
"""

import os
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import session  # noqa: E402
import desktop_session_test as desktop  # noqa: E402
from desktop_session_test import GREEN, RED, WHITE, YELLOW, slot_centre  # noqa: E402

# The designed window in twips, and the places the test uses.
CLIENT = (10545, 11010)
SLOT_LEFT = [60, 2160, 4260, 6360, 8460]
SLOT_TOP = [30, 2040, 4050, 6060, 8055]
ESCI_TWIPS = (8880 + 607, 10140 + 175)
LONG_NAME = b"Holiday at the lake with the whole family, summer 2025, day three.jpg"


class Placed:
    """A window at its scale: twips to screen pixels from its size on the screen."""

    def __init__(self, geometry):
        self.x, self.y, self.width, self.height = geometry
        self.sx, self.sy = self.width / CLIENT[0], self.height / CLIENT[1]

    def at(self, tx, ty):
        return self.x + round(tx * self.sx), self.y + round(ty * self.sy)

    def slot_picture(self, i):
        """The middle of slot i's picture (the upper three quarters of the slot)."""
        return self.at(SLOT_LEFT[i % 5] + 1035, SLOT_TOP[i // 5] + 740)


def new_window(env, before, name=".", by="name", timeout=60):
    """The first visible window not among `before`: (id, geometry)."""
    return session.wait_until(
        lambda: next(((w, g) for w, g in session.windows(env, name, by).items()
                      if w not in before), None), timeout, f"a new window {by} {name!r}")


def edits(s, x, out):
    media = s.media
    s.start_reelsmith([""] * 23 + [s.file(b"red photo.jpg")])
    s.wait_slot(23, RED, "the red photo from the command line in slot 23")
    before = set(session.windows(x.env, "."))

    # Several files in one drag: the next empty slots take them, a filled one is passed over.
    result = s.drag_files([b"green screenshot.png", b"yellow phone clip.mp4", b"cyan film.mkv"],
                          [(slot_centre(22), "copy")])
    s.check(result == "copy", f"the three files were refused ({result})")
    s.wait_slot(22, GREEN, "the first file in slot 22")
    s.wait_slot(24, YELLOW, "the second file in slot 24, past the filled slot 23")
    s.check(s.slot_shows(23, RED), "slot 23 lost its photo")
    box, (bx, by, bw, bh) = new_window(x.env, before, "^Reelsmith")
    session.screenshot(x.env, save_as=os.path.join(out, "drop-left-over.png"))
    s.input.click(bx + bw // 2, by + 12)  # the box's text, which takes the focus
    s.input.key("Return")
    session.wait_until(lambda: box not in session.windows(x.env, "^Reelsmith"), 60,
                       "the message box closed by Return")

    # Delete over slot 24; the window takes the keys once clicked (the greyed frame count).
    s.input.click(298, 688)
    s.input.move(*slot_centre(24))
    s.input.key("Delete")
    s.wait_slot(24, WHITE, "slot 24 emptied by Delete")

    # "Svuota" in slot 22's menu: the menu's first item, before the show's choices.
    menus = set(session.windows(x.env, "reelsmith", "class"))
    s.input.move(*slot_centre(22))
    s.input.xdotool("click", 3)
    menu, (mx, my, mw, mh) = new_window(x.env, menus, "reelsmith", "class")
    s.input.click(mx + mw // 2, my + 12)
    s.wait_slot(22, WHITE, "slot 22 emptied by Svuota")
    s.check(s.slot_shows(23, RED), "Svuota on slot 22 touched slot 23")

    s.input.key("ctrl+z")
    s.wait_slot(22, GREEN, "slot 22 back after Ctrl+Z")
    s.input.key("ctrl+z")
    s.wait_slot(24, YELLOW, "slot 24 back after a second Ctrl+Z")
    s.input.key("ctrl+shift+z")
    s.wait_slot(24, WHITE, "slot 24 empty again after Ctrl+Shift+Z")
    s.check(s.slot_shows(22, GREEN), "Ctrl+Shift+Z undid slot 22 too")

    # A long name, shortened in the middle.
    folder = tempfile.mkdtemp(dir=out)
    shutil.copy(s.file(b"red photo.jpg"), os.path.join(os.fsencode(folder), LONG_NAME))
    s.media = os.fsencode(folder)
    s.drag_files([LONG_NAME], [(slot_centre(0), "copy")])
    s.media = media
    s.wait_slot(0, RED, "the long-named photo in slot 0")
    session.screenshot(x.env, window=s.window, save_as=os.path.join(out, "long-name.png"))

    # The preview window: its title, and Escape closes it long before its 25 slots are over.
    before = set(session.windows(x.env, "."))
    s.input.click(356, 689)  # Play AVI
    video, (vx, vy, vw, vh) = new_window(x.env, before)
    s.check(video in session.windows(x.env, session.PREVIEW_WINDOW),
            "the preview window is not titled Reelsmith \u2013 anteprima")
    s.input.click(vx + vw // 2, vy + vh // 2)
    s.input.key("Escape")
    session.wait_until(lambda: video not in session.windows(x.env, "."), 10,
                       "the preview window closed by Escape")
    s.exit_with_esci()
    shutil.rmtree(folder)


def fitted(args, out, width, height, work_area=None, scale=None, photo_slot=None,
           photo=b"green screenshot.png", colour=GREEN):
    """reelsmith on a width x height screen (a panel leaving `work_area`, Qt scaled by `scale`):
    the whole window inside the work area in its designed shape, `photo` dropped on
    `photo_slot` shows, and ESCI ends the program. Returns the screenshot's path and the window
    as it was placed."""
    what = f"{width}x{height}" + (f" at {scale * 100:.0f} %" if scale else "")
    area = work_area or (0, 0, width, height)

    def scenario(s, x):
        if work_area:
            subprocess.run(["xprop", "-root", "-f", "_NET_WORKAREA", "32c", "-set",
                            "_NET_WORKAREA", ", ".join(map(str, work_area))], env=x.env,
                           check=True, timeout=60)
        env = {"QT_SCALE_FACTOR": str(scale)} if scale else None
        s.app, s.window = session.start_reelsmith(x, args.reelsmith, out, env=env)
        placed = Placed(session.windows(x.env, "^Reelsmith")[s.window])
        s.check(placed.x >= area[0] and placed.y >= area[1] and
                placed.x + placed.width <= area[0] + area[2] and
                placed.y + placed.height <= area[1] + area[3],
                f"on {what} the window lies at {placed.__dict__}, beyond {area}")
        s.check(abs(placed.width / placed.height - CLIENT[0] / CLIENT[1]) < 0.005,
                f"on {what} the window lost its shape: {placed.width} x {placed.height}")
        if photo_slot is not None:
            s.drag_files([photo], [(placed.slot_picture(photo_slot), "copy")])

            def shown():
                seen = session.screenshot(x.env).pixel(*placed.slot_picture(photo_slot))
                return session.near(seen, colour) if colour else not session.near(
                    seen, WHITE, 10)

            session.wait_until(shown, 60, f"the photo in slot {photo_slot}")
        shot = os.path.join(out, f"window-{what.replace(' ', '').replace('%', '')}.png")
        session.screenshot(x.env, save_as=shot)
        s.input.click(*placed.at(*ESCI_TWIPS))
        status = s.app.wait_exit(60)
        s.check(status == 0, f"ESCI on {what} ended reelsmith with status {status}")
        return shot, placed

    return desktop.on_screen(args, out, out, f"a {what} screen", scenario, width=width,
                             height=height)


def run(args):
    out = os.path.abspath(args.out)
    work = tempfile.mkdtemp(prefix="grid-session-", dir=out)
    desktop.on_screen(args, out, work, "grid session", lambda s, x: edits(s, x, out))
    small, placed = fitted(args, work, 1366, 768, work_area=(0, 0, 1366, 728), photo_slot=24)
    shutil.move(small, os.path.join(out, "small-screen.png"))
    print(f"small screen: window {placed.width} x {placed.height}", flush=True)
    fitted(args, work, 1920, 1080, scale=1.5)
    at200, placed = fitted(args, work, 1600, 1600, scale=2, photo_slot=12,
                           photo=b"test chart.png", colour=None)
    shutil.move(at200, os.path.join(out, "window-200.png"))
    if (placed.width, placed.height) != (1406, 1468):
        raise AssertionError(f"at 200 % the window is {placed.width} x {placed.height}")
    shutil.rmtree(work)
    print("grid session test ran: three files in one drag, Delete, Svuota, Ctrl+Z, "
          "Ctrl+Shift+Z, the preview's title and Escape, small and scaled screens", flush=True)
    for name in ("long-name.png", "small-screen.png", "window-200.png", "drop-left-over.png"):
        print("screenshot: " + os.path.join(out, name), flush=True)


def main():
    return desktop.main_of(run, "grid session test")


if __name__ == "__main__":
    sys.exit(main())
