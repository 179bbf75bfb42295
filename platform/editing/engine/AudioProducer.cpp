/*
 * Turns a group plan into a stream of PCM blocks, one for each video frame. Worker threads run a
 * job per run of the plan, which decodes one source or cross-fades two and pushes blocks into that
 * run's channel. The reader takes them out on the thread that calls Next, where each block gets
 * its sample position and times, is replaced by silence if it is absent or of the wrong size, and
 * has music mixed in where some sounds. The workers read the plan and the silent block without a
 * lock, so both stay unchanged once the constructor has set them.
 */
#include "platform/editing/engine/AudioProducer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "platform/editing/engine/MusicMixer.h"
#include "platform/editing/engine/RunScheduler.h"
#include "platform/editing/media/AudioDecoder.h"

namespace platform::editing {
namespace {

using graph::FlowResult;
using graph::MediaType;

// Sound is cheap to decode; two runs ahead keep the writer from ever waiting for it.
constexpr int kLookAhead = 2;
constexpr int kThreads = 2;
// Blocks waiting per run (one video frame of sound each, 11.8 kB at 15 fps).
constexpr std::size_t kChannelCapacity = 32;

// Gives a zeroed block of interleaved 16-bit samples, or null if the count is not positive or
// allocation fails. The buffer comes uninitialised from av_frame_get_buffer, hence the memset. The
// pointer in `writable` does not own the frame: fill the block through it before handing the block
// on, and only while the returned pointer lives.
std::shared_ptr<const AVFrame> MakeBlock(const OutputFormat& format, std::int64_t samples,
                                         AVFrame** writable) {
    ffmpeg::AVFramePtr frame = ffmpeg::MakeFrame();
    if (!frame || samples <= 0) return nullptr;
    frame->format = AV_SAMPLE_FMT_S16;
    frame->sample_rate = format.sampleRate;
    frame->nb_samples = static_cast<int>(samples);
    av_channel_layout_default(&frame->ch_layout, format.channels);
    if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
    std::memset(frame->data[0], 0,
                static_cast<std::size_t>(samples) * format.channels * sizeof(std::int16_t));
    if (writable) *writable = frame.get();
    return ffmpeg::Share(std::move(frame));
}

class AudioProducer final : public graph::ISampleProducer {
  public:
    explicit AudioProducer(GroupPlan plan) : plan_(std::move(plan)) {
        // Sized for frame 0; Next makes another block where a frame needs a different count. The
        // jobs read this one too, so it is made before the scheduler.
        silence_.frame =
            MakeBlock(plan_.format, plan_.SampleOfFrame(1) - plan_.SampleOfFrame(0), nullptr);
        scheduler_ = std::make_unique<RunScheduler>(
            plan_.runs, kThreads, kLookAhead, kChannelCapacity, 1,
            [this](std::size_t run, Channel<RunItem>& out, DecoderTicket& ticket) {
                ticket.Light();
                Job(plan_.runs[run], out);
            });
        reader_ = std::make_unique<RunReader>(plan_, *scheduler_, silence_);
        if (!plan_.music.empty()) mixer_ = std::make_unique<MusicMixer>(plan_);
    }

    // Jobs use this object's plan and silent block, so they are told to stop before any member
    // goes.
    ~AudioProducer() override { scheduler_->Cancel(); }

    MediaType Type() const override {
        MediaType type;
        type.major = MediaType::Major::Audio;
        type.format = MediaType::Format::Pcm16;
        type.sampleRate = plan_.format.sampleRate;
        type.channels = plan_.format.channels;
        return type;
    }

    double Duration() const override { return plan_.Duration(); }

    FlowResult Next(graph::Sample* sample) override {
        if (!sample) return FlowResult::Error;
        std::int64_t frame = 0;
        const RunItem* item = nullptr;
        const FlowResult result = reader_->Next(&frame, &item);
        if (result != FlowResult::Ok) return result;
        const std::int64_t first = plan_.SampleOfFrame(frame);
        // Taken as the difference of two frame boundaries, not as a rounded length per frame, so
        // each block ends exactly where the next begins and no drift builds up.
        const std::int64_t count = plan_.SampleOfFrame(frame + 1) - first;
        *sample = graph::Sample{};
        // Index and count are in samples per channel, not in video frames: at 44.1 kHz and 15 fps,
        // frame 10 has index 29400 and count 2940.
        sample->index = first;
        sample->count = count;
        sample->start = static_cast<double>(first) / plan_.format.sampleRate;
        sample->stop = static_cast<double>(first + count) / plan_.format.sampleRate;
        sample->keyFrame = true;
        sample->frame = item->frame;
        // Frame rates that do not divide the sample rate give blocks of two sizes; silence is then
        // made to fit.
        if (!sample->frame || sample->frame->nb_samples != count)
            sample->frame = MakeBlock(plan_.format, count, nullptr);
        // Blocks without music under them go out as they are, which saves a copy. A failed mix
        // leaves a null frame, which the next line turns into an error.
        if (sample->frame && mixer_ && mixer_->Sounds(first, count)) sample->frame = Mixed(*sample);
        return sample->frame ? FlowResult::Ok : FlowResult::Error;
    }

    void Cancel() override { scheduler_->Cancel(); }

  private:
    // The block with the music mixed under it; blocks are shared, so the sum is a new one.
    std::shared_ptr<const AVFrame> Mixed(const graph::Sample& sample) {
        AVFrame* writable = nullptr;
        auto mixed = MakeBlock(plan_.format, sample.count, &writable);
        if (!mixed) return nullptr;
        mixer_->Mix(reinterpret_cast<const std::int16_t*>(sample.frame->data[0]), sample.index,
                    sample.count, reinterpret_cast<std::int16_t*>(writable->data[0]));
        return mixed;
    }

