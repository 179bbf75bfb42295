// Dissolves and colour effects: the two pictures mixed, through a colour, by brightness, behind
// a burning or glowing edge, or through growing blocks.
#include "platform/editing/effects/EffectKit.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace platform::editing::effects {
namespace {

using namespace kit;

// Every plane a weighted mean of the two pictures: a cross-dissolve.
class Fade final : public Effect {
    void Draw(const Pictures& pictures, double p) const override {
        Blend(pictures, Weight256(p), 0, Black(pictures.fullRange));
    }
};

// A dissolve that passes through one colour at the middle of the run.
class Dip final : public Effect {
  public:
    explicit Dip(bool white) : white_(white) {}

  private:
    void Draw(const Pictures& pictures, double p) const override {
        const double colour = Bump(p);
        const int colourWeight = Weight256(colour);
        Blend(pictures, std::min(256 - colourWeight, Weight256(p * (1 - colour))), colourWeight,
              white_ ? White(pictures.fullRange) : Black(pictures.fullRange));
    }
    bool white_;
};

// Brightness decides the order: the brightest parts of the two pictures turn first, the
// darkest last.
class Threshold final : public Effect {
    void Draw(const Pictures& pictures, double p) const override {
        const Plane a = pictures.From(0), b = pictures.To(0);
        Map map = Map::Sized(a.width, a.height);
        int low = kMapTop, high = 0;
        for (int y = 0; y < a.height; ++y) {
            const std::uint8_t* ra = a.Row(y);
            const std::uint8_t* rb = b.Row(y);
            std::uint16_t* m = map.values.data() + std::size_t(y) * a.width;
            for (int x = 0; x < a.width; ++x) m[x] = std::uint16_t((510 - ra[x] - rb[x]) << 7);
        }
        map.Summarise();
        // The sweep spans the brightness the pictures have.
        for (std::size_t k = 0; k < map.low.size(); ++k) {
            low = std::min<int>(low, map.low[k]);
            high = std::max<int>(high, map.high[k]);
        }
        ComposeMask(pictures, map, p, std::max(1, (high - low) / 12), nullptr, low, high);
    }
};

// Value noise in [0, 1] on a lattice of `cell` pixels, smooth between lattice points.
double Noise(double x, double y, double cell, unsigned seed) {
    const auto hash = [seed](int i, int j) {
        std::uint32_t h = std::uint32_t(i) * 374761393u + std::uint32_t(j) * 668265263u + seed;
        h = (h ^ (h >> 13)) * 1274126177u;
        return ((h ^ (h >> 16)) & 0xffff) / 65535.0;
    };
    const double fx = x / cell, fy = y / cell;
    const int i = int(std::floor(fx)), j = int(std::floor(fy));
    const double u = Smooth(0, 1, fx - i), v = Smooth(0, 1, fy - j);
    const double top = hash(i, j) + (hash(i + 1, j) - hash(i, j)) * u;
    const double bottom = hash(i, j + 1) + (hash(i + 1, j + 1) - hash(i, j + 1)) * u;
    return top + (bottom - top) * v;
}

// The outgoing film burns through: holes open from a few points with ragged, glowing edges.
class BurnFilm final : public Effect {
    void Draw(const Pictures& pictures, double p) const override {
        const auto map = map_.Get(pictures.width, pictures.height, [](int w, int h) {
            static constexpr double seeds[][2] = {{0.3, 0.35}, {0.72, 0.6}, {0.5, 0.85}};
            const double scale = std::sqrt(double(w) * w + double(h) * h);
            // The ragged edge: noise worked out on every other pixel and row, being smooth.
            const int nw = (w + 1) / 2;
            std::vector<double> ragged(std::size_t(nw) * ((h + 1) / 2));
            for (int y = 0; y < h; y += 2)
                for (int x = 0; x < w; x += 2)
                    ragged[std::size_t(y / 2) * nw + x / 2] =
                        0.12 * Noise(x, y, scale / 24, 7u) + 0.05 * Noise(x, y, scale / 80, 11u);
            std::vector<double> raw(std::size_t(w) * h);
            double top = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    double d = 1e9;
                    for (const auto& s : seeds) {
                        const double dx = x - s[0] * w, dy = y - s[1] * h;
                        d = std::min(d, std::sqrt(dx * dx + dy * dy) / scale);
                    }
                    d += ragged[std::size_t(y / 2) * nw + x / 2];
                    raw[std::size_t(y) * w + x] = d;
                    top = std::max(top, d);
                }
            return MakeMap(w, h, [&](double x, double y, double, double) {
                return raw[std::size_t(y) * w + std::size_t(x)] / top;
            });
        });
        const Glow glow = MakeGlow(ColourOf(255, 150, 30, pictures.fullRange), 0.95);
        ComposeMask(pictures, *map, p, 2500, &glow);
    }
    SizeCache<Map> map_;
};

