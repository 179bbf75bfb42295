// Transition effects: how two pictures of the same size become one at a point of the
// transition's run. Pure picture maths on decoded frames at output size, no state between
// frames, so the engine's workers may compose many frames of one transition at once.
#pragma once

#include <memory>
#include <string_view>

extern "C" {
#include <libavutil/frame.h>
}

namespace platform::editing::effects {

// What a transition may be set to beyond its kind.
struct TransitionSettings {
    int smptePattern = 1;  // the SMPTE wipe's pattern number (1: the left-to-right bar)
};

class TransitionEffect {
  public:
    virtual ~TransitionEffect() = default;

    // Composes into `out` the picture at `progress` (0: all `from`, 1: all `to`), the share of
    // `to` growing with progress. The three frames are planar 8-bit 4:2:0 (AV_PIX_FMT_YUV420P or
    // AV_PIX_FMT_YUVJ420P, all three the same), of one size, with their buffers allocated by the
    // caller; `out` is neither input. Safe to call from several threads at once.
    virtual void Compose(const AVFrame& from, const AVFrame& to, double progress,
                         AVFrame& out) const = 0;
};

// The effect that draws the catalogue's transition of this name (any letter case); nullptr for
// a name the catalogue does not have.
std::unique_ptr<TransitionEffect> MakeTransitionEffect(std::string_view name,
                                                       const TransitionSettings& settings = {});

}  // namespace platform::editing::effects
