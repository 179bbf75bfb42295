#include "MediaInputMedia.h"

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
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image.setPixelColor(x, y, x < w / 2 ? left : right);
    return image;
}

namespace {

QByteArray ExifSegment(int orientation) {
    QByteArray tiff;
    auto put16 = [&](int v) {
        tiff.append(char(v & 0xFF));
        tiff.append(char((v >> 8) & 0xFF));
    };
    auto put32 = [&](int v) {
        put16(v & 0xFFFF);
        put16((v >> 16) & 0xFFFF);
    };
    tiff.append("II", 2);
    put16(42);
    put32(8);  // IFD0 right after the header
    put16(1);  // one entry
    put16(0x0112);
    put16(3);  // SHORT
    put32(1);
    put16(orientation);
    put16(0);
    put32(0);  // no next IFD
    QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    const int length = payload.size() + 2;
    QByteArray segment;
    segment.append(char(0xFF));
    segment.append(char(0xE1));
    segment.append(char((length >> 8) & 0xFF));
    segment.append(char(length & 0xFF));
    return segment + payload;
}

}  // namespace

bool SaveJpeg(const QImage& image, const QString& path, int orientation, int quality) {
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPEG", quality)) return false;
    if (orientation != 0) jpeg.insert(2, ExifSegment(orientation));
    return WriteBytes(path, jpeg);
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

bool Near(const QColor& a, const QColor& b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

}  // namespace testmedia
