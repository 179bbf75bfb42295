"""Private servers for session tests: an Xvfb on a free display, a PulseAudio server with a null
sink, the pointer through the X test extension, and the screen's pixels read back from the X
server. Each server lives in a temporary folder of its own and is stopped on exit.

Skip rules: a test exits with SKIP (77) only where a server cannot start; under CI=true it fails
instead, since CI must run it."""

import ctypes
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77


def skip_or_fail(message):
    if os.environ.get("CI", "").lower() == "true":
        print("FAIL (CI must run this test): " + message, flush=True)
        sys.exit(1)
    print("SKIP: " + message, flush=True)
    sys.exit(SKIP)


class Xvfb:
    """Xvfb on a free display, checked by connecting to it. Displays are tried from a random
    place in a high range, so that test runs and other sessions starting at the same moment
    seldom meet; one that fails to start or to answer is given up for the next."""

    def __init__(self, width=1600, height=1000):
        import random
        self.proc = None
        if not shutil.which("Xvfb"):
            skip_or_fail("Xvfb is not installed")
        x11 = ctypes.CDLL("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        first = random.randrange(100, 900)
        for number in range(first, first + 40):
            if os.path.exists("/tmp/.X%d-lock" % number) or os.path.exists(
                    "/tmp/.X11-unix/X%d" % number):
                continue
            read_fd, write_fd = os.pipe()
            proc = subprocess.Popen(
                ["Xvfb", ":%d" % number, "-displayfd", str(write_fd), "-screen", "0",
                 "%dx%dx24" % (width, height), "-nolisten", "tcp"],
                pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.close(write_fd)
            ready = os.read(read_fd, 16).strip()
            os.close(read_fd)
            display = ":%d" % number
            deadline = time.monotonic() + 5
            while ready and time.monotonic() < deadline and proc.poll() is None:
                connection = x11.XOpenDisplay(display.encode())
                if connection:
                    x11.XCloseDisplay(connection)
                    self.proc, self.display = proc, display
                    return
                time.sleep(0.05)
            if proc.poll() is None:
                proc.terminate()
            proc.wait()
        skip_or_fail("no Xvfb display could start")

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait()


class PulseServer:
    """A private PulseAudio server whose default sink is a null sink: it consumes sound in real
    time and its monitor source gives back what was played. Works as a user and as root (the
    server warns about root, but runs in its own runtime folder, without the system's config)."""

    def __init__(self, folder):
        self.proc = None
        if not shutil.which("pulseaudio") or not shutil.which("parec"):
            skip_or_fail("pulseaudio or parec is not installed")
        self.runtime = os.path.join(folder, "pulse")
        os.makedirs(self.runtime, mode=0o700)
        self.socket = os.path.join(self.runtime, "native")
        self.env = dict(os.environ)
        self.env.update({
            "XDG_RUNTIME_DIR": self.runtime, "PULSE_RUNTIME_PATH": self.runtime,
            "PULSE_STATE_PATH": self.runtime, "HOME": self.runtime,
            "PULSE_SERVER": "unix:" + self.socket, "PULSE_CONFIG": "/dev/null",
        })
        self.env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        self.log = open(os.path.join(folder, "pulseaudio.log"), "w")
        self.proc = subprocess.Popen(
            ["pulseaudio", "--daemonize=no", "-n", "--disallow-exit", "--exit-idle-time=-1",
             "--use-pid-file=no", "--realtime=no", "--high-priority=no", "--disable-shm=yes",
             "--load=module-null-sink sink_name=session rate=44100 channels=2",
             "--load=module-native-protocol-unix socket=%s auth-anonymous=1" % self.socket],
            env=self.env, stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                break
            if subprocess.run(["pactl", "info"], env=self.env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0:
                return
            time.sleep(0.05)
        self.stop()
        skip_or_fail("the PulseAudio server did not start (see pulseaudio.log)")

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Recorder:
    """Records the null sink's monitor as it plays (s16le stereo 44.1 kHz), with a short
    latency. The low latency it asks for also keeps the null sink consuming in small blocks, as
    a sound card does; an idle null sink sleeps in blocks of up to 2 s, and a stream that starts
    then waits for the block to end. So the recorder starts before anything plays, and the first
    sound comes after settle(). Times of the recording are on the monotonic clock (time_of)."""

    RATE = 44100
    FRAME = 4

    def __init__(self, pulse):
        self.proc = subprocess.Popen(
            ["parec", "-d", "session.monitor", "--raw", "--format=s16le", "--rate=44100",
             "--channels=2", "--latency-msec=5"],
            env=pulse.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, bufsize=0)
        self.data = bytearray()
        self.reads = []  # (arrival on the monotonic clock, frames recorded by then)
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        fd = self.proc.stdout.fileno()
        while True:
            chunk = os.read(fd, 1 << 16)
            now = time.monotonic()
            if not chunk:
                return
            self.data += chunk
            self.reads.append((now, len(self.data) // self.FRAME))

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

    def settle(self):
        time.sleep(2.5)

    def mark(self):
        """Where the recording is now; loud_spans looks at what comes after a mark."""
        return len(self.data) // self.FRAME * self.FRAME

    def stop(self):
        self.proc.terminate()
        self.proc.wait()
        self.thread.join(5)

    def loud_spans(self, since=0, threshold=3000, gap=0.02):
        """(start, length) of each run of sound louder than threshold: its start on the
        monotonic clock, its length in seconds of recorded sound."""
        import array
        samples = array.array("h")
        end = len(self.data) // self.FRAME * self.FRAME
        samples.frombytes(bytes(self.data[since:end]))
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


class XScreen:
    """The X server through Xlib: the pointer via the X test extension, and pixels read back
    from the server's own framebuffer (what is on the screen, not what a program meant to show)."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x11.XGetImage.restype = ctypes.c_void_p
        self.x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                       ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                                       ctypes.c_ulong, ctypes.c_int]
        self.x11.XGetSubImage.restype = ctypes.c_void_p
        self.x11.XGetSubImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                          ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                                          ctypes.c_ulong, ctypes.c_int, ctypes.c_void_p,
                                          ctypes.c_int, ctypes.c_int]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint,
                                                   ctypes.c_int, ctypes.c_ulong]
        self.dpy = self.x11.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError("cannot open display " + display)
        self.root = self.x11.XDefaultRootWindow(self.dpy)
        self.image = self.x11.XGetImage(self.dpy, self.root, 0, 0, 1, 1, 0xFFFFFFFF, 2)

    def find_window(self, title):
        """The first mapped window below the root whose name is title, or None."""
        x11 = self.x11
        x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                   ctypes.POINTER(ctypes.c_ulong),
                                   ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                   ctypes.POINTER(ctypes.c_uint)]
        x11.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                   ctypes.POINTER(ctypes.c_char_p)]
        x11.XFree.argtypes = [ctypes.c_void_p]
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not x11.XQueryTree(self.dpy, self.root, ctypes.byref(root), ctypes.byref(parent),
                              ctypes.byref(children), ctypes.byref(count)):
            return None
        found = None
        for i in range(count.value):
            name = ctypes.c_char_p()
            if x11.XFetchName(self.dpy, children[i], ctypes.byref(name)) and name.value:
                if name.value.decode(errors="replace") == title and found is None:
                    found = children[i]
        if children:
            x11.XFree(children)
        return found

    def close_window(self, window):
        """Asks the window to close as a window manager's close button does
        (WM_DELETE_WINDOW)."""

        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                        ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                        ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                        ("format", ctypes.c_int), ("data", ctypes.c_long * 5),
                        ("pad", ctypes.c_long * 12)]

        self.x11.XInternAtom.restype = ctypes.c_ulong
        self.x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                        ctypes.c_long, ctypes.c_void_p]
        event = ClientMessage()
        event.type = 33  # ClientMessage
        event.window = window
        event.message_type = self.x11.XInternAtom(self.dpy, b"WM_PROTOCOLS", 0)
        event.format = 32
        event.data[0] = self.x11.XInternAtom(self.dpy, b"WM_DELETE_WINDOW", 0)
        event.data[1] = 0  # CurrentTime
        self.x11.XSendEvent(self.dpy, window, 0, 0, ctypes.byref(event))
        self.x11.XFlush(self.dpy)

    def move_window(self, window, x, y):
        """Moves a top-level window, as a user dragging its title bar would have it moved."""
        self.x11.XMoveWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                         ctypes.c_int]
        self.x11.XMoveWindow(self.dpy, window, x, y)
        self.x11.XFlush(self.dpy)

    def click(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.dpy, -1, x, y, 0)
        self.x11.XFlush(self.dpy)
        time.sleep(0.05)
        self.xtst.XTestFakeButtonEvent(self.dpy, 1, 1, 0)
        self.xtst.XTestFakeButtonEvent(self.dpy, 1, 0, 0)
        self.x11.XFlush(self.dpy)

    def pixel(self, x, y):
        """(r, g, b) on the screen at x, y, as the X server holds it now."""
        self.x11.XGetSubImage(self.dpy, self.root, x, y, 1, 1, 0xFFFFFFFF, 2, self.image, 0, 0)
        data = ctypes.cast(ctypes.c_void_p.from_address(self.image + 16).value,
                           ctypes.POINTER(ctypes.c_ubyte))
        return data[2], data[1], data[0]


class Program:
    """A program of the project under the private servers; its stdout is read line by line on
    a thread of its own, so waiting for a line has a time-out."""

    def __init__(self, argv, env, cpus=None):
        import queue
        if cpus:
            argv = ["taskset", "-c", cpus] + argv
        self.proc = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for text in self.proc.stdout:
            self.lines.put((time.monotonic(), text))
        self.lines.put((time.monotonic(), None))

    def line(self, prefix, timeout=20):
        """The next line starting with prefix, as its words; earlier lines are passed over.
        self.line_time is when it came (monotonic clock)."""
        import queue
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            try:
                self.line_time, text = self.lines.get(timeout=max(0.0, left))
            except queue.Empty:
                text = None
            if text is None:
                raise RuntimeError("no '%s' line from the program within %.1f s"
                                   % (prefix, timeout))
            if text.startswith(prefix):
                return text.split()

    def ended_within(self, seconds):
        try:
            self.proc.wait(seconds)
            return True
        except subprocess.TimeoutExpired:
            return False

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def temporary_folder():
    return tempfile.mkdtemp(prefix="reelsmith-session-")


class Servers:
    """What a session test runs under, as a context manager: a private Xvfb and PulseAudio
    server, the X screen, and the environment for the program (its display, its sound server,
    a temporary folder of its own). Everything is stopped and removed on the way out."""

    def __enter__(self):
        self.folder = temporary_folder()
        self.xvfb = self.pulse = None
        try:
            self.xvfb = Xvfb()
            self.pulse = PulseServer(self.folder)
            self.screen = XScreen(self.xvfb.display)
        except BaseException:
            self.__exit__(None, None, None)
            raise
        print("ran: Xvfb %s, PulseAudio null sink at %s" % (self.xvfb.display, self.pulse.socket),
              flush=True)
        self.env = dict(self.pulse.env)
        self.env.update({"DISPLAY": self.xvfb.display, "QT_QPA_PLATFORM": "xcb",
                         "TMPDIR": self.folder})
        self.env.pop("WAYLAND_DISPLAY", None)
        return self

    def __exit__(self, *exc):
        if self.pulse:
            self.pulse.stop()
        if self.xvfb:
            self.xvfb.stop()
        shutil.rmtree(self.folder, ignore_errors=True)
        return False


def report(failures):
    """Prints the failures; the test's exit status."""
    for f in failures:
        print("FAIL: " + f, flush=True)
    return 1 if failures else 0
