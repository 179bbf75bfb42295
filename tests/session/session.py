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

# The title of the preview's video window, as a window search takes it.
PREVIEW_WINDOW = "^Reelsmith \u2013 anteprima$"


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

    def __init__(self, width=1280, height=1024, dpi=96, timeout=30, attempts=3):
        xvfb = shutil.which("Xvfb")
        if not xvfb:
            raise Skip("Xvfb is not installed")
        # Servers starting side by side can race for the same free display number; the loser
        # exits at once, and a second try finds another number.
        for attempt in range(attempts):
            try:
                number = self._start(xvfb, width, height, dpi, timeout)
                break
            except Skip:
                if attempt == attempts - 1:
                    raise
                time.sleep(0.2 * (attempt + 1))
        self.display = ":" + number.decode().strip()
        self._runtime = tempfile.TemporaryDirectory(prefix="session-runtime-")
        os.chmod(self._runtime.name, 0o700)
        self.env = dict(os.environ, DISPLAY=self.display, QT_QPA_PLATFORM="xcb",
                        XDG_RUNTIME_DIR=self._runtime.name)
        for name in ("WAYLAND_DISPLAY", "XAUTHORITY", "SESSION_MANAGER"):
            self.env.pop(name, None)

    def _start(self, xvfb, width, height, dpi, timeout):
        """Starts Xvfb and returns its display number as bytes; Skip when it cannot start."""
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
        return number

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


