"""What a desktop session test needs to drive real programs the way a user does.

A private X server (Xvfb, on a display number it picks itself), programs started on it with
their output collected, the pointer and the keyboard through the X test extension (xdotool),
windows found by name, and screenshots read as pixels. Every wait is for a condition, with a
generous time limit, so a loaded machine makes a run slower, not flaky.
"""

import os
import queue
import select
import shutil
import subprocess
import tempfile
import threading
import time

# ctest's SKIP_RETURN_CODE: the X server could not start here.
SKIP = 77


class Skip(Exception):
    """The session cannot run on this machine (no X server); the test is skipped."""


def wait_until(condition, timeout, what, interval=0.05):
    """Calls condition until it answers something true, and returns that answer."""
    deadline = time.monotonic() + timeout
    while True:
        answer = condition()
        if answer:
            return answer
        if time.monotonic() > deadline:
            raise TimeoutError(f"no {what} within {timeout} s")
        time.sleep(interval)


def end(process, grace=10):
    """Asks a process started here to end (SIGTERM), and kills it if it has not within grace."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(grace)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class XServer:
    """A private Xvfb. `env` is the environment for programs that run on it."""

    def __init__(self, width=1280, height=1024, dpi=96, timeout=30):
        xvfb = shutil.which("Xvfb")
        if not xvfb:
            raise Skip("Xvfb is not installed")
        self._log = tempfile.TemporaryFile()
        read_end, write_end = os.pipe()
        try:
            self.process = subprocess.Popen(
                [xvfb, "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24",
                 "-dpi", str(dpi), "-nolisten", "tcp", "-noreset"],
                pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=self._log,
                stderr=self._log, start_new_session=True)
        except OSError as error:
            os.close(read_end)
            os.close(write_end)
            raise Skip(f"Xvfb cannot start: {error}")
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + timeout
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            ready, _, _ = select.select([read_end], [], [], 0.2)
            if ready:
                chunk = os.read(read_end, 64)
                if not chunk:
                    break
                number += chunk
            elif self.process.poll() is not None:
                break
        os.close(read_end)
        if not number.strip().isdigit():
            self.close()
            self._log.seek(0)
            raise Skip("Xvfb cannot start: " + self._log.read().decode(errors="replace")[-400:])
        self.display = ":" + number.decode().strip()
        self._runtime = tempfile.TemporaryDirectory(prefix="session-runtime-")
        os.chmod(self._runtime.name, 0o700)
        self.env = dict(os.environ, DISPLAY=self.display, QT_QPA_PLATFORM="xcb",
                        XDG_RUNTIME_DIR=self._runtime.name)
        for name in ("WAYLAND_DISPLAY", "XAUTHORITY", "SESSION_MANAGER"):
            self.env.pop(name, None)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        end(self.process)


class Program:
    """A program on the X server; its stdout and stderr lines are collected as they come."""

    def __init__(self, argv, env, cwd=None):
        self.argv = [str(a) if not isinstance(a, bytes) else a for a in argv]
        self.process = subprocess.Popen(self.argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        start_new_session=True)
        self.output = []
        self._lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.process.stdout:
            line = raw.decode(errors="replace").rstrip("\n")
            self.output.append(line)
            self._lines.put(line)

    def wait_line(self, wanted, timeout=60):
        """Waits for the next line equal to `wanted` (earlier other lines are passed over)."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError(f"{os.path.basename(str(self.argv[0]))} never said "
                                   f"{wanted!r}; it said: {self.output[-20:]}")
            try:
                if self._lines.get(timeout=min(left, 0.5)) == wanted:
                    return
            except queue.Empty:
                if self.process.poll() is not None and self._lines.empty():
                    time.sleep(0.2)  # the reader may still hold the last lines
                    if self._lines.empty():
                        raise TimeoutError(f"{os.path.basename(str(self.argv[0]))} ended "
                                           f"({self.process.returncode}) without saying "
                                           f"{wanted!r}; it said: {self.output[-20:]}")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def running(self):
        return self.process.poll() is None

    def wait_exit(self, timeout):
        return self.process.wait(timeout)

    def close(self):
        end(self.process)


