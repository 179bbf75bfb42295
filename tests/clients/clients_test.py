"""Real players open what reelsmith-render writes: every kind (AVI, MP4, WebM, Matroska) of a
25-slot show with a clip that has sound, checked by

- ffprobe: the streams, the duration within one frame of 25 x S (S seconds a slot), the frame
  rate asked for;
- mpv: plays it to its end, picture and sound to null outputs, without an error line;
- GStreamer: gst-discoverer-1.0 finds both streams, and a playbin into fake sinks runs to EOS
  without an error;
- headless Chromium (the MP4 and the WebM): a local page plays it in a <video> element to its
  `ended` event, and a canvas read of the frame shown in the middle of slot 3 matches slot 3's
  picture by its mean colour. The page is served by a local HTTP server (a file:// page may not
  read a video's pixels) and reports back to it.

A client that is not installed (scripts/deps installs them all) skips the test with a message
naming it; CI installs them first, so there it fails instead.

    clients_test.py --render build/tools/reelsmith-render --out FOLDER
"""

import argparse
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import urllib.parse

SKIP = 77
FRAMES = 5  # frames per image: S = 0.2 s
SECONDS = FRAMES / 25.0
SLOTS = 25
# Slot 3 (index 2) holds this colour; its neighbours others, so a frame off by a slot fails.
PALETTE = ["0x2040C0", "0x20A040", "0xE08020", "0x8020A0", "0xC02030"]
SLOT3 = (0xE0, 0x80, 0x20)
KINDS = {  # extension: (video codec, audio codec, frame rate, in Chromium)
    "avi": ("mjpeg", "pcm_s16le", "15/1", False),
    "mp4": ("h264", "aac", "30/1", True),
    "webm": ("vp9", "opus", "30/1", True),
    "mkv": ("h264", "aac", "30/1", False),
}

PAGE = """<!doctype html><html><body>
<video id="v" muted playsinline preload="auto"></video><canvas id="c"></canvas>
<script>
const report = (what) => fetch("/result?" + new URLSearchParams(what));
const v = document.getElementById("v");
let seen = null;
// Each frame as it is shown: the first well inside slot 3 is read (a page may miss frames).
const onFrame = (now, frame) => {
  if (!seen && Math.abs(frame.mediaTime - WANTED) < SLOT / 2 - 0.02) {
    const c = document.getElementById("c");
    c.width = v.videoWidth; c.height = v.videoHeight;
    const g = c.getContext("2d");
    g.drawImage(v, 0, 0);
    // The middle of the picture, away from any bar.
    const d = g.getImageData(c.width / 2 - 40, c.height / 2 - 40, 80, 80).data;
    let r = 0, gr = 0, b = 0;
    for (let i = 0; i < d.length; i += 4) { r += d[i]; gr += d[i + 1]; b += d[i + 2]; }
    const n = d.length / 4;
    seen = {at: frame.mediaTime, r: r / n, g: gr / n, b: b / n};
  }
  v.requestVideoFrameCallback(onFrame);
};
v.requestVideoFrameCallback(onFrame);
v.onerror = () => report({error: "media error " + (v.error ? v.error.code + " " + v.error.message : "?"),
                          canPlay: v.canPlayType(MIME)});
v.onended = () => report(seen ? Object.assign({ended: 1, duration: v.duration}, seen)
                              : {error: "ended without a frame near " + WANTED + " s"});
v.src = SOURCE;
v.play().catch((e) => report({error: "play: " + e}));
</script></body></html>"""


class Skip(Exception):
    pass


def need(program):
    if not shutil.which(program):
        raise Skip(f"{program} is not installed (scripts/deps installs it)")


def run(args, timeout=300):
    return subprocess.run(args, capture_output=True, text=True, timeout=timeout)


def make_show(render, folder):
    """The slot files: a solid colour picture per slot from the palette, slot 5 a clip with a
    tone; returns the list of files."""
    files = []
    for i, colour in enumerate(PALETTE):
        path = os.path.join(folder, f"colour{i}.png")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                        f"color=c={colour}:s=640x480", "-frames:v", "1", path], check=True)
        files.append(path)
    clip = os.path.join(folder, "clip.mp4")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=1",
                    "-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:v", "libx264",
                    "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", clip], check=True)
    slots = [files[i % len(files)] for i in range(SLOTS)]
    slots[4] = clip
    return slots


def check_probe(path, kind, failures):
    video_codec, audio_codec, rate, _ = KINDS[kind]
    probe = json.loads(run(["ffprobe", "-v", "error", "-show_format", "-show_streams", "-of",
                            "json", path]).stdout)
    streams = {s["codec_type"]: s for s in probe["streams"]}
    if set(streams) != {"video", "audio"}:
        failures.append(f"{kind}: streams {sorted(streams)}")
        return
    if streams["video"]["codec_name"] != video_codec or streams["audio"]["codec_name"] != audio_codec:
        failures.append(f"{kind}: codecs {streams['video']['codec_name']}, "
                        f"{streams['audio']['codec_name']}")
    if streams["video"]["avg_frame_rate"] != rate:
        failures.append(f"{kind}: frame rate {streams['video']['avg_frame_rate']}, asked {rate}")
    num, den = map(int, rate.split("/"))
    duration = float(probe["format"]["duration"])
    if abs(duration - SLOTS * SECONDS) > den / num + 1e-3:
        failures.append(f"{kind}: duration {duration}, wanted {SLOTS * SECONDS} within a frame")


