/*
 * Produces stills, clips and tones for tests and reports failure through return values, leaving
 * the assertions to the caller. A still is encoded to JPEG in memory, gets a hand-built EXIF
 * segment spliced in if an orientation or preview is wanted, and is then written to disk. Clips
 * and tones are described as synthetic ffmpeg sources and encoded by a child process, so ffmpeg
 * must be found on the PATH. No state is kept between calls.
 */
#include "MediaInputMedia.h"

#include <QBuffer>
#include <QFile>
#include <QProcess>
#include <cstdlib>

namespace testmedia {

bool RunFfmpeg(const QStringList& arguments) {
    QProcess process;
    // Lets ffmpeg's own error messages appear in the test output, since the caller gets only
    // false.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start("ffmpeg", QStringList{"-y", "-loglevel", "error", "-nostdin"} + arguments);
    // Also false when ffmpeg could not be started; one still running after 120 s is killed as
    // process is destroyed.
    if (!process.waitForFinished(120000)) return false;
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// An odd width gives the spare column to the right: at 5 wide, columns 0 and 1 are left, 2 to 4
// right.
QImage TwoColour(int w, int h, const QColor& left, const QColor& right) {
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image.setPixelColor(x, y, x < w / 2 ? left : right);
    return image;
}

namespace {

// An APP1 segment: IFD0 with the orientation (when not 0), and IFD1 naming `preview` (when not
// empty), which follows the IFDs.
QByteArray ExifSegment(int orientation, const QByteArray& preview) {
    QByteArray tiff;
    // Low byte first, to match the "II" byte order mark: 0x0112 is stored as 12 01.
    auto put16 = [&](int v) {
        tiff.append(char(v & 0xFF));
        tiff.append(char((v >> 8) & 0xFF));
    };
    auto put32 = [&](int v) {
        put16(v & 0xFFFF);
        put16((v >> 16) & 0xFFFF);
    };
    // Each entry takes 12 bytes: tag, type, a count of 1 and four value bytes. A type 3 value is
    // 16 bits wide and fills the first two, so zeros pad the rest.
    auto entry = [&](int tag, int type, int value) {
        put16(tag);
        put16(type);
        put32(1);
        if (type == 3) {
            put16(value);
            put16(0);
        } else {
            put32(value);
        }
    };
    const int ifd0Entries = orientation != 0 ? 1 : 0;
    // Offsets count from the "II", not from "Exif". With an orientation IFD1 starts at 8 + 2 + 12
    // + 4 = 26 and the preview at 26 + 2 + 24 + 4 = 56; without one, at 14 and 44. Adding an entry
    // means changing these sums.
    const int ifd1 = 8 + 2 + 12 * ifd0Entries + 4;
    const int previewAt = ifd1 + 2 + 2 * 12 + 4;
    tiff.append("II", 2);
    put16(42);
    put32(8);  // IFD0 right after the header
    put16(ifd0Entries);
    if (orientation != 0) entry(0x0112, 3, orientation);
    // The link to the next IFD; 0 ends the chain.
    put32(preview.isEmpty() ? 0 : ifd1);
    if (!preview.isEmpty()) {
        put16(2);
        entry(0x0201, 4, previewAt);
        entry(0x0202, 4, static_cast<int>(preview.size()));
        put32(0);
        tiff.append(preview);
    }
    // The explicit 6 keeps the two zero bytes, where a plain C string would end.
    QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    // The length counts its own two bytes but not the marker, and is stored high byte first,
    // unlike the TIFF data. It has 16 bits, so the payload, preview included, may take 65533 bytes
    // at most.
    const int length = payload.size() + 2;
    QByteArray segment;
    segment.append(char(0xFF));
    segment.append(char(0xE1));
    segment.append(char((length >> 8) & 0xFF));
    segment.append(char(length & 0xFF));
    return segment + payload;
}

QByteArray JpegBytes(const QImage& image, int quality) {
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPEG", quality)) return {};
    return jpeg;
}

}  // namespace

bool SaveJpeg(const QImage& image, const QString& path, int orientation, int quality,
              const QImage& preview) {
    QByteArray jpeg = JpegBytes(image, quality);
    if (jpeg.isEmpty()) return false;
    QByteArray previewJpeg;
    // A preview that was asked for but cannot be encoded fails the whole save, before anything is
    // written.
    if (!preview.isNull() && (previewJpeg = JpegBytes(preview, 90)).isEmpty()) return false;
    if (orientation != 0 || !previewJpeg.isEmpty()) jpeg = WithExif(jpeg, orientation, previewJpeg);
    return WriteBytes(path, jpeg);
}

QByteArray WithExif(const QByteArray& jpeg, int orientation, const QByteArray& previewJpeg) {
    QByteArray out = jpeg;
    // Offset 2 is just past the two-byte start marker, so jpeg must begin with one.
    out.insert(2, ExifSegment(orientation, previewJpeg));
    return out;
}

bool WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return file.write(bytes) == bytes.size();
}

QByteArray ReadBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

bool MakeClip(const QString& path, int w, int h, const QString& first, const QString& second,
              double seconds, bool sound, const QStringList& extra) {
    const QString size = QString("%1x%2").arg(w).arg(h);
    const QString d = QString::number(seconds);
    // Inputs are numbered in this order: colours 0 and 1, then the tone as 2, which "2:a" below
    // depends on. With seconds = 1.5 each colour gives 15 frames, and the tone lasts 3 s to cover
    // both.
    QStringList args{
        "-f", "lavfi", "-i", QString("color=c=%1:s=%2:r=10:d=%3").arg(first, size, d),
        "-f", "lavfi", "-i", QString("color=c=%1:s=%2:r=10:d=%3").arg(second, size, d)};
    QString graph = "[0:v][1:v]concat=n=2:v=1:a=0[v]";
    if (sound) {
        args << "-f"
             << "lavfi"
             << "-i"
             << QString("sine=frequency=440:sample_rate=44100:duration=%1").arg(2 * seconds);
    }
    args << "-filter_complex" << graph << "-map"
         << "[v]";
    // Once anything is mapped ffmpeg stops choosing streams itself, so the sound needs its own
    // map.
    if (sound)
        args << "-map"
             << "2:a"
             << "-c:a"
             << "aac";
    // With yuv420p, libx264 needs an even width and height.
    args << "-c:v"
         << "libx264"
         << "-preset"
         << "ultrafast"
         << "-pix_fmt"
         << "yuv420p";
    // Output options apply to the file named after them, so extra has to come before path.
    args << extra << path;
    return RunFfmpeg(args);
}

bool MakeTone(const QString& path, double seconds) {
    // No codec is named: ffmpeg chooses one from the extension of path.
    return RunFfmpeg({"-f", "lavfi", "-i",
                      QString("sine=frequency=440:sample_rate=44100:duration=%1").arg(seconds),
                      path});
}

// Every channel must be within the tolerance, limit included; alpha is not compared.
bool Near(const QColor& a, const QColor& b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

}  // namespace testmedia
