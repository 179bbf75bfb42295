// Fitting decoded pictures into an output box: aspect ratio kept (sample aspect honoured),
// centred on black, turned upright, converted to the box's pixel format. Used for the
// thumbnails and stills (DecodeFittedPicture) and for every frame of a clip (the video
// producer).
//
// A PictureFitter belongs to one thread at a time.
#pragma once

#include <memory>

#include "platform/Com.h"
#include "platform/ffmpeg/FfmpegPtr.h"

namespace platform::editing::media {

// Fits decoded frames inside a box, keeping the aspect ratio, on black. Keeps its scaler
// between calls, so fitting every frame of a clip costs one scale each.
class PictureFitter {
  public:
    // stretch: the picture fills the whole box (for a box made to the picture's own shape, where
    // rounding must not leave a line of black).
    PictureFitter(int boxWidth, int boxHeight, AVPixelFormat format, bool stretch = false);
    ~PictureFitter();
    PictureFitter(const PictureFitter&) = delete;
    PictureFitter& operator=(const PictureFitter&) = delete;

    // rotationDegrees: clockwise turn needed to show `in` upright (0, 90, 180, 270).
    // `in`'s sample aspect ratio is honoured.
    HRESULT Fit(const AVFrame& in, int rotationDegrees, ffmpeg::AVFramePtr* out);
    // As above, mirrored left to right before the turn (EXIF orientations 2, 4, 5 and 7).
    HRESULT Fit(const AVFrame& in, int rotationDegrees, bool mirrored, ffmpeg::AVFramePtr* out);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::editing::media