def start_reelsmith(x, executable, folder, env=None, args=()):
    """Starts reelsmith on `x` with a home of its own in `folder`: its settings and temporary
    files stay there, and its save dialog opens there. `env` adds to the environment (a sound
    server, say). Returns (program, window id) once the main window is on screen."""
    config = os.path.join(folder, "config")
    os.makedirs(config, mode=0o700, exist_ok=True)
    program = Program([executable, *args],
                      dict(x.env, TMPDIR=folder, XDG_CONFIG_HOME=config, **(env or {})),
                      cwd=folder)
    try:
        wid, _ = find_window(x.env, "^Reelsmith")
    except Exception:
        program.close()
        raise
    return program, wid


class Input:
    """The pointer and the keyboard, through the X test extension."""

    def __init__(self, env):
        self.env = env
        if not shutil.which("xdotool"):
            raise RuntimeError("xdotool is not installed (scripts/deps installs it)")

    def xdotool(self, *args):
        done = subprocess.run(["xdotool", *map(str, args)], env=self.env, capture_output=True,
                              timeout=60)
        if done.returncode != 0:
            raise RuntimeError(f"xdotool {args}: {done.stderr.decode(errors='replace')}")
        return done.stdout.decode()

    def move(self, x, y):
        self.xdotool("mousemove", "--sync", int(x), int(y))

    def glide(self, start, end, steps=12):
        """Moves in steps, so every program on the way sees the pointer pass."""
        (x0, y0), (x1, y1) = start, end
        for i in range(1, steps + 1):
            self.move(x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps)

    def press(self):
        self.xdotool("mousedown", 1)

    def release(self):
        self.xdotool("mouseup", 1)

    def click(self, x, y):
        self.move(x, y)
        self.xdotool("click", 1)

    def key(self, *names):
        self.xdotool("key", "--delay", 40, *names)

    def type(self, text):
        self.xdotool("type", "--delay", 40, text)


def windows(env, name):
    """Visible windows whose title matches `name` (a regular expression): id -> geometry."""
    done = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name], env=env,
                          capture_output=True, timeout=60)
    found = {}
    for wid in done.stdout.decode().split():
        shell = subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid], env=env,
                               capture_output=True, timeout=60).stdout.decode()
        values = dict(line.split("=", 1) for line in shell.split() if "=" in line)
        try:
            found[wid] = tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
        except KeyError:
            continue
    return found


def find_window(env, name, timeout=60):
    """Waits for one visible window titled `name`; returns (id, (x, y, width, height))."""
    return wait_until(lambda: next(iter(windows(env, name).items()), None), timeout,
                      f"window named {name!r}")


class Picture:
    """A screenshot: 8-bit RGB pixels."""

    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    def pixel(self, x, y):
        at = (int(y) * self.width + int(x)) * 3
        return tuple(self.rgb[at:at + 3])


def screenshot(env, window="root", save_as=None):
    """The screen (or one window) as it is now; also saved as a PNG file when asked."""
    raw = subprocess.run(["import", "-window", window, "-depth", "8", "ppm:-"], env=env, capture_output=True,
                         check=True, timeout=60).stdout
    # P6 header: magic, width, height, maximum, each after white space (comments skipped).
    fields, at = [], 0
    while len(fields) < 4:
        while raw[at:at + 1].isspace():
            at += 1
        if raw[at:at + 1] == b"#":
            at = raw.index(b"\n", at) + 1
            continue
        end = at
        while not raw[end:end + 1].isspace():
            end += 1
        fields.append(raw[at:end])
        at = end
    at += 1
    if fields[0] != b"P6" or fields[3] != b"255":
        raise RuntimeError(f"unexpected screenshot format {fields}")
    picture = Picture(int(fields[1]), int(fields[2]), raw[at:])
    if save_as:
        subprocess.run(["import", "-window", window, str(save_as)], env=env, check=True,
                       timeout=60)
    return picture


def near(colour, wanted, tolerance=40):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, wanted))
