// Resampling one part of a still into an output picture, at sub-pixel positions: the view of a
// moving still for one frame. Bicubic (Catmull-Rom) in two passes, in fixed point; what lies
// outside the picture is black.
//
// A StillWarp belongs to one thread at a time; it keeps its filter tables between calls.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/Com.h"
#include "platform/ffmpeg/FfmpegPtr.h"

namespace platform::editing::media {

class StillWarp {
  public:
    // Fills `out` (planar 4:2:0, allocated, of the output's size) with the rectangle x, y, w, h
    // of `picture` (planar 4:2:0 of the same pixel format, in its own pixels; it may reach past
    // the picture's edges) scaled to the whole of `out`. E_INVALIDARG for other pictures or an
    // empty rectangle.
    HRESULT Warp(const AVFrame& picture, double x, double y, double w, double h, AVFrame* out);

  private:
    // One axis of one plane: for each output position, its first source tap and four weights
    // (1 << 14 in all), or a tap of -1 where the position lies outside the picture.
    struct Axis {
        std::vector<int> first;
        std::vector<std::int16_t> weights;  // 4 per position
        int low = 0, high = 0;              // source span the taps reach: [low, high)
    };
    static void MakeAxis(double from, double step, int outCount, int srcCount, Axis* axis);
    void WarpPlane(const std::uint8_t* src, int srcStride, int srcW, int srcH, double x, double y,
                   double w, double h, std::uint8_t* dst, int dstStride, int dstW, int dstH,
                   std::uint8_t black);

    Axis columns_, rows_;
    std::vector<std::int16_t> line_;  // one output row after the vertical pass
};

}  // namespace platform::editing::media
