#include "platform/editing/engine/EncodedStreams.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <vector>

#include "platform/editing/engine/SourceItems.h"
#include "platform/editing/engine/WorkerPool.h"
#include "platform/editing/media/H264Repeat.h"
#include "platform/editing/media/StreamEncoder.h"
#include "platform/graph/Graph.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace platform::editing {
namespace {

using graph::FlowResult;
using graph::MediaType;
using media::StreamEncoder;

// Hands out the packets an encoder made, one sample each, stamped with the encoder's times.
class PacketQueue {
  public:
    explicit PacketQueue(AVRational timeBase) : timeBase_(timeBase) {}
    std::deque<ffmpeg::AVPacketPtr>* Packets() { return &packets_; }
    bool Take(graph::Sample* sample) {
        if (packets_.empty()) return false;
        ffmpeg::AVPacketPtr packet = std::move(packets_.front());
        packets_.pop_front();
        const std::int64_t at = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
        const std::int64_t length = packet->duration > 0 ? packet->duration : 1;
        *sample = graph::Sample{};
        sample->index = at;
        sample->count = length;
        sample->start = static_cast<double>(at) * av_q2d(timeBase_);
        sample->stop = static_cast<double>(at + length) * av_q2d(timeBase_);
        sample->keyFrame = (packet->flags & AV_PKT_FLAG_KEY) != 0;
        sample->packet = ffmpeg::Share(std::move(packet));
        return true;
    }

  private:
    const AVRational timeBase_;
    std::deque<ffmpeg::AVPacketPtr> packets_;
};

// What the encoded streams share: the producer behind, the stream's description and length.
class EncodedStream : public graph::ISampleProducer {
  public:
    EncodedStream(std::unique_ptr<graph::ISampleProducer> inner, double duration)
        : inner_(std::move(inner)), duration_(duration) {}
    MediaType Type() const override {
        MediaType type = inner_->Type();
        type.format = MediaType::Format::Coded;
        type.codec = parameters_;
        return type;
    }
    double Duration() const override { return duration_; }
    void Cancel() override { inner_->Cancel(); }
    // A source that failed behind the encoder is named as the producer names it, at the time
    // the producer had reached (the encoder's packets lag behind it); an encoder's own failure
    // names no source.
    void DescribeFailure(graph::StreamFailure* failure) const override {
        if (!innerFailed_) return;
        failure->time = pulledTime_;
        inner_->DescribeFailure(failure);
    }

  protected:
    // The next sample of the producer behind.
    FlowResult Pull(graph::Sample* sample) {
        const FlowResult pulled = inner_->Next(sample);
        if (pulled == FlowResult::Ok) pulledTime_ = sample->stop;
        if (pulled == FlowResult::Error) innerFailed_ = true;
        return pulled;
    }

    const std::unique_ptr<graph::ISampleProducer> inner_;
    std::shared_ptr<const AVCodecParameters> parameters_;

  private:
    const double duration_;
    bool innerFailed_ = false;
    double pulledTime_ = 0;
};

// Pictures in segments, each coded by an encoder of its own from a key frame: a segment starts
// at every run's start and at least every two seconds. Inside one, a picture that stays on
// screen for kHeldFrames frames or more ends the encoder's part: it is drained, and the rest of
// the picture's frames repeat it (H.264: H264Repeat's skip frames; VP9: frames that show the
// last one again); a new picture then starts a new segment. Shorter repeats (a clip's doubled
// frames) go to the encoder as they come. An H.264 stream that cannot take skip frames has one
// encoder code every frame, whose own means keep a held picture cheaper.
class EncodedVideo final : public EncodedStream {
  public:
    // An encoder with that many threads of its own (0: one per core).
    using EncoderMaker = std::function<std::unique_ptr<StreamEncoder>(int threads)>;

    EncodedVideo(const GroupPlan& plan, std::unique_ptr<graph::ISampleProducer> pictures,
                 EncoderMaker makeEncoder, bool h264)
        : EncodedStream(std::move(pictures), plan.Duration()),
          makeEncoder_(std::move(makeEncoder)),
          encoder_(makeEncoder_(0)),
          queue_(encoder_->TimeBase()),
          parallel_(std::clamp(WorkerPool::MachineThreads() / 2, 1, kMaxParallel)),
          encoderThreads_(std::max(1, WorkerPool::MachineThreads() / parallel_)),
          segmentFrames_(std::max<std::int64_t>(
              1, ItemFormat::Of(plan.format).fpsNum * 2 / ItemFormat::Of(plan.format).fpsDen)) {
        for (const PlanRun& run : plan.runs) runStarts_.push_back(run.firstFrame);
        parameters_ = encoder_->Parameters();
        const AVCodecParameters* own = parameters_.get();
        const QByteArray extradata(reinterpret_cast<const char*>(own->extradata),
                                   own->extradata_size);
        if (h264 && repeat_.Parse(extradata)) {
            if (auto with = WithExtradata(*own, repeat_.Extradata(extradata))) {
                parameters_ = std::move(with);
                segmented_ = true;
            }
        }
        // VP9 shows a frame it holds again with a one-byte frame of its own.
        if (!h264) vp9_ = segmented_ = true;
        // Segments make encoders of their own.
        if (segmented_) encoder_.reset();
    }
    // A segment still being encoded uses this object: it is waited for.
    ~EncodedVideo() override { jobs_.clear(); }

