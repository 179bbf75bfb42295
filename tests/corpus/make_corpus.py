#!/usr/bin/env python3
"""Makes the test media of the corpus tests, fresh, in OUT (run by ctest as a fixture step).

OUT/kinds/   every picture kind the program must show, each with REF.png, the picture it must
             look like (its RGB twin; for greyscale, palette, 1-bit and alpha pictures what
             they show), listed in kinds.txt as "name<TAB>reference".
OUT/hostile/ files made to break probing, thumbnails and export, listed in hostile.txt as
             "name<TAB>expect" (the corpus test holds the same table): "shown" (a good picture
             or clip under an odd name or extension), "rejected" (never shown), "audio",
             "unreadable" or "either".
OUT/good/    a good photo and a good clip for the slots beside each hostile case, and a large
             PNG for the cases under a memory limit.
OUT/projects/ project files that ask for the impossible (a frame rate far below one a second,
             a day at 1000 frames a second), listed in projects.txt.

Usage: make_corpus.py OUT
Only Debian tools: ImageMagick's convert, ffmpeg, cjpeg and jpegtran. Everything random is
seeded, so every run makes the same bytes.
"""
import os
import random
import shutil
import struct
import subprocess
import sys
import zlib


def run(*args):
    subprocess.run(list(args), check=True, stdin=subprocess.DEVNULL)


def ff(*args):
    run("ffmpeg", "-v", "error", "-y", "-nostdin", *args)


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(width, height, idat):
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + png_chunk(b"IDAT", idat) +
            png_chunk(b"IEND", b""))


