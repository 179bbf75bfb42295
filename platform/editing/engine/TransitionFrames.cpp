/*
 * Composes the frames of transitions between neighbouring sources and pushes them as items. The
 * constructor walks the plan once to count how many jobs need each source's picture and to match
 * each transition side with the run that can hand it over. A job then gathers its two sides: a
 * still from a cache filled once, a clip from the neighbouring run's hand-over or, failing that,
 * from a decoder of its own. It blends them frame by frame. One mutex and condition variable guard
 * all hand-overs; transitions without an effect are dropped beforehand, because runs refer to
 * transitions by index.
 */
#include "platform/editing/engine/TransitionFrames.h"

#include <algorithm>
#include <thread>

#include "platform/editing/media/MediaInput.h"
#include "platform/editing/media/PictureFitter.h"

namespace platform::editing {
namespace {

// Threads that compose and encode an export's transition frames at once, the job's included.
constexpr int kComposeHelpers = 4;

// Zero or a negative pattern leaves the default of the settings in place.
effects::TransitionSettings SettingsOf(const PlacedTransition& transition) {
    effects::TransitionSettings settings;
    if (transition.smptePattern > 0) settings.smptePattern = transition.smptePattern;
    return settings;
}

std::unique_ptr<effects::TransitionEffect> EffectOf(const PlacedTransition& transition) {
    return effects::MakeTransitionEffect(transition.name.toStdString(), SettingsOf(transition));
}

}  // namespace

// Tries each transition by making its effect. The runs are laid out again only after a removal,
// since erasing shifts the positions that run.transition holds.
void KeepDrawnTransitions(GroupPlan* plan) {
    auto& list = plan->transitions;
    const auto undrawn = [](const PlacedTransition& t) { return !EffectOf(t); };
    if (std::none_of(list.begin(), list.end(), undrawn)) return;
    list.erase(std::remove_if(list.begin(), list.end(), undrawn), list.end());
    PlanRuns(plan);
}

// Keeps references to the plan and the maker, so both must outlive this object. The stills and use
// counts are sized here for good: a once_flag and an atomic cannot be moved.
TransitionFrames::TransitionFrames(const GroupPlan& plan, const ItemMaker& maker)
    : plan_(plan),
      maker_(maker),
      stills_(plan.sources.size()),
      uses_(plan.sources.size()),
      shared_(plan.sources.size(), false) {
    // The effects stay parallel to the plan's transitions, a null one included. A negative source
    // is an empty side.
    for (const PlacedTransition& t : plan_.transitions) {
        effects_.push_back(EffectOf(t));
        for (const int source : {t.from, t.to})
            if (source >= 0) shared_[source] = true;
    }
    // One use per transition side and one per own run of a shared source, matching the Release
    // calls of the jobs. A still with one run and a transition on each side counts 3.
    for (const PlanRun& run : plan_.runs) {
        if (run.transition >= 0) {
            for (const int source :
                 {plan_.transitions[run.transition].from, plan_.transitions[run.transition].to})
                if (source >= 0) ++uses_[source];
        } else if (run.source >= 0 && shared_[run.source]) {
            ++uses_[run.source];
        }
    }
    if (ffmpeg::AVFramePtr black =
            MakeBlackPicture(maker_.Box().width, maker_.Box().height, maker_.Format()))
        black_ = ffmpeg::Share(std::move(black));
    // A source's run that ends where a transition out of it begins, or begins where one into it
    // ends, hands that side over.
    handOvers_.resize(plan_.transitions.size());
    // Slot 0 is the transition the run goes into, slot 1 the one it comes out of; -1 means none.
    handedBy_.assign(plan_.runs.size(), {-1, -1});
    for (std::size_t r = 0; r < plan_.runs.size(); ++r) {
        const PlanRun& run = plan_.runs[r];
        if (run.source < 0) continue;
        for (int t = 0; t < static_cast<int>(plan_.transitions.size()); ++t) {
            const PlacedTransition& transition = plan_.transitions[t];
            // End frames are exclusive: a run over frames 0 to 99 has endFrame 100 and meets a
            // transition whose firstFrame is 100.
            const bool out = transition.from == run.source && transition.firstFrame == run.endFrame;
            const bool in = transition.to == run.source && transition.endFrame == run.firstFrame;
            if (!out && !in) continue;
            // Stills get an entry as well, as no file is looked at here. Their job never waits on
            // it, and Done closes it empty.
            handOvers_[t][in ? 1 : 0] = std::make_unique<HandOver>();
            handOvers_[t][in ? 1 : 0]->run = r;
            handedBy_[r][in ? 1 : 0] = t;
        }
    }
}

// The first call for a side wins, so the empty one from Done changes nothing after a real
// hand-over. All waiters are woken because the jobs of different transitions share the condition
// variable.
void TransitionFrames::Give(HandOver* handOver, std::vector<Picture> pictures, bool given) {
    std::lock_guard lock(handOverMutex_);
    if (handOver->done) return;
    handOver->pictures = std::move(pictures);
    handOver->given = given;
    handOver->done = true;
    handedOver_.notify_all();
}

// The incoming side's times come no later than the run's first frame, so asking for them first
// keeps the decoder going forward. The decoding happens before Give takes the lock.
void TransitionFrames::HandOverBefore(std::size_t run, ClipDecoder& decoder) {
    const int t = handedBy_[run][1];
    if (t >= 0) Give(handOvers_[t][1].get(), ClipPictures(plan_.transitions[t], 1, decoder), true);
}

void TransitionFrames::HandOverAfter(std::size_t run, ClipDecoder& decoder) {
    const int t = handedBy_[run][0];
    if (t >= 0) Give(handOvers_[t][0].get(), ClipPictures(plan_.transitions[t], 0, decoder), true);
}

// Without this call a transition beside a run that handed over nothing would wait until Cancel.
void TransitionFrames::Done(std::size_t run) {
    for (int side = 0; side < 2; ++side)
        if (const int t = handedBy_[run][side == 0 ? 0 : 1]; t >= 0)
            Give(handOvers_[t][side].get(), {}, false);
}

// The flag is set under the mutex so that a waiter between its test and its sleep cannot miss the
// wake-up.
void TransitionFrames::Cancel() {
    std::lock_guard lock(handOverMutex_);
    cancelled_ = true;
    handedOver_.notify_all();
}

// False at once when no run adjoins this side. The pictures are moved out, so a side can be taken
// only once.
bool TransitionFrames::Take(int transition, int side, std::vector<Picture>* pictures) {
    HandOver* handOver = handOvers_[transition][side].get();
    if (!handOver) return false;
    std::unique_lock lock(handOverMutex_);
    handedOver_.wait(lock, [&] { return handOver->done || cancelled_; });
    if (!handOver->done || !handOver->given) return false;
    *pictures = std::move(handOver->pictures);
    return true;
}

// Callers arriving during the decode block in call_once and then read the same result. If the
// decode throws, the flag stays unset and the next caller tries again.
TransitionFrames::Still& TransitionFrames::StillOf(int source, DecoderTicket& ticket) {
    Still& entry = stills_[source];
    std::call_once(entry.once, [&] {
        const QString& path = plan_.sources[source].path;
        // As its own run decides: anything else is a clip (black when it cannot be opened).
        entry.still = media::OpensAsStill(path);
        if (!entry.still) return;
        if (!ticket.Reserve(
                media::StillDecodeBytes(path, maker_.Box().width, maker_.Box().height))) {
            // The entry remains a still without a picture, and later callers get the same E_ABORT.
            entry.hr = E_ABORT;
            return;
        }
        entry.picture = maker_.StillPicture(path, &entry.hr);
        ticket.GiveBack();
    });
    return entry;
}

// Does not count as a release: the caller calls Release afterwards, not before, or the picture may
// be gone.
RunItem TransitionFrames::StillItem(int source, DecoderTicket& ticket, HRESULT* why) {
    Still& entry = StillOf(source, ticket);
    *why = entry.hr;
    return maker_.StillItem(entry.picture, why);
}

// The atomic decrement lets exactly one caller see zero. The entry is not decoded again after
// that, so a job must copy the picture before releasing it.
void TransitionFrames::Release(int source) {
    if (--uses_[source] == 0) stills_[source].picture.reset();
}

std::vector<TransitionFrames::Picture> TransitionFrames::ClipPictures(const PlacedTransition& t,
                                                                      int side,
                                                                      ClipDecoder& decoder) const {
    const PlacedSource& placed = plan_.sources[side == 0 ? t.from : t.to];
    const std::int64_t count = t.endFrame - t.firstFrame;
    std::vector<Picture> pictures(static_cast<std::size_t>(count), black_);
    // The outgoing clip plays on past its span; the incoming one shows its first frame until
    // its span begins.
    const auto timeOf = [&](std::int64_t k) {
        const std::int64_t n = t.firstFrame + k;
        // For an incoming clip placed at frame 100 under a transition over frames 90 to 109, k = 0
        // to 10 all ask for frame 100 and k = 11 asks for 101.
        return plan_.MediaTimeOfFrame(placed, side == 0 ? n : std::max(n, placed.firstFrame));
    };
    decoder.WillAsk(timeOf, count);
    media::PictureFitter fitter(maker_.Box().width, maker_.Box().height, maker_.Format());
    Picture current = black_;
    // Neither -3 nor the -2 below equals the -1 a serial starts from, so the first decoded picture
    // is fitted even if its serial was left unset.
    std::int64_t shown = -3;
    for (std::int64_t k = 0; k < count; ++k) {
        const AVFrame* decoded = nullptr;
        std::int64_t serial = -1;
        if (FAILED(decoder.FrameAt(timeOf(k), &decoded, &serial)) || !decoded) {
            current = black_;
            // Forgets the last serial: if the same picture comes back after a failure, it is
            // fitted again instead of staying black.
            shown = -2;
        } else if (serial != shown) {
            // Noted before fitting, so a picture that cannot be fitted stays black for its repeats
            // without another try.
            shown = serial;
            ffmpeg::AVFramePtr fitted;
            current = SUCCEEDED(fitter.Fit(*decoded, decoder.Rotation(), &fitted)) && fitted
                          ? ffmpeg::Share(std::move(fitted))
                          : black_;
        }
        pictures[static_cast<std::size_t>(k)] = current;
    }
    return pictures;
}

void TransitionFrames::Job(const PlanRun& run, Channel<RunItem>& out, DecoderTicket& ticket,
                           int codecThreads) {
    const PlacedTransition& transition = plan_.transitions[run.transition];
    const effects::TransitionEffect* effect = effects_[run.transition].get();
    // A side is a picture for the whole run (a still, or black) or a clip's pictures.
    std::array<Picture, 2> fixed{black_, black_};
    std::array<bool, 2> clip{false, false};
    const std::array<int, 2> sources{transition.from, transition.to};
    for (int side = 0; side < 2; ++side) {
        if (sources[side] < 0) continue;
        Still& still = StillOf(sources[side], ticket);
        if (still.still && still.picture) fixed[side] = still.picture;
        clip[side] = !still.still;
        // The copy in `fixed` keeps the picture alive for this run. Clips are released too, to
        // keep step with the constructor's count.
        Release(sources[side]);
    }
    // Only a clip no run hands over is decoded here (a heavy decoder); the ticket is decided
    // before waiting for a hand-over, which a run after this one may be making.
    if ((clip[0] && !handOvers_[run.transition][0]) ||
        (clip[1] && !handOvers_[run.transition][1])) {
        if (!ticket.Heavy()) return;
    } else {
        ticket.Light();
    }
    std::array<std::vector<Picture>, 2> clips;
    for (int side = 0; side < 2; ++side) {
        if (!clip[side] || Take(run.transition, side, &clips[side])) continue;
        // Lives for one side only, so two clips decoded here follow each other and never hold two
        // codecs at once.
        ClipDecoder decoder;
        if (SUCCEEDED(decoder.Open(plan_.sources[sources[side]].path, codecThreads)))
            clips[side] = ClipPictures(transition, side, decoder);
        else
            clips[side].assign(
                static_cast<std::size_t>(transition.endFrame - transition.firstFrame), black_);
    }
    // Frame n of the run, composed and made into an item.
    const auto make = [&](std::int64_t n, MjpegEncoder* encoder) {
        const std::size_t k = static_cast<std::size_t>(n - transition.firstFrame);
        std::array<const AVFrame*, 2> pictures{};
        for (int side = 0; side < 2; ++side)
            pictures[side] = clip[side] ? clips[side][k].get() : fixed[side].get();
        // A new picture for every frame, as Make takes it over. When anything is missing, a null
        // one goes to Make, which answers with Black().
        ffmpeg::AVFramePtr picture =
            ffmpeg::MakePicture(maker_.Format(), maker_.Box().width, maker_.Box().height);
        if (picture && pictures[0] && pictures[1] && effect)
            effect->Compose(*pictures[0], *pictures[1], plan_.ProgressOfFrame(transition, n),
                            *picture);
        else
            picture.reset();
        return maker_.Make(std::move(picture), encoder);
    };
    // An export's frames are composed and encoded by helpers of the job's own, a frame each in
    // turn, and go out in order; a preview's, against the clock, on the job's thread.
    const std::int64_t count = run.Frames();
    // Three MJPEG frames get three helpers; raw output or a single frame gets one and takes the
    // serial path below.
    const int helpers =
        maker_.Mjpeg() ? static_cast<int>(std::min<std::int64_t>(count, kComposeHelpers)) : 1;
    std::vector<RunItem> items(static_cast<std::size_t>(count));
    const auto share = [&](int helper) {
        // An exception leaving a thread's function would end the process.
        try {
            std::unique_ptr<MjpegEncoder> encoder = maker_.NewEncoder();
            // With 10 frames and 4 helpers, helper 1 makes frames 1, 5 and 9. No two helpers touch
            // the same item, so no lock is needed.
            for (std::int64_t i = helper; i < count; i += helpers)
                items[static_cast<std::size_t>(i)] = make(run.firstFrame + i, encoder.get());
        } catch (...) {
            // Out of memory: what this helper did not make is black.
        }
    };
    if (helpers > 1) {
        std::vector<std::thread> threads;
        try {
            for (int h = 1; h < helpers; ++h) threads.emplace_back(share, h);
            share(0);
        } catch (...) {
            // No thread to be had: what the helpers did not make is black.
        }
        // The helpers use this function's locals and write the items, so all are joined before any
        // item is read, also when starting a thread failed.
        for (std::thread& thread : threads) thread.join();
        for (std::int64_t i = 0; i < count; ++i) {
            RunItem& item = items[static_cast<std::size_t>(i)];
            if (!out.Push(item.frame || item.packet ? std::move(item) : maker_.Black())) break;
        }
    } else {
        // Each item goes out as soon as it is made, and a refused push stops the composing.
        std::unique_ptr<MjpegEncoder> encoder = maker_.NewEncoder();
        for (std::int64_t n = run.firstFrame; n < run.endFrame; ++n)
            if (!out.Push(make(n, encoder.get()))) break;
    }
}

}  // namespace platform::editing
