"""Session test of the preview against a real sound server: the real window under a private
Xvfb, sound into a private PulseAudio null sink. A click on "Play AVI" (through the X test
extension) plays a clip whose picture turns from blue to white at 1 s, the instant a 0.5 s tone
starts, then a red picture in slot 1, then in the last slot a green clip that sounds a tone to
its very end. Measured on the monotonic clock: when the X server shows each picture (the
screen's pixels read back), and when each tone reaches the sink (its monitor recorded with
parec). Asserted in every run: each tone within 40 ms of its picture, both tones whole at the
sink (the last one too: the preview ends only when the device has played it), and slot 0 on
screen for its span within one frame. In the second run the video window is moved while it
plays.

Then, without sound, five stills at 25 frames per image: slot 0 on screen 1.00 s within one
frame, from its first picture.

Usage: preview_sync.py PROGRAM MEDIA_FOLDER [--runs N] [--cpus LIST]"""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import session  # noqa: E402

FPS = 15.0  # the preview's frame rate
FRAME = 1.0 / FPS
SYNC_LIMIT = 0.040
TONE = 0.5


def near(colour, wanted, tolerance=60):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, wanted))


def watch(screen, wanted, timeout, move_after=None):
    """Polls the video window's middle (where the picture is) and a point of its left bar
    (black, which tells the video window from the main window under it). Returns, per wanted
    colour, the first time it was on screen: the colours come in the order given, each seen on
    two polls in a row (a window being mapped or exposed may show a stray pixel for an
    instant). With move_after, the video window is moved 700 pixels right once that colour has
    been seen, and watched at its new place: the clock must not care."""
    seen = {}
    dx = 0
    trace = []
    order = list(wanted)
    candidate = None
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and len(seen) < len(wanted):
        now = time.monotonic()
        if move_after in seen and not dx:
            screen.move_window(screen.find_window("Video Renderer"), 700, 0)
            dx = 700
        middle = screen.pixel(320 + dx, 180)
        bar = screen.pixel(20 + dx, 180)
        if not trace or trace[-1][1:] != (middle, bar):
            trace.append((now, middle, bar))
        name = order[len(seen)]
        if near(bar, (0, 0, 0), 20) and near(middle, wanted[name]):
            if candidate is None:
                candidate = now
            else:
                seen[name] = candidate
                candidate = None
        else:
            candidate = None
        time.sleep(0.001)
    if os.environ.get("SESSION_TRACE") or len(seen) < len(wanted):
        for t, m, b in trace:
            print("  %.3f %s %s" % (t - trace[0][0], m, b))
    return seen, trace


def play(screen, env, program, args, cpus, wanted, timeout, linger=0.0, move_after=None):
    """Clicks "Play AVI" and watches; then waits up to `linger` seconds for the preview to end
    by itself ("over": when the commands came back)."""
    window = session.Program([program] + args, env, cpus)
    try:
        fields = window.line("play")
        x, y = fields[1], fields[2]
        time.sleep(0.3)
        clicked = time.monotonic()
        screen.click(int(x), int(y))
        seen, trace = watch(screen, wanted, timeout, move_after)
        try:
            window.line("commands on", timeout=linger)
            seen["over"] = window.line_time
        except RuntimeError:
            pass
    finally:
        window.stop()
    return clicked, seen, trace


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("media")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--cpus", default=None)
    opts = parser.parse_args()

    failures = []
    with session.Servers() as servers:
        screen, env, pulse = servers.screen, servers.env, servers.pulse

        clip = os.path.join(opts.media, "sync.avi")
        red = os.path.join(opts.media, "red.jpg")
        tail = os.path.join(opts.media, "tail.avi")
        recorder = session.Recorder(pulse)
        recorder.settle()
        for run in range(opts.runs):
            mark = recorder.mark()
            moved = run == 1
            clicked, seen, trace = play(
                screen, env, opts.program, ["50", clip, red, tail], opts.cpus,
                {"blue": (0, 0, 255), "white": (255, 255, 255), "red": (255, 0, 0),
                 "green": (0, 255, 0)}, 12, linger=2.5, move_after="blue" if moved else None)
            spans = recorder.loud_spans(mark)
            if len(seen) < 5 or len(spans) != 2:
                failures.append("run %d: pictures seen %s, tones %s" % (run, sorted(seen), spans))
                continue
            (tone, tone_length), (last, last_length) = spans
            last_end = last + last_length
            offset = tone - seen["white"]
            last_offset = last - seen["green"]
            slot0 = seen["red"] - seen["blue"]
            print("run %d%s: first picture %.3f s after the click; tone %+.3f s from its picture, "
                  "%.3f s long at the sink; last tone %+.3f s from its picture, %.3f s long; slot "
                  "0 on screen %.3f s (span 2.000); preview over %+.3f s from the sound's end"
                  % (run, " (video window moved)" if moved else "", seen["blue"] - clicked, offset, tone_length, last_offset, last_length,
                     slot0, seen["over"] - last_end), flush=True)
            if seen["over"] < last_end - 0.01:
                failures.append("run %d: the preview ended %.3f s before its sound"
                                % (run, last_end - seen["over"]))
            for name, off in (("tone", offset), ("last tone", last_offset)):
                if abs(off) > SYNC_LIMIT:
                    failures.append("run %d: %s %+.3f s from its picture" % (run, name, off))
                    for t, m, b in trace:
                        print("  %.3f %s %s" % (t - clicked, m, b))
            if abs(tone_length - TONE) > 0.01:
                failures.append("run %d: the tone at the sink: %s" % (run, spans))
            if abs(last_length - 2.0) > 0.01:
                failures.append("run %d: the last tone at the sink: %s" % (run, spans))
            if abs(slot0 - 2.0) > FRAME:
                failures.append("run %d: slot 0 on screen %.3f s" % (run, slot0))

        recorder.stop()

        colours = {"c0": (255, 0, 0), "c1": (0, 255, 0), "c2": (0, 0, 255)}
        stills = [os.path.join(opts.media, "still%d.jpg" % i) for i in range(5)]
        for run in range(opts.runs):
            clicked, seen, _ = play(screen, env, opts.program, ["25"] + stills, opts.cpus,
                                    colours, 8)
            seen.pop("over", None)
            if len(seen) < 3:
                failures.append("stills run %d: pictures seen %s" % (run, sorted(seen)))
                continue
            print("stills run %d: first picture %.3f s after the click; slot 0 %.3f s, slot 1 "
                  "%.3f s (span 1.000)" % (run, seen["c0"] - clicked, seen["c1"] - seen["c0"],
                                            seen["c2"] - seen["c1"]), flush=True)
            if abs(seen["c1"] - seen["c0"] - 1.0) > FRAME:
                failures.append("stills run %d: slot 0 on screen %.3f s"
                                % (run, seen["c1"] - seen["c0"]))
    return session.report(failures)


if __name__ == "__main__":
    sys.exit(main())
