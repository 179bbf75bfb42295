// Distortions: the pictures bent, twisted, sucked in, melted, pushed or curled away, each output
// sample read from a moved place (the warp compose).
#include "platform/editing/effects/EffectKit.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>

namespace platform::editing::effects {
namespace {

using namespace kit;

// What a radial warp does at one distance from the centre: each picture read at
// centre + scale * turn(angle) * (place - centre), the share of `to` and a light.
struct Radial {
    double fromScale = 1, fromTurn = 0, toScale = 1, toTurn = 0, toShare = 0, light = 0;
};
using RadialFn = std::function<void(double radius, Radial&)>;

// A warp that depends on the distance from the centre only: tables per quarter pixel of
// distance, read through the kept radius map.
class RadialFrame final : public WarpFrame {
  public:
    // fromHoles: where `from` is read outside its picture, `to` shows (the outgoing picture
    // shrinks away); toHoles the same for `to`.
    RadialFrame(int width, int height, const RadialFn& at, bool fromHoles, bool toHoles)
        : width_(width),
          height_(height),
          radius_(RadiusMap(width, height)),
          fromHoles_(fromHoles),
          toHoles_(toHoles) {
        const int count = int(std::hypot(width, height) * kRadiusUnit / 2) + 2;
        // Scales past this read outside the picture from all but its middle, and keep the
        // sums of Row in 32 bits.
        const double most = std::min(12.0, 30000.0 / (width + height + 1));
        table_.resize(std::size_t(count));
        for (int i = 0; i < count; ++i) {
            Radial r;
            at(double(i) / kRadiusUnit, r);
            r.fromScale = std::min(r.fromScale, most);
            r.toScale = std::min(r.toScale, most);
            Entry& e = table_[i];
            e.fromA = Fix(r.fromScale * std::cos(r.fromTurn) / 2);
            e.fromB = Fix(r.fromScale * std::sin(r.fromTurn) / 2);
            e.toA = Fix(r.toScale * std::cos(r.toTurn) / 2);
            e.toB = Fix(r.toScale * std::sin(r.toTurn) / 2);
            e.weight = std::int16_t(Weight256(r.toShare));
            e.light = std::int16_t(std::clamp(int(std::lround(r.light * 256)), -256, 256));
        }
    }

    void Row(int y, int first, int step, int count, Samples& s) const override {
        const std::uint16_t* radius = radius_->Row(y);
        const std::int32_t dy = 2 * y - (height_ - 1);
        const std::int32_t cx = Fix(CentreX(width_) + 0.5), cy = Fix(CentreY(height_) + 0.5);
        const auto pixel = [](std::int32_t v, int last) { return std::clamp(v >> kFix, 0, last); };
        const auto outside = [&](std::int32_t px, std::int32_t py) {
            return px < 0 || py < 0 || (px >> kFix) > s.lastX || (py >> kFix) > s.lastY;
        };
        for (int i = 0; i < count; ++i) {
            const int x = first + i * step;
            const Entry& e = table_[radius[x]];
            const std::int32_t dx = 2 * x - (width_ - 1);
            const std::int32_t fx = cx + e.fromA * dx - e.fromB * dy;
            const std::int32_t fy = cy + e.fromB * dx + e.fromA * dy;
            const std::int32_t tx = cx + e.toA * dx - e.toB * dy;
            const std::int32_t ty = cy + e.toB * dx + e.toA * dy;
            int weight = e.weight;
            if (fromHoles_ && weight < 256 && outside(fx, fy)) weight = 256;
            if (toHoles_ && weight > 0 && outside(tx, ty)) weight = 0;
            s.at[i] = {std::int16_t(pixel(fx, s.lastX)),
                       std::int16_t(pixel(fy, s.lastY)),
                       std::int16_t(pixel(tx, s.lastX)),
                       std::int16_t(pixel(ty, s.lastY)),
                       std::int16_t(weight),
                       e.light};
        }
    }

