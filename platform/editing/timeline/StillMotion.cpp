/*
 * Works out which part of a still picture is in view at any moment of its motion, and converts
 * motion and framing settings to and from their names. MotionOfSource settles the mode for one
 * source, MotionEnds gives the first and last view for that mode, and ViewAt blends between the
 * two. Views are rectangles in picture pixels and may reach past the picture's edges.
 */
#include "platform/editing/timeline/StillMotion.h"

#include <algorithm>
#include <array>

namespace platform::editing {
namespace {

struct ModeName {
    MotionMode mode;
    const char* name;
};
constexpr std::array<ModeName, 5> kModeNames{{{MotionMode::None, "none"},
                                              {MotionMode::ZoomIn, "zoom-in"},
                                              {MotionMode::ZoomOut, "zoom-out"},
                                              {MotionMode::Pan, "pan"},
                                              {MotionMode::Random, "random"}}};

// SplitMix64's finaliser: neighbouring slots and seeds draw unrelated modes.
std::uint64_t Mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

ViewRect Centred(double w, double h, double pictureW, double pictureH) {
    return ViewRect{(pictureW - w) / 2, (pictureH - h) / 2, w, h};
}

// The frame-shaped view that holds the whole picture (fit) or lies inside it (fill).
ViewRect Framed(Framing framing, double pictureW, double pictureH, int frameW, int frameH) {
    // Scale is frame pixels per picture pixel. A 4000x3000 picture in a 1280x720 frame has 0.32
    // and 0.24: fit takes 0.24 for a view about 5333x3000, starting at x of about -667; fill takes
    // 0.32 for 4000x2250, starting at y 375.
    const double sx = frameW / pictureW, sy = frameH / pictureH;
    const double scale = framing == Framing::Fit ? std::min(sx, sy) : std::max(sx, sy);
    return Centred(frameW / scale, frameH / scale, pictureW, pictureH);
}

ViewRect Shrunk(const ViewRect& view, double pictureW, double pictureH) {
    return Centred(view.w * kZoomDepth, view.h * kZoomDepth, pictureW, pictureH);
}

}  // namespace

const char* MotionModeName(MotionMode mode) {
    for (const ModeName& entry : kModeNames)
        if (entry.mode == mode) return entry.name;
    return "none";
}

// Case matters, and *mode keeps its value when the name is unknown.
bool MotionModeFromName(const QString& name, MotionMode* mode) {
    for (const ModeName& entry : kModeNames) {
        if (name == QLatin1String(entry.name)) {
            *mode = entry.mode;
            return true;
        }
    }
    return false;
}

const char* FramingName(Framing framing) { return framing == Framing::Fill ? "fill" : "fit"; }

bool FramingFromName(const QString& name, Framing* framing) {
    if (name == QLatin1String("fit"))
        *framing = Framing::Fit;
    else if (name == QLatin1String("fill"))
        *framing = Framing::Fill;
    else
        return false;
    return true;
}

MotionMode MotionOfSource(const StillMotion& motion, int index) {
    if (motion.mode != MotionMode::Random) return motion.mode;
    static constexpr MotionMode kDrawn[] = {MotionMode::ZoomIn, MotionMode::ZoomOut,
                                            MotionMode::Pan};
    // The index goes through a 32-bit unsigned type so that a negative one cannot spread its sign
    // over the seed's bits. The same seed and index draw the same mode each time.
    const std::uint64_t draw =
        Mix((static_cast<std::uint64_t>(motion.seed) << 32) ^ static_cast<std::uint32_t>(index));
    return kDrawn[draw % 3];
}

void MotionEnds(MotionMode mode, Framing framing, double pictureW, double pictureH, int frameW,
                int frameH, ViewRect* first, ViewRect* last) {
    const ViewRect framed = Framed(framing, pictureW, pictureH, frameW, frameH);
    switch (mode) {
        case MotionMode::ZoomIn:
            *first = framed;
            *last = Shrunk(framed, pictureW, pictureH);
            return;
        case MotionMode::ZoomOut:
            *first = Shrunk(framed, pictureW, pictureH);
            *last = framed;
            return;
        case MotionMode::Pan: {
            // Panning starts from the fill view whatever framing was asked for, since a fit view
            // may already span the picture and leave no room to travel.
            const ViewRect view = Shrunk(Framed(Framing::Fill, pictureW, pictureH, frameW, frameH),
                                         pictureW, pictureH);
            *first = *last = view;
            // Travel is along the picture's longer side, sideways for a square one; the other axis
            // stays centred.
            if (pictureW >= pictureH) {
                first->x = 0;
                last->x = pictureW - view.w;
            } else {
                first->y = 0;
                last->y = pictureH - view.h;
            }
            return;
        }
        // Random also holds still here, so it has to be resolved through MotionOfSource first.
        default:
            *first = *last = framed;
            return;
    }
}

double MotionEase(double t) {
    t = std::clamp(t, 0.0, 1.0);
    // Speed is zero at both ends, so the motion starts and stops gently: 0.25 gives about 0.156,
    // 0.5 gives 0.5.
    return t * t * (3 - 2 * t);
}

ViewRect ViewAt(const ViewRect& first, const ViewRect& last, double t) {
    const double e = MotionEase(t);
    const auto mix = [e](double a, double b) { return a + (b - a) * e; };
    return ViewRect{mix(first.x, last.x), mix(first.y, last.y), mix(first.w, last.w),
                    mix(first.h, last.h)};
}

double DeepestScale(MotionMode mode, Framing framing, double pictureW, double pictureH, int frameW,
                    int frameH) {
    ViewRect first, last;
    MotionEnds(mode, framing, pictureW, pictureH, frameW, frameH, &first, &last);
    // The narrowest view is magnified most. Width alone decides, because both views have the
    // frame's shape.
    return frameW / std::min(first.w, last.w);
}

}  // namespace platform::editing