    FlowResult Next(graph::Sample* sample) override {
        if (!sample) return FlowResult::Error;
        for (;;) {
            if (queue_.Take(sample)) return FlowResult::Ok;
            // Segments come out in order, each once done; the input waits while too many
            // pictures are in the encoders' hands.
            if (!jobs_.empty() && (ended_ || jobs_.size() >= static_cast<std::size_t>(parallel_) ||
                                   inFlight_ >= kFramesInFlight ||
                                   jobs_.front().result.wait_for(std::chrono::seconds(0)) ==
                                       std::future_status::ready)) {
                Job job = std::move(jobs_.front());
                jobs_.pop_front();
                inFlight_ -= job.frames;
                Made made = job.result.get();
                if (!made.ok) return FlowResult::Error;
                for (auto& packet : made.packets) queue_.Packets()->push_back(std::move(packet));
                continue;
            }
            if (ended_) return FlowResult::EndOfStream;
            graph::Sample picture;
            const FlowResult pulled = Pull(&picture);
            if (pulled == FlowResult::EndOfStream) {
                ended_ = true;
                if (!FeedHeld() || !Drain()) return FlowResult::Error;
                continue;
            }
            if (pulled != FlowResult::Ok) return pulled;
            if (!picture.frame) return FlowResult::Error;
            while (nextStart_ < runStarts_.size() && runStarts_[nextStart_] < picture.index)
                ++nextStart_;
            const bool runStart =
                nextStart_ < runStarts_.size() && runStarts_[nextStart_] == picture.index;
            if (!Take(picture.frame, picture.index, runStart)) return FlowResult::Error;
        }
    }

  private:
    static constexpr int kHeldFrames = 3;
    // Pictures held by segments being encoded, at most: the memory they take stays bounded.
    static constexpr std::int64_t kFramesInFlight = 32;
    static constexpr int kMaxParallel = 4;

    // What one segment's encoder is given: pictures to code (the first a key frame), then the
    // frames that repeat the last of them.
    struct Segment {
        struct Picture {
            std::shared_ptr<const AVFrame> frame;
            std::int64_t index;
            bool key;
        };
        std::vector<Picture> pictures;
        std::vector<std::int64_t> repeats;
    };
    struct Made {
        bool ok = false;
        std::deque<ffmpeg::AVPacketPtr> packets;
    };
    struct Job {
        std::future<Made> result;
        std::int64_t frames = 0;
    };

    static std::shared_ptr<const AVCodecParameters> WithExtradata(const AVCodecParameters& from,
                                                                  const QByteArray& extradata) {
        ffmpeg::AVCodecParametersPtr copy(avcodec_parameters_alloc());
        if (!copy || avcodec_parameters_copy(copy.get(), &from) < 0) return nullptr;
        av_freep(&copy->extradata);
        copy->extradata =
            static_cast<std::uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!copy->extradata) return nullptr;
        std::memcpy(copy->extradata, extradata.constData(), extradata.size());
        copy->extradata_size = static_cast<int>(extradata.size());
        return ffmpeg::Share(std::move(copy));
    }

    bool Take(const std::shared_ptr<const AVFrame>& frame, std::int64_t index, bool runStart) {
        if (!segmented_) return Encode(frame, index, runStart);
        const bool same = frame == last_;
        if (runStart || index - segmentStart_ >= segmentFrames_ || (!open_ && !skipping_) ||
            (skipping_ && !same)) {
            if (!FeedHeld() || !Drain()) return false;
            open_ = true;
            segmentStart_ = index;
            skipping_ = false;
            last_ = frame;
            return Encode(frame, index, true);
        }
        if (!same) {
            if (!FeedHeld()) return false;
            last_ = frame;
            return Encode(frame, index, false);
        }
        if (skipping_) {
            segment_.repeats.push_back(index);
            return true;
        }
        if (held_ == 0) heldFirst_ = index;
        if (++held_ < kHeldFrames) return true;
        // Held: the encoder's pictures end here; the picture's other frames repeat it.
        for (std::int64_t k = heldFirst_; k <= index; ++k) segment_.repeats.push_back(k);
        skipping_ = true;
        held_ = 0;
        return true;
    }