  private:
    struct Entry {
        std::int32_t fromA, fromB, toA, toB;
        std::int16_t weight, light;
    };
    int width_, height_;
    std::shared_ptr<const Map> radius_;
    bool fromHoles_, toHoles_;
    std::vector<Entry> table_;
};

// An effect made of a radial warp: `shape` gives, for the run's point and the half diagonal,
// the warp at each distance.
class RadialEffect final : public Effect {
  public:
    using Shape = std::function<void(double progress, double reach, double radius, Radial&)>;
    RadialEffect(Shape shape, bool fromHoles, bool toHoles)
        : shape_(std::move(shape)), fromHoles_(fromHoles), toHoles_(toHoles) {}

  private:
    void Draw(const Pictures& pictures, double p) const override {
        const double reach = std::hypot(pictures.width, pictures.height) / 2;
        const RadialFrame frame(
            pictures.width, pictures.height,
            [&](double radius, Radial& r) { shape_(p, reach, radius, r); }, fromHoles_, toHoles_);
        ComposeWarp(pictures, frame);
    }
    Shape shape_;
    bool fromHoles_, toHoles_;
};

Maker RadialMaker(RadialEffect::Shape shape, bool fromHoles = false, bool toHoles = false) {
    return [=](const TransitionSettings&) {
        return std::make_unique<RadialEffect>(shape, fromHoles, toHoles);
    };
}

// Rings run out from the centre, bending both pictures; the incoming one follows the
// outermost ring.
void Ripple(double p, double reach, double r, Radial& out) {
    const double wave = reach / 12, band = reach * 0.35;
    const double amplitude = reach * 0.03 * Bump(p) * std::min(1.0, r / wave);
    const double shift = amplitude * std::sin(2 * M_PI * r / wave - 6 * M_PI * p);
    out.fromScale = out.toScale = r > 0 ? (r + shift) / r : 1;
    const double front = p * (reach + band) - band / 2;
    out.toShare = Smooth(front + band / 2, front - band / 2, r);
    out.light =
        0.25 * Bump(p) * std::cos(2 * M_PI * r / wave - 6 * M_PI * p) * std::min(1.0, r / wave);
}

// Both pictures twisted round the centre, hardest at the middle, while they dissolve.
void Twister(double p, double reach, double r, Radial& out) {
    const double t = 1 - std::min(1.0, r / reach);
    out.fromTurn = out.toTurn = 3 * M_PI * Bump(p) * t * t;
    out.toShare = Smooth(0.25, 0.75, p);
}

// The outgoing picture is sucked into the centre, spinning, its rim drawn in hardest; the
// incoming picture lies behind.
void Vacuum(double p, double reach, double r, Radial& out) {
    const double pull = 1 / std::max(1e-3, 1 - p);
    out.fromScale = pull * (1 + 2.5 * p * r / reach);
    out.fromTurn = 2.5 * p * (0.3 + r / reach);
}

// A hole opens in the middle: the incoming picture comes out of it as down a swirling tunnel,
// the outgoing one flung aside round its rim.
void WormHole(double p, double reach, double r, Radial& out) {
    const double hole = p * reach * 1.15;
    if (r < hole) {
        out.toShare = 1;
        out.toScale = std::pow(r / hole, 0.9 * (1 - p));
        out.toTurn = 4 * (1 - p) * (1 - r / hole);
        out.light = -0.7 * Smooth(hole * 0.8, hole, r) * (1 - p);
    } else {
        out.fromScale = r > 0 ? std::max(0.0, r - 0.6 * hole) / r : 1;
        out.fromTurn = 2.5 * Bump(p) * std::exp(-(r - hole) / (0.3 * reach));
    }
}

// A magnifying glass swells over the middle of the outgoing picture, which dissolves under it
// into the incoming one as the glass flattens again.
void Lens(double p, double reach, double r, Radial& out) {
    const double power = 0.6 * Bump(p), t = std::min(1.0, r / reach);
    out.fromScale = out.toScale = 1 - power * (1 - t * t);
    out.toShare = Smooth(0.3, 0.7, p);
    out.light = 0.25 * power * (1 - t) * (1 - t);
}

// A frame whose rows come from a function of the row (with per-column tables made once).
template <typename RowFn>
class FnFrame final : public WarpFrame {
  public:
    explicit FnFrame(RowFn row) : row_(std::move(row)) {}
    void Row(int y, int first, int step, int count, Samples& s) const override {
        row_(y, first, step, count, s);
    }

