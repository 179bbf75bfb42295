/*
 * Draws transition frames between two pictures of equal size, held as 8-bit planes with chroma
 * halved both ways. Effect::Compose copies a picture at either end of the run and leaves what lies
 * between to an effect's Draw, which can rely on three composers. Blend uses one set of weights
 * for the whole frame, ComposeMask tests a threshold map against a moving level, and ComposeWarp
 * asks a WarpFrame where to read each 2 x 2 block. MaskEffect and RadiusMap keep their maps in a
 * SizeCache until the size changes. A map needs its values set and then summarised before
 * ComposeMask reads it.
 */
#include "platform/editing/effects/EffectKit.h"

#include "platform/ffmpeg/Scaler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform::editing::effects::kit {

// Chroma sizes round up, so a 1919-wide picture has 960 chroma columns, the last covering a single
// luma column. The result points into the frame's own buffer and is valid no longer than that.
Plane PlaneOf(const AVFrame& frame, int plane) {
    const int w = plane ? (frame.width + 1) / 2 : frame.width;
    const int h = plane ? (frame.height + 1) / 2 : frame.height;
    return {frame.data[plane], frame.linesize[plane], w, h};
}

Colour ColourOf(int r, int g, int b, bool fullRange) {
    const double R = r / 255.0, G = g / 255.0, B = b / 255.0;
    // Rounding can pass the top: full-range pure blue gives 128 + 127.5 = 255.5, which rounds to
    // 256 and would wrap to 0 without the clamp.
    const auto byte = [](double v) { return std::uint8_t(std::clamp(std::lround(v), 0L, 255L)); };
    if (fullRange)
        return {{byte(255 * (0.299 * R + 0.587 * G + 0.114 * B)),
                 byte(128 + 255 * (-0.168736 * R - 0.331264 * G + 0.5 * B)),
                 byte(128 + 255 * (0.5 * R - 0.418688 * G - 0.081312 * B))}};
    // Limited range: luma runs from 16 for black to 16 + 219 = 235 for white, chroma from 16 to
    // 240 around 128.
    return {{byte(16 + 65.481 * R + 128.553 * G + 24.966 * B),
             byte(128 - 37.797 * R - 74.203 * G + 112.0 * B),
             byte(128 + 112.0 * R - 93.786 * G - 18.214 * B)}};
}

namespace {

void CopyPicture(const AVFrame& source, AVFrame& out) {
    for (int plane = 0; plane < 3; ++plane) {
        const Plane s = PlaneOf(source, plane), o = PlaneOf(out, plane);
        // Row by row and by width, since the two frames' line sizes may differ.
        for (int y = 0; y < s.height; ++y) std::memcpy(o.Row(y), s.Row(y), std::size_t(s.width));
    }
}

// Weight 0 gives exactly a and 256 exactly b; the 128 rounds to nearest. Mix(100, 200, 64) is 100
// + (6528 >> 8) = 125. A weight outside 0 .. 256 can carry the result past a or b, and callers
// store it as a byte.
inline int Mix(int a, int b, int weight) { return a + (((b - a) * weight + 128) >> 8); }

}  // namespace

void Effect::Compose(const AVFrame& from, const AVFrame& to, double progress, AVFrame& out) const {
    // The negated test also catches a NaN progress, so Draw gets a value strictly between 0 and 1.
    if (!(progress > 0.0)) return CopyPicture(from, out);
    if (progress >= 1.0) return CopyPicture(to, out);
    const Pictures pictures{from,       to,          out,
                            from.width, from.height, ffmpeg::ColoursOf(from).fullRange};
    Draw(pictures, progress);
}

void Blend(const Pictures& pictures, int toWeight, int colourWeight, Colour colour) {
    // The three weights sum to 256, which caps a result at (255 * 256 + 128) >> 8 = 255. That
    // holds while toWeight and colourWeight are non-negative and together at most 256.
    const int fromWeight = 256 - toWeight - colourWeight;
    for (int plane = 0; plane < 3; ++plane) {
        const Plane a = pictures.From(plane), b = pictures.To(plane), o = pictures.Out(plane);
        const int c = colour[plane] * colourWeight + 128;
        for (int y = 0; y < a.height; ++y) {
            const std::uint8_t* ra = a.Row(y);
            const std::uint8_t* rb = b.Row(y);
            std::uint8_t* ro = o.Row(y);
            for (int x = 0; x < a.width; ++x)
                ro[x] = std::uint8_t((ra[x] * fromWeight + rb[x] * toWeight + c) >> 8);
        }
    }
}