    // The repeats put aside while it was not yet clear whether the picture is held.
    bool FeedHeld() {
        for (std::int64_t k = 0; k < held_; ++k)
            if (!Encode(last_, heldFirst_ + k, false)) return false;
        held_ = 0;
        return true;
    }

    bool Encode(const std::shared_ptr<const AVFrame>& frame, std::int64_t index, bool key) {
        if (segmented_) {
            segment_.pictures.push_back({frame, index, key});
            return true;
        }
        std::deque<ffmpeg::AVPacketPtr> made;
        if (!encoder_ || FAILED(encoder_->Encode(frame.get(), index, key, &made))) return false;
        for (auto& packet : made) queue_.Packets()->push_back(std::move(packet));
        return true;
    }

    // Ends the stream (unsegmented) or the segment, which goes to an encoder of its own.
    bool Drain() {
        if (!segmented_) {
            std::deque<ffmpeg::AVPacketPtr> made;
            const bool ok = encoder_ && SUCCEEDED(encoder_->Encode(nullptr, 0, false, &made));
            for (auto& packet : made) queue_.Packets()->push_back(std::move(packet));
            return ok;
        }
        open_ = false;
        if (segment_.pictures.empty()) return true;
        Job job;
        job.frames = static_cast<std::int64_t>(segment_.pictures.size());
        inFlight_ += job.frames;
        job.result =
            std::async(std::launch::async, &EncodedVideo::EncodeSegment, this, std::move(segment_));
        segment_ = Segment{};
        jobs_.push_back(std::move(job));
        return true;
    }

    // On a thread of its own: the segment's packets, in decode order.
    Made EncodeSegment(Segment segment) const {
        Made made;
        std::unique_ptr<StreamEncoder> encoder = makeEncoder_(encoderThreads_);
        if (!encoder) return made;
        for (const auto& picture : segment.pictures)
            if (FAILED(encoder->Encode(picture.frame.get(), picture.index, picture.key,
                                       &made.packets)))
                return made;
        if (FAILED(encoder->Encode(nullptr, 0, false, &made.packets))) return made;
        int frameNumber = 0;  // of the last reference picture
        if (!vp9_) {
            for (const auto& packet : made.packets) {
                const int number = repeat_.FrameNumber(packet->data, packet->size);
                if (number >= 0) frameNumber = number;
            }
        }
        for (const std::int64_t index : segment.repeats) {
            if (!vp9_) frameNumber = (frameNumber + 1) % repeat_.MaxFrameNum();
            const QByteArray bytes =
                vp9_ ? media::Vp9ShowLastFrame() : repeat_.SkipFrame(frameNumber);
            ffmpeg::AVPacketPtr packet = ffmpeg::MakePacket();
            if (!packet || av_new_packet(packet.get(), static_cast<int>(bytes.size())) < 0)
                return made;
            std::memcpy(packet->data, bytes.constData(), bytes.size());
            packet->pts = packet->dts = index;
            packet->duration = 1;
            made.packets.push_back(std::move(packet));
        }
        made.ok = true;
        return made;
    }

    const EncoderMaker makeEncoder_;
    std::unique_ptr<StreamEncoder> encoder_;  // unsegmented: the one encoder
    PacketQueue queue_;
    const int parallel_;        // segments encoded at once
    const int encoderThreads_;  // each one's threads
    Segment segment_;           // the one being gathered
    bool open_ = false;         // segment_ takes pictures
    std::deque<Job> jobs_;      // in stream order
    std::int64_t inFlight_ = 0;
    const std::int64_t segmentFrames_;  // at most this many frames from one key frame
    media::H264Repeat repeat_;
    bool segmented_ = false;
    bool vp9_ = false;
    std::vector<std::int64_t> runStarts_;  // rising
    std::size_t nextStart_ = 0;
    std::shared_ptr<const AVFrame> last_;  // the picture last taken
    std::int64_t segmentStart_ = 0;
    std::int64_t held_ = 0, heldFirst_ = 0;  // repeats of last_ put aside
    bool skipping_ = false;
    bool ended_ = false;
};

class EncodedAudio final : public EncodedStream {
  public:
    EncodedAudio(const GroupPlan& plan, std::unique_ptr<graph::ISampleProducer> sound,
                 std::unique_ptr<StreamEncoder> encoder)
        : EncodedStream(std::move(sound), plan.Duration()),
          encoder_(std::move(encoder)),
          queue_(encoder_->TimeBase()),
          channels_(plan.format.channels),
          sampleRate_(plan.format.sampleRate),
          frameSize_(encoder_->FrameSize() > 0 ? encoder_->FrameSize() : 1024) {
        parameters_ = encoder_->Parameters();
    }