  private:
    RowFn row_;
};

template <typename RowFn>
void Warp(const Pictures& pictures, RowFn row) {
    ComposeWarp(pictures, FnFrame<RowFn>(std::move(row)));
}

// Water rises from the bottom with a wavy surface, both pictures rippling as through water.
class Water final : public Effect {
    void Draw(const Pictures& pictures, double p) const override {
        const int w = pictures.width, h = pictures.height;
        const double swell = Bump(p), wave = h * 0.012 * swell + 1.5, surfaceWave = h * 0.04;
        std::vector<double> lift(static_cast<std::size_t>(w)), surface(static_cast<std::size_t>(w));
        for (int x = 0; x < w; ++x) {
            lift[x] = wave * std::sin(2 * M_PI * x / (w / 9.0) + 6 * M_PI * p);
            surface[x] = h + surfaceWave - p * (h + 2 * surfaceWave) +
                         surfaceWave * std::sin(2 * M_PI * x / (w / 2.5) + 5 * p) * 0.8;
        }
        Warp(pictures, [&](int y, int first, int step, int count, Samples& s) {
            const double sway = 2.5 * wave * std::sin(2 * M_PI * y / (h / 7.0) + 8 * M_PI * p);
            for (int i = 0; i < count; ++i) {
                const int x = first + i * step;
                const double depth = y - surface[x];
                const int weight = Weight256(Smooth(-2, 2, depth));
                const int light = int(90 * std::max(0.0, 1 - std::abs(depth) / 5));
                s.Put(i, x + sway, y + lift[x], x + sway, y + lift[x], weight, light);
            }
        });
    }
};

// The outgoing picture melts and runs down in drips, uncovering the incoming one from the top.
class Liquid final : public Effect {
    void Draw(const Pictures& pictures, double p) const override {
        const int w = pictures.width, h = pictures.height;
        std::vector<double> drop(static_cast<std::size_t>(w));
        for (int x = 0; x < w; ++x) {
            const double u = x / double(w);
            const double drips = 0.55 + 0.3 * (0.5 + 0.5 * std::sin(2 * M_PI * u * 5.3 + 1.1)) +
                                 0.35 * std::pow(0.5 + 0.5 * std::sin(2 * M_PI * u * 17.7), 6);
            drop[x] = p * p * h * 1.25 * drips;
        }
        // The sideways wobble by the height the paint came from, one entry per row of it.
        const double wobble = w * 0.01 * Bump(p);
        const int reach = 2 * h + 2;
        std::vector<double> sway(static_cast<std::size_t>(2 * reach));
        for (int i = 0; i < 2 * reach; ++i)
            sway[i] = wobble * std::sin(2 * M_PI * (i - reach) / (h / 3.0));
        Warp(pictures, [&](int y, int first, int step, int count, Samples& s) {
            for (int i = 0; i < count; ++i) {
                const int x = first + i * step;
                const double from = y - drop[x];
                const double sx = x + sway[std::clamp(int(from) + reach, 0, 2 * reach - 1)];
                const double sy = from * (1 - 0.15 * p);
                const int weight = Weight256(Smooth(1.5, -1.5, sy));
                s.Put(i, sx, sy, x, y, weight, weight > 0 && weight < 256 ? -80 : 0);
            }
        });
    }
};

// The incoming picture pushes the outgoing one out to the right, the seam between them
// flowing in a wave and both bending with it.
class FlowMotion final : public Effect {
    void Draw(const Pictures& pictures, double p) const override {
        const int w = pictures.width, h = pictures.height;
        const double amplitude = w * 0.12;
        Warp(pictures, [&](int y, int first, int step, int count, Samples& s) {
            const double seam = p * (w + 2 * amplitude) - amplitude +
                                amplitude * Bump(p) * std::sin(2 * M_PI * y / (h * 0.8) + 4 * p);
            for (int i = 0; i < count; ++i) {
                const int x = first + i * step;
                const double d = x - seam;
                const int light = -int(110 * std::max(0.0, 1 - std::abs(d) / 10));
                s.Put(i, d, y, d + w, y, d < 0 ? 256 : 0, light);
            }
        });
    }
};

// The incoming picture flies in as a framed picture from the top left, growing to fill the
// frame, over the outgoing one as it dims.
class Compositor final : public Effect {
    void Draw(const Pictures& pictures, double p) const override {
        const int w = pictures.width, h = pictures.height;
        const double scale = std::max(1e-4, Smooth(0, 1, p)),
                     border = std::max(1.0, h * 0.006) * (1 - p);
        const double left = (1 - scale) * w * 0.12, top = (1 - scale) * h * 0.12;
        const double right = left + scale * w, bottom = top + scale * h;
        const int dim = -int(110 * p);
        Warp(pictures, [&](int y, int first, int step, int count, Samples& s) {
            for (int i = 0; i < count; ++i) {
                const int x = first + i * step;
                const double tx = (x + 0.5 - left) / scale - 0.5,
                             ty = (y + 0.5 - top) / scale - 0.5;
                const bool inside =
                    x + 0.5 >= left && x + 0.5 < right && y + 0.5 >= top && y + 0.5 < bottom;
                const bool frame = !inside && x + 0.5 >= left - border &&
                                   x + 0.5 < right + border && y + 0.5 >= top - border &&
                                   y + 0.5 < bottom + border;
                s.Put(i, x, y, tx, ty, inside ? 256 : 0, inside ? 0 : frame ? 256 : dim);
            }
        });
    }
};

// Paper curls: pieces of the outgoing picture, each a page lifted from its edge `origin` and
// rolled over a cylinder travelling along `direction`, showing its pale back as it turns;
// the incoming picture lies beneath.
struct Piece {
    double left, top, right, bottom;  // luma pixels
    double originX, originY;          // where its peel starts
    double directionX, directionY;    // unit, the way the curl travels
    double start, end;                // its share of the run
};

class Curl final : public Effect {
  public:
    // `columns` x `rows` pieces, row by row.
    Curl(int columns, int rows, double radius,
         std::function<Piece(int column, int row, double w, double h)> piece)
        : columns_(columns), rows_(rows), radius_(radius), piece_(std::move(piece)) {}

