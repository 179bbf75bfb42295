// The frames of a group's transitions: each one composed from the pictures of its two
// neighbours (black for an empty side) by the catalogue entry's effect, on the worker that runs
// the transition. A still taking part in a transition is decoded once, for its own run and the
// transitions beside it; a clip's own run decodes the pictures of the transitions beside it with
// its own decoder and hands them over (a clip has often one key frame: a transition decoding it
// anew would decode it from its start).
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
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
    // For a shared source whose file opens as a still: its run's one item (Black() when it
    // cannot be decoded), with the decode's result in *why (E_ABORT: cancelled). The first to
    // ask decodes it within the ticket's memory budget.
    RunItem StillItem(int source, DecoderTicket& ticket, HRESULT* why);
    // A shared source's own run is done with its picture.
    void Release(int source);
    // The job of a transition's run: its frames in order, repeat 1 each.
    void Job(const PlanRun& run, Channel<RunItem>& out, DecoderTicket& ticket, int codecThreads);

    // A clip's own run (the plan's run `run`) hands over the pictures of the transitions beside
    // it: before its frames those of the transition it comes out of, after them those of the one
    // it goes into, from the decoder it plays. Every run calls Done once (a run that hands over
    // nothing too): what it did not hand over, the transition decodes itself.
    void HandOverBefore(std::size_t run, ClipDecoder& decoder);
    void HandOverAfter(std::size_t run, ClipDecoder& decoder);
    void Done(std::size_t run);
    // Ends every wait for a hand-over (the producer is cancelled).
    void Cancel();

  private:
    using Picture = std::shared_ptr<const AVFrame>;
    struct Still {
        std::once_flag once;
        bool still = false;
        Picture picture;  // null: black
        HRESULT hr = S_OK;
    };
    Still& StillOf(int source, DecoderTicket& ticket);
    // A clip beside a transition (side 0 the outgoing one): its fitted pictures at each of the
    // transition's frames.
    std::vector<Picture> ClipPictures(const PlacedTransition& transition, int side,
                                      ClipDecoder& decoder) const;

    // One side of a transition that a clip's own run hands over.
    struct HandOver {
        std::size_t run = 0;  // the own run that hands it over
        bool done = false, given = false;
        std::vector<Picture> pictures;
    };
    void Give(HandOver* handOver, std::vector<Picture> pictures, bool given);
    // The side's pictures when its own run handed them over; false when the transition decodes.
    bool Take(int transition, int side, std::vector<Picture>* pictures);

    const GroupPlan& plan_;
    const ItemMaker& maker_;
    std::vector<std::unique_ptr<effects::TransitionEffect>> effects_;
    std::vector<Still> stills_;
    std::vector<std::atomic<int>> uses_;  // jobs still to take each source's picture
    std::vector<bool> shared_;
    Picture black_;
    std::vector<std::array<std::unique_ptr<HandOver>, 2>> handOvers_;  // per transition
    std::vector<std::array<int, 2>> handedBy_;  // per run: the transitions after, before it
    std::mutex handOverMutex_;
    std::condition_variable handedOver_;
    bool cancelled_ = false;
};

}  // namespace platform::editing