// A bright band of light sweeps left to right, the incoming picture behind it.
class LightWipe final : public Effect {
    void Draw(const Pictures& pictures, double p) const override {
        const auto map = map_.Get(pictures.width, pictures.height, [](int w, int h) {
            return MakeMap(w, h, [](double x, double, double w, double) { return x / w; });
        });
        const Glow glow = MakeGlow(White(pictures.fullRange), 0.9);
        ComposeMask(pictures, *map, p, 14000, &glow);
    }
    SizeCache<Map> map_;
};

// Blocks grow over the outgoing picture, the picture changes under the largest blocks, and the
// blocks shrink away over the incoming one.
class Pixelate final : public Effect {
    void Draw(const Pictures& pictures, double p) const override {
        const int largest = std::max(2, pictures.width / 20);
        const int block = 1 + int(std::lround(Bump(p) * (largest - 1)));
        const int weight = Weight256(Smooth(0.4, 0.6, p));
        for (int plane = 0; plane < 3; ++plane) {
            const int size = plane ? std::max(1, block / 2) : block;
            const Plane a = pictures.From(plane), b = pictures.To(plane), o = pictures.Out(plane);
            std::vector<int> sumA(static_cast<std::size_t>(o.width)), sumB(std::size_t(o.width));
            std::vector<std::uint8_t> row(static_cast<std::size_t>(o.width));
            for (int y0 = 0; y0 < o.height; y0 += size) {
                const int y1 = std::min(o.height, y0 + size);
                std::fill(sumA.begin(), sumA.end(), 0);
                std::fill(sumB.begin(), sumB.end(), 0);
                for (int y = y0; y < y1; ++y) {
                    const std::uint8_t* ra = a.Row(y);
                    const std::uint8_t* rb = b.Row(y);
                    for (int x = 0; x < o.width; ++x) {
                        sumA[x] += ra[x];
                        sumB[x] += rb[x];
                    }
                }
                for (int x0 = 0; x0 < o.width; x0 += size) {
                    const int x1 = std::min(o.width, x0 + size);
                    int ta = 0, tb = 0;
                    for (int x = x0; x < x1; ++x) {
                        ta += sumA[x];
                        tb += sumB[x];
                    }
                    const int count = (x1 - x0) * (y1 - y0);
                    const int va = (ta + count / 2) / count, vb = (tb + count / 2) / count;
                    std::memset(row.data() + x0, va + (((vb - va) * weight + 128) >> 8),
                                std::size_t(x1 - x0));
                }
                for (int y = y0; y < y1; ++y)
                    std::memcpy(o.Row(y), row.data(), std::size_t(o.width));
            }
        }
    }
};

}  // namespace

namespace kit {

std::vector<Registered> Dissolves() {
    return {
        {"Fade", Make<Fade>()},
        {"FadeWhite", [](const TransitionSettings&) { return std::make_unique<Dip>(true); }},
        {"ColorFade", [](const TransitionSettings&) { return std::make_unique<Dip>(false); }},
        {"Threshold", Make<Threshold>()},
        {"BurnFilm", Make<BurnFilm>()},
        {"LightWipe", Make<LightWipe>()},
        {"Pixelate", Make<Pixelate>()},
    };
}

}  // namespace kit
}  // namespace platform::editing::effects