def windows(env, name, by="name"):
    """Visible windows whose title (or, by="class", class) matches `name` (a regular
    expression): id -> geometry."""
    done = subprocess.run(["xdotool", "search", "--onlyvisible", "--" + by, name], env=env,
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


def skip_or_fail(skip, what):
    """The exit status of a test that cannot run here: SKIP, or a failure under CI=true, where
    every session test must run."""
    if os.environ.get("CI", "").lower() == "true":
        print(f"{what} cannot run on CI: {skip}", flush=True)
        return 1
    print(f"SKIPPED: {what}: {skip}", flush=True)
    return SKIP


class PulseServer:
    """A private PulseAudio server whose default sink is a null sink: it consumes sound in real
    time and its monitor source gives back what was played. `env` is what a program needs to
    play into it. Works as a user and as root (the server warns about root, but runs in its own
    runtime folder, without the system's or the user's configuration)."""

    def __init__(self, folder, timeout=20):
        self.process = None
        if not shutil.which("pulseaudio") or not shutil.which("parec"):
            raise Skip("pulseaudio or parec is not installed")
        self.runtime = os.path.join(folder, "pulse")
        os.makedirs(self.runtime, mode=0o700)
        self.socket = os.path.join(self.runtime, "native")
        self.env = {"PULSE_RUNTIME_PATH": self.runtime, "PULSE_STATE_PATH": self.runtime,
                    "PULSE_SERVER": "unix:" + self.socket, "PULSE_CONFIG": "/dev/null"}
        server_env = dict(os.environ, HOME=self.runtime, XDG_RUNTIME_DIR=self.runtime,
                          **self.env)
        server_env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        self._log = open(os.path.join(folder, "pulseaudio.log"), "w")
        self.process = subprocess.Popen(
            ["pulseaudio", "--daemonize=no", "-n", "--disallow-exit", "--exit-idle-time=-1",
             "--use-pid-file=no", "--realtime=no", "--high-priority=no", "--disable-shm=yes",
             "--load=module-null-sink sink_name=session rate=44100 channels=2",
             f"--load=module-native-protocol-unix socket={self.socket} auth-anonymous=1"],
            env=server_env, stdin=subprocess.DEVNULL, stdout=self._log,
            stderr=subprocess.STDOUT, start_new_session=True)
        self.client_env = dict(os.environ, **self.env)
        try:
            wait_until(lambda: self.process.poll() is not None or subprocess.run(
                ["pactl", "info"], env=self.client_env, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL).returncode == 0, timeout, "sound server")
        except TimeoutError:
            pass
        if self.process.poll() is not None or subprocess.run(
                ["pactl", "info"], env=self.client_env, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL).returncode != 0:
            self.close()
            raise Skip("the PulseAudio server did not start (see pulseaudio.log)")

    def close(self):
        if self.process:
            end(self.process)


class Recorder:
    """Records the null sink's monitor as it plays (s16le stereo 44.1 kHz), with a short
    latency. The low latency it asks for also keeps the null sink consuming in small blocks, as
    a sound card does; an idle null sink sleeps in blocks of up to 2 s, and a stream that starts
    then waits for the block to end. So the recorder starts before anything plays, and the first
    sound comes after settle(). Times of the recording are on the monotonic clock (time_of)."""

    RATE = 44100
    FRAME = 4

    def __init__(self, pulse):
        self.process = subprocess.Popen(
            ["parec", "-d", "session.monitor", "--raw", "--format=s16le", "--rate=44100",
             "--channels=2", "--latency-msec=5"],
            env=pulse.client_env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, bufsize=0,
            start_new_session=True)
        self.data = bytearray()
        self.reads = []  # (arrival on the monotonic clock, frames recorded by then)
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        fd = self.process.stdout.fileno()
        while True:
            chunk = os.read(fd, 1 << 16)
            now = time.monotonic()
            if not chunk:
                return
            self.data += chunk
            self.reads.append((now, len(self.data) // self.FRAME))

    def settle(self):
        time.sleep(2.5)

    def mark(self):
        """Where the recording is now; loud_spans looks at what comes after a mark."""
        return len(self.data) // self.FRAME * self.FRAME

    def time_of(self, frame, window=0.3):
        """When recorded frame `frame` was played: the least delayed of the reads in the
        `window` seconds of recording after it (each read arrives at least as late as the sound
        it holds). Local, so that a stretch the recorder lost elsewhere does not shift it."""
        last = frame + int(window * self.RATE)
        origins = [at - frames / self.RATE for at, frames in self.reads
                   if frame <= frames <= last]
        if not origins:
            origins = [at - frames / self.RATE for at, frames in self.reads if frames >= frame]
        return min(origins) + frame / self.RATE

    def loud_spans(self, since=0, threshold=3000, gap=0.02):
        """(start, length) of each run of sound louder than threshold: its start on the
        monotonic clock, its length in seconds of recorded sound."""
        import array
        samples = array.array("h")
        end_at = len(self.data) // self.FRAME * self.FRAME
        samples.frombytes(bytes(self.data[since:end_at]))
        base = since // self.FRAME
        spans, start, last = [], None, None
        gap_frames = int(gap * self.RATE)
        for i in range(0, len(samples), 2):
            if abs(samples[i]) > threshold:
                frame = i // 2
                if start is None:
                    start = frame
                elif frame - last > gap_frames:
                    spans.append((start, last + 1))
                    start = frame
                last = frame
        if start is not None:
            spans.append((start, last + 1))
        return [(self.time_of(base + a), (b - a) / self.RATE) for a, b in spans]

    def close(self):
        end(self.process)
        self.thread.join(5)


class Screen:
    """The X server through Xlib, for what must be quick or exact: pixels read back from the
    server's framebuffer (what is on the screen, not what a program meant to show) in well under
    a millisecond, a click sent at once, and window requests as a window manager would make
    them."""

    def __init__(self, display):
        import ctypes
        self.ctypes = ctypes
        self.x11 = x11 = ctypes.CDLL("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XGetImage.restype = ctypes.c_void_p
        x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                  ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x11.XGetSubImage.restype = ctypes.c_void_p
        x11.XGetSubImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                     ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int,
                                     ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                   ctypes.c_void_p]
        x11.XMoveWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int]
        self.xtst = xtst = ctypes.CDLL("libXtst.so.6")
        xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                              ctypes.c_int, ctypes.c_ulong]
        xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                              ctypes.c_ulong]
        self.dpy = x11.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError("cannot open display " + display)
        self.root = x11.XDefaultRootWindow(self.dpy)
        self.image = x11.XGetImage(self.dpy, self.root, 0, 0, 1, 1, 0xFFFFFFFF, 2)  # ZPixmap

    def click(self, x, y):
        """A left click at x, y through the X test extension, sent at once (xdotool takes tens
        of milliseconds to start, too long for a timed click)."""
        self.xtst.XTestFakeMotionEvent(self.dpy, -1, int(x), int(y), 0)
        self.xtst.XTestFakeButtonEvent(self.dpy, 1, 1, 0)
        self.xtst.XTestFakeButtonEvent(self.dpy, 1, 0, 0)
        self.x11.XFlush(self.dpy)

    def pixel(self, x, y):
        """(r, g, b) on the screen at x, y, as the X server holds it now."""
        ctypes = self.ctypes
        self.x11.XGetSubImage(self.dpy, self.root, x, y, 1, 1, 0xFFFFFFFF, 2, self.image, 0, 0)
        data = ctypes.cast(ctypes.c_void_p.from_address(self.image + 16).value,  # XImage.data
                           ctypes.POINTER(ctypes.c_ubyte))
        return data[2], data[1], data[0]

    def close_window(self, window):
        """Asks a window to close, as a window manager's close button does (WM_DELETE_WINDOW)."""
        ctypes = self.ctypes

        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                        ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                        ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                        ("format", ctypes.c_int), ("data", ctypes.c_long * 5),
                        ("pad", ctypes.c_long * 12)]

        event = ClientMessage()
        event.type = 33  # ClientMessage
        event.window = int(window)
        event.message_type = self.x11.XInternAtom(self.dpy, b"WM_PROTOCOLS", 0)
        event.format = 32
        event.data[0] = self.x11.XInternAtom(self.dpy, b"WM_DELETE_WINDOW", 0)
        self.x11.XSendEvent(self.dpy, int(window), 0, 0, ctypes.byref(event))
        self.x11.XFlush(self.dpy)

    def move_window(self, window, x, y):
        """Moves a top-level window, as a user dragging its title bar would have it moved."""
        self.x11.XMoveWindow(self.dpy, int(window), x, y)
        self.x11.XFlush(self.dpy)


