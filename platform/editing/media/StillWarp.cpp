#include "platform/editing/media/StillWarp.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace platform::editing::media {
namespace {

constexpr int kWeightBits = 14;
constexpr int kWeightOne = 1 << kWeightBits;
// The vertical pass keeps this many bits below a sample's unit, for the horizontal one.
constexpr int kLineBits = 6;

// Catmull-Rom: sharp, interpolating (a picture at scale 1 comes back as it was), no ringing to
// speak of on photos.
double Cubic(double d) {
    d = std::abs(d);
    if (d < 1) return (1.5 * d - 2.5) * d * d + 1;
    if (d < 2) return ((-0.5 * d + 2.5) * d - 4) * d + 2;
    return 0;
}

constexpr int kOutShift = kWeightBits + kLineBits;

// The vertical pass of one output row: the four source rows blended into the line over the
// columns [low, high). Compiled once more for the wider vector units, and chosen where the
// processor has them (by a call, not an ifunc: a resolver runs before the sanitizers start).
// Inlined into each build below (a callee's instructions are a subset of either caller's).
__attribute__((always_inline)) inline void VerticalRowBody(
    const std::uint8_t* r0, const std::uint8_t* r1, const std::uint8_t* r2, const std::uint8_t* r3,
    const std::int16_t* wy, int low, int high, std::int16_t* line) {
    const int w0 = wy[0], w1 = wy[1], w2 = wy[2], w3 = wy[3];
    constexpr int kShift = kWeightBits - kLineBits;
    for (int c = low; c < high; ++c) {
        const int v = r0[c] * w0 + r1[c] * w1 + r2[c] * w2 + r3[c] * w3;
        line[c] = static_cast<std::int16_t>((v + (1 << (kShift - 1))) >> kShift);
    }
}

void VerticalRowPlain(const std::uint8_t* r0, const std::uint8_t* r1, const std::uint8_t* r2,
                      const std::uint8_t* r3, const std::int16_t* wy, int low, int high,
                      std::int16_t* line) {
    VerticalRowBody(r0, r1, r2, r3, wy, low, high, line);
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target("avx2"))) void VerticalRowAvx2(const std::uint8_t* r0, const std::uint8_t* r1,
                                                     const std::uint8_t* r2, const std::uint8_t* r3,
                                                     const std::int16_t* wy, int low, int high,
                                                     std::int16_t* line) {
    VerticalRowBody(r0, r1, r2, r3, wy, low, high, line);
}
#endif

using VerticalRowFn = void (*)(const std::uint8_t*, const std::uint8_t*, const std::uint8_t*,
                               const std::uint8_t*, const std::int16_t*, int, int, std::int16_t*);

VerticalRowFn ChooseVerticalRow() {
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return VerticalRowAvx2;
#endif
    return VerticalRowPlain;
}

void VerticalRow(const std::uint8_t* r0, const std::uint8_t* r1, const std::uint8_t* r2,
                 const std::uint8_t* r3, const std::int16_t* wy, int low, int high,
                 std::int16_t* line) {
    static const VerticalRowFn chosen = ChooseVerticalRow();
    chosen(r0, r1, r2, r3, wy, low, high, line);
}

// One output sample from its four taps in the line; black outside the picture.
inline std::uint8_t HorizontalOne(const std::int16_t* line, int first, const std::int16_t* k,
                                  std::uint8_t black) {
    if (first < 0) return black;
    const std::int16_t* t = line + first;
    const int v = t[0] * k[0] + t[1] * k[1] + t[2] * k[2] + t[3] * k[3];
    return static_cast<std::uint8_t>(std::clamp((v + (1 << (kOutShift - 1))) >> kOutShift, 0, 255));
}

// The horizontal pass of one row. Four samples at a time where all four lie inside the picture:
// each sample's tap quad and its weights are adjacent, so one multiply-add takes two samples.
void HorizontalRow(const std::int16_t* line, const int* first, const std::int16_t* weights,
                   int count, std::uint8_t black, std::uint8_t* out) {
    int i = 0;
#if defined(__SSE2__)
    const __m128i round = _mm_set1_epi32(1 << (kOutShift - 1));
    for (; i + 4 <= count; i += 4) {
        if ((first[i] | first[i + 1] | first[i + 2] | first[i + 3]) < 0) {
            for (int k = i; k < i + 4; ++k)
                out[k] = HorizontalOne(line, first[k], weights + 4 * k, black);
            continue;
        }
        const auto taps = [&](int k) {
            return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(line + first[k]));
        };
        const __m128i t01 = _mm_unpacklo_epi64(taps(i), taps(i + 1));
        const __m128i t23 = _mm_unpacklo_epi64(taps(i + 2), taps(i + 3));
        const __m128i w01 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + 4 * i));
        const __m128i w23 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + 4 * i + 8));
        const __m128 a = _mm_castsi128_ps(_mm_madd_epi16(t01, w01));
        const __m128 b = _mm_castsi128_ps(_mm_madd_epi16(t23, w23));
        const __m128i even = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
        const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
        const __m128i sum =
            _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(even, odd), round), kOutShift);
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(sum, sum), _mm_setzero_si128());
        const int four = _mm_cvtsi128_si32(bytes);
        std::memcpy(out + i, &four, 4);
    }
