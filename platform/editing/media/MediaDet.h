// Media detector: answers questions about one media file. Opening is cheap (the container's
// header, no picture decoded), since callers open each file anew for every question.
//
// One detector lives on one thread; distinct detectors may be used on distinct threads.
#pragma once

#include <QString>
#include <memory>

#include "platform/Com.h"

namespace platform::editing {

// Major types as braced GUID text, the form get_StreamTypeB answers.
inline const char* const kMediaTypeVideo = "{73646976-0000-0010-8000-00AA00389B71}";
inline const char* const kMediaTypeAudio = "{73647561-0000-0010-8000-00AA00389B71}";

class IMediaDet : public virtual IUnknown {
  public:
    // Opens the path as a literal local regular file (never as a protocol or an image-sequence
    // pattern). Fails, leaving no file open, when it cannot be opened as media.
    virtual HRESULT put_Filename(const QString& path) = 0;
    virtual HRESULT get_Filename(QString* path) = 0;
    // Audio and video streams of the open file, in file order except that the stream of each type
    // the decoders take (the default one, else FFmpeg's best) is listed first of its type; other
    // streams and cover pictures are not counted.
    virtual HRESULT get_OutputStreams(std::int32_t* count) = 0;
    virtual HRESULT put_CurrentStream(std::int32_t index) = 0;
    virtual HRESULT get_CurrentStream(std::int32_t* index) = 0;
    // Major type of the current stream (kMediaTypeVideo or kMediaTypeAudio).
    virtual HRESULT get_StreamTypeB(QString* type) = 0;
    // Length of the current stream in seconds; 0 for a still.
    virtual HRESULT get_StreamLength(double* seconds) = 0;
    // Frame rate of the current video stream; 0 when unknown or for a still.
    virtual HRESULT get_FrameRate(double* fps) = 0;
    // Decodes the video frame at streamTime seconds (0.0 is the first frame), turns a photo
    // upright by its EXIF orientation, fits it inside width x height with its aspect ratio kept
    // (black bars) and writes a 24-bit BMP of exactly that size to path. The BMP is written
    // without following a symlink at path.
    virtual HRESULT WriteBitmapBits(double streamTime, std::int32_t width, std::int32_t height,
                                    const QString& path) = 0;
};

// The class MediaDet.
std::shared_ptr<IMediaDet> CreateMediaDet();

}  // namespace platform::editing
