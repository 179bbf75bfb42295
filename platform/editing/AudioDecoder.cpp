/*
 * Decodes one audio stream of a file to interleaved 16-bit stereo at kOutputSampleRate and hands
 * it out as an unbroken run. Open comes first, then Start sets the position, then Read is called
 * repeatedly. When pending_ runs dry, Read calls DecodeMore, which feeds packets to the codec and
 * passes frames to Resample, which appends to pending_. readPos_ is the position the caller has
 * reached and cursor_ that of the next unread sample in pending_, both in samples per channel;
 * comparing them decides between silence, skipping and copying.
 */
#include "platform/editing/AudioDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/editing/MediaInput.h"
#include "platform/editing/RenderEngine.h"

namespace platform::editing {
namespace {

// Starts up to this far in decode from the beginning, and Read drops the excess.
constexpr double kSeekThresholdSeconds = 1.0;

}  // namespace

HRESULT AudioDecoder::Open(const QString& path) {
    if (FAILED(media::OpenInput(path, &input_)) || !input_) return E_FAIL;
    stream_ = av_find_best_stream(input_.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (stream_ < 0) return E_FAIL;
    // The demuxer may then drop the other streams' packets itself; DecodeMore still checks the
    // index.
    for (unsigned i = 0; i < input_->nb_streams; ++i)
        if (static_cast<int>(i) != stream_) input_->streams[i]->discard = AVDISCARD_ALL;
    AVStream* stream = input_->streams[stream_];
    if (stream->start_time != AV_NOPTS_VALUE)
        origin_ = stream->start_time * av_q2d(stream->time_base);
    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!decoder) return E_FAIL;
    codec_.reset(avcodec_alloc_context3(decoder));
    if (!codec_ || avcodec_parameters_to_context(codec_.get(), stream->codecpar) < 0) return E_FAIL;
    // The decoder needs the packets' time unit to correct timestamps when it trims priming
    // samples.
    codec_->pkt_timebase = stream->time_base;
    codec_->thread_count = 1;
    if (avcodec_open2(codec_.get(), decoder, nullptr) < 0) return E_FAIL;
    packet_ = ffmpeg::MakePacket();
    frame_ = ffmpeg::MakeFrame();
    if (!packet_ || !frame_) return E_OUTOFMEMORY;
    return S_OK;
}

void AudioDecoder::Start(double mediaTime) {
    readPos_ =
        static_cast<std::int64_t>(std::llround(std::max(0.0, mediaTime) * kOutputSampleRate));
    if (!input_ || mediaTime <= kSeekThresholdSeconds) return;
    AVStream* stream = input_->streams[stream_];
    // Seconds to stream ticks: origin 0.5 s, mediaTime 2.5 s and a 1/1000 time base give 3000. The
    // backward flag lands at or before that point, and Read skips the rest. If the seek fails,
    // decoding goes on from where the file stands.
    const auto ts = static_cast<std::int64_t>((origin_ + mediaTime) / av_q2d(stream->time_base));
    if (av_seek_frame(input_.get(), stream_, ts, AVSEEK_FLAG_BACKWARD) >= 0)
        avcodec_flush_buffers(codec_.get());
}

// Converts one frame and appends it to pending_; a null frame flushes what the resampler still
// holds.
bool AudioDecoder::Resample(const AVFrame* in) {
    if (in) {
        // The input format can change in mid-stream, so each frame is compared with the one the
        // resampler was built for.
        const bool changed = !resampler_ || in->sample_rate != inRate_ || in->format != inFormat_ ||
                             av_channel_layout_compare(&in->ch_layout, &inLayout_) != 0;
        if (changed) {
            AVChannelLayout inLayout{};
            if (in->ch_layout.nb_channels > 0 && in->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC)
                av_channel_layout_copy(&inLayout, &in->ch_layout);
            else
                av_channel_layout_default(&inLayout, std::max(1, in->ch_layout.nb_channels));
            AVChannelLayout outLayout = AV_CHANNEL_LAYOUT_STEREO;
            SwrContext* raw = nullptr;
            const int err = swr_alloc_set_opts2(
                &raw, &outLayout, AV_SAMPLE_FMT_S16, kOutputSampleRate, &inLayout,
                static_cast<AVSampleFormat>(in->format), in->sample_rate, 0, nullptr);
            av_channel_layout_uninit(&inLayout);
            resampler_.reset(raw);
            if (err < 0 || !resampler_ || swr_init(resampler_.get()) < 0) {
                resampler_.reset();
                return false;
            }
            inRate_ = in->sample_rate;
            inFormat_ = in->format;
            av_channel_layout_uninit(&inLayout_);
            // Keeps the frame's own layout, not the default put in its place above; otherwise
            // frames with an unspecified layout would differ every time and rebuild the resampler.
            av_channel_layout_copy(&inLayout_, &in->ch_layout);
        }
    }
    if (!resampler_) return false;
    const int inCount = in ? in->nb_samples : 0;
    // This is an upper bound, so the buffer grows by it and is cut back to what swr_convert really
    // delivered.
    const int room = swr_get_out_samples(resampler_.get(), inCount);
    if (room <= 0) return true;
    // Drop what was read already before growing the buffer.
    if (pendingRead_ > 0) {
        // pendingRead_ counts samples per channel, while pending_ holds single values, hence the
        // factor.
        pending_.erase(pending_.begin(), pending_.begin() + pendingRead_ * kOutputChannels);
        pendingRead_ = 0;
    }
    const std::size_t old = pending_.size();
    pending_.resize(old + static_cast<std::size_t>(room) * kOutputChannels);
    auto* outPtr = reinterpret_cast<std::uint8_t*>(pending_.data() + old);
    const int got =
        swr_convert(resampler_.get(), &outPtr, room,
                    in ? const_cast<const std::uint8_t**>(in->extended_data) : nullptr, inCount);
    pending_.resize(old + static_cast<std::size_t>(std::max(0, got)) * kOutputChannels);
    return got >= 0;
}

// Returns true after one frame has gone through the resampler, even if that yielded no samples
// yet; Read simply asks again.
bool AudioDecoder::DecodeMore() {
    if (ended_ || !codec_) return false;
    for (;;) {
        const int got = avcodec_receive_frame(codec_.get(), frame_.get());
        if (got == 0) {
            if (!placed_) {
                // The first sound after the start (or a seek) fixes where the samples go.
                placed_ = true;
                const std::int64_t ts = frame_->best_effort_timestamp;
                // Without a timestamp the sound is taken to begin exactly at the start position.
                // From here on cursor_ moves only by samples skipped or copied.
                cursor_ = readPos_;
                if (ts != AV_NOPTS_VALUE) {
                    const double seconds = ts * av_q2d(input_->streams[stream_]->time_base);
                    cursor_ = static_cast<std::int64_t>(
                        std::llround((seconds - origin_) * kOutputSampleRate));
                }
            }
            const bool ok = Resample(frame_.get());
            av_frame_unref(frame_.get());
            if (!ok) {
                ended_ = true;
                return false;
            }
            return true;
        }
        // Only EAGAIN before the end of the file asks for more packets. Anything else ends the
        // stream, decode errors included. Returning true lets Read take the tail; the next call
        // stops at ended_.
        if (got != AVERROR(EAGAIN) || draining_) {
            if (resampler_) Resample(nullptr);  // the resampler's tail
            ended_ = true;
            return !pending_.empty();
        }
        for (;;) {
            const int read = av_read_frame(input_.get(), packet_.get());
            if (read < 0) {
                draining_ = true;
                // A null packet tells the codec to give out the frames it still holds.
                avcodec_send_packet(codec_.get(), nullptr);
                break;
            }
            if (packet_->stream_index != stream_) {
                av_packet_unref(packet_.get());
                continue;
            }
            const int sent = avcodec_send_packet(codec_.get(), packet_.get());
            av_packet_unref(packet_.get());
            // On another error the packet is passed over and the next one tried.
            if (sent == 0 || sent == AVERROR(EAGAIN)) break;
        }
    }
}

void AudioDecoder::Read(std::int16_t* out, std::int64_t count) {
    std::int64_t done = 0;
    while (done < count) {
        const std::int64_t available =
            static_cast<std::int64_t>(pending_.size() / kOutputChannels) -
            static_cast<std::int64_t>(pendingRead_);
        // Until the first frame is placed, cursor_ means nothing and must not be compared.
        if (available <= 0 || !placed_) {
            if (!DecodeMore()) break;
            continue;
        }
        const std::int64_t position = readPos_ + done;
        if (cursor_ > position) {
            // The sound begins later: silence up to it.
            const std::int64_t gap = std::min(cursor_ - position, count - done);
            std::memset(out + done * kOutputChannels, 0,
                        static_cast<std::size_t>(gap) * kOutputChannels * sizeof(std::int16_t));
            done += gap;
            continue;
        }
        // With position 1000, cursor_ 400 and 1024 samples available, 600 are skipped and the next
        // pass copies from the remaining 424.
        if (cursor_ < position) {
            // Sound before the start (after a seek, or priming): skip it.
            const std::int64_t skip = std::min(position - cursor_, available);
            pendingRead_ += static_cast<std::size_t>(skip);
            cursor_ += skip;
            continue;
        }
        const std::int64_t take = std::min(available, count - done);
        std::memcpy(out + done * kOutputChannels, pending_.data() + pendingRead_ * kOutputChannels,
                    static_cast<std::size_t>(take) * kOutputChannels * sizeof(std::int16_t));
        pendingRead_ += static_cast<std::size_t>(take);
        cursor_ += take;
        done += take;
    }
    if (done < count)
        std::memset(
            out + done * kOutputChannels, 0,
            static_cast<std::size_t>(count - done) * kOutputChannels * sizeof(std::int16_t));
    // Advances by the full count even when silence filled the end, so the next Read follows on
    // without a gap.
    readPos_ += count;
}

}  // namespace platform::editing