Map MakeMap(int width, int height, const Pattern& pattern) {
    Map map = Map::Sized(width, height);
    for (int y = 0; y < height; ++y) {
        std::uint16_t* row = map.values.data() + std::ptrdiff_t(y) * width;
        for (int x = 0; x < width; ++x) {
            // Without the clamp a pattern value of 1.2 would become 78642 and wrap in 16 bits to
            // 13106, turning the pixel far too early.
            const double v = std::clamp(pattern(x + 0.5, y + 0.5, width, height), 0.0, 1.0);
            row[x] = std::uint16_t(std::lround(v * kMapTop));
        }
    }
    map.Summarise();
    return map;
}

Map Map::Sized(int width, int height) {
    Map map;
    map.width = width;
    map.height = height;
    map.values.resize(std::size_t(width) * height);
    return map;
}

// Must run again after a change to the values, or MaskPlane copies runs by stale bounds. The last
// chunk may be short: width 40 gives 3 chunks, the last covering samples 32 to 39.
void Map::Summarise() {
    const int chunks = Chunks();
    low.assign(std::size_t(chunks) * height, 0);
    high.assign(std::size_t(chunks) * height, 0);
    for (int y = 0; y < height; ++y) {
        const std::uint16_t* row = Row(y);
        for (int k = 0; k < chunks; ++k) {
            const auto [lo, hi] =
                std::minmax_element(row + k * kChunk, row + std::min(width, (k + 1) * kChunk));
            low[std::size_t(y) * chunks + k] = *lo;
            high[std::size_t(y) * chunks + k] = *hi;
        }
    }
}

// The sine is 0 at weights 0 and 256, so the glow fades out where whole runs are copied, and peaks
// at 128: strength 0.5 gives 128 there and 91 at weight 64. Strength must stay within 0 .. 1 to
// keep the weights valid for Mix.
Glow MakeGlow(Colour colour, double strength) {
    Glow glow{colour, std::vector<std::uint16_t>(257)};
    for (int w = 0; w <= 256; ++w)
        glow.weight[w] = std::uint16_t(std::lround(256 * strength * std::sin(M_PI * w / 256.0)));
    return glow;
}

namespace {

// One plane of the mask compose; chroma reads the map at every other luma sample and row.
// Runs wholly before or past the edge are copied.
// The weight of `to` by map value at one level, per 16 values (each bucket taken at its
// highest value, so the last bucket is whole at the end of the run).
constexpr int kBucket = 4;
std::vector<std::uint16_t> Weights(int level, int soft) {
    std::vector<std::uint16_t> weights((kMapTop >> kBucket) + 1);
    for (std::size_t i = 0; i < weights.size(); ++i) {
        // With level 1000 and soft 100, value 930 falls in the bucket 928 .. 943, so d = 1000 -
        // 943 = 57 and the weight is (57 * 256 + 50) / 100 = 146.
        const int d = std::clamp(level - int(((i + 1) << kBucket) - 1), 0, soft);
        weights[i] = std::uint16_t((d * 256 + soft / 2) / soft);
    }
    return weights;
}

template <bool kGlow>
void MaskPlane(const Plane& a, const Plane& b, const Plane& o, const Map& map, int step, int level,
               int soft, const std::uint16_t* weights, const Glow* glow, int plane) {
    // A chunk spans 16 luma samples, hence 8 chroma samples. Its bounds also cover the luma
    // samples chroma skips, so they hold for both.
    const int chunks = map.Chunks(), run = kChunk / step;
    for (int y = 0; y < o.height; ++y) {
        const std::uint16_t* m = map.Row(y * step);
        const std::uint16_t* low = map.low.data() + std::size_t(y * step) * chunks;
        const std::uint16_t* high = map.high.data() + std::size_t(y * step) * chunks;
        const std::uint8_t* ra = a.Row(y);
        const std::uint8_t* rb = b.Row(y);
        std::uint8_t* ro = o.Row(y);
        for (int k = 0; k < chunks; ++k) {
            const int x0 = k * run, x1 = std::min(o.width, x0 + run);
            if (x0 >= x1) break;
            // The first test means no sample has been reached yet; the second, that even the
            // highest value lies a full edge width behind the level.
            if (level <= low[k] || level - high[k] >= soft) {
                const std::uint8_t* source = level <= low[k] ? ra : rb;
                std::memcpy(ro + x0, source + x0, std::size_t(x1 - x0));
                continue;
            }
            for (int x = x0; x < x1; ++x) {
                const int w = weights[m[x * step] >> kBucket];
                int v = Mix(ra[x], rb[x], w);
                if constexpr (kGlow) v = Mix(v, glow->colour[plane], glow->weight[w]);
                ro[x] = std::uint8_t(v);
            }
        }
    }
}

}  // namespace

