// Wipes and shapes: the incoming picture revealed by a growing shape (a threshold map), or
// moved in by whole rows and columns.
#include "platform/editing/effects/EffectKit.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform::editing::effects {
namespace {

using namespace kit;

// Clockwise from twelve o'clock around the centre, as a share of the turn [0, 1).
double ClockShare(double x, double y, double w, double h, double startTurn = 0.0) {
    const double a = std::atan2(x - w / 2, h / 2 - y) / (2 * M_PI) - startTurn;
    return a - std::floor(a);
}

double Frac(double v) { return v - std::floor(v); }
// A triangle wave in [0, 1] of period 1.
double Tri(double v) { return 1.0 - std::abs(2.0 * Frac(v) - 1.0); }

double Radius(double x, double y, double w, double h) {
    const double dx = x - w / 2, dy = y - h / 2;
    return std::sqrt((dx * dx + dy * dy) / (w * w / 4 + h * h / 4));
}

template <typename Fn>
Maker Shape(Fn pattern, int soft) {
    return [pattern, soft](const TransitionSettings&) {
        return std::make_unique<MaskEffect>(pattern, soft);
    };
}

// The standard wipe patterns by number, on the picture scaled to the unit square (x, y).
Pattern SmptePattern(int number) {
    using P = double (*)(double, double, double, double);
    static const struct {
        int number;
        P pattern;
    } patterns[] = {
        // bars
        {1, [](double x, double, double w, double) { return x / w; }},
        {2, [](double, double y, double, double h) { return y / h; }},
        // boxes from a corner, from all four corners, from the middle of an edge
        {3, [](double x, double y, double w, double h) { return std::max(x / w, y / h); }},
        {4, [](double x, double y, double w, double h) { return std::max(1 - x / w, y / h); }},
        {5, [](double x, double y, double w, double h) { return std::max(1 - x / w, 1 - y / h); }},
        {6, [](double x, double y, double w, double h) { return std::max(x / w, 1 - y / h); }},
        {7,
         [](double x, double y, double w, double h) {
             return 2 * std::max(std::min(x / w, 1 - x / w), std::min(y / h, 1 - y / h));
         }},
        {23, [](double x, double y, double w,
                double h) { return std::max(std::abs(2 * x / w - 1), y / h); }},
        {24, [](double x, double y, double w,
                double h) { return std::max(1 - x / w, std::abs(2 * y / h - 1)); }},
        {25, [](double x, double y, double w,
                double h) { return std::max(std::abs(2 * x / w - 1), 1 - y / h); }},
        {26, [](double x, double y, double w,
                double h) { return std::max(x / w, std::abs(2 * y / h - 1)); }},
        // barn doors
        {21, [](double x, double, double w, double) { return std::abs(2 * x / w - 1); }},
        {22, [](double, double y, double, double h) { return std::abs(2 * y / h - 1); }},
        {45, [](double x, double y, double w, double h) { return std::abs(x / w - y / h); }},
        {46, [](double x, double y, double w, double h) { return std::abs(x / w + y / h - 1); }},
        // diagonals
        {41, [](double x, double y, double w, double h) { return (x / w + y / h) / 2; }},
        {42, [](double x, double y, double w, double h) { return (1 - x / w + y / h) / 2; }},
        // irises
        {101, [](double x, double y, double w,
                 double h) { return std::max(std::abs(2 * x / w - 1), std::abs(2 * y / h - 1)); }},
        {102, [](double x, double y, double w,
                 double h) { return (std::abs(2 * x / w - 1) + std::abs(2 * y / h - 1)) / 2; }},
        {119, [](double x, double y, double w, double h) { return Radius(x, y, w, h); }},
        // clocks from twelve, three, six and nine
        {201, [](double x, double y, double w, double h) { return ClockShare(x, y, w, h); }},
        {202, [](double x, double y, double w, double h) { return ClockShare(x, y, w, h, 0.25); }},
        {203, [](double x, double y, double w, double h) { return ClockShare(x, y, w, h, 0.5); }},
        {204, [](double x, double y, double w, double h) { return ClockShare(x, y, w, h, 0.75); }},
    };
    for (const auto& p : patterns)
        if (p.number == number) return p.pattern;
    return patterns[0].pattern;
}

// One entry of a row or column table: which picture (-1: the other table decides), which row
// or column of it, and a shade towards black (0 .. 256).
struct Pick {
    int picture;
    int index;
    int shade;
};

// Each output sample from one picture at (column table, row table): whole rows and columns
// moved, squeezed or shaded.
void Remap(const Pictures& pictures, int plane, const std::vector<Pick>& columns,
           const std::vector<Pick>& rows) {
    const Plane planes[2] = {pictures.From(plane), pictures.To(plane)};
    const Plane o = pictures.Out(plane);
    const int black = Black(pictures.fullRange)[plane];
    for (int y = 0; y < o.height; ++y) {
        const Pick& r = rows[y];
        const std::uint8_t* source[2] = {planes[0].Row(r.index), planes[1].Row(r.index)};
        std::uint8_t* out = o.Row(y);
        for (int x = 0; x < o.width; ++x) {
            const Pick& c = columns[x];
            int v = source[c.picture < 0 ? r.picture : c.picture][c.index];
            const int shade = c.shade + r.shade;
            if (shade) v += ((black - v) * shade + 128) >> 8;
            out[x] = std::uint8_t(v);
        }
    }
}

std::vector<Pick> Identity(int count, int picture) {
    std::vector<Pick> picks(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) picks[i] = {picture, i, 0};
    return picks;
}

// An effect drawn with Remap: per plane, the column and row tables at this point of the run.
class RemapEffect : public Effect {
  protected:
    virtual void Tables(int width, int height, double progress, std::vector<Pick>& columns,
                        std::vector<Pick>& rows) const = 0;