def bomb_png(side):
    """A side x side black RGB PNG: a few hundred kilobytes that inflate to side^2 * 3 bytes."""
    packer = zlib.compressobj(9)
    row = b"\x00" * (side * 3 + 1)
    parts = [packer.compress(row * 64) for _ in range(side // 64)]
    parts.append(packer.flush())
    return png(side, side, b"".join(parts))


# Adam7: start and step of each pass, columns then rows.
ADAM7 = ((0, 8, 0, 8), (4, 8, 0, 8), (0, 4, 4, 8), (2, 4, 0, 4), (0, 2, 2, 4), (1, 2, 0, 2),
         (0, 1, 1, 2))


def block_colour(x, y, width, height):
    """A photo-sized picture in large blocks: four coloured quarters and a white square."""
    if width // 3 <= x < 2 * width // 3 and height // 3 <= y < 2 * height // 3:
        return (240, 240, 240)
    return ((200, 40, 40), (40, 190, 60), (40, 60, 210), (220, 200, 40))[
        (x >= width // 2) + 2 * (y >= height // 2)]


def block_png(width, height, interlaced=False, deep=False):
    """block_colour as a PNG (16-bit RGBA when deep), written row by row without holding the
    picture: rows of a band are alike, so each is made once and the whole compresses small."""
    bands = sorted({0, height // 3, height // 2, 2 * height // 3, height})
    passes = ADAM7 if interlaced else ((0, 1, 0, 1),)
    packer = zlib.compressobj(6)
    parts = []
    for x0, dx, y0, dy in passes:
        if x0 >= width or y0 >= height:
            continue
        for top, bottom in zip(bands, bands[1:]):
            first = max(top, y0)
            first += (y0 - first) % dy  # the pass's first row in the band
            rows = len(range(first, bottom, dy))
            if rows == 0:
                continue
            pixels = [block_colour(x, top, width, height) for x in range(x0, width, dx)]
            if deep:
                row = b"\x00" + b"".join(struct.pack(">HHHH", r * 257, g * 257, b * 257, 65535)
                                         for r, g, b in pixels)
            else:
                row = b"\x00" + b"".join(bytes(p) for p in pixels)
            for done in range(0, rows, 64):
                parts.append(packer.compress(row * min(64, rows - done)))
    parts.append(packer.flush())
    header = struct.pack(">IIBBBBB", width, height, 16 if deep else 8, 6 if deep else 2, 0, 0,
                         1 if interlaced else 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) +
            png_chunk(b"IDAT", b"".join(parts)) + png_chunk(b"IEND", b""))


def block_jpeg(path, width, height):
    """block_colour as a baseline JPEG, through a PPM that is written in bands and removed."""
    ppm = path + ".ppm"
    with open(ppm, "wb") as f:
        f.write(b"P6 %d %d 255\n" % (width, height))
        bands = sorted({0, height // 3, height // 2, 2 * height // 3, height})
        for top, bottom in zip(bands, bands[1:]):
            row = b"".join(bytes(block_colour(x, top, width, height)) for x in range(width))
            for done in range(top, bottom, 64):
                f.write(row * min(64, bottom - done))
    with open(path, "wb") as f:
        subprocess.run(["cjpeg", "-quality", "90", ppm], check=True, stdout=f)
    os.remove(ppm)


def patch_jpeg_size(data, width, height):
    """The same JPEG with its frame header claiming width x height."""
    at = 2
    while at + 4 <= len(data):
        marker = data[at + 1]
        length = struct.unpack(">H", data[at + 2:at + 4])[0]
        if marker in (0xC0, 0xC1, 0xC2):
            out = bytearray(data)
            out[at + 5:at + 9] = struct.pack(">HH", height, width)
            return bytes(out)
        at += 2 + length
    raise ValueError("no frame header")


def make_kinds(out):
    os.makedirs(out)
    ref = os.path.join(out, "ref.png")
    # Smooth colours with some edges: what photos have, and what every format can carry.
    run("convert", "-size", "320x240", "gradient:#d02020-#2040e0",
        "(", "-size", "320x240", "gradient:#20e040-#f0f020", "-rotate", "90", "-resize",
        "320x240!", ")", "-compose", "blend", "-define", "compose:args=50", "-composite",
        "-fill", "white", "-draw", "rectangle 40,40 120,120", "-fill", "black",
        "-draw", "circle 230,150 230,200", "-type", "TrueColor", ref)
    grey_ref = os.path.join(out, "grey-ref.png")
    run("convert", ref, "-colorspace", "Gray", "-type", "TrueColor", grey_ref)
    mono_ref = os.path.join(out, "mono-ref.png")
    run("convert", ref, "-colorspace", "Gray", "-threshold", "50%", "-type", "TrueColor",
        mono_ref)
    pal_ref = os.path.join(out, "palette-ref.png")
    run("convert", ref, "-colors", "256", "-type", "TrueColor", pal_ref)
    alpha_ref = os.path.join(out, "alpha-ref.png")
    alpha_src = os.path.join(out, "alpha-src.png")
    # Left half opaque, right half half-transparent: shown over black.
    run("convert", ref, "(", "-size", "160x240", "xc:white", "-size", "160x240", "xc:gray50",
        "+append", ")", "-alpha", "off", "-compose", "CopyOpacity", "-composite", alpha_src)
    run("convert", alpha_src, "-background", "black", "-flatten", "-type", "TrueColor",
        alpha_ref)

    kinds = []

    def kind(name, reference, *convert_args):
        if convert_args:
            run("convert", *convert_args, os.path.join(out, name))
        kinds.append((name, os.path.basename(reference)))

    kind("baseline.jpg", ref, ref, "-quality", "92")
    kind("cmyk.jpg", ref, ref, "-colorspace", "CMYK", "-quality", "92")
    kind("cmyk-444.jpg", ref, ref, "-colorspace", "CMYK", "-sampling-factor", "1x1",
         "-quality", "92")
    # A print shop's photo: large, so that decoders reduce it while decoding (libavcodec cannot
    # for CMYK), against its RGB twin, which takes the same reduced decode.
    big = os.path.join(out, "big.png")
    run("convert", ref, "-resize", "2000x1500!", big)
    big_twin = os.path.join(out, "big-twin.jpg")
    run("convert", big, "-quality", "92", big_twin)
    kind("cmyk-big.jpg", big_twin, big, "-colorspace", "CMYK", "-quality", "92")
    kind("grey.jpg", grey_ref, ref, "-colorspace", "Gray", "-quality", "92")
    kind("progressive.jpg", ref, ref, "-interlace", "JPEG", "-quality", "92")
    base = os.path.join(out, "baseline.jpg")
    with open(os.path.join(out, "arithmetic.jpg"), "wb") as f:
        subprocess.run(["jpegtran", "-arithmetic", base], check=True, stdout=f)
    kinds.append(("arithmetic.jpg", "ref.png"))
    with open(os.path.join(out, "arithmetic-progressive.jpg"), "wb") as f:
        subprocess.run(["jpegtran", "-arithmetic", "-progressive", base], check=True, stdout=f)
    kinds.append(("arithmetic-progressive.jpg", "ref.png"))
    def made(name, reference, source, *convert_args, prefix=""):
        run("convert", source, *convert_args, prefix + os.path.join(out, name))
        kinds.append((name, os.path.basename(reference)))

    made("rgb16.png", ref, ref, "-depth", "16", prefix="PNG48:")
    made("palette.png", pal_ref, ref, "-colors", "256", prefix="PNG8:")
    made("grey16.png", grey_ref, ref, "-colorspace", "Gray", "-depth", "16")
    made("alpha.png", alpha_ref, alpha_src, prefix="PNG32:")
    # Animated: the first frame is the picture, then two others.
    made("animated.gif", pal_ref, "-delay", "20", pal_ref, "(", ref, "-negate", ")", "(", ref,
         "-flip", ")", "-loop", "0", "-colors", "256")
    kind("picture.tiff", ref, ref, "-compress", "lzw")
    kind("lossless.webp", ref, ref, "-define", "webp:lossless=true")
    kind("lossy.webp", ref, ref, "-quality", "92")
    made("bits1.bmp", mono_ref, mono_ref, "-monochrome", "-type", "Bilevel", prefix="BMP3:")
    made("bits8.bmp", pal_ref, pal_ref, "-type", "Palette", prefix="BMP3:")
    made("bits24.bmp", ref, ref, "-type", "TrueColor", prefix="BMP3:")
    made("bits32.bmp", ref, ref, "-alpha", "on", "-type", "TrueColorAlpha", prefix="BMP:")
    # A phone's 108 MP photo (12000 x 9000), larger than any decoder takes whole, against its
    # small twin: it shows through the same reduced decode in the thumbnail and the export.
    with open(os.path.join(out, "block-twin.png"), "wb") as f:
        f.write(block_png(1200, 900))
    block_jpeg(os.path.join(out, "photo-108mp.jpg"), 12000, 9000)
    kinds.append(("photo-108mp.jpg", "block-twin.png"))
    for name, interlaced in (("photo-108mp.png", False), ("interlaced-108mp.png", True)):
        with open(os.path.join(out, name), "wb") as f:
            f.write(block_png(12000, 9000, interlaced=interlaced))
        kinds.append((name, "block-twin.png"))
    with open(os.path.join(out, "kinds.txt"), "w") as f:
        for name, reference in kinds:
            f.write(f"{name}\t{reference}\n")


def make_hostile(out, good):
    os.makedirs(out)
    rng = random.Random(8)
    cases = []

    def write(name, data, expect):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
        cases.append((name, expect))

    photo = open(os.path.join(good, "photo.jpg"), "rb").read()
    clip = open(os.path.join(good, "clip.mp4"), "rb").read()
    picture = open(os.path.join(good, "picture.png"), "rb").read()

    write("zero.jpg", b"", "rejected")
    write("zero.mp4", b"", "rejected")
    for label, at in (("2", 2), ("20", 20), ("300", 300), ("half", len(photo) // 2),
                      ("end", len(photo) - 2)):
        write(f"photo-cut-{label}.jpg", photo[:at], "either")
    for label, at in (("12", 12), ("40", 40), ("half", len(picture) // 2)):
        write(f"png-cut-{label}.png", picture[:at], "either")
    for label, at in (("100", 100), ("third", len(clip) // 3), ("end", len(clip) - 100)):
        write(f"clip-cut-{label}.mp4", clip[:at], "either")
    write("png-named.jpg", picture, "shown")
    write("clip-named.jpg", clip, "shown")
    write("photo-named.avi", photo, "shown")
    write("random.jpg", bytes(rng.getrandbits(8) for _ in range(20000)), "rejected")
    write("random.mp4", bytes(rng.getrandbits(8) for _ in range(20000)), "rejected")
    write("random-after-jpeg-header.jpg",
          photo[:600] + bytes(rng.getrandbits(8) for _ in range(20000)), "either")
    write("huge-header.jpg", patch_jpeg_size(photo, 30000, 30000), "either")
    progressive = open(os.path.join(good, "progressive.jpg"), "rb").read()
    # Progressive: the decoder holds every coefficient of the full size, whatever the scale.
    write("huge-progressive.jpg", patch_jpeg_size(progressive, 30000, 30000), "either")
    write("huge-header.png", png(30000, 30000, zlib.compress(b"\x00" * 1000)), "either")
    write("bomb.png", bomb_png(12000), "either")
    big = block_png(12000, 9000)
    write("png-108mp-cut.png", big[:len(big) // 2], "either")
    # H.264 with its coded pictures overwritten halfway through: the container is sound.
    broken = bytearray(clip)
    for i in range(len(broken) // 3, len(broken) - 400, 97):
        broken[i] = rng.getrandbits(8)
    write("corrupt-h264.mp4", bytes(broken), "either")
    # Turned a quarter by its track's display matrix: fitted 405 pixels wide, an odd width.
    ff("-f", "lavfi", "-i", "testsrc2=s=64x36:r=10:d=1", "-c:v", "libx264", "-pix_fmt",
       "yuv420p", os.path.join(out, "wide-64x36.mp4"))
    ff("-i", os.path.join(out, "wide-64x36.mp4"), "-c", "copy", "-metadata:s:v:0", "rotate=90",
       os.path.join(out, "rotated-odd-width.mp4"))
    os.remove(os.path.join(out, "wide-64x36.mp4"))
    cases.append(("rotated-odd-width.mp4", "shown"))
    shutil.copy(os.path.join(good, "tone.wav"), os.path.join(out, "audio-only.wav"))
    cases.append(("audio-only.wav", "audio"))
    os.makedirs(os.path.join(out, "folder", "x.avi"))
    cases.append(("folder/x.avi", "rejected"))
    os.makedirs(os.path.join(out, "fifo"))
    os.mkfifo(os.path.join(out, "fifo", "x.avi"))
    cases.append(("fifo/x.avi", "rejected"))
    os.symlink("loop-b.jpg", os.path.join(out, "loop-a.jpg"))
    os.symlink("loop-a.jpg", os.path.join(out, "loop-b.jpg"))
    cases.append(("loop-a.jpg", "rejected"))
    os.symlink("nowhere.jpg", os.path.join(out, "dangling.jpg"))
    cases.append(("dangling.jpg", "rejected"))
    for name in ("new\nline.jpg", "it's \"quoted\".jpg", "100%.jpg", "frame%d.jpg",
                 "concat:x.jpg", "-dash.jpg", "sp ace .jpg"):
        write(name, photo, "shown")
    # Names are bytes on Linux: one that is no UTF-8 at all.
    with open(os.path.join(out.encode(), b"bad-\xff\xfe-utf8.jpg"), "wb") as f:
        f.write(photo)
    cases.append(("bad-\udcff\udcfe-utf8.jpg", "shown"))
    write("unreadable.jpg", photo, "unreadable")
    os.chmod(os.path.join(out, "unreadable.jpg"), 0)
    with open(os.path.join(out, "hostile.txt"), "wb") as f:
        for name, expect in cases:
            f.write(name.encode("utf-8", "surrogateescape").replace(b"\n", b"\\n") + b"\t" +
                    expect.encode() + b"\n")


def make_projects(out):
    """Projects that ask for the impossible, each over the good photo: listed in projects.txt."""
    os.makedirs(out)
    clip = '<clip start="0" stop="%s" src="../good/photo.jpg"/>'
    cases = (("tiny-rate.xtl", "1e-8", "1"), ("slow-rate.xtl", "1e-5", "1"),
             # A day at 1000 frames a second: a few hundred bytes that would write gigabytes.
             ("size-bomb.xtl", "1000", "86400"))
    for name, rate, stop in cases:
        with open(os.path.join(out, name), "w") as f:
            f.write('<timeline><group type="video" framerate="%s"><track>%s</track></group>'
                    '</timeline>\n' % (rate, clip % stop))
    with open(os.path.join(out, "projects.txt"), "w") as f:
        f.write("".join(name + "\n" for name, _, _ in cases))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    if os.path.exists(out):
        for root, dirs, _ in os.walk(out):
            for d in dirs:
                os.chmod(os.path.join(root, d), 0o755)
        shutil.rmtree(out)
    os.makedirs(out)
    os.chmod(out, 0o755)  # an unprivileged reader must reach the unreadable case
    good = os.path.join(out, "good")
    os.makedirs(good)
    ff("-f", "lavfi", "-i", "testsrc2=s=640x480:d=1", "-frames:v", "1", "-q:v", "3",
       os.path.join(good, "photo.jpg"))
    ff("-f", "lavfi", "-i", "testsrc2=s=320x240:d=1", "-frames:v", "1",
       os.path.join(good, "picture.png"))
    run("convert", os.path.join(good, "photo.jpg"), "-interlace", "JPEG",
        os.path.join(good, "progressive.jpg"))
    ff("-f", "lavfi", "-i", "testsrc2=s=320x240:r=10:d=1", "-f", "lavfi", "-i",
       "sine=d=1", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest",
       os.path.join(good, "clip.mp4"))
    ff("-f", "lavfi", "-i", "sine=d=1", os.path.join(good, "tone.wav"))
    # 49 MP, 16-bit RGBA: 400 MB decoded whole, for the memory limit cases.
    with open(os.path.join(good, "deep-49mp.png"), "wb") as f:
        f.write(block_png(8100, 6050, deep=True))
    make_kinds(os.path.join(out, "kinds"))
    make_hostile(os.path.join(out, "hostile"), good)
    make_projects(os.path.join(out, "projects"))


if __name__ == "__main__":
    main()
