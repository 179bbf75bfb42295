// Reduced PNG decoding for large pictures: rows are read one at a time and averaged into a
// picture a whole number of times smaller, so a 108 MP PNG is read in a few megabytes and the
// full-size picture is never held.
//
// Thread-safe: every call has a reader of its own.
#pragma once

#include <QString>

#include "platform/Com.h"
#include "platform/ffmpeg/FfmpegPtr.h"

namespace platform::sys {
class RegularFile;
}

namespace platform::editing::media {

// PNGs above this many pixels are decoded reduced rather than whole: a whole 16-bit RGBA picture
// of this size already takes 128 MB.
constexpr long long kReducedPngPixels = 16'000'000;

// Largest PNG, in pixels, decoded row by row: every pixel is still inflated and unfiltered, so
// this bounds the time a file may take (about 4 s at the limit), not its memory.
constexpr long long kMaxBandedPngPixels = 1'000'000'000;

// Decodes the PNG in `file` into RGB24 at the largest whole fraction 1/n of its size that still
// covers coverWidth x coverHeight (1/1 when none does), each output pixel the mean of its n x n
// pixels. A picture with alpha is laid over black, as a whole decode is, and 16-bit samples are
// cut to 8; an interlaced file is read pass by pass. Data the reader cannot read fails, with
// its reason in *refusal when it is given.
HRESULT DecodePngReduced(const sys::RegularFile& file, int coverWidth, int coverHeight,
                         ffmpeg::AVFramePtr* out, QString* refusal = nullptr);

}  // namespace platform::editing::media
