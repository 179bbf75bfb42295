#include "platform/editing/engine/VideoProducer.h"

#include <algorithm>
#include <functional>
#include <thread>
#include <vector>

#include "platform/editing/engine/MovingStill.h"
#include "platform/editing/engine/PreparedStore.h"
#include "platform/editing/engine/RunScheduler.h"
#include "platform/editing/engine/SourceItems.h"
#include "platform/editing/engine/TransitionFrames.h"
#include "platform/editing/media/MediaInput.h"
#include "platform/ffmpeg/LogBridge.h"
#include "platform/graph/Graph.h"

namespace platform::editing {
namespace {

using graph::FlowResult;
using graph::MediaType;

// Runs decoded ahead of the one being written. A still's run holds one packet once done, so
// the smart engine looks far ahead and keeps every core busy; raw pictures are 1.4 MB each, so
// the plain engine (which plays in real time anyway) stays close.
constexpr int kMjpegLookAhead = 32;
constexpr int kRawLookAhead = 4;
// Items waiting per run. MJPEG packets are small (50-250 kB): a clip may run a couple of seconds
// ahead of the writer instead of stalling behind the clip before it.
constexpr std::size_t kMjpegChannelCapacity = 32;
constexpr std::size_t kRawChannelCapacity = 4;
// Pictures for an encoder: a still's run is one picture, a clip's a few at output size.
constexpr std::size_t kPictureChannelCapacity = 8;
// Clips decoded at once; each holds a codec and its reference frames (about 50 MB for 1080p
// with 4 frame threads, measured; less with the export's one), which bounds the memory.
constexpr int kHeavySlots = 3;
constexpr int kMaxCodecThreads = 4;
constexpr int kMaxWorkers = 16;
// An export on this many threads or more decodes its clips on frame threads: on 15 cores a fifth
// less wall time at 125 frames per image for 8 % more CPU, measured. Fewer cores are all busy
// with the runs already, and frame threads would only add their own cost there.
constexpr int kSpareCoreThreads = 8;
constexpr int kSpareCoreCodecThreads = 3;
// Bytes the stills being decoded at once may hold, by their own estimate: two 500 MB JPEGs (their
// mapped pages stay while they decode) or a few 200 MB ones at a time; the 12 MP photos of a show
// still decode on every core.
constexpr std::int64_t kStillBudgetBytes = 1024ll * 1024 * 1024;

class VideoProducer final : public graph::ISampleProducer {
  public:
    VideoProducer(GroupPlan plan, VideoOutput output, std::shared_ptr<PreparedStore> prepared,
                  Undecodable undecodable)
        : plan_(std::move(plan)),
          prepared_(std::move(prepared)),
          mjpeg_(output == VideoOutput::Mjpeg),
          export_(output != VideoOutput::RawFrames),
          undecodable_(undecodable),
          format_(ItemFormat::Of(plan_.format)),
          maker_(output, format_) {
        // Decode workers: one per core, but no more than kMaxWorkers so that the pictures being
        // decoded at once (about 10 MB each for a 12 MP photo) do not grow with the machine.
        const int threads = std::min(WorkerPool::MachineThreads(), kMaxWorkers);
        // An export decodes many runs at once, so its parallelism comes from the pool; only
        // with cores to spare, once the stills are done and the clips are the tail, does a clip
        // get frame threads and a second picture helper. A preview decodes one clip at a time
        // against the clock.
        if (export_) {
            const bool spare = threads >= kSpareCoreThreads;
            codecThreads_ = spare ? kSpareCoreCodecThreads : 1;
            pictureHelpers_ = spare ? 2 : 1;
        } else {
            codecThreads_ = std::clamp(threads / kHeavySlots, 1, kMaxCodecThreads);
        }
        // Transitions add a run at every boundary: the look-ahead covers as many slots as
        // without.
        const auto own = std::count_if(plan_.runs.begin(), plan_.runs.end(),
                                       [](const PlanRun& run) { return run.transition < 0; });
        const int lookAhead = static_cast<int>((export_ ? kMjpegLookAhead : kRawLookAhead) *
                                               plan_.runs.size() / std::max<std::size_t>(own, 1));
        // A transition waits for its neighbours' stills, which the runs beside it decode: as
        // many workers again keep the cores busy meanwhile.
        const int workers = threads * (plan_.transitions.empty() ? 1 : 2);
        scheduler_ = std::make_unique<RunScheduler>(
            plan_.runs, workers, lookAhead,
            mjpeg_    ? kMjpegChannelCapacity
            : export_ ? kPictureChannelCapacity
                      : kRawChannelCapacity,
            kHeavySlots, [this](std::size_t run, Channel<RunItem>& out, DecoderTicket& ticket) {
                Job(plan_.runs[run], out, ticket);
                // What the run did not hand over to the transitions beside it, they decode.
                if (transitions_) transitions_->Done(run);
            });
        if (!plan_.transitions.empty())
            transitions_ = std::make_unique<TransitionFrames>(plan_, maker_);
        scheduler_->SetMemoryBudget(kStillBudgetBytes);
        reader_ = std::make_unique<RunReader>(plan_, *scheduler_, maker_.Black());
        // A preview's first picture is decoded while its graph and window are still being made.
        if (!export_) scheduler_->Prime();
    }

