// Opening media files and turning their pictures into output-ready frames. Shared by the media
// detector (thumbnails) and the render engines (slideshow frames).
//
// Every function here is thread-safe.
#pragma once

#include <QString>
#include <cerrno>
#include <cstdint>
#include <functional>

#include "platform/Com.h"
#include "platform/ffmpeg/FfmpegPtr.h"

namespace platform::editing::media {

using ffmpeg::AVFormatInputPtr;
using ffmpeg::AVFramePtr;

// Opens path for demuxing as a literal local file: never read as a protocol ("concat:a.jpg")
// or as an image-sequence pattern ("frame%d.jpg" opens that file), and only when it is a
// regular file, so a named pipe cannot block the caller. Reads the container header; probes
// further (with small limits) only for formats whose header does not tell the streams.
HRESULT OpenInput(const QString& path, AVFormatInputPtr* input);

// The one rule for which stream of a file is used, the same in every path (thumbnail, work-ahead,
// preview, export, the detector's list): of the streams of `type` that can be taken, the first
// marked default (AV_DISPOSITION_DEFAULT), else FFmpeg's best (av_find_best_stream). A picture
// attached to sound (cover art) is never taken as video. When FFmpeg names none, the first. The
// stream's index, or -1 when the file has none of that type.
int ChosenStream(const AVFormatContext& input, AVMediaType type);
// Whether ChosenStream may take `stream` as a stream of `type`.
bool TakeableStream(const AVStream& stream, AVMediaType type);

// How a decoder for the chosen stream is set up before it opens.
struct DecoderOptions {
    int threads = 1;  // codec threads (frame and slice threads)
    // The first frame comes out after one packet (no reordering delay): for the first frame only.
    bool lowDelay = false;
    // When both are above 0, codecs that decode at reduced resolution (MJPEG) decode as small as
    // still covers coverWidth x coverHeight.
    int coverWidth = 0, coverHeight = 0;
};
// A file opened to decode one stream: every other stream is discarded, and the decoder's
// messages, like the demuxer's, name the file.
struct StreamDecoder {
    AVFormatInputPtr input;
    int stream = -1;
    ffmpeg::AVCodecContextPtr codec;
};
// The one opener of every decoder: OpenInput, ChosenStream of `type`, and an open decoder for it
// that refuses pictures larger than kMaxDecodedPixels. Leaves at once on the first failed step.
HRESULT OpenStreamDecoder(const QString& path, AVMediaType type, const DecoderOptions& options,
                          StreamDecoder* out);

// Whether a stream of an input opened by OpenInput shows one picture for all of its span (a
// photo, a PNG or a BMP, opened by a still's demuxer; a cover picture attached to sound) rather
// than a clip's frames (an animated GIF is a clip). The one test the detector (lengths, frame
// rates, thumbnails) and the render engines (a still is decoded and encoded once) both use.
bool IsStill(const AVFormatContext& input, const AVStream& stream);

// Whether the file opens as a still (IsStill of its chosen video stream), without opening a
// decoder: also true for a picture larger than the decoders take whole.
bool OpensAsStill(const QString& path);

// Bytes that DecodeFittedPicture of the still at `path` into a boxWidth x boxHeight box holds at
// its peak, estimated from its header: the decoded picture at the size it is decoded at, the
// file's bytes where they are held or mapped whole, a whole-image JPEG's coefficients. What a
// caller reserves before decoding, so that many large stills are not decoded at once.
std::int64_t StillDecodeBytes(const QString& path, int boxWidth, int boxHeight);

// EXIF orientation (1 to 8) of a JPEG or TIFF-style still; 1 when absent or unreadable.
int StillOrientation(const QString& path);

// How to show a picture upright: mirror left to right first (when `mirrored`), then turn it
// clockwise by rotationDegrees (0, 90, 180, 270).
struct Orientation {
    int rotationDegrees = 0;
    bool mirrored = false;
};
// The turn and mirror of EXIF orientation 1 to 8 (anything else: upright).
Orientation OrientationFromExif(int exifOrientation);
// Clockwise turn that shows a clip's stream upright: its display matrix, else its "rotate" tag.
int StreamRotation(const AVStream& stream);

// Decodes the picture shown at `time` seconds by the file's chosen video stream (a still's one
// picture; 0.0 is a clip's first frame), turns it upright (EXIF orientation of a photo,
// rotation of a clip), scales it to fit inside boxWidth x boxHeight with its aspect ratio kept
// and centres it on black, in pixel format `format` (AV_PIX_FMT_BGR24, AV_PIX_FMT_YUV420P,
// AV_PIX_FMT_YUVJ420P). JPEGs are decoded at a reduced scale when that still covers the box, so
// a 12 MP photo never costs a full-size decode nor full-size memory.
// kNoPicture: a photo cut before its picture, which holds none, like an unreadable file.
HRESULT DecodeFittedPicture(const QString& path, double time, int boxWidth, int boxHeight,
                            AVPixelFormat format, AVFramePtr* out);
constexpr HRESULT kNoPicture = HResultFromErrno(ENODATA);

// The size (*w x *h) wanted for a picture shown at shownW x shownH (after its turn).
using UprightSize = std::function<void(double shownW, double shownH, int* w, int* h)>;
// Decodes a still's one picture upright and whole, with no bars: at the size sizeOf asks for
// (even, with the picture's shape), but never larger than the picture itself. JPEGs are decoded
// at the smallest reduced scale that covers that size, as above.
HRESULT DecodeUprightPicture(const QString& path, const UprightSize& sizeOf, AVPixelFormat format,
                             AVFramePtr* out);

}  // namespace platform::editing::media
