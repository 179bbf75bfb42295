"""The installed program as a desktop starts it, in the session it was installed in.

Installs the build (stripped, as the README's line does) into a prefix whose name holds a space,
then on a private X server with a private sound server, with only that prefix added to the
desktop's data folders and the prefix's bin/ not on PATH: `gio launch` of the installed entry
with a photo opens it in slot 1; the project file is typed as the program's own, and `gio open`
of a project opens the program with the project's slots; its preview plays into the sound
server under the name "Reelsmith".

Exit status 0 when it passed, 77 (skipped) only when a server cannot start outside CI.
Usage: desktop_launch_test.py BUILD_DIR SESSION_MEDIA WORK_DIR
"""

import os
import re
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "session"))
import session  # noqa: E402

# The window's layout in pixels at 96 DPI: the middle of slots 1 and 3's pictures, "PLAY AVI".
SLOT_1, SLOT_3 = (73, 52), (353, 52)
PLAY_AVI = (356, 689)
RED, WHITE = (0xDC, 0x28, 0x28), (255, 255, 255)


def run(build, media, work):
    shutil.rmtree(work, ignore_errors=True)
    prefix = os.path.join(work, "my prefix")
    subprocess.run(["cmake", "--install", build, "--prefix", prefix, "--strip"], check=True,
                   stdout=subprocess.DEVNULL)
    entry = os.path.join(prefix, "share", "applications", "reelsmith.desktop")
    with open(entry) as text:
        execs = [line for line in text.read().splitlines() if line.startswith("Exec=")]
    assert execs == [f'Exec="{prefix}/bin/reelsmith" %F'], execs

    with session.SoundSession() as s:
        home = os.path.join(s.folder, "home")
        for folder in ("config", "data", "cache"):
            os.makedirs(os.path.join(home, folder), mode=0o700)
        # A desktop session that knows the prefix only through its data folders.
        env = dict(s.x.env, **s.pulse.env, HOME=home, TMPDIR=home,
                   XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_CACHE_HOME=os.path.join(home, "cache"),
                   XDG_DATA_DIRS=os.path.join(prefix, "share") + ":/usr/local/share:/usr/share",
                   PATH="/usr/bin:/bin")
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        photo = os.path.join(media, "red photo.jpg")

        def opened(*command):
            """Runs a gio command that starts reelsmith; returns the main window's program id
            once the window is there."""
            subprocess.run(["gio", *command], env=env, check=True, timeout=60)
            window, _ = session.find_window(env, "^Reelsmith")
            pid = int(subprocess.run(["xdotool", "getwindowpid", window], env=env, check=True,
                                     capture_output=True, timeout=60).stdout)
            return pid

        def shows(at, colour):
            return lambda: session.near(session.screenshot(env).pixel(*at), colour)

        def close(pid):
            os.kill(pid, 15)
            session.wait_until(lambda: not session.windows(env, "^Reelsmith"), 30,
                               "the window closed")

        pid = opened("launch", entry, photo)
        session.wait_until(shows(SLOT_1, RED), 60, "the photo in slot 1")
        close(pid)

        project = os.path.join(home, "show.xtl")
        clip = os.path.join(media, "preview", "sync.avi")
        subprocess.run([os.path.join(prefix, "bin", "reelsmith-render"), "--xtl", project, photo,
                        "", clip], env=env, check=True, stdout=subprocess.DEVNULL, timeout=120)
        kind = subprocess.run(["gio", "info", "-a", "standard::content-type", project], env=env,
                              check=True, capture_output=True, text=True, timeout=60).stdout
        assert "application/x-reelsmith-xtl" in kind, kind
        pid = opened("open", project)
        session.wait_until(shows(SLOT_1, RED), 60, "the project's photo in slot 1")
        session.wait_until(lambda: not shows(SLOT_3, WHITE)(), 60, "the project's clip in slot 3")

        # Its preview, as the sound server lists it.
        session.Input(env).click(*PLAY_AVI)
        names = session.wait_until(lambda: re.findall(
            r'application\.name = "([^"]*)"', subprocess.run(
                ["pactl", "list", "sink-inputs"], env=s.pulse.client_env, capture_output=True,
                text=True, timeout=60).stdout), 60, "the preview's sound")
        assert names == ["Reelsmith"], names
        close(pid)
    print("desktop launch test ran", flush=True)


def main():
    build, media, work = map(os.path.abspath, sys.argv[1:4])
    try:
        run(build, media, work)
    except session.Skip as skip:
        return session.skip_or_fail(skip, "desktop launch test")
    return 0


if __name__ == "__main__":
    sys.exit(main())
