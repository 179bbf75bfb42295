// What the transition effects share: plane access, the levels of a range, tables kept per
// picture size, the mask compose (a threshold map read against the run) and the warp compose
// (each output sample read from a place in either picture). Internal to the effects room.
#pragma once

#include "platform/editing/effects/TransitionEffect.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace platform::editing::effects::kit {

// One plane of a 4:2:0 picture: chroma planes are (w+1)/2 x (h+1)/2.
struct Plane {
    std::uint8_t* data;
    int linesize;
    int width;
    int height;
    std::uint8_t* Row(int y) const { return data + std::ptrdiff_t(y) * linesize; }
};
Plane PlaneOf(const AVFrame& frame, int plane);

// A colour as the planes hold it (BT.601, in the pictures' range).
struct Colour {
    std::uint8_t c[3];
    std::uint8_t operator[](int plane) const { return c[plane]; }
};
Colour ColourOf(int r, int g, int b, bool fullRange);
inline Colour Black(bool fullRange) { return ColourOf(0, 0, 0, fullRange); }
inline Colour White(bool fullRange) { return ColourOf(255, 255, 255, fullRange); }

// The three frames of one compose, with their size and range.
struct Pictures {
    const AVFrame& from;
    const AVFrame& to;
    AVFrame& out;
    int width;
    int height;
    bool fullRange;
    Plane From(int plane) const { return PlaneOf(from, plane); }
    Plane To(int plane) const { return PlaneOf(to, plane); }
    Plane Out(int plane) const { return PlaneOf(out, plane); }
};

// The ends of the run are the pictures themselves; effects draw only what lies between.
class Effect : public TransitionEffect {
  public:
    void Compose(const AVFrame& from, const AVFrame& to, double progress, AVFrame& out) const final;

  protected:
    // 0 < progress < 1.
    virtual void Draw(const Pictures& pictures, double progress) const = 0;
};

using Maker = std::function<std::unique_ptr<TransitionEffect>(const TransitionSettings&)>;
struct Registered {
    std::string_view name;
    Maker make;
};
// Each family's effects, by catalogue name.
std::vector<Registered> Wipes();
std::vector<Registered> Dissolves();
std::vector<Registered> Distortions();

template <typename T>
Maker Make() {
    return [](const TransitionSettings&) { return std::make_unique<T>(); };
}

// Easing: 0 below e0, 1 above e1, smooth between.
inline double Smooth(double e0, double e1, double x) {
    double t = (x - e0) / (e1 - e0);
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    return t * t * (3 - 2 * t);
}
// 0 at both ends of the run, 1 at its middle.
inline double Bump(double progress) { return 1.0 - std::abs(2.0 * progress - 1.0); }
// A share of 256 (a weight for the integer blends).
inline int Weight256(double share) {
    return share <= 0 ? 0 : share >= 1 ? 256 : int(share * 256.0 + 0.5);
}

// out = (from * (256 - toWeight - colourWeight) + to * toWeight + colour * colourWeight) / 256.
void Blend(const Pictures& pictures, int toWeight, int colourWeight, Colour colour);

// A value kept for the last picture size it was made for; safe across threads.
template <typename T>
class SizeCache {
  public:
    template <typename MakeFn>
    std::shared_ptr<const T> Get(int width, int height, MakeFn&& make) const {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!value_ || width != width_ || height != height_) {
            value_ = std::make_shared<const T>(make(width, height));
            width_ = width;
            height_ = height;
        }
        return value_;
    }

  private:
    mutable std::mutex mutex_;
    mutable std::shared_ptr<const T> value_;
    mutable int width_ = 0;
    mutable int height_ = 0;
};