    void Draw(const Pictures& pictures, double progress) const override {
        for (int plane = 0; plane < 3; ++plane) {
            const Plane o = pictures.Out(plane);
            std::vector<Pick> columns, rows;
            Tables(o.width, o.height, progress, columns, rows);
            Remap(pictures, plane, columns, rows);
        }
    }
};

// The incoming picture slides in from the left over the outgoing one.
class Slide final : public RemapEffect {
    void Tables(int w, int h, double p, std::vector<Pick>& columns,
                std::vector<Pick>& rows) const override {
        const int edge = std::clamp(int(std::lround(p * w)), 0, w);
        columns = Identity(w, 0);
        for (int x = 0; x < edge; ++x) columns[x] = {1, x + w - edge, 0};
        rows = Identity(h, -1);
    }
};

// The incoming picture stretched out from the vertical centre line.
class Stretch final : public RemapEffect {
    void Tables(int w, int h, double p, std::vector<Pick>& columns,
                std::vector<Pick>& rows) const override {
        const double half = p * w / 2, left = w / 2.0 - half;
        columns = Identity(w, 0);
        for (int x = 0; x < w; ++x) {
            const double t = (x + 0.5 - left) / (2 * half);
            if (t >= 0 && t < 1) columns[x] = {1, std::min(w - 1, int(t * w)), 0};
        }
        rows = Identity(h, -1);
    }
};

// The outgoing picture parts in the middle like curtains drawn aside: each half gathered
// towards its edge, folds deepening as it bunches, the incoming picture behind.
class Curtains final : public RemapEffect {
    void Tables(int w, int h, double p, std::vector<Pick>& columns,
                std::vector<Pick>& rows) const override {
        const double half = w / 2.0, open = (1 - p) * half;
        const double folds = 7, depth = 110 * Smooth(0, 0.5, p);
        columns = Identity(w, 1);
        for (int x = 0; x < w; ++x) {
            const double fromLeft = x + 0.5, fromRight = w - x - 0.5;
            const double inside = std::min(fromLeft, fromRight);
            if (inside >= open) continue;
            const double t = inside / open;  // 0 at the outer edge, 1 at the curtain's edge
            const double sx = x < half ? t * half : w - t * half;
            const int light = int(depth * (0.5 + 0.5 * std::cos(2 * M_PI * folds * t)));
            columns[x] = {0, std::clamp(int(sx), 0, w - 1), light};
        }
        rows = Identity(h, -1);
    }
};

// The incoming picture unrolls down from the top like a carpet down a wall: the laid part stays,
// the roll (a shaded band of bunched rows) travels down.
class RollDown final : public RemapEffect {
    void Tables(int w, int h, double p, std::vector<Pick>& columns,
                std::vector<Pick>& rows) const override {
        const double roll = std::max(2.0, h * 0.1);
        const double edge = p * (h + roll);  // the roller's lower edge
        columns = Identity(w, -1);
        rows = Identity(h, 0);
        for (int y = 0; y < h; ++y) {
            const double inRoll = y + 0.5 - (edge - roll);
            if (inRoll < 0) {
                rows[y] = {1, y, 0};  // laid down
            } else if (inRoll < roll) {
                // the roll's front, seen from ahead: its rows bunched and darker at its rims
                const double a = std::asin(std::clamp(2 * inRoll / roll - 1, -1.0, 1.0));
                const int source = int(edge - roll + (a + M_PI / 2) * roll / 2);
                rows[y] = {1, std::clamp(source, 0, h - 1), int(40 + 150 * std::abs(2 * a / M_PI))};
            }
        }
    }
};

class GlassBlock final : public Effect {
    static constexpr int kColumns = 8, kRows = 5;

