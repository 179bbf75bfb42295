// Encodes output pictures as MJPEG packets for the smart engine's video pin: full-range
// yuvj420p, every packet a key frame, fixed quantiser so stills keep their detail.
//
// One encoder belongs to one thread at a time; make one per worker task.
#pragma once

#include <memory>

#include "platform/Com.h"
#include "platform/ffmpeg/FfmpegPtr.h"

namespace platform::editing {

// Quantiser of every packet (2 best .. 31 worst); 3 keeps photos free of visible blocks.
constexpr int kMjpegQuality = 3;

class MjpegEncoder {
  public:
    MjpegEncoder(int width, int height, int fpsNum, int fpsDen);
    // False when the encoder could not be opened; Encode then fails.
    bool IsOpen() const { return context_ != nullptr; }
    // `picture` must be AV_PIX_FMT_YUVJ420P at the encoder's size.
    HRESULT Encode(const AVFrame& picture, std::shared_ptr<const AVPacket>* packet);

  private:
    ffmpeg::AVCodecContextPtr context_;
    ffmpeg::AVFramePtr scratch_;
};

// A picture of the given size and format that is black (video-range or full-range as the
// format says). Null on allocation failure.
ffmpeg::AVFramePtr MakeBlackPicture(int width, int height, AVPixelFormat format);

}  // namespace platform::editing