#endif
    for (; i < count; ++i) out[i] = HorizontalOne(line, first[i], weights + 4 * i, black);
}

bool Planar420(int format, bool* fullRange) {
    *fullRange = format == AV_PIX_FMT_YUVJ420P;
    return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P;
}

}  // namespace

void StillWarp::MakeAxis(double from, double step, int outCount, int srcCount, Axis* axis) {
    axis->first.resize(outCount);
    axis->weights.resize(static_cast<std::size_t>(outCount) * 4);
    axis->low = srcCount;
    axis->high = 0;
    for (int i = 0; i < outCount; ++i) {
        // Centre of output sample i, in source samples (centres at .5).
        const double centre = from + (i + 0.5) * step;
        if (centre < 0 || centre >= srcCount) {
            axis->first[i] = -1;
            continue;
        }
        const double u = centre - 0.5;
        const int base = static_cast<int>(std::floor(u));
        const double frac = u - base;
        int sum = 0;
        int taps[4];
        for (int k = 0; k < 4; ++k) {
            taps[k] = static_cast<int>(std::lround(Cubic(frac - (k - 1)) * kWeightOne));
            sum += taps[k];
        }
        taps[1] += kWeightOne - sum;  // the weights add up to one exactly
        // Taps past an edge repeat the edge sample: fold them onto the nearest inside tap.
        int first = base - 1;
        if (first < 0 || first + 3 >= srcCount) {
            int folded[4] = {0, 0, 0, 0};
            const int lo = std::clamp(first, 0, std::max(srcCount - 4, 0));
            for (int k = 0; k < 4; ++k) {
                const int at = std::clamp(first + k, 0, srcCount - 1);
                folded[std::clamp(at - lo, 0, 3)] += taps[k];
            }
            first = lo;
            std::memcpy(taps, folded, sizeof taps);
        }
        axis->first[i] = first;
        for (int k = 0; k < 4; ++k) axis->weights[4 * i + k] = static_cast<std::int16_t>(taps[k]);
        axis->low = std::min(axis->low, first);
        axis->high = std::max(axis->high, std::min(first + 4, srcCount));
    }
}

void StillWarp::WarpPlane(const std::uint8_t* src, int srcStride, int srcW, int srcH, double x,
                          double y, double w, double h, std::uint8_t* dst, int dstStride, int dstW,
                          int dstH, std::uint8_t black) {
    MakeAxis(x, w / dstW, dstW, srcW, &columns_);
    MakeAxis(y, h / dstH, dstH, srcH, &rows_);
    line_.assign(static_cast<std::size_t>(std::max(srcW, 4)), 0);
    const int low = columns_.low, high = columns_.high;
    for (int j = 0; j < dstH; ++j) {
        std::uint8_t* out = dst + static_cast<std::ptrdiff_t>(j) * dstStride;
        const int row = rows_.first[j];
        if (row < 0 || high <= low) {
            std::memset(out, black, dstW);
            continue;
        }
        // Vertical pass over the columns the row's taps reach.
        const std::int16_t* wy = &rows_.weights[4 * static_cast<std::size_t>(j)];
        const int rowsLeft = std::min(4, srcH - row);
        const std::uint8_t* r0 = src + static_cast<std::ptrdiff_t>(row) * srcStride;
        const std::uint8_t* r1 = rowsLeft > 1 ? r0 + srcStride : r0;
        const std::uint8_t* r2 = rowsLeft > 2 ? r1 + srcStride : r1;
        const std::uint8_t* r3 = rowsLeft > 3 ? r2 + srcStride : r2;
        std::int16_t* line = line_.data();
        VerticalRow(r0, r1, r2, r3, wy, low, high, line);
        HorizontalRow(line, columns_.first.data(), columns_.weights.data(), dstW, black, out);
    }
}

HRESULT StillWarp::Warp(const AVFrame& picture, double x, double y, double w, double h,
                        AVFrame* out) {
    if (!out) return E_POINTER;
    bool full = false, outFull = false;
    if (!Planar420(picture.format, &full) || !Planar420(out->format, &outFull) || full != outFull ||
        picture.width < 2 || picture.height < 2 || out->width < 2 || out->height < 2 || !(w > 0) ||
        !(h > 0) || !std::isfinite(x + y + w + h))
        return E_INVALIDARG;
    WarpPlane(picture.data[0], picture.linesize[0], picture.width, picture.height, x, y, w, h,
              out->data[0], out->linesize[0], out->width, out->height, full ? 0 : 16);
    // Chroma: the same rectangle at half the resolution.
    const int cw = (picture.width + 1) / 2, ch = (picture.height + 1) / 2;
    const int ow = (out->width + 1) / 2, oh = (out->height + 1) / 2;
    for (int p = 1; p <= 2; ++p)
        WarpPlane(picture.data[p], picture.linesize[p], cw, ch, x / 2, y / 2, w / 2, h / 2,
                  out->data[p], out->linesize[p], ow, oh, 128);
    return S_OK;
}

}  // namespace platform::editing::media