    void Draw(const Pictures& pictures, double p) const override {
        const double strength = 0.85 * Bump(p);
        // Block order: a fixed scatter, each block taking 40 % of the run.
        double weights[kRows][kColumns];
        for (int by = 0; by < kRows; ++by)
            for (int bx = 0; bx < kColumns; ++bx) {
                const double order =
                    ((bx * 5 + by * 3) % (kColumns * kRows / 2) + 0.5 * ((bx + by) % 2)) /
                    (kColumns * kRows / 2.0);
                weights[by][bx] = Smooth(order * 0.6, order * 0.6 + 0.4, p);
            }
        for (int plane = 0; plane < 3; ++plane) {
            const Plane a = pictures.From(plane), b = pictures.To(plane), o = pictures.Out(plane);
            // Per axis: each block a convex glass over its piece, lit on its leading rim and
            // shaded on its trailing one.
            const bool luma = plane == 0;  // the rims light the brightness only
            const auto axis = [strength, luma](int size, int blocks, std::vector<int>& block,
                                               std::vector<int>& source, std::vector<int>& light) {
                block.resize(static_cast<std::size_t>(size));
                source.resize(static_cast<std::size_t>(size));
                light.resize(static_cast<std::size_t>(size));
                const double cell = double(size) / blocks;
                for (int i = 0; i < size; ++i) {
                    const int k = std::min(blocks - 1, int(i / cell));
                    const double centre = (k + 0.5) * cell, t = (i + 0.5 - centre) / (cell / 2);
                    block[i] = k;
                    source[i] = std::clamp(
                        int(centre + t * cell / 2 * (1 - strength * (1 - t * t))), 0, size - 1);
                    // a bevel on the outer quarter of each half
                    const double bevel = std::max(0.0, std::abs(t) - 0.75) * 4;
                    light[i] = luma ? int(strength * 110 * bevel * (t < 0 ? -1 : 1)) : 0;
                }
            };
            std::vector<int> columnBlock, columnSource, columnLight, rowBlock, rowSource, rowLight;
            axis(o.width, kColumns, columnBlock, columnSource, columnLight);
            axis(o.height, kRows, rowBlock, rowSource, rowLight);
            const int black = Black(pictures.fullRange)[plane];
            const int white = White(pictures.fullRange)[plane];
            for (int y = 0; y < o.height; ++y) {
                const std::uint8_t* ra = a.Row(rowSource[y]);
                const std::uint8_t* rb = b.Row(rowSource[y]);
                std::uint8_t* ro = o.Row(y);
                int w[kColumns];
                for (int bx = 0; bx < kColumns; ++bx) w[bx] = Weight256(weights[rowBlock[y]][bx]);
                for (int x = 0; x < o.width; ++x) {
                    const int s = columnSource[x], wt = w[columnBlock[x]];
                    int v = ra[s] + (((rb[s] - ra[s]) * wt + 128) >> 8);
                    if (const int l = columnLight[x] + rowLight[y])
                        v += (((l > 0 ? black : white) - v) * (l > 0 ? l : -l) + 128) >> 8;
                    ro[x] = std::uint8_t(v);
                }
            }
        }
    }
};

}  // namespace