    ~VideoProducer() override { Cancel(); }

    MediaType Type() const override {
        MediaType type;
        type.major = MediaType::Major::Video;
        type.format = mjpeg_ ? MediaType::Format::Mjpeg : MediaType::Format::RawVideo;
        type.width = format_.width;
        type.height = format_.height;
        type.fpsNum = format_.fpsNum;
        type.fpsDen = format_.fpsDen;
        return type;
    }

    double Duration() const override { return plan_.Duration(); }

    FlowResult Next(graph::Sample* sample) override {
        if (!sample) return FlowResult::Error;
        std::int64_t frame = 0;
        const RunItem* item = nullptr;
        const FlowResult result = reader_->Next(&frame, &item);
        if (result != FlowResult::Ok) return result;
        if (!item->frame && !item->packet) return FlowResult::Error;
        *sample = graph::Sample{};
        sample->index = frame;
        sample->count = 1;
        sample->start = static_cast<double>(frame) / plan_.format.frameRate;
        sample->stop = static_cast<double>(frame + 1) / plan_.format.frameRate;
        sample->keyFrame = true;
        sample->frame = item->frame;
        sample->packet = item->packet;
        return FlowResult::Ok;
    }

    void Cancel() override {
        if (transitions_) transitions_->Cancel();
        scheduler_->Cancel();
    }

    void DescribeFailure(graph::StreamFailure* failure) const override {
        const RunFailure& why = reader_->Failure();
        failure->hr = why.hr;
        failure->file = why.file;
        const std::size_t run = why.run;
        if (failure->file.isEmpty() && run < plan_.runs.size() && plan_.runs[run].source >= 0)
            failure->file = plan_.sources[plan_.runs[run].source].path;
    }

  private:
    // Runs on a worker: pushes the items of one run of a source, in frame order.
    void Job(const PlanRun& run, Channel<RunItem>& out, DecoderTicket& ticket) {
        if (run.transition >= 0) {
            transitions_->Job(run, out, ticket, codecThreads_);
            return;
        }
        const PlacedSource& source = plan_.sources[run.source];
        const bool shared = transitions_ && transitions_->Shared(run.source);
        if (mjpeg_ && FromPrepared(source, run, out, ticket)) {
            if (shared) transitions_->Release(run.source);
            return;
        }
        // A still is one picture, decoded reduced when it is large; the clip decoder, which
        // refuses pictures beyond its limit, is not opened for it.
        if (media::OpensAsStill(source.path)) {
            ticket.Light();
            Still(source, run, out, ticket);
            return;
        }
        ClipDecoder decoder;
        if (const HRESULT hr = decoder.Open(source.path, codecThreads_); FAILED(hr)) {
            if (hr == E_OUTOFMEMORY) return ticket.Fail(hr, source.path);
            // An unreadable file shows black.
            ticket.Light();
            RunItem item = maker_.Black();
            item.repeat = run.Frames();
            out.Push(std::move(item));
            return;
        }
        if (!ticket.Heavy()) return;
        const std::size_t index = static_cast<std::size_t>(&run - plan_.runs.data());
        if (shared) transitions_->HandOverBefore(index, decoder);
        const std::int64_t first = run.firstFrame;
        bool whole = true;
        const HRESULT hr = maker_.Clip(
            decoder, run.Frames(),
            [&](std::int64_t k) { return plan_.MediaTimeOfFrame(source, first + k); },
            [&](RunItem item) { return whole = out.Push(std::move(item)); }, pictureHelpers_);
        if (FAILED(hr)) return ticket.Fail(hr, source.path);
        if (shared && whole) transitions_->HandOverAfter(index, decoder);
    }

    // One picture for the whole run, decoded within the memory budget (a still beside a
    // transition is decoded once, for its run and the transitions); or, for a still that moves
    // or fills, its one decode resampled for every frame (the transitions beside it take its
    // fixed picture).
    void Still(const PlacedSource& source, const PlanRun& run, Channel<RunItem>& out,
               DecoderTicket& ticket) {
        const bool moving = !plan_.motion.Plain();
        const bool shared = transitions_ && transitions_->Shared(run.source);
        HRESULT hr = S_OK;
        RunItem item;
        std::unique_ptr<MovingStill> still;
        if (shared && !moving) {
            item = transitions_->StillItem(run.source, ticket, &hr);
            transitions_->Release(run.source);
        } else {
            const auto [boxW, boxH] =
                moving ? MovingStill::DecodeBox(plan_.motion.framing, format_.width, format_.height)
                       : std::pair(format_.width, format_.height);
            const bool reserved = ticket.Reserve(media::StillDecodeBytes(source.path, boxW, boxH));
            if (shared) transitions_->Release(run.source);
            if (!reserved) return;
            if (moving) {
                still = std::make_unique<MovingStill>(plan_, run.source, maker_);
                hr = still->Result();
            } else {
                item = maker_.Still(source.path, &hr);
            }
            ticket.GiveBack();
        }
        if (hr == E_ABORT) return;  // cancelled while waiting for the budget
        // A photo cut before its picture shows black, as an unreadable file does.
        if (FAILED(hr) && hr != media::kNoPicture) {
            if (undecodable_ == Undecodable::Fail) return ticket.Fail(hr, source.path);
            qCWarning(ffmpeg::lcMedia, "%s: its picture cannot be decoded; its span stays black",
                      qUtf8Printable(source.path));
        }
        if (still && still->Decoded()) return StillFrames(*still, run, out);
        if (still) item = maker_.Black();
        item.repeat = run.Frames();
        out.Push(std::move(item));
    }

