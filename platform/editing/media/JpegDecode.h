// Scaled JPEG decoding through TurboJPEG: the decoder drops resolution while it decodes, so a
// 12 MP photo becomes a thumbnail or an output-sized picture for a fraction of a full decode,
// and the full-size picture is never held.
//
// Thread-safe: every call uses a decompressor of its own.
#pragma once

#include <QString>
#include <cstddef>

#include "platform/Com.h"
#include "platform/ffmpeg/FfmpegPtr.h"

namespace platform::editing::media {

// Largest decoded picture accepted, in pixels, whatever the decoder (about 150 MB as RGB).
constexpr long long kMaxDecodedPixels = 50'000'000;

// Largest JPEG, in full-size pixels, whose decoding holds all its coefficients at once
// (progressive or multi-scan): about 3 to 8 bytes a pixel, whatever the scale asked for.
constexpr long long kMaxWholeImageJpegPixels = 100'000'000;

// What the decoded frame holds.
enum class JpegPixels {
    Rgb,     // AV_PIX_FMT_RGB24
    Planar,  // the JPEG's own full-range YCbCr planes (AV_PIX_FMT_YUVJ420P, 422P, 444P, 440P or
             // 411P, BT.601): no colour conversion and no chroma upsampling. Greyscale, CMYK
             // (Adobe's inverted CMYK and YCCK included) and RGB-coded JPEGs still come as
             // RGB24.
};

// Decodes JPEG data at the smallest of the scales 1/8, 1/4, 1/2 and 1/1 whose picture is at
// least coverWidth x coverHeight (or at full size when none is). A stream cut short is still
// decoded (the missing part stays grey, as the decoder leaves it); data the decoder cannot read
// fails, with TurboJPEG's reason in *refusal when it is given.
HRESULT DecodeJpegScaled(const unsigned char* data, std::size_t size, int coverWidth,
                         int coverHeight, ffmpeg::AVFramePtr* out,
                         JpegPixels pixels = JpegPixels::Rgb, QString* refusal = nullptr);

}  // namespace platform::editing::media
