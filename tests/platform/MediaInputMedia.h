// Test media made on the spot: stills with QImage (EXIF segments written by hand), clips with
// the ffmpeg command-line tool, broken files by truncating good ones. Shared by the media tests
// of every layer; each test binary makes its set once, in a fresh temporary folder.
#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace testmedia {

// Runs the ffmpeg command line with these arguments (plus -y -loglevel error); true on success.
bool RunFfmpeg(const QStringList& arguments);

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
QByteArray ReadBytes(const QString& path);

// A clip of w x h: `seconds` seconds of `first`, then as long of `second`, at 10 fps. With
// `sound`, a sine tone track too. extra: more ffmpeg output arguments (e.g. a rotation tag).
bool MakeClip(const QString& path, int w, int h, const QString& first, const QString& second,
              double seconds, bool sound, const QStringList& extra = {});
bool MakeTone(const QString& path, double seconds);

// Channel distance test for decoded colours.
bool Near(const QColor& a, const QColor& b, int tolerance = 40);

}  // namespace testmedia
