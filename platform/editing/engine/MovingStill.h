// A still that moves (or is framed to fill): its picture decoded once, upright, at a size that
// keeps full detail at the deepest view of its way, and each frame's view resampled from it at
// sub-pixel positions. The way runs from the first frame that shows the still to the last,
// eased at both ends.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <utility>

#include "platform/editing/engine/SourceItems.h"
#include "platform/editing/media/StillWarp.h"
#include "platform/editing/timeline/GroupPlan.h"

namespace platform::editing {

// The frames over which source `index` of the plan moves: from its first frame to its last.
struct MotionWay {
    std::int64_t firstFrame = 0, lastFrame = 0;
    // Share of the way at output frame n, 0 to 1.
    double ShareAt(std::int64_t n) const;
};
MotionWay MotionWayOf(const GroupPlan& plan, int index);

// The decoded picture is never changed: PictureAt with a resampler of the caller's may run on
// several threads at once; the calls that use the still's own resampler, on one at a time.
class MovingStill {
  public:
    // Decodes the still of source `index` of the plan for its mode (drawn from the plan's seed
    // for Random) and framing, for pictures of `maker`'s size and format.
    MovingStill(const GroupPlan& plan, int index, const ItemMaker& maker);

    // A box whose fitted picture is at least as large as the one decoded here for a still in a
    // frameW x frameH frame: what a decode's memory is reckoned for.
    static std::pair<int, int> DecodeBox(Framing framing, int frameW, int frameH);

    // Whether the file's picture could be decoded; without it every frame is black. Result()
    // says why not.
    bool Decoded() const { return picture_ != nullptr; }
    HRESULT Result() const { return result_; }
    // Whether its frames differ: false for a still only framed, whose one picture is held.
    bool Moves() const { return moves_; }
    MotionMode Mode() const { return mode_; }
    // The picture shown at output frame n; null when none can be made.
    ffmpeg::AVFramePtr PictureAt(std::int64_t n) { return PictureAt(n, &warp_); }
    ffmpeg::AVFramePtr PictureAt(std::int64_t n, media::StillWarp* warp) const;
    // The same at share t (0 to 1) of the way.
    ffmpeg::AVFramePtr PictureAtShare(double t, media::StillWarp* warp) const;
    // Draws the picture of output frame n into `out` (of the maker's size and format); false
    // when it cannot.
    bool DrawAt(std::int64_t n, media::StillWarp* warp, AVFrame* out) const;

  private:
    bool DrawAtShare(double t, media::StillWarp* warp, AVFrame* out) const;

    const ItemMaker& maker_;
    const MotionWay way_;
    MotionMode mode_ = MotionMode::None;
    bool moves_ = false;
    HRESULT result_ = S_OK;
    ffmpeg::AVFramePtr picture_;
    ViewRect first_, last_;
    media::StillWarp warp_;
};

}  // namespace platform::editing
