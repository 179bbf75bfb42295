// Motion and framing of the stills of a picture group: one choice for the whole show. A moving
// still is resampled every frame from one decoded picture; clips never move.
//
// Plain values and pure geometry, no media work: the timeline carries the choice, the engine and
// the tests take the rectangles from here.
#pragma once

#include <QString>
#include <cstdint>

#include "platform/Com.h"

namespace platform::editing {

enum class MotionMode { None, ZoomIn, ZoomOut, Pan, Random };
// Fit: the whole picture inside the frame, on black. Fill: the picture covers the frame, cropped
// at its centre.
enum class Framing { Fit, Fill };

struct StillMotion {
    MotionMode mode = MotionMode::None;
    Framing framing = Framing::Fit;
    std::uint32_t seed = 0;  // what "Random" draws from, so a project always gives the same film

    // Today's slideshow: every still fitted and held.
    bool Plain() const { return mode == MotionMode::None && framing == Framing::Fit; }
    bool operator==(const StillMotion&) const = default;
};

// "none", "zoom-in", "zoom-out", "pan", "random"; "fit", "fill": the names of the project file
// and of reelsmith-render. The parsers match exactly and answer false for anything else.
const char* MotionModeName(MotionMode mode);
bool MotionModeFromName(const QString& name, MotionMode* mode);
const char* FramingName(Framing framing);
bool FramingFromName(const QString& name, Framing* framing);

// What answers for a group's stills: the picture group. Unset, a group is StillMotion{}.
class IAMTimelineStillMotion : public virtual IUnknown {
  public:
    virtual HRESULT SetStillMotion(const StillMotion& motion) = 0;
    virtual HRESULT GetStillMotion(StillMotion* motion) = 0;
};

// A rectangle in the upright picture's own coordinates: the picture is [0, w) x [0, h).
struct ViewRect {
    double x = 0, y = 0, w = 0, h = 0;
};

// Depth of the zooms: the last (or first) view is this share of the first (last) one.
constexpr double kZoomDepth = 0.8;

// The mode one still shows: Random drawn for the group's source `index` from the seed, the
// others as they are. Never Random.
MotionMode MotionOfSource(const StillMotion& motion, int index);

// The views at the first and the last frame of a still of picture size pictureW x pictureH
// shown in a frameW x frameH frame (both rectangles have the frame's shape).
//  - ZoomIn: from the framed picture (the whole picture on black, or the centre that covers the
//    frame) to kZoomDepth of it about the picture's centre; ZoomOut the reverse; None holds the
//    framed picture.
//  - Pan: at kZoomDepth of the covering view, along the picture's longer axis from one end to
//    the other, centred across it; the frame is covered whatever the framing.
void MotionEnds(MotionMode mode, Framing framing, double pictureW, double pictureH, int frameW,
                int frameH, ViewRect* first, ViewRect* last);

// Smoothstep of the share t (clamped to 0..1) of the way: starts and stops gently.
double MotionEase(double t);
// The view at share t of the way from `first` to `last`, eased.
ViewRect ViewAt(const ViewRect& first, const ViewRect& last, double t);

// The largest view, over the whole way, in output pixels per picture pixel: how large the one
// decoded picture must be for the deepest view to keep full detail.
double DeepestScale(MotionMode mode, Framing framing, double pictureW, double pictureH, int frameW,
                    int frameH);

}  // namespace platform::editing
