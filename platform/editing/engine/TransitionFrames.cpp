#include "platform/editing/engine/TransitionFrames.h"

#include <algorithm>

#include "platform/editing/media/PictureFitter.h"

namespace platform::editing {
namespace {

effects::TransitionSettings SettingsOf(const PlacedTransition& transition) {
    effects::TransitionSettings settings;
    if (transition.smptePattern > 0) settings.smptePattern = transition.smptePattern;
    return settings;
}

std::unique_ptr<effects::TransitionEffect> EffectOf(const PlacedTransition& transition) {
    return effects::MakeTransitionEffect(transition.name.toStdString(), SettingsOf(transition));
}

ffmpeg::AVFramePtr NewPicture(const ItemFormat& box, AVPixelFormat format) {
    ffmpeg::AVFramePtr frame = ffmpeg::MakeFrame();
    if (!frame) return nullptr;
    frame->format = format;
    frame->width = box.width;
    frame->height = box.height;
    if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
    return frame;
}

// One neighbour of a transition, frame by frame: a still's one picture (or black), or a clip
// decoded and fitted at the times the transition shows it.
class Side {
  public:
    explicit Side(std::shared_ptr<const AVFrame> fixed) : current_(std::move(fixed)) {}

    void Play(std::unique_ptr<ClipDecoder> clip, std::function<double(std::int64_t)> timeOf,
              const ItemMaker& maker, std::int64_t count) {
        clip->WillAsk(timeOf, count);
        fitter_ = std::make_unique<media::PictureFitter>(maker.Box().width, maker.Box().height,
                                                         maker.Format());
        clip_ = std::move(clip);
        timeOf_ = std::move(timeOf);
        black_ = current_;
    }
    bool Clip() const { return clip_ != nullptr; }

    // The picture at frame k of the transition; null when none can be made.
    const AVFrame* At(std::int64_t k) {
        if (!clip_) return current_.get();
        const AVFrame* decoded = nullptr;
        std::int64_t serial = -1;
        if (FAILED(clip_->FrameAt(timeOf_(k), &decoded, &serial)) || !decoded) {
            current_ = black_;
            serial_ = -2;
            return current_.get();
        }
        if (serial == serial_) return current_.get();
        serial_ = serial;
        ffmpeg::AVFramePtr fitted;
        if (FAILED(fitter_->Fit(*decoded, clip_->Rotation(), &fitted)) || !fitted)
            current_ = black_;
        else
            current_ = ffmpeg::Share(std::move(fitted));
        return current_.get();
    }

  private:
    std::shared_ptr<const AVFrame> current_, black_;
    std::unique_ptr<ClipDecoder> clip_;
    std::unique_ptr<media::PictureFitter> fitter_;
    std::function<double(std::int64_t)> timeOf_;
    std::int64_t serial_ = -3;
};

}  // namespace

void KeepDrawnTransitions(GroupPlan* plan) {
    auto& list = plan->transitions;
    const auto undrawn = [](const PlacedTransition& t) { return !EffectOf(t); };
    if (std::none_of(list.begin(), list.end(), undrawn)) return;
    list.erase(std::remove_if(list.begin(), list.end(), undrawn), list.end());
    PlanRuns(plan);
}

TransitionFrames::TransitionFrames(const GroupPlan& plan, const ItemMaker& maker)
    : plan_(plan),
      maker_(maker),
      stills_(plan.sources.size()),
      uses_(plan.sources.size()),
      shared_(plan.sources.size(), false) {
    for (const PlacedTransition& t : plan_.transitions) {
        effects_.push_back(EffectOf(t));
        for (const int source : {t.from, t.to}) {
            if (source < 0) continue;
            ++uses_[source];
            shared_[source] = true;
        }
    }
    for (const PlanRun& run : plan_.runs)
        if (run.source >= 0 && shared_[run.source]) ++uses_[run.source];
    if (ffmpeg::AVFramePtr black =
            MakeBlackPicture(maker_.Box().width, maker_.Box().height, maker_.Format()))
        black_ = ffmpeg::Share(std::move(black));
}

TransitionFrames::Still& TransitionFrames::StillOf(int source) {
    Still& entry = stills_[source];
    std::call_once(entry.once, [&] {
        const QString& path = plan_.sources[source].path;
        ClipDecoder probe;
        const bool opened = SUCCEEDED(probe.Open(path, 1));
        // An unreadable file shows black, as its own run shows it.
        entry.still = !opened || probe.IsStill();
        if (opened && entry.still) entry.picture = maker_.StillPicture(path);
    });
    return entry;
}

bool TransitionFrames::StillItem(int source, RunItem* item) {
    Still& entry = StillOf(source);
    if (!entry.still) return false;
    *item = entry.picture ? maker_.MakeShared(entry.picture, nullptr) : maker_.Black();
    return true;
}

void TransitionFrames::Release(int source) {
    if (--uses_[source] == 0) stills_[source].picture.reset();
}

void TransitionFrames::Job(const PlanRun& run, Channel<RunItem>& out, DecoderTicket& ticket,
                           int codecThreads) {
    const PlacedTransition& transition = plan_.transitions[run.transition];
    const effects::TransitionEffect* effect = effects_[run.transition].get();
    std::vector<Side> sides;
    for (const int source : {transition.from, transition.to}) {
        sides.emplace_back(black_);
        if (source < 0) continue;
        Still& still = StillOf(source);
        if (still.still) {
            if (still.picture) sides.back() = Side(still.picture);
            Release(source);
            continue;
        }
        Release(source);
        const PlacedSource& placed = plan_.sources[source];
        auto clip = std::make_unique<ClipDecoder>();
        if (FAILED(clip->Open(placed.path, codecThreads))) continue;
        // The outgoing clip plays on past its span; the incoming one shows its first frame until
        // its span begins.
        const bool outgoing = source == transition.from;
        const std::int64_t first = run.firstFrame;
        sides.back().Play(
            std::move(clip),
            [this, &placed, first, outgoing](std::int64_t k) {
                const std::int64_t n = outgoing ? first + k : std::max(first + k, placed.firstFrame);
                return plan_.MediaTimeOfFrame(placed, n);
            },
            maker_, run.Frames());
    }
    const bool heavy = sides[0].Clip() || sides[1].Clip();
    if (heavy) {
        if (!ticket.Heavy()) return;
    } else {
        ticket.Light();
    }
    std::unique_ptr<MjpegEncoder> encoder = maker_.NewEncoder();
    for (std::int64_t n = run.firstFrame; n < run.endFrame; ++n) {
        const std::int64_t k = n - run.firstFrame;
        const AVFrame* from = sides[0].At(k);
        const AVFrame* to = sides[1].At(k);
        const double progress = plan_.ProgressOfFrame(transition, n);
        ffmpeg::AVFramePtr picture = NewPicture(maker_.Box(), maker_.Format());
        if (picture && from && to && effect) effect->Compose(*from, *to, progress, *picture);
        else picture.reset();
        if (!out.Push(maker_.Make(std::move(picture), encoder.get()))) return;
    }
}

}  // namespace platform::editing
