/*
 * Builds the stills and sound that tests decode, and copies ready-made clips out of the folder an
 * environment variable names. A JPEG is encoded in memory, has its EXIF segment spliced in there
 * when one is wanted, and then goes to disk through the same byte writer as the WAV data. Failure
 * comes back as false or an empty value, so callers have to check each result. Nothing is kept
 * between calls.
 */
#include "tests/support/MediaInputMedia.h"

#include <QBuffer>
#include <QFile>
#include <cstdio>
#include <cstdlib>

namespace testmedia {

QString FixtureFile(const QString& name) {
    const QByteArray folder = qgetenv("REELSMITH_TEST_MEDIA");
    if (folder.isEmpty()) return {};
    return QFile::decodeName(folder) + "/" + name;
}

bool FromFixture(const QString& name, const QString& to) {
    const QString from = FixtureFile(name);
    if (from.isEmpty()) {
        std::fprintf(stderr, "REELSMITH_TEST_MEDIA is not set: run the tests through ctest\n");
        return false;
    }
    // QFile::copy refuses to overwrite, so a copy left by an earlier call has to go first.
    QFile::remove(to);
    if (!QFile::copy(from, to)) {
        std::fprintf(stderr, "cannot copy %s from the media fixture\n", qPrintable(from));
        return false;
    }
    // Copies keep the fixture's modes; tests may change or cut their own.
    return QFile::setPermissions(
        to, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
}

QImage TwoColour(int w, int h, const QColor& left, const QColor& right) {
    QImage image(w, h, QImage::Format_RGB32);
    // An odd width gives the extra column to the right: with w = 5, columns 0 and 1 are left, 2 to
    // 4 right.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image.setPixelColor(x, y, x < w / 2 ? left : right);
    return image;
}

namespace {

// An APP1 segment: IFD0 with the orientation (when not 0), and IFD1 naming `preview` (when not
// empty), which follows the IFDs.
QByteArray ExifSegment(int orientation, const QByteArray& preview) {
    QByteArray tiff;
    auto put16 = [&](int v) {
        tiff.append(char(v & 0xFF));
        tiff.append(char((v >> 8) & 0xFF));
    };
    auto put32 = [&](int v) {
        put16(v & 0xFFFF);
        put16((v >> 16) & 0xFFFF);
    };
    auto entry = [&](int tag, int type, int value) {
        put16(tag);
        put16(type);
        put32(1);
        // A SHORT fills the first two bytes of the four-byte value field and the rest is padding,
        // so each entry stays 12 bytes long.
        if (type == 3) {
            put16(value);
            put16(0);
        } else {
            put32(value);
        }
    };
    const int ifd0Entries = orientation != 0 ? 1 : 0;
    // Offsets count from the "II" mark, not from the start of the segment. An IFD is a two-byte
    // count, 12 bytes per entry and a four-byte link to the next. With an orientation IFD1 starts
    // at 26 and the preview at 56; without one, at 14 and 44.
    const int ifd1 = 8 + 2 + 12 * ifd0Entries + 4;
    const int previewAt = ifd1 + 2 + 2 * 12 + 4;
    tiff.append("II", 2);
    put16(42);
    put32(8);  // IFD0 right after the header
    put16(ifd0Entries);
    if (orientation != 0) entry(0x0112, 3, orientation);
    // A link of 0 ends the chain, so readers look for no IFD1.
    put32(preview.isEmpty() ? 0 : ifd1);
    if (!preview.isEmpty()) {
        put16(2);
        entry(0x0201, 4, previewAt);
        entry(0x0202, 4, static_cast<int>(preview.size()));
        put32(0);
        tiff.append(preview);
    }
    QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    // The length counts its own two bytes but not the marker, and is big-endian although the TIFF
    // data inside is little-endian. Its 16 bits limit the payload to 65533 bytes, preview
    // included.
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
    if (!preview.isNull() && (previewJpeg = JpegBytes(preview, 90)).isEmpty()) return false;
    if (orientation != 0 || !previewJpeg.isEmpty()) jpeg = WithExif(jpeg, orientation, previewJpeg);
    return WriteBytes(path, jpeg);
}

QByteArray WithExif(const QByteArray& jpeg, int orientation, const QByteArray& previewJpeg) {
    QByteArray out = jpeg;
    // Offset 2 is just past the two-byte start marker, ahead of every segment the encoder wrote.
    out.insert(2, ExifSegment(orientation, previewJpeg));
    return out;
}

bool WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return file.write(bytes) == bytes.size();
}

bool WriteWav(const QString& path, int rate, int channels,
              const std::vector<std::int16_t>& samples) {
    QByteArray out;
    const auto put = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) out.append(char((value >> (8 * i)) & 0xFF));
    };
    const std::uint32_t data = static_cast<std::uint32_t>(samples.size() * 2);
    out.append("RIFF");
    // The RIFF size leaves out its own 8-byte header: 4 for "WAVE", 24 for the format chunk and 8
    // for the data chunk's header make 36.
    put(36 + data, 4);
    out.append("WAVEfmt ");
    put(16, 4);
    put(1, 2);  // PCM
    put(channels, 2);
    put(rate, 4);
    put(rate * channels * 2, 4);
    put(channels * 2, 2);
    put(16, 2);
    out.append("data");
    put(data, 4);
    for (std::int16_t v : samples) put(static_cast<std::uint16_t>(v), 2);
    return WriteBytes(path, out);
}

std::vector<std::int16_t> Clicks(int rate, int channels, int seconds) {
    std::vector<std::int16_t> samples(static_cast<std::size_t>(rate) * seconds * channels, 0);
    // At 48000 Hz in stereo, click 3 sets samples 288000 and 288001 to 800. Values stay positive
    // up to click 162 (32600).
    for (int k = 0; k < seconds; ++k)
        for (int c = 0; c < channels; ++c)
            samples[static_cast<std::size_t>(k) * rate * channels + c] = ClickValue(k);
    return samples;
}

QByteArray ReadBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// Each channel must pass by itself, the tolerance included; alpha is not compared.
bool Near(const QColor& a, const QColor& b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

}  // namespace testmedia
