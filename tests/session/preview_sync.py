"""Session test of the preview against a real sound server: reelsmith under a private Xvfb,
its sound into a private PulseAudio null sink, at the default 25 frames per image (1 s a slot).

First a red photo, a clip with sound and a blue photo, while nobody records the sink (an idle
null sink sleeps in long blocks and wakes slowly, as a suspended sink or a headset does), and
then with no sound server at all: every slot on screen for its span within one frame, the first
counted from its first picture.

Then, with the sink recorded, a click on "Play AVI" (through the X test extension) plays a clip
whose picture turns from blue to white at 0.6 s, the instant a 0.3 s tone starts (0.6 s is on
the preview's 15 fps frame grid, so the picture can change exactly then); then a red photo;
then, in the last slot, a green clip that sounds a tone to its very end. Measured on the
monotonic clock: when the X server shows each picture (its framebuffer read back), and when each
tone reaches the sink (its monitor recorded with parec). Asserted in every run: each tone within
20 ms of its picture, both tones whole at the sink, the preview over only once the last tone has
been played, and slot 0 on screen for its span within one frame. In the second run the video
window is moved while it plays.

Then five 12 MP photos: slot 0 on screen 1.00 s within one frame, from its first picture.

Usage: preview_sync.py --reelsmith PROGRAM --media FOLDER [--runs N] [--cpus LIST]"""

import argparse
import os
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import session  # noqa: E402
from desktop_session_test import PLAY_AVI  # noqa: E402

FRAME = 1.0 / 15  # the preview's frame rate
SPAN = 1.0  # 25 frames per image
SYNC_LIMIT = 0.020
TONE = 0.3
BLUE, WHITE, RED, GREEN = (0, 0, 255), (255, 255, 255), (255, 0, 0), (0, 255, 0)
BLACK = (0, 0, 0)
# Inside the video window (640 x 360 at the top left): its middle, and its left bar, black
# beside any 4:3 picture, which tells the video window from the main window under it.
MIDDLE, BAR = (320, 180), (20, 180)
MOVE_BY = 700


class Watch:
    """Polls the video window's middle and bar on the X server about every millisecond and
    notes when each wanted colour first appears: in the order given, each seen on two polls in
    a row (a window being mapped or exposed may show a stray pixel for an instant). After the
    last one, `over` is when that picture left the screen (the preview's end moves the video
    window away and hides it)."""

    def __init__(self, screen, wanted, move_after=None, video=None):
        self.screen, self.wanted, self.move_after, self.video = screen, wanted, move_after, video
        self.seen, self.trace, self.over, self.dx = {}, [], None, 0

    def look(self):
        return (self.screen.pixel(MIDDLE[0] + self.dx, MIDDLE[1]),
                self.screen.pixel(BAR[0] + self.dx, BAR[1]))

    def run(self, timeout, until_over=False):
        order = list(self.wanted)
        candidate = None
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            now = time.monotonic()
            middle, bar = self.look()
            if not self.trace or self.trace[-1][1:] != (middle, bar):
                self.trace.append((now, middle, bar))
            if len(self.seen) == len(order):
                if not until_over:
                    return
                last = self.wanted[order[-1]]
                if not (session.near(bar, BLACK, 20) and session.near(middle, last, 60)):
                    self.over = now
                    return
            else:
                name = order[len(self.seen)]
                if session.near(bar, BLACK, 20) and session.near(middle, self.wanted[name], 60):
                    if candidate is None:
                        candidate = now
                    else:
                        self.seen[name], candidate = candidate, None
                        if name == self.move_after:
                            wid, _ = session.find_window(self.video, session.PREVIEW_WINDOW, 5)
                            self.screen.move_window(wid, MOVE_BY, 0)
                            self.dx = MOVE_BY
                else:
                    candidate = None
            time.sleep(0.001)

    def dump(self, since):
        for at, middle, bar in self.trace:
            print(f"  {at - since:.3f} {middle} {bar}")


def play(s, opts, files, wanted, until_over=False, move_after=None, env=None):
    """Starts reelsmith with `files` (and `env` added to its environment), clicks "Play AVI" and
    watches. Returns (click time, Watch)."""
    program, _ = s.start_reelsmith(opts.reelsmith, files, opts.cpus, env)
    with program:
        time.sleep(0.5)  # the slots' thumbnails come first
        watch = Watch(s.screen, wanted, move_after, s.x.env)
        clicked = time.monotonic()
        s.screen.click(*PLAY_AVI)
        watch.run(15, until_over)
    return clicked, watch


