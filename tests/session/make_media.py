"""Makes the session test's media: solid-colour photos and clips in the kinds people drop, one
name that is not UTF-8 (Latin-1 bytes), one with quotes, #, %, a newline and non-Latin
scripts, and a text file no slot takes.

Usage: make_media.py OUT_DIR. The colours are the ones desktop_session_test.py looks for.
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


if __name__ == "__main__":
    main()
