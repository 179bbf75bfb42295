#include "platform/editing/engine/EncodedStreams.h"

#include <cstring>
#include <deque>
#include <functional>
#include <vector>

#include "platform/editing/engine/SourceItems.h"
#include "platform/editing/media/H264Repeat.h"
#include "platform/editing/media/StreamEncoder.h"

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

// Pictures in segments, each coded by an encoder of its own from a key frame: a segment starts
// at every run's start and at least every two seconds. Inside one, a picture that stays on
// screen for kHeldFrames frames or more ends the encoder's part: it is drained, and the rest of
// the picture's frames repeat it (H.264: H264Repeat's skip frames; VP9: frames that show the
// last one again); a new picture then starts a new segment. Shorter repeats (a clip's doubled
// frames) go to the encoder as they come. An H.264 stream that cannot take skip frames has one
// encoder code every frame, whose own means keep a held picture cheaper.
class EncodedVideo final : public graph::ISampleProducer {
  public:
    using EncoderMaker = std::function<std::unique_ptr<StreamEncoder>()>;

    EncodedVideo(const GroupPlan& plan, std::unique_ptr<graph::ISampleProducer> pictures,
                 EncoderMaker makeEncoder, bool h264)
        : pictures_(std::move(pictures)),
          makeEncoder_(std::move(makeEncoder)),
          encoder_(makeEncoder_()),
          queue_(encoder_->TimeBase()),
          duration_(plan.Duration()),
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
    }

    MediaType Type() const override {
        MediaType type = pictures_->Type();
        type.format = MediaType::Format::Coded;
        type.codec = parameters_;
        return type;
    }
    double Duration() const override { return duration_; }
    void Cancel() override { pictures_->Cancel(); }

    FlowResult Next(graph::Sample* sample) override {
        if (!sample) return FlowResult::Error;
        for (;;) {
            if (queue_.Take(sample)) return FlowResult::Ok;
            if (ended_) return FlowResult::EndOfStream;
            graph::Sample picture;
            const FlowResult pulled = pictures_->Next(&picture);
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
        if (!segmented_) return Encode(frame.get(), index, runStart);
        const bool same = frame == last_;
        if (runStart || index - segmentStart_ >= segmentFrames_ || (!encoder_ && !skipping_) ||
            (skipping_ && !same)) {
            if (!FeedHeld() || !Drain()) return false;
            encoder_ = makeEncoder_();
            if (!encoder_) return false;
            segmentStart_ = index;
            skipping_ = false;
            last_ = frame;
            return Encode(frame.get(), index, true);
        }
        if (!same) {
            if (!FeedHeld()) return false;
            last_ = frame;
            return Encode(frame.get(), index, false);
        }
        if (skipping_) return Skip(index);
        if (held_ == 0) heldFirst_ = index;
        if (++held_ < kHeldFrames) return true;
        // Held: the encoder's frames end here; the picture's other frames repeat it.
        if (!Drain()) return false;
        skipping_ = true;
        for (std::int64_t k = heldFirst_; k <= index; ++k)
            if (!Skip(k)) return false;
        held_ = 0;
        return true;
    }

    // The repeats put aside while it was not yet clear whether the picture is held.
    bool FeedHeld() {
        for (std::int64_t k = 0; k < held_; ++k)
            if (!Encode(last_.get(), heldFirst_ + k, false)) return false;
        held_ = 0;
        return true;
    }

    bool Encode(const AVFrame* frame, std::int64_t index, bool key) {
        std::deque<ffmpeg::AVPacketPtr> made;
        if (!encoder_ || FAILED(encoder_->Encode(frame, index, key, &made))) return false;
        Queue(std::move(made));
        return true;
    }

    bool Drain() {
        if (!encoder_) return true;
        std::deque<ffmpeg::AVPacketPtr> made;
        const bool ok = SUCCEEDED(encoder_->Encode(nullptr, 0, false, &made));
        Queue(std::move(made));
        encoder_.reset();
        return ok;
    }

    void Queue(std::deque<ffmpeg::AVPacketPtr> made) {
        for (auto& packet : made) {
            if (segmented_ && !vp9_) {
                const int number = repeat_.FrameNumber(packet->data, packet->size);
                if (number >= 0) frameNumber_ = number;
            }
            queue_.Packets()->push_back(std::move(packet));
        }
    }

    bool Skip(std::int64_t index) {
        if (!vp9_) frameNumber_ = (frameNumber_ + 1) % repeat_.MaxFrameNum();
        const QByteArray bytes = vp9_ ? media::Vp9ShowLastFrame() : repeat_.SkipFrame(frameNumber_);
        ffmpeg::AVPacketPtr packet = ffmpeg::MakePacket();
        if (!packet || av_new_packet(packet.get(), static_cast<int>(bytes.size())) < 0)
            return false;
        std::memcpy(packet->data, bytes.constData(), bytes.size());
        packet->pts = packet->dts = index;
        packet->duration = 1;
        queue_.Packets()->push_back(std::move(packet));
        return true;
    }

    const std::unique_ptr<graph::ISampleProducer> pictures_;
    const EncoderMaker makeEncoder_;
    std::unique_ptr<StreamEncoder> encoder_;  // the segment's; null once drained
    PacketQueue queue_;
    const double duration_;
    const std::int64_t segmentFrames_;  // at most this many frames from one key frame
    std::shared_ptr<const AVCodecParameters> parameters_;
    media::H264Repeat repeat_;
    bool segmented_ = false;
    bool vp9_ = false;
    std::vector<std::int64_t> runStarts_;  // rising
    std::size_t nextStart_ = 0;
    std::shared_ptr<const AVFrame> last_;  // the picture last taken
    std::int64_t segmentStart_ = 0;
    std::int64_t held_ = 0, heldFirst_ = 0;  // repeats of last_ put aside
    bool skipping_ = false;
    int frameNumber_ = 0;  // of the last reference picture written
    bool ended_ = false;
};

