"""Session test: a running preview stops at once, under a private Xvfb with the real window and
sound into a private PulseAudio null sink. Three ways out, each during a long preview of 12 MP
photos: the video window's close request (the preview ends and the commands come back), "ESCI"
(the program ends), and the main window's close request (the program ends).

Usage: preview_stop.py PROGRAM MEDIA_FOLDER"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import session  # noqa: E402

AT_ONCE = 1.0  # seconds; the preview loop polls every 10 ms


def wait_for(test, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = test()
        if found:
            return found
        time.sleep(0.005)
    return None


def main():
    program, media = sys.argv[1], sys.argv[2]
    stills = [os.path.join(media, "still%d.jpg" % i) for i in range(5)]
    failures = []
    with session.Servers() as servers:
        screen, env = servers.screen, servers.env

        for way in ("video window", "ESCI", "main window"):
            window = session.Program([program, "125"] + stills, env)
            try:
                fields = window.line("play")
                play = int(fields[1]), int(fields[2])
                esci = int(fields[4]), int(fields[5])
                screen.click(*play)
                window.line("commands off")
                video = wait_for(lambda: screen.find_window("Video Renderer"), 10)
                if not video or not wait_for(lambda: screen.pixel(320, 180)[0] > 200, 10):
                    failures.append("%s: no picture in the video window" % way)
                    continue
                time.sleep(0.5)
                asked = time.monotonic()
                if way == "video window":
                    screen.close_window(video)
                    window.line("commands on", timeout=AT_ONCE)
                    print("%s: commands back %.3f s after the close"
                          % (way, time.monotonic() - asked), flush=True)
                    if window.proc.poll() is not None:
                        failures.append("%s: the program ended" % way)
                elif way == "ESCI":
                    screen.click(*esci)
                else:
                    screen.close_window(screen.find_window("Reelsmith - slideshow maker"))
                if way != "video window":
                    if window.ended_within(AT_ONCE):
                        print("%s: program ended %.3f s after the request"
                              % (way, time.monotonic() - asked), flush=True)
                    else:
                        failures.append("%s: the program still runs %.1f s after" % (way, AT_ONCE))
            except RuntimeError as error:
                failures.append("%s: %s" % (way, error))
            finally:
                window.stop()
    return session.report(failures)


if __name__ == "__main__":
    sys.exit(main())
