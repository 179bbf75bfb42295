// The frames of a group's transitions: each one composed from the pictures of its two
// neighbours (black for an empty side) by the catalogue entry's effect, on the worker that runs
// the transition. A still taking part in a transition is decoded once, for its own run and the
// transitions beside it.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/editing/effects/TransitionEffect.h"
#include "platform/editing/engine/SourceItems.h"
#include "platform/editing/timeline/GroupPlan.h"

namespace platform::editing {

// Drops the transitions no effect draws (they play as cuts) and lays out the runs anew.
void KeepDrawnTransitions(GroupPlan* plan);

// Thread-safe: the jobs of one producer call it at once.
class TransitionFrames {
  public:
    TransitionFrames(const GroupPlan& plan, const ItemMaker& maker);

    // Whether the source takes part in a transition (its picture is then shared).
    bool Shared(int source) const { return shared_[source]; }
    // For a shared source: true and its run's one item when its file is a still.
    bool StillItem(int source, RunItem* item);
    // A shared source's own run is done with its picture.
    void Release(int source);
    // The job of a transition's run: its frames in order, repeat 1 each.
    void Job(const PlanRun& run, Channel<RunItem>& out, DecoderTicket& ticket, int codecThreads);

  private:
    using Picture = std::shared_ptr<const AVFrame>;
    struct Still {
        std::once_flag once;
        bool still = false;
        Picture picture;  // null: black
    };
    Still& StillOf(int source);
    // A clip beside a transition (side 0 the outgoing one): its fitted pictures at each of the
    // transition's frames.
    std::vector<Picture> ClipPictures(const PlacedTransition& transition, int side,
                                      int codecThreads) const;

    const GroupPlan& plan_;
    const ItemMaker& maker_;
    std::vector<std::unique_ptr<effects::TransitionEffect>> effects_;
    std::vector<Still> stills_;
    std::vector<std::atomic<int>> uses_;  // jobs still to take each source's picture
    std::vector<bool> shared_;
    Picture black_;
};

}  // namespace platform::editing