class EncodedAudio final : public graph::ISampleProducer {
  public:
    EncodedAudio(const GroupPlan& plan, std::unique_ptr<graph::ISampleProducer> sound,
                 std::unique_ptr<StreamEncoder> encoder)
        : sound_(std::move(sound)),
          encoder_(std::move(encoder)),
          queue_(encoder_->TimeBase()),
          duration_(plan.Duration()),
          channels_(plan.format.channels),
          sampleRate_(plan.format.sampleRate),
          frameSize_(encoder_->FrameSize() > 0 ? encoder_->FrameSize() : 1024) {}

    MediaType Type() const override {
        MediaType type = sound_->Type();
        type.format = MediaType::Format::Coded;
        type.codec = encoder_->Parameters();
        return type;
    }
    double Duration() const override { return duration_; }
    void Cancel() override { sound_->Cancel(); }

    FlowResult Next(graph::Sample* sample) override {
        if (!sample) return FlowResult::Error;
        for (;;) {
            if (queue_.Take(sample)) return FlowResult::Ok;
            if (ended_) return FlowResult::EndOfStream;
            while (Held() < frameSize_ && !soundEnded_) {
                graph::Sample block;
                const FlowResult pulled = sound_->Next(&block);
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

    const std::unique_ptr<graph::ISampleProducer> sound_;
    const std::unique_ptr<StreamEncoder> encoder_;
    PacketQueue queue_;
    const double duration_;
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
    auto make = [codec, box, crf = format.crf] {
        QString ignored;
        return StreamEncoder::Video(codec, box.width, box.height, box.fpsNum, box.fpsDen, crf,
                                    &ignored);
    };
    // The first one says why it cannot be opened, before any work.
    if (!StreamEncoder::Video(codec, box.width, box.height, box.fpsNum, box.fpsDen, format.crf,
                              why))
        return nullptr;
    return std::make_unique<EncodedVideo>(plan, std::move(producer), make,
                                          codec == OutputVideoCodec::H264);
}

}  // namespace platform::editing