    FlowResult Next(graph::Sample* sample) override {
        if (!sample) return FlowResult::Error;
        for (;;) {
            if (queue_.Take(sample)) return FlowResult::Ok;
            if (ended_) return FlowResult::EndOfStream;
            while (Held() < frameSize_ && !soundEnded_) {
                graph::Sample block;
                const FlowResult pulled = Pull(&block);
                if (pulled == FlowResult::EndOfStream) {
                    soundEnded_ = true;
                    break;
                }
                if (pulled != FlowResult::Ok) return pulled;
                const AVFrame* frame = block.frame.get();
                if (!frame || !frame->data[0] || frame->nb_samples < 0) return FlowResult::Error;
                const auto* data = reinterpret_cast<const std::int16_t*>(frame->data[0]);
                held_.insert(held_.end(), data, data + frame->nb_samples * channels_);
            }
            if (Held() == 0) {
                ended_ = true;
                if (FAILED(encoder_->Encode(nullptr, 0, false, queue_.Packets())))
                    return FlowResult::Error;
                continue;
            }
            if (!EncodeOneFrame()) return FlowResult::Error;
        }
    }

  private:
    int Held() const { return static_cast<int>(held_.size() / channels_) - used_; }

    // One encoder frame from the front of what is held (the end padded with silence where the
    // encoder takes only whole frames).
    bool EncodeOneFrame() {
        const int take = std::min(Held(), frameSize_);
        const int samples = encoder_->SmallLastFrame() ? take : frameSize_;
        ffmpeg::AVFramePtr frame = ffmpeg::MakeFrame();
        if (!frame) return false;
        frame->nb_samples = samples;
        frame->format = encoder_->SampleFormat();
        frame->sample_rate = sampleRate_;
        av_channel_layout_default(&frame->ch_layout, channels_);
        if (av_frame_get_buffer(frame.get(), 0) < 0) return false;
        const std::int16_t* from = held_.data() + static_cast<std::size_t>(used_) * channels_;
        if (frame->format == AV_SAMPLE_FMT_FLTP) {
            for (int c = 0; c < channels_; ++c) {
                auto* to = reinterpret_cast<float*>(frame->extended_data[c]);
                for (int i = 0; i < samples; ++i)
                    to[i] = i < take ? from[i * channels_ + c] / 32768.0f : 0.0f;
            }
        } else {
            auto* to = reinterpret_cast<std::int16_t*>(frame->data[0]);
            std::memset(to, 0, static_cast<std::size_t>(samples) * channels_ * 2);
            std::memcpy(to, from, static_cast<std::size_t>(take) * channels_ * 2);
        }
        used_ += take;
        // Drop what was used once it is a good part of the buffer, not on every frame.
        if (used_ >= 8 * frameSize_) {
            held_.erase(held_.begin(),
                        held_.begin() + static_cast<std::ptrdiff_t>(used_) * channels_);
            used_ = 0;
        }
        const bool ok = SUCCEEDED(encoder_->Encode(frame.get(), nextPts_, false, queue_.Packets()));
        nextPts_ += take;
        return ok;
    }

    const std::unique_ptr<StreamEncoder> encoder_;
    PacketQueue queue_;
    const int channels_, sampleRate_, frameSize_;
    std::vector<std::int16_t> held_;  // interleaved; [used_ * channels_, end) not yet encoded
    int used_ = 0;
    std::int64_t nextPts_ = 0;
    bool soundEnded_ = false, ended_ = false;
};

}  // namespace

std::unique_ptr<graph::ISampleProducer> CreateEncodedProducer(
    const GroupPlan& plan, std::unique_ptr<graph::ISampleProducer> producer, QString* why) {
    if (!producer) return nullptr;
    const OutputFormat& format = plan.format;
    if (plan.audio) {
        auto encoder = StreamEncoder::Audio(AudioCodecOf(format.container), format.sampleRate,
                                            format.channels, why);
        if (!encoder) return nullptr;
        return std::make_unique<EncodedAudio>(plan, std::move(producer), std::move(encoder));
    }
    const ItemFormat box = ItemFormat::Of(format);
    const OutputVideoCodec codec = VideoCodecOf(format.container);
    auto make = [codec, box, crf = format.crf](int threads) {
        QString ignored;
        return StreamEncoder::Video(codec, box.width, box.height, box.fpsNum, box.fpsDen, crf,
                                    &ignored, threads);
    };
    // The first one says why it cannot be opened, before any work.
    if (!StreamEncoder::Video(codec, box.width, box.height, box.fpsNum, box.fpsDen, format.crf,
                              why))
        return nullptr;
    return std::make_unique<EncodedVideo>(plan, std::move(producer), make,
                                          codec == OutputVideoCodec::H264);
}

}  // namespace platform::editing