    // Runs on a worker: one block of sound for every frame of the run.
    void Job(const PlanRun& run, Channel<RunItem>& out) {
        // A run with a transition index mixes two sources; a negative index means a single source.
        if (run.transition >= 0) {
            CrossFade(run, out);
            return;
        }
        const PlacedSource& source = plan_.sources[run.source];
        AudioDecoder decoder(plan_.format);
        if (FAILED(decoder.Open(source.path))) {
            // A source that cannot be opened does not fail the stream: a single silent item,
            // repeated for the run's length, stands in for all its blocks.
            RunItem item = silence_;
            item.repeat = run.Frames();
            out.Push(std::move(item));
            return;
        }
        // Positioned once, at the run's first sample, which need not be the source's own start;
        // the reads below then follow on from each other.
        decoder.Start(plan_.MediaTimeOfSample(source, plan_.SampleOfFrame(run.firstFrame)));
        for (std::int64_t n = run.firstFrame; n < run.endFrame; ++n) {
            const std::int64_t count = plan_.SampleOfFrame(n + 1) - plan_.SampleOfFrame(n);
            AVFrame* writable = nullptr;
            RunItem item;
            item.frame = MakeBlock(plan_.format, count, &writable);
            if (!item.frame) return;
            decoder.Read(reinterpret_cast<std::int16_t*>(writable->data[0]), count);
            if (!out.Push(std::move(item))) return;
        }
    }

    // A transition's sound: the outgoing source's plays on past its span and fades out while the
    // incoming one's, from its span's start, fades in (equal power: cos and sin of the progress
    // times a quarter turn).
    void CrossFade(const PlanRun& run, Channel<RunItem>& out) {
        const PlacedTransition& transition = plan_.transitions[run.transition];
        const int channels = plan_.format.channels;
        const std::int64_t firstSample = plan_.SampleOfFrame(run.firstFrame);
        AudioDecoder from(plan_.format), to(plan_.format);
        // A side that is absent or cannot be opened stays silent, and the other still fades as
        // usual.
        const bool hasFrom =
            transition.from >= 0 && SUCCEEDED(from.Open(plan_.sources[transition.from].path));
        if (hasFrom)
            from.Start(plan_.MediaTimeOfSample(plan_.sources[transition.from], firstSample));
        const bool hasTo =
            transition.to >= 0 && SUCCEEDED(to.Open(plan_.sources[transition.to].path));
        const std::int64_t toFirst =
            hasTo ? plan_.SampleOfFrame(plan_.sources[transition.to].firstFrame) : 0;
        bool toStarted = false;
        std::vector<std::int16_t> a, b;
        for (std::int64_t n = run.firstFrame; n < run.endFrame; ++n) {
            const std::int64_t first = plan_.SampleOfFrame(n);
            const std::int64_t count = plan_.SampleOfFrame(n + 1) - first;
            AVFrame* writable = nullptr;
            RunItem item;
            item.frame = MakeBlock(plan_.format, count, &writable);
            if (!item.frame) return;
            // Both buffers are zeroed again for each block, so a side that reads nothing adds
            // silence and not the previous block's sound.
            a.assign(static_cast<std::size_t>(count * channels), 0);
            b.assign(a.size(), 0);
            if (hasFrom) from.Read(a.data(), count);
            // The incoming sound begins with its span, never before.
            const std::int64_t lead =
                hasTo ? std::clamp<std::int64_t>(toFirst - first, 0, count) : count;
            if (lead < count) {
                // Started only once, at the first sample it is heard; starting it for each block
                // would break the run of consecutive reads.
                if (!toStarted)
                    to.Start(plan_.MediaTimeOfSample(plan_.sources[transition.to], first + lead));
                toStarted = true;
                to.Read(b.data() + lead * channels, count - lead);
            }
            auto* mixed = reinterpret_cast<std::int16_t*>(writable->data[0]);
            for (std::int64_t i = 0; i < count; ++i) {
                const double angle =
                    plan_.ProgressOfSample(transition, first + i) * std::numbers::pi / 2;
                // Halfway both gains are about 0.707, so their squares still add up to 1. Inside
                // this loop `out` is a gain and hides the channel of the same name.
                const double out = std::cos(angle), in = std::sin(angle);
                for (int c = 0; c < channels; ++c) {
                    const std::size_t at = static_cast<std::size_t>(i * channels + c);
                    const double v = a[at] * out + b[at] * in;
                    // The two gains can add up to more than 1: 30000 on both sides halfway gives
                    // about 42426, held at 32767 here because the narrowing cast would otherwise
                    // wrap it.
                    mixed[at] =
                        static_cast<std::int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
                }
            }
            if (!out.Push(std::move(item))) return;
        }
    }

    // The order matters, as members are destroyed from the last to the first: the reader goes
    // before the scheduler it refers to, and the scheduler before the plan and silent block its
    // jobs use.
    GroupPlan plan_;
    RunItem silence_;
    std::unique_ptr<RunScheduler> scheduler_;
    std::unique_ptr<RunReader> reader_;
    std::unique_ptr<MusicMixer> mixer_;  // with music only: without, blocks pass as they are
};

}  // namespace

std::unique_ptr<graph::ISampleProducer> CreateAudioProducer(GroupPlan plan) {
    return std::make_unique<AudioProducer>(std::move(plan));
}

}  // namespace platform::editing