namespace kit {

std::vector<Registered> Wipes() {
    return {
        {"Barn",
         Shape([](double x, double, double w, double) { return std::abs(2 * x / w - 1); }, 500)},
        {"Blinds",
         Shape([](double, double y, double, double h) { return Frac(y / (h / 8)); }, 1200)},
        {"Iris", Shape(Radius, 200)},
        {"Inset",
         Shape([](double x, double y, double w, double h) { return std::max(x / w, y / h); }, 300)},
        {"RadialWipe",
         Shape([](double x, double y, double w, double h) { return ClockShare(x, y, w, h); }, 150)},
        {"SMPTE Wipe",
         [](const TransitionSettings& s) {
             return std::make_unique<MaskEffect>(SmptePattern(s.smptePattern), 60);
         }},
        // A stripe winding out from the centre in five turns, widening until it covers all.
        {"Spiral",
         Shape([](double x, double y, double w,
                  double h) { return Frac(5 * Radius(x, y, w, h) - ClockShare(x, y, w, h)); },
               700)},
        // Eight spokes sweeping round together.
        {"Wheel", Shape([](double x, double y, double w,
                           double h) { return Frac(8 * ClockShare(x, y, w, h)); },
                        900)},
        // Left to right behind a wide soft edge.
        {"Wipe", Shape([](double x, double, double w, double) { return x / w; }, 9000)},
        // A front of sharp teeth moving left to right.
        {"Zigzag", Shape(
                       [](double x, double y, double w, double h) {
                           const double depth = w / 10;
                           return (x + depth * Tri(y / (h / 6))) / (w + depth);
                       },
                       250)},
        // Each cell opens as a box from its middle, the cells one after another along the
        // diagonal.
        {"Grid", Shape(
                     [](double x, double y, double w, double h) {
                         const double cx = x / (w / 8), cy = y / (h / 6);
                         const double local =
                             2 * std::max(std::abs(Frac(cx) - 0.5), std::abs(Frac(cy) - 0.5));
                         const double order = (std::floor(cx) + std::floor(cy)) / 12.0;
                         return 0.55 * order + 0.45 * local;
                     },
                     600)},
        // Two rows of teeth closing from the top and the bottom, meeting in the middle.
        {"Jaws", Shape(
                     [](double x, double y, double w, double h) {
                         const double tooth = h / 8, period = w / 9;
                         const double top = y + tooth * Tri(x / period);
                         const double bottom = (h - y) + tooth * Tri(x / period + 0.5);
                         return std::min(top, bottom) / (h / 2 + tooth);
                     },
                     400)},
        {"Slide", Make<Slide>()},
        {"Stretch", Make<Stretch>()},
        {"Curtains", Make<Curtains>()},
        {"RollDown", Make<RollDown>()},
        {"GlassBlock", Make<GlassBlock>()},
    };
}

}  // namespace kit
}  // namespace platform::editing::effects