    // A still that moves is a new picture every frame; one only framed is one picture held.
    // With cores to spare, a helper thread makes the second half of the run's frames meanwhile.
    void StillFrames(const MovingStill& still, const PlanRun& run, Channel<RunItem>& out) {
        if (!still.Moves()) {
            media::StillWarp warp;
            RunItem item = maker_.Make(still.PictureAt(run.firstFrame, &warp), nullptr);
            item.repeat = run.Frames();
            out.Push(std::move(item));
            return;
        }
        const auto make = [&](std::int64_t first, std::int64_t end,
                              const std::function<bool(RunItem)>& sink) {
            std::unique_ptr<MjpegEncoder> encoder = maker_.NewEncoder();
            media::StillWarp warp;
            // An encoded picture is not kept: one is drawn anew for every frame.
            ffmpeg::AVFramePtr canvas;
            if (mjpeg_) canvas = MakeBlackPicture(format_.width, format_.height, maker_.Format());
            for (std::int64_t n = first; n < end; ++n) {
                RunItem item = canvas ? (still.DrawAt(n, &warp, canvas.get())
                                             ? maker_.Encode(*canvas, encoder.get())
                                             : maker_.Black())
                                      : maker_.Make(still.PictureAt(n, &warp), encoder.get());
                if (!sink(std::move(item))) return;
            }
        };
        const auto push = [&](RunItem item) { return out.Push(std::move(item)); };
        const std::int64_t middle =
            pictureHelpers_ > 1 ? run.firstFrame + run.Frames() / 2 : run.endFrame;
        std::vector<RunItem> later;
        std::thread helper;
        if (middle < run.endFrame) {
            try {
                helper = std::thread([&] {
                    make(middle, run.endFrame, [&](RunItem item) {
                        later.push_back(std::move(item));
                        return !scheduler_->Cancelled();
                    });
                });
            } catch (...) {
                helper = std::thread();  // no thread to be had: this one makes them all
            }
        }
        const bool split = helper.joinable();
        make(run.firstFrame, split ? middle : run.endFrame, push);
        if (!split) return;
        helper.join();
        for (RunItem& item : later)
            if (!push(std::move(item))) return;
    }

    // A run that shows its file from media time 0 takes the items the work-ahead made, when
    // they are for the file as it is now and cover the run. They are the items this producer
    // would make.
    bool FromPrepared(const PlacedSource& source, const PlanRun& run, Channel<RunItem>& out,
                      DecoderTicket& ticket) {
        if (!prepared_ || source.mediaStart != 0.0) return false;
        const std::shared_ptr<const PreparedItem> prepared = prepared_->Find(source.path, format_);
        // A still's one picture serves any run of it; a clip's items only the run from its start.
        if (!prepared || prepared->items.empty() ||
            (!prepared->still &&
             (run.firstFrame != source.firstFrame || prepared->frames < run.Frames())))
            return false;
        // What is made ahead is a still fitted and held, not one that moves or fills.
        if (prepared->still && !plan_.motion.Plain()) return false;
        ticket.Light();
        if (prepared->still) {
            RunItem item = prepared->items.front();
            item.repeat = run.Frames();
            out.Push(std::move(item));
            return true;
        }
        std::int64_t left = run.Frames();
        for (const RunItem& item : prepared->items) {
            if (left <= 0) break;
            RunItem copy = item;
            copy.repeat = std::min(item.repeat, left);
            left -= copy.repeat;
            if (!out.Push(std::move(copy))) break;
        }
        return true;
    }

    const GroupPlan plan_;
    const std::shared_ptr<PreparedStore> prepared_;
    const bool mjpeg_;
    const bool export_;  // at an export's pace: MJPEG, or pictures for an encoder
    const Undecodable undecodable_;
    const ItemFormat format_;
    const ItemMaker maker_;
    int codecThreads_ = 1;
    int pictureHelpers_ = 1;
    std::unique_ptr<TransitionFrames> transitions_;  // made before the first job runs
    std::unique_ptr<RunScheduler> scheduler_;
    std::unique_ptr<RunReader> reader_;
};

}  // namespace

std::unique_ptr<graph::ISampleProducer> CreateVideoProducer(GroupPlan plan, VideoOutput output,
                                                            std::shared_ptr<PreparedStore> prepared,
                                                            Undecodable undecodable) {
    KeepDrawnTransitions(&plan);
    return std::make_unique<VideoProducer>(std::move(plan), output, std::move(prepared),
                                           undecodable);
}

}  // namespace platform::editing