void ComposeMask(const Pictures& pictures, const Map& map, double progress, int soft,
                 const Glow* glow, int low, int high) {
    // Weights divides by soft, so a hard edge is one map unit wide.
    soft = std::max(1, soft);
    // The extra 1 + soft lets the trailing edge clear the highest value by the end. With the
    // default range, soft 4096 and progress 0.5, level is 34816: values from 34816 up are still
    // `from`, those up to 30720 wholly `to`.
    const int level = low + int(progress * (high - low + 1 + soft));
    const std::vector<std::uint16_t> weights = Weights(level, soft);
    for (int plane = 0; plane < 3; ++plane)
        (glow ? MaskPlane<true> : MaskPlane<false>)(pictures.From(plane), pictures.To(plane),
                                                    pictures.Out(plane), map, plane ? 2 : 1, level,
                                                    soft, weights.data(), glow, plane);
}

void MaskEffect::Draw(const Pictures& pictures, double progress) const {
    // Holding the shared pointer keeps this map alive if another thread draws at a different size
    // and replaces the cached one.
    const auto map = map_.Get(pictures.width, pictures.height,
                              [this](int w, int h) { return MakeMap(w, h, pattern_); });
    ComposeMask(pictures, *map, progress, soft_);
}

// One cache serves all callers, so alternating between sizes rebuilds the map each time. `low` and
// `high` stay empty here, so this map is for reading `values`, not for ComposeMask.
std::shared_ptr<const Map> RadiusMap(int width, int height) {
    static const SizeCache<Map> cache;
    return cache.Get(width, height, [](int w, int h) {
        Map map = Map::Sized(w, h);
        const double cx = CentreX(w), cy = CentreY(h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                map.values[std::size_t(y) * w + x] =
                    std::uint16_t(std::lround(std::hypot(x - cx, y - cy) * kRadiusUnit));
        return map;
    });
}

namespace {

// One picture's planes as locals: the output's byte stores may alias anything in memory, so
// what the loops read stays in registers only if it is held here.
struct Source {
    const std::uint8_t *y, *u, *v;
    std::ptrdiff_t lineY, lineU, lineV;
    explicit Source(const Plane* p)
        : y(p[0].data),
          u(p[1].data),
          v(p[2].data),
          lineY(p[0].linesize),
          lineU(p[1].linesize),
          lineV(p[2].linesize) {}
};

// One row of 2 x 2 luma blocks and their chroma samples from one row of samples (one per
// block): a block reads its picture's 2 x 2 pixels at the sample's place, so the warp is
// worked out at chroma resolution while the pictures keep their detail.
void BlockRow(const Source& from, const Source& to, const Plane* out, int chromaRow, Colour black,
              Colour white, const Sample* samples, int first, int count) {
    const Plane& o0 = out[0];
    const int y0 = 2 * chromaRow;
    const bool pair = y0 + 1 < o0.height;
    std::uint8_t* row0 = o0.Row(y0);
    // With an odd height the last block has one luma row; row1 then merely repeats row0 and is not
    // written.
    std::uint8_t* row1 = pair ? o0.Row(y0 + 1) : row0;
    std::uint8_t* u = out[1].Row(chromaRow);
    std::uint8_t* v = out[2].Row(chromaRow);
    const int lastX = o0.width - 1, lastY = o0.height - 1;
    const auto read = [lastX, lastY](const Source& p, int sx, int sy, int* l, int* ch) {
        // At the last row or column the step becomes 0, repeating the edge pixel. The place itself
        // is not checked here: it must already lie within the picture, as Samples::Put ensures.
        const std::ptrdiff_t down = sy < lastY ? p.lineY : 0;
        const std::uint8_t* q = p.y + sy * p.lineY + sx;
        const int right = sx < lastX ? 1 : 0;
        l[0] = q[0];
        l[1] = q[right];
        l[2] = q[down];
        l[3] = q[down + right];
        ch[0] = p.u[(sy >> 1) * p.lineU + (sx >> 1)];
        ch[1] = p.v[(sy >> 1) * p.lineV + (sx >> 1)];
    };
    for (int i = 0; i < count; ++i) {
        const Sample e = samples[i];
        const int c = first + i, x = 2 * c;
        const int w = e.weight;
        int luma[4], chroma[2];
        // At a whole weight one picture is read and the other's place is ignored, which also saves
        // the mixing.
        if (w == 0) {
            read(from, e.fromX, e.fromY, luma, chroma);
        } else if (w == 256) {
            read(to, e.toX, e.toY, luma, chroma);
        } else {
            int lb[4], cb[2];
            read(from, e.fromX, e.fromY, luma, chroma);
            read(to, e.toX, e.toY, lb, cb);
            for (int k = 0; k < 4; ++k) luma[k] = Mix(luma[k], lb[k], w);
            for (int k = 0; k < 2; ++k) chroma[k] = Mix(chroma[k], cb[k], w);
        }
        // Light is applied after the pictures are mixed; its sign picks the target and its size
        // the weight, so -256 gives exactly black.
        if (const int l = e.light) {
            const int g = l < 0 ? -l : l;
            const Colour& target = l < 0 ? black : white;
            for (int k = 0; k < 4; ++k) luma[k] = Mix(luma[k], target[0], g);
            chroma[0] = Mix(chroma[0], target[1], g);
            chroma[1] = Mix(chroma[1], target[2], g);
        }
        const bool two = x < lastX;
        row0[x] = std::uint8_t(luma[0]);
        if (two) row0[x + 1] = std::uint8_t(luma[1]);
        if (pair) {
            row1[x] = std::uint8_t(luma[2]);
            if (two) row1[x + 1] = std::uint8_t(luma[3]);
        }
        u[c] = std::uint8_t(chroma[0]);
        v[c] = std::uint8_t(chroma[1]);
    }
}

}  // namespace

void ComposeWarp(const Pictures& pictures, const WarpFrame& frame) {
    // Strips of columns, top to bottom, so that a smooth warp reads each picture from a small
    // moving window that stays in cache.
    constexpr int kStrip = 64;  // chroma columns
    Samples samples;
    samples.at.resize(kStrip);
    // Set before Row is called, since Samples::Put clamps places to these limits.
    samples.lastX = pictures.width - 1;
    samples.lastY = pictures.height - 1;
    Plane from[3], to[3], out[3];
    for (int p = 0; p < 3; ++p) {
        from[p] = pictures.From(p);
        to[p] = pictures.To(p);
        out[p] = pictures.Out(p);
    }
    const Source fromSource(from), toSource(to);
    const int columns = out[1].width, rows = out[1].height;
    const Colour black = Black(pictures.fullRange), white = White(pictures.fullRange);
    for (int c0 = 0; c0 < columns; c0 += kStrip) {
        const int count = std::min(kStrip, columns - c0);
        for (int r = 0; r < rows; ++r) {
            // Each luma row is asked for once per strip, so a WarpFrame can't count on one call
            // per row. It must set all `count` samples, as the buffer still holds the previous
            // row's. At width 200 there are 100 chroma columns: strips of 64 and 36, the second
            // starting at luma column 128.
            frame.Row(2 * r, 2 * c0, 2, count, samples);
            BlockRow(fromSource, toSource, out, r, black, white, samples.at.data(), c0, count);
        }
    }
}

}  // namespace platform::editing::effects::kit