def check_mpv(path, kind, failures):
    done = run(["mpv", "--no-config", "--vo=null", "--ao=null", "--untimed", "--msg-level=all=error",
                path])
    errors = [line for line in (done.stdout + done.stderr).splitlines() if line.strip()]
    if done.returncode != 0 or errors:
        failures.append(f"{kind}: mpv status {done.returncode}: {errors[:5]}")


def check_gstreamer(path, kind, failures):
    found = run(["gst-discoverer-1.0", path])
    text = found.stdout + found.stderr
    if found.returncode != 0 or "video" not in text.lower() or "audio" not in text.lower():
        failures.append(f"{kind}: gst-discoverer-1.0 status {found.returncode}: {text[-400:]}")
    uri = "file://" + urllib.parse.quote(os.path.abspath(path))
    played = run(["gst-launch-1.0", "playbin", f"uri={uri}", "video-sink=fakesink",
                  "audio-sink=fakesink"])
    text = played.stdout + played.stderr
    if played.returncode != 0 or "Got EOS from element" not in text or "ERROR" in text:
        failures.append(f"{kind}: playbin status {played.returncode}: {text[-400:]}")


class Results(http.server.SimpleHTTPRequestHandler):
    results = []
    event = threading.Event()

    def do_GET(self):
        if self.path.startswith("/result?"):
            Results.results.append(dict(urllib.parse.parse_qsl(self.path[8:])))
            Results.event.set()
            self.send_response(204)
            self.end_headers()
            return
        super().do_GET()

    def log_message(self, *args):
        pass


def check_chromium(folder, path, kind, failures, chromium):
    mime = {"mp4": 'video/mp4; codecs="avc1.640028, mp4a.40.2"',
            "webm": 'video/webm; codecs="vp9, opus"'}[kind]
    at = 2.5 * SECONDS  # the middle of slot 3
    page = os.path.join(folder, f"play-{kind}.html")
    with open(page, "w") as f:
        f.write(PAGE.replace("MIME", json.dumps(mime)).replace("WANTED", str(at)).replace("SLOT", str(SECONDS))
                .replace("SOURCE", json.dumps(os.path.basename(path))))
    handler = lambda *a: Results(*a, directory=folder)  # noqa: E731
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    Results.results, Results.event = [], threading.Event()
    profile = tempfile.mkdtemp(dir=folder)
    browser = subprocess.Popen(
        [chromium, "--headless=new", "--no-sandbox", "--disable-gpu", "--mute-audio",
         "--no-first-run", "--autoplay-policy=no-user-gesture-required",
         f"--user-data-dir={profile}",
         f"http://127.0.0.1:{server.server_address[1]}/{os.path.basename(page)}"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        answered = Results.event.wait(120)
    finally:
        browser.kill()
        browser.wait()
        server.shutdown()
        server.server_close()
    if not answered:
        failures.append(f"{kind}: Chromium said nothing within 120 s")
        return
    said = Results.results[0]
    if "error" in said:
        failures.append(f"{kind}: Chromium: {said}")
        return
    colour = (float(said["r"]), float(said["g"]), float(said["b"]))
    if max(abs(a - b) for a, b in zip(colour, SLOT3)) > 24:
        failures.append(f"{kind}: Chromium shows {colour} in slot 3, wanted {SLOT3}")
    print(f"chromium played the {kind} to its end ({float(said['duration']):.3f} s); slot 3 "
          f"reads {tuple(round(c) for c in colour)} at {float(said['at']):.3f} s", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--render", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    try:
        for program in ("ffprobe", "mpv", "gst-discoverer-1.0", "gst-launch-1.0"):
            need(program)
        chromium = shutil.which("chromium") or shutil.which("chromium-browser")
        if not chromium:
            raise Skip("chromium is not installed (scripts/deps installs it)")
    except Skip as skip:
        if os.environ.get("CI", "").lower() == "true":
            print(f"clients test cannot run on CI: {skip}", flush=True)
            return 1
        print(f"SKIPPED: clients test: {skip}", flush=True)
        return SKIP
    os.makedirs(args.out, exist_ok=True)
    folder = tempfile.mkdtemp(prefix="clients-", dir=os.path.abspath(args.out))
    failures = []
    slots = make_show(args.render, folder)
    for kind, (_, _, _, web) in KINDS.items():
        path = os.path.join(folder, f"show.{kind}")
        made = run([args.render, "--frames", str(FRAMES), "-o", path, *slots])
        if made.returncode != 0:
            failures.append(f"{kind}: reelsmith-render: {made.stderr.strip()}")
            continue
        check_probe(path, kind, failures)
        check_mpv(path, kind, failures)
        check_gstreamer(path, kind, failures)
        if web:
            check_chromium(folder, path, kind, failures, chromium)
    for failure in failures:
        print("FAIL: " + failure, flush=True)
    if failures:
        return 1
    shutil.rmtree(folder)
    print("clients test ran: ffprobe, mpv, GStreamer and Chromium play every kind", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
