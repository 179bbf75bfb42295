// Test media: stills made on the spot with QImage (EXIF segments written by hand), broken files
// by truncating good ones, and clips, sound and GIFs taken from the media fixture (made once by
// tests/media/make-test-media before the tests run). Shared by the media tests of every layer;
// each test binary gathers its set once, in a fresh temporary folder.
#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdint>
#include <vector>

namespace testmedia {

// The path of a file of the media fixture (REELSMITH_TEST_MEDIA), or empty when the variable
// is not set (the binary was not started by ctest).
QString FixtureFile(const QString& name);
// Copies that fixture file to `to`; false (with a message on stderr) when it cannot.
bool FromFixture(const QString& name, const QString& to);

// A picture of w x h whose left half is `left` and right half `right`.
QImage TwoColour(int w, int h, const QColor& left, const QColor& right);
// Saves image as JPEG at path, with an EXIF APP1 segment carrying `orientation` when it is
// not 0 and `preview` as the camera's preview JPEG when it is not null.
bool SaveJpeg(const QImage& image, const QString& path, int orientation = 0, int quality = 90,
              const QImage& preview = {});
// The JPEG data with an EXIF APP1 segment after its start marker: IFD0 with `orientation` when
// it is not 0, IFD1 with `previewJpeg` when it is not empty.
QByteArray WithExif(const QByteArray& jpeg, int orientation, const QByteArray& previewJpeg);
bool WriteBytes(const QString& path, const QByteArray& bytes);
// A 16-bit PCM WAV file of interleaved samples.
bool WriteWav(const QString& path, int rate, int channels,
              const std::vector<std::int16_t>& samples);
// Music of numbered clicks: `seconds` long, silent but for click k at sample k x rate on every
// channel, of value ClickValue(k).
std::vector<std::int16_t> Clicks(int rate, int channels, int seconds);
constexpr std::int16_t ClickValue(int k) { return static_cast<std::int16_t>(200 * (k + 1)); }
QByteArray ReadBytes(const QString& path);

// Channel distance test for decoded colours.
bool Near(const QColor& a, const QColor& b, int tolerance = 40);

}  // namespace testmedia