class SoundSession:
    """What a preview session test runs under, as a context manager: a private X server and
    PulseAudio server, the Screen, and the environment for reelsmith (its display, its sound
    server, a home of its own). Everything is stopped and removed on the way out. Raises Skip
    where a server cannot start."""

    def __enter__(self):
        self.folder = tempfile.mkdtemp(prefix="reelsmith-session-")
        self.x = self.pulse = None
        try:
            self.x = XServer(width=1600, height=1000)
            self.pulse = PulseServer(self.folder)
            self.screen = Screen(self.x.display)
        except BaseException:
            self.__exit__(None, None, None)
            raise
        print(f"ran: Xvfb {self.x.display}, PulseAudio null sink at {self.pulse.socket}",
              flush=True)
        return self

    def start_reelsmith(self, executable, files, cpus=None, env=None):
        """reelsmith with `files` in its slots, playing into the private sound server (`env`
        adds to or overrides its environment); pinned to the `cpus` list when given. Returns
        (program, main window id)."""
        if cpus:
            executable, files = "taskset", ["-c", cpus, executable, *files]
        home = tempfile.mkdtemp(dir=self.folder)
        return start_reelsmith(self.x, executable, home, env=dict(self.pulse.env, **(env or {})),
                               args=files)

    def __exit__(self, *exc):
        if self.pulse:
            self.pulse.close()
        if self.x:
            self.x.close()
        shutil.rmtree(self.folder, ignore_errors=True)
        return False


def report(failures):
    """Prints the failures; the test's exit status."""
    for f in failures:
        print("FAIL: " + f, flush=True)
    return 1 if failures else 0
