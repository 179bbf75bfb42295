// One swscale conversion kept between calls, with the range and matrix of both sides stated
// rather than left to the scaler's guess. Used by the picture fitter and the video window.
//
// A Scaler belongs to one thread at a time.
#pragma once

#include "platform/ffmpeg/FfmpegPtr.h"

namespace platform::ffmpeg {

// Deprecated full-range "J" formats become their plain form with *fullRange set, which is how
// the scaler wants them; other formats come back as they are and leave *fullRange alone.
AVPixelFormat PlainFormat(AVPixelFormat format, bool* fullRange);

// How a frame's pixels are to be read: its plain format, whether its YUV is full range (JPEG)
// rather than limited (MPEG), and its matrix as swscale counts them (SWS_CS_*; untagged
// pictures are BT.601, the matrix of JPEG and of everything the engine makes).
struct FrameColours {
    AVPixelFormat format;
    bool fullRange;
    int space;
};
FrameColours ColoursOf(const AVFrame& frame);

class Scaler {
  public:
    // `flags`: the SWS_* scaling method and accuracy flags.
    explicit Scaler(int flags) : flags_(flags) {}

    // Converts srcW x srcH into dstW x dstH; the context is remade only when the sizes,
    // formats, ranges or matrix change. The destination's matrix is BT.601. False when the
    // conversion cannot be set up or does not write every row.
    bool Scale(const std::uint8_t* const srcData[], const int srcLinesize[], int srcW, int srcH,
               AVPixelFormat srcFormat, bool srcFull, int srcSpace, std::uint8_t* const dstData[],
               const int dstLinesize[], int dstW, int dstH, AVPixelFormat dstFormat, bool dstFull);

  private:
    struct Key {
        int srcW, srcH;
        AVPixelFormat srcFormat;
        bool srcFull;
        int srcSpace;
        int dstW, dstH;
        AVPixelFormat dstFormat;
        bool dstFull;
        bool operator==(const Key&) const = default;
    };
    int flags_;
    SwsContextPtr context_;
    Key key_{};
};

}  // namespace platform::ffmpeg