def span_runs(s, opts, failures):
    """Slots on screen for their spans whatever the sound device does: the sink idle (nobody
    records it), and no sound server at all (the clock runs on the system clock)."""
    media = os.path.join(opts.media, "preview")
    files = [os.path.join(media, n) for n in ("still0.jpg", "sync.avi", "still2.jpg")]
    nowhere = {"PULSE_SERVER": "unix:" + os.path.join(s.folder, "no-server")}
    for sound, env in (("idle sink", None), ("no sound device", nowhere)):
        for run in range(opts.runs):
            clicked, watch = play(s, opts, files,
                                  {"red": RED, "blue": BLUE, "white": WHITE, "blue photo": BLUE},
                                  env=env)
            seen = watch.seen
            if len(seen) < 4:
                failures.append(f"{sound} run {run}: pictures seen {sorted(seen)}")
                watch.dump(clicked)
                continue
            spans = (seen["blue"] - seen["red"], seen["blue photo"] - seen["blue"])
            print(f"{sound} run {run}: first picture {seen['red'] - clicked:.3f} s after the "
                  f"click; slot 0 {spans[0]:.3f} s, slot 1 {spans[1]:.3f} s (span {SPAN:.3f})",
                  flush=True)
            for slot, span in enumerate(spans):
                if abs(span - SPAN) > FRAME:
                    failures.append(f"{sound} run {run}: slot {slot} on screen {span:.3f} s")
                    watch.dump(clicked)


def sound_runs(s, opts, failures):
    media = os.path.join(opts.media, "preview")
    files = [os.path.join(media, n) for n in ("sync.avi", "still0.jpg", "tail.avi")]
    recorder = session.Recorder(s.pulse)
    try:
        recorder.settle()
        for run in range(opts.runs):
            moved = run == 1
            mark = recorder.mark()
            clicked, watch = play(s, opts, files,
                                  {"blue": BLUE, "white": WHITE, "red": RED, "green": GREEN},
                                  until_over=True, move_after="blue" if moved else None)
            time.sleep(0.3)
            seen, tones = watch.seen, recorder.loud_spans(mark)
            if len(seen) < 4 or watch.over is None or len(tones) != 2:
                failures.append(f"run {run}: pictures {sorted(seen)}, end {watch.over}, tones "
                                f"{tones}")
                watch.dump(clicked)
                continue
            (tone, tone_length), (last, last_length) = tones
            last_end = last + last_length
            offsets = {"tone": tone - seen["white"], "last tone": last - seen["green"]}
            slot0 = seen["red"] - seen["blue"]
            print(f"run {run}{' (video window moved)' if moved else ''}: first picture "
                  f"{seen['blue'] - clicked:.3f} s after the click; tone "
                  f"{offsets['tone']:+.3f} s from its picture, {tone_length:.3f} s long at the "
                  f"sink; last tone {offsets['last tone']:+.3f} s from its picture, "
                  f"{last_length:.3f} s long; slot 0 on screen {slot0:.3f} s (span {SPAN:.3f}); "
                  f"preview over {watch.over - last_end:+.3f} s from the sound's end",
                  flush=True)
            for name, offset in offsets.items():
                if abs(offset) > SYNC_LIMIT:
                    failures.append(f"run {run}: {name} {offset:+.3f} s from its picture")
                    watch.dump(clicked)
            if abs(tone_length - TONE) > 0.01 or abs(last_length - SPAN) > 0.01:
                failures.append(f"run {run}: the tones at the sink: {tones}")
            if watch.over < last_end - 0.01:
                failures.append(f"run {run}: the preview ended {last_end - watch.over:.3f} s "
                                "before its sound")
            if abs(slot0 - SPAN) > FRAME:
                failures.append(f"run {run}: slot 0 on screen {slot0:.3f} s")
    finally:
        recorder.close()


def photo_runs(s, opts, failures):
    media = os.path.join(opts.media, "preview")
    files = [os.path.join(media, f"still{i}.jpg") for i in range(5)]
    for run in range(opts.runs):
        clicked, watch = play(s, opts, files, {"c0": RED, "c1": GREEN, "c2": BLUE})
        seen = watch.seen
        if len(seen) < 3:
            failures.append(f"photos run {run}: pictures seen {sorted(seen)}")
            watch.dump(clicked)
            continue
        slot0, slot1 = seen["c1"] - seen["c0"], seen["c2"] - seen["c1"]
        print(f"photos run {run}: first picture {seen['c0'] - clicked:.3f} s after the click; "
              f"slot 0 {slot0:.3f} s, slot 1 {slot1:.3f} s (span {SPAN:.3f})", flush=True)
        if abs(slot0 - SPAN) > FRAME:
            failures.append(f"photos run {run}: slot 0 on screen {slot0:.3f} s")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--reelsmith", required=True)
    parser.add_argument("--media", required=True)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--cpus", default=None)
    opts = parser.parse_args()
    opts.reelsmith, opts.media = os.path.abspath(opts.reelsmith), os.path.abspath(opts.media)
    failures = []
    try:
        with session.SoundSession() as s:
            span_runs(s, opts, failures)  # first: nothing has recorded the sink yet
            sound_runs(s, opts, failures)
            photo_runs(s, opts, failures)
    except session.Skip as skip:
        return session.skip_or_fail(skip, "preview session test")
    return session.report(failures)


if __name__ == "__main__":
    sys.exit(main())