// Per luma sample, the point of the run (0 .. kMapTop) at which it turns to `to`.
constexpr int kMapTop = 65535;
// The lowest and highest value of each run of kChunk samples in a row let the compose copy
// whole runs that lie on one side of the edge.
constexpr int kChunk = 16;
struct Map {
    int width = 0;
    int height = 0;
    std::vector<std::uint16_t> values;
    std::vector<std::uint16_t> low, high;  // per row, per chunk
    const std::uint16_t* Row(int y) const { return values.data() + std::ptrdiff_t(y) * width; }
    int Chunks() const { return (width + kChunk - 1) / kChunk; }
    // A map of this size, its values to be set.
    static Map Sized(int width, int height);
    // Makes `low` and `high` from the values.
    void Summarise();
};
// A map from a pattern giving, at pixel centre (x, y) of a w x h picture, a value in [0, 1].
using Pattern = std::function<double(double x, double y, double w, double h)>;
Map MakeMap(int width, int height, const Pattern& pattern);

// A colour laid over the edge of a mask: per `to` weight (0 .. 256), the colour's weight.
struct Glow {
    Colour colour;
    std::vector<std::uint16_t> weight;  // 257 entries
};
Glow MakeGlow(Colour colour, double strength);

// Composes by the map: a sample is `to` once the run passed its value, blended over `soft` map
// units (the edge); the glow, if any, coloured over that edge. The run sweeps the map's values
// from `low` to `high`.
void ComposeMask(const Pictures& pictures, const Map& map, double progress, int soft,
                 const Glow* glow = nullptr, int low = 0, int high = kMapTop);

// An effect that is its threshold map: a wipe of some shape.
class MaskEffect final : public Effect {
  public:
    MaskEffect(Pattern pattern, int soft) : pattern_(std::move(pattern)), soft_(soft) {}

  private:
    void Draw(const Pictures& pictures, double progress) const override;
    Pattern pattern_;
    int soft_;
    SizeCache<Map> map_;
};

// Distance from the picture's centre per luma sample, in quarter pixels.
constexpr int kRadiusUnit = 4;
std::shared_ptr<const Map> RadiusMap(int width, int height);

// Positions in 16.16 fixed point.
constexpr int kFix = 16;
constexpr std::int32_t kOne = 1 << kFix;
inline std::int32_t Fix(double v) { return std::int32_t(v * kOne + (v < 0 ? -0.5 : 0.5)); }

// Where the samples of one output row come from: for each, the luma pixel of `from` and of `to`
// (within the pictures), the weight of `to` (0 .. 256) and a light (-256 .. 256: towards
// black .. towards white).
struct Sample {
    std::int16_t fromX, fromY, toX, toY, weight, light;
};
struct Samples {
    std::vector<Sample> at;
    int lastX = 0, lastY = 0;  // the pictures' last column and row

    // Sets sample i from places in luma pixels.
    void Put(int i, double fx, double fy, double tx, double ty, int w, int l = 0) {
        at[i] = {Nearest(fx, lastX),
                 Nearest(fy, lastY),
                 Nearest(tx, lastX),
                 Nearest(ty, lastY),
                 std::int16_t(w < 0     ? 0
                              : w > 256 ? 256
                                        : w),
                 std::int16_t(l < -256  ? -256
                              : l > 256 ? 256
                                        : l)};
    }
    static std::int16_t Nearest(double v, int last) {
        return std::int16_t(!(v > 0) ? 0 : v >= last ? last : int(v + 0.5));
    }
};

// One frame of a warp: fills `count` samples of luma row `y` at columns first, first + step,
// ... (sample i for column first + i * step). The compose asks for the places of every 2 x 2
// block of luma pixels (its top left one) and reads each picture's block there.
class WarpFrame {
  public:
    virtual ~WarpFrame() = default;
    virtual void Row(int y, int first, int step, int count, Samples& samples) const = 0;
};
void ComposeWarp(const Pictures& pictures, const WarpFrame& frame);

// Picture centre in luma pixels.
inline double CentreX(int width) { return (width - 1) * 0.5; }
inline double CentreY(int height) { return (height - 1) * 0.5; }

}  // namespace platform::editing::effects::kit
