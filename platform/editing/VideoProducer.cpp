#include "platform/editing/VideoProducer.h"

#include <algorithm>

#include "platform/editing/ClipDecoder.h"
#include "platform/editing/MediaInput.h"
#include "platform/editing/MjpegEncoder.h"
#include "platform/editing/RenderEngine.h"
#include "platform/editing/RunScheduler.h"

extern "C" {
#include <libavutil/rational.h>
}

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
// Clips decoded at once; each holds a codec with frame threads and its reference frames
// (about 50 MB for 1080p with 4 threads, measured), which bounds the memory of an export.
constexpr int kHeavySlots = 3;
constexpr int kMaxCodecThreads = 4;
constexpr int kMaxWorkers = 16;

class VideoProducer final : public graph::ISampleProducer {
  public:
    VideoProducer(GroupPlan plan, VideoOutput output)
        : plan_(std::move(plan)),
          mjpeg_(output == VideoOutput::Mjpeg),
          format_(mjpeg_ ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P) {
        const AVRational rate = av_d2q(plan_.fps, 100000);
        fpsNum_ = rate.num > 0 ? rate.num : 15;
        fpsDen_ = rate.den > 0 ? rate.den : 1;
        // Decode workers: one per core, but no more than kMaxWorkers so that the pictures being
        // decoded at once (about 10 MB each for a 12 MP photo) do not grow with the machine.
        const int threads = std::min(WorkerPool::MachineThreads(), kMaxWorkers);
        // An export decodes many runs at once, so its parallelism comes from the pool: frame
        // threads would only add their own cost (about twice the CPU of one thread for 1080p
        // H.264, measured). A preview decodes one clip at a time against the clock.
        codecThreads_ = mjpeg_ ? 1 : std::clamp(threads / kHeavySlots, 1, kMaxCodecThreads);
        black_ = MakeItem(MakeBlackPicture(kOutputWidth, kOutputHeight, format_), nullptr);
        scheduler_ = std::make_unique<RunScheduler>(
            plan_.runs, threads, mjpeg_ ? kMjpegLookAhead : kRawLookAhead,
            mjpeg_ ? kMjpegChannelCapacity : kRawChannelCapacity, kHeavySlots,
            [this](std::size_t run, Channel<RunItem>& out, DecoderTicket& ticket) {
                Job(plan_.runs[run], out, ticket);
            });
        reader_ = std::make_unique<RunReader>(plan_, *scheduler_, black_);
    }

    ~VideoProducer() override { scheduler_->Cancel(); }

    MediaType Type() const override {
        MediaType type;
        type.major = MediaType::Major::Video;
        type.format = mjpeg_ ? MediaType::Format::Mjpeg : MediaType::Format::RawVideo;
        type.width = kOutputWidth;
        type.height = kOutputHeight;
        type.fpsNum = fpsNum_;
        type.fpsDen = fpsDen_;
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
        sample->start = static_cast<double>(frame) / plan_.fps;
        sample->stop = static_cast<double>(frame + 1) / plan_.fps;
        sample->keyFrame = true;
        sample->frame = item->frame;
        sample->packet = item->packet;
        return FlowResult::Ok;
    }

    void Cancel() override { scheduler_->Cancel(); }

  private:
    // Turns a fitted picture into what the pin carries; the black item when that fails.
    // `encoder` is the job's own (MJPEG output only).
    RunItem MakeItem(ffmpeg::AVFramePtr picture, MjpegEncoder* encoder) {
        if (!picture || picture->width != kOutputWidth || picture->height != kOutputHeight ||
            picture->format != format_)
            return black_;
        RunItem item;
        if (!mjpeg_) {
            item.frame = ffmpeg::Share(std::move(picture));
            return item;
        }
        MjpegEncoder own(kOutputWidth, kOutputHeight, fpsNum_, fpsDen_);
        if (!encoder) encoder = &own;
        if (FAILED(encoder->Encode(*picture, &item.packet)) || !item.packet) return black_;
        return item;
    }

    // Runs on a worker: pushes the items of one run of a source, in frame order.
    void Job(const PlanRun& run, Channel<RunItem>& out, DecoderTicket& ticket) {
        const PlacedSource& source = plan_.sources[run.source];
        ClipDecoder decoder;
        const bool opened = SUCCEEDED(decoder.Open(source.path, codecThreads_));
        if (!opened || decoder.IsStill()) {
            // One picture for the whole run; an unreadable file shows black.
            ticket.Light();
            RunItem item = black_;
            if (opened) {
                ffmpeg::AVFramePtr picture;
                if (SUCCEEDED(media::DecodeFittedPicture(source.path, 0.0, kOutputWidth,
                                                         kOutputHeight, format_, &picture)))
                    item = MakeItem(std::move(picture), nullptr);
            }
            item.repeat = run.Frames();
            out.Push(std::move(item));
            return;
        }
        if (!ticket.Heavy()) return;
        ClipFrames(decoder, source, run, out);
    }

    void ClipFrames(ClipDecoder& decoder, const PlacedSource& source, const PlanRun& run,
                    Channel<RunItem>& out) {
        media::PictureFitter fitter(kOutputWidth, kOutputHeight, format_);
        std::unique_ptr<MjpegEncoder> encoder;
        if (mjpeg_)
            encoder = std::make_unique<MjpegEncoder>(kOutputWidth, kOutputHeight, fpsNum_, fpsDen_);
        constexpr std::int64_t kBlackSerial = -2;
        RunItem pending;
        pending.repeat = 0;
        std::int64_t pendingSerial = -1;
        for (std::int64_t n = run.firstFrame; n < run.endFrame; ++n) {
            const AVFrame* decoded = nullptr;
            std::int64_t serial = kBlackSerial;
            if (FAILED(decoder.FrameAt(plan_.MediaTimeOfFrame(source, n), &decoded, &serial)) ||
                !decoded)
                serial = kBlackSerial;
            if (pending.repeat > 0 && serial == pendingSerial) {
                ++pending.repeat;  // the same picture stays on screen
                continue;
            }
            if (pending.repeat > 0 && !out.Push(std::move(pending))) return;
            pendingSerial = serial;
            if (serial == kBlackSerial) {
                pending = black_;
            } else {
                ffmpeg::AVFramePtr fitted;
                if (FAILED(fitter.Fit(*decoded, decoder.Rotation(), &fitted))) fitted.reset();
                pending = MakeItem(std::move(fitted), encoder.get());
            }
            pending.repeat = 1;
        }
        if (pending.repeat > 0) out.Push(std::move(pending));
    }

    const GroupPlan plan_;
    const bool mjpeg_;
    const AVPixelFormat format_;
    int fpsNum_ = 15, fpsDen_ = 1;
    int codecThreads_ = 1;
    RunItem black_;
    std::unique_ptr<RunScheduler> scheduler_;
    std::unique_ptr<RunReader> reader_;
};

}  // namespace

std::unique_ptr<graph::ISampleProducer> CreateVideoProducer(GroupPlan plan, VideoOutput output) {
    return std::make_unique<VideoProducer>(std::move(plan), output);
}

}  // namespace platform::editing
