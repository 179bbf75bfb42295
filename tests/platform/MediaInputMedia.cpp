#include "MediaInputMedia.h"

#include <QBuffer>
#include <QFile>
#include <QProcess>
#include <cstdlib>

namespace testmedia {

bool RunFfmpeg(const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start("ffmpeg", QStringList{"-y", "-loglevel", "error", "-nostdin"} + arguments);
    if (!process.waitForFinished(120000)) return false;
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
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

bool MakeClip(const QString& path, int w, int h, const QString& first, const QString& second,
              double seconds, bool sound, const QStringList& extra) {
    const QString size = QString("%1x%2").arg(w).arg(h);
    const QString d = QString::number(seconds);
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
    if (sound)
        args << "-map"
             << "2:a"
             << "-c:a"
             << "aac";
    args << "-c:v"
         << "libx264"
         << "-preset"
         << "ultrafast"
         << "-pix_fmt"
         << "yuv420p";
    args << extra << path;
    return RunFfmpeg(args);
}

bool MakeTone(const QString& path, double seconds) {
    return RunFfmpeg({"-f", "lavfi", "-i",
                      QString("sine=frequency=440:sample_rate=44100:duration=%1").arg(seconds),
                      path});
}

bool Near(const QColor& a, const QColor& b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

}  // namespace testmedia
