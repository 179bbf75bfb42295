"""Makes the session test's media: solid-colour photos and clips in the kinds people drop, one
name that is not UTF-8 (Latin-1 bytes), one with quotes, #, %, a newline and non-Latin
scripts, a test chart with fine detail, and a text file no slot takes.

Also, in OUT_DIR/preview, the preview tests' media: a clip whose picture turns from blue to white
at 0.6 s (on the preview's 15 fps grid) as a 0.3 s tone starts, a green clip that sounds a tone to its very end, music of a click each second, and five
flat-colour 12 MP photos (noise makes them weigh what camera photos do).

Usage: make_media.py OUT_DIR. The colours are the ones the tests look for.
"""

import os
import subprocess
import sys

# name (bytes, as on disk) -> (colour, ffmpeg output arguments)
MEDIA = {
    b"red photo.jpg": ("0xDC2828", ["-frames:v", "1"]),
    b"green screenshot.png": ("0x28C828", ["-frames:v", "1"]),
    b"yellow phone clip.mp4": ("0xE6D21E", ["-t", "1", "-r", "10", "-c:v", "mpeg4", "-q:v", "3"]),
    b"cyan film.mkv": ("0x1EC8D2", ["-t", "1", "-r", "10", "-c:v", "mpeg4", "-q:v", "3"]),
    b"magenta web clip.webm": ("0xC828C8", ["-t", "1", "-r", "10", "-c:v", "libvpx",
                                            "-b:v", "200k"]),
    b"caf\xe9 \xe9t\xe9.jpg": ("0xF08C14", ["-frames:v", "1"]),
    # Quotes, #, %, a newline and two non-Latin scripts.
    b"it's \"#1\" 100%25\n\xd1\x84\xd0\xbe\xd1\x82\xd0\xbe \xe5\x86\x99\xe7\x9c\x9f.png":
        ("0x8C5A28", ["-frames:v", "1"]),
}


def main():
    out = os.fsencode(sys.argv[1])
    os.makedirs(out, exist_ok=True)
    for name, (colour, arguments) in MEDIA.items():
        # ffmpeg writes a plain name; the file then takes its real name, bytes and all.
        plain = os.path.join(out, b"making" + os.path.splitext(name)[1])
        subprocess.run(["ffmpeg", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                        f"color=c={colour}:s=320x240:r=10", *arguments, plain], check=True)
        os.replace(plain, os.path.join(out, name))
    with open(os.path.join(out, b"notes.txt"), "w") as notes:
        notes.write("not a picture\n")
    # Fine detail, to see whether a thumbnail is sharp on a scaled screen.
    ffmpeg("-f", "lavfi", "-i", "testsrc2=s=640x480", "-frames:v", "1",
           os.path.join(out, b"test chart.png"))
    make_preview_media(os.path.join(out, b"preview"))


def ffmpeg(*arguments):
    subprocess.run(["ffmpeg", "-nostdin", "-y", "-loglevel", "error", *arguments], check=True)


def make_preview_media(out):
    os.makedirs(out, exist_ok=True)
    tone = "aevalsrc=if(between(t\\,0.6\\,0.9)\\,0.5*sin(2*PI*1000*t)\\,0):s=44100:c=stereo:d=1"
    ffmpeg("-f", "lavfi", "-i", "color=c=blue:s=320x240:r=25:d=0.6",
           "-f", "lavfi", "-i", "color=c=white:s=320x240:r=25:d=0.4", "-f", "lavfi", "-i", tone,
           "-filter_complex", "[0][1]concat=n=2:v=1:a=0,format=yuvj420p[v]", "-map", "[v]",
           "-map", "2", "-c:v", "mjpeg", "-q:v", "2", "-c:a", "pcm_s16le",
           os.path.join(out, b"sync.avi"))
    ffmpeg("-f", "lavfi", "-i", "color=c=lime:s=320x240:r=25:d=1",
           "-f", "lavfi", "-i", "aevalsrc=0.5*sin(2*PI*500*t):s=44100:c=stereo:d=1",
           "-c:v", "mjpeg", "-q:v", "2", "-pix_fmt", "yuvj420p", "-c:a", "pcm_s16le",
           os.path.join(out, b"tail.avi"))
    # Music of clicks: 10 ms of a 2 kHz tone at each whole second, starting at its loudest.
    clicks = "aevalsrc=if(lt(mod(t\\,1)\\,0.01)\\,0.5*cos(2*PI*2000*t)\\,0):s=44100:c=stereo:d=6"
    ffmpeg("-f", "lavfi", "-i", clicks, "-c:a", "flac", os.path.join(out, b"clicks.flac"))
    for i, colour in enumerate(["red", "lime", "blue", "yellow", "magenta"]):
        ffmpeg("-f", "lavfi", "-i", f"color=c={colour}:s=4000x3000:d=1", "-vf", "noise=alls=8",
               "-frames:v", "1", "-q:v", "3", os.path.join(out, b"still%d.jpg" % i))


if __name__ == "__main__":
    main()