  private:
    void Draw(const Pictures& pictures, double p) const override {
        const double w = pictures.width, h = pictures.height, rho = radius_ * std::min(w, h);
        struct Laid {
            Piece piece;
            double curl, length;
        };
        std::vector<Laid> pieces;
        for (int r = 0; r < rows_; ++r)
            for (int c = 0; c < columns_; ++c) {
                const Piece piece = piece_(c, r, w, h);
                double length = 0;  // the farthest corner along the direction
                for (double cx : {piece.left, piece.right})
                    for (double cy : {piece.top, piece.bottom})
                        length = std::max(length, (cx - piece.originX) * piece.directionX +
                                                      (cy - piece.originY) * piece.directionY);
                const double t =
                    std::clamp((p - piece.start) / (piece.end - piece.start), 0.0, 1.0);
                pieces.push_back({piece, t * (length + rho), length});
            }
        Warp(pictures, [&](int y, int first, int step, int count, Samples& s) {
            const double py = y;
            const int row = std::min(rows_ - 1, int(py * rows_ / h));
            for (int i = 0; i < count; ++i) {
                const double px = first + i * step;
                const int column = std::min(columns_ - 1, int(px * columns_ / w));
                const Laid& laid = pieces[std::size_t(row * columns_ + column)];
                const Piece& pc = laid.piece;
                const double c = laid.curl;
                const double along =
                    (px - pc.originX) * pc.directionX + (py - pc.originY) * pc.directionY;
                // Paper at `along` - `back` of the piece's own plane, if the piece has it there.
                const auto paper = [&](double back, double& sx, double& sy) {
                    sx = px - back * pc.directionX;
                    sy = py - back * pc.directionY;
                    return sx >= pc.left - 0.5 && sx < pc.right - 0.5 && sy >= pc.top - 0.5 &&
                           sy < pc.bottom - 0.5;
                };
                double sx, sy;
                if (along >= c) {
                    // Flat, or under the page's turned-over part lying back across it.
                    if (paper(2 * (along - c) + M_PI * rho, sx, sy)) {
                        s.Put(i, sx, sy, px, py, 0, 150);
                    } else {
                        const double shade =
                            std::min(1.0, c / rho) * std::max(0.0, 1 - (along - c) / (1.5 * rho));
                        s.Put(i, px, py, px, py, 0, -int(90 * shade));
                    }
                } else if (along >= c - rho) {
                    // Over the cylinder: its top (the back, turned) or its front.
                    const double q = std::min(1.0, (c - along) / rho), lower = std::asin(q);
                    const double upper = M_PI - lower;
                    if (paper(rho * upper - (c - along), sx, sy))
                        s.Put(i, sx, sy, px, py, 0, int(60 + 100 * std::sin(upper)));
                    else if (paper(rho * lower - (c - along), sx, sy))
                        s.Put(i, sx, sy, px, py, 0, -int(140 * q));
                    else
                        s.Put(i, px, py, px, py, 256, -60);
                } else {
                    // The curl's shadow, gone once the piece is off.
                    const double shade = std::max(0.0, 1 - (c - rho - along) / rho) *
                                         std::min(1.0, (laid.length + rho - c) / rho);
                    s.Put(i, px, py, px, py, 256, -int(70 * shade));
                }
            }
        });
    }
    int columns_, rows_;
    double radius_;
    std::function<Piece(int, int, double, double)> piece_;
};

Piece Towards(double left, double top, double right, double bottom, double ox, double oy, double tx,
              double ty, double start, double end) {
    const double n = std::hypot(tx - ox, ty - oy);
    return {left, top, right, bottom, ox, oy, (tx - ox) / n, (ty - oy) / n, start, end};
}

Maker CurlMaker(int columns, int rows, double radius,
                std::function<Piece(int, int, double, double)> piece) {
    return [=](const TransitionSettings&) {
        return std::make_unique<Curl>(columns, rows, radius, piece);
    };
}

}  // namespace

namespace kit {

std::vector<Registered> Distortions() {
    return {
        {"Ripple", RadialMaker(Ripple)},
        {"Twister", RadialMaker(Twister)},
        {"Vacuum", RadialMaker(Vacuum, true)},
        {"WormHole", RadialMaker(WormHole)},
        {"Lens", RadialMaker(Lens)},
        {"Water", Make<Water>()},
        {"Liquid", Make<Liquid>()},
        {"FlowMotion", Make<FlowMotion>()},
        {"Compositor", Make<Compositor>()},
        // The whole page from its bottom right corner.
        {"PageCurl", CurlMaker(1, 1, 0.09,
                               [](int, int, double w, double h) {
                                   return Towards(0, 0, w, h, w, h, 0, 0, 0, 1);
                               })},
        // Four quarters, each from its outer corner towards the middle: A, B, C, D in turn.
        {"PeelABCD", CurlMaker(2, 2, 0.06,
                               [](int c, int r, double w, double h) {
                                   const int order = r == 0 ? c : 3 - c;
                                   const double l = c * w / 2, t = r * h / 2;
                                   return Towards(l, t, l + w / 2, t + h / 2, c ? w : 0, r ? h : 0,
                                                  w / 2, h / 2, order * 0.15, order * 0.15 + 0.55);
                               })},
        // Four bands, curling from the left and the right in turn, one after another.
        {"Curls", CurlMaker(1, 4, 0.05,
                            [](int, int r, double w, double h) {
                                const double t = r * h / 4, y = t + h / 8;
                                return r % 2 ? Towards(0, t, w, t + h / 4, w, y, 0, y, r * 0.12,
                                                       r * 0.12 + 0.64)
                                             : Towards(0, t, w, t + h / 4, 0, y, w, y, r * 0.12,
                                                       r * 0.12 + 0.64);
                            })},
        // Four quarters curling away from the middle towards their corners at once.
        {"CenterCurls", CurlMaker(2, 2, 0.06,
                                  [](int c, int r, double w, double h) {
                                      const double l = c * w / 2, t = r * h / 2;
                                      return Towards(l, t, l + w / 2, t + h / 2, w / 2, h / 2,
                                                     c ? w : 0, r ? h : 0, 0, 1);
                                  })},
    };
}

}  // namespace kit
}  // namespace platform::editing::effects
