/*
 * Turns decoded audio frames into a continuous run of 16-bit output samples, addressed by their
 * position on the output timeline. Open comes first, then Start, then consecutive Reads. Read
 * pulls frames through DecodeMore, which places the first one by its timestamp and passes each to
 * Resample, which appends to a shared buffer. Read then compares the buffer's position with its
 * own to pad, skip or copy.
 */
#include "platform/editing/media/AudioDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/editing/media/MediaInput.h"

namespace platform::editing {

HRESULT AudioDecoder::Open(const QString& path) {
    if (FAILED(feed_.Open(path, AVMEDIA_TYPE_AUDIO, 1))) return E_FAIL;
    frame_ = ffmpeg::MakeFrame();
    if (!frame_) return E_OUTOFMEMORY;
    // Set only once everything succeeded: after a failed Open, DecodeMore returns false and Read
    // gives pure silence.
    opened_ = true;
    return S_OK;
}

void AudioDecoder::Start(double mediaTime) {
    // Positions count output sample frames: 1.5 s at 44100 Hz is 66150. A negative time starts at
    // 0.
    readPos_ = static_cast<std::int64_t>(std::llround(std::max(0.0, mediaTime) * rate_));
    // A start at or below the threshold is reached without seeking: Read decodes from the
    // beginning and skips up to it.
    if (opened_ && mediaTime > kSeekThresholdSeconds) feed_.Seek(mediaTime);
}

// Appends the converted frame to pending_; a null frame drains what the resampler still holds.
bool AudioDecoder::Resample(const AVFrame* in) {
    if (in) {
        const bool changed = !resampler_ || in->sample_rate != inRate_ || in->format != inFormat_ ||
                             av_channel_layout_compare(&in->ch_layout, &inLayout_) != 0;
        if (changed) {
            AVChannelLayout inLayout{};
            if (in->ch_layout.nb_channels > 0 && in->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC)
                av_channel_layout_copy(&inLayout, &in->ch_layout);
            else
                av_channel_layout_default(&inLayout, std::max(1, in->ch_layout.nb_channels));
            AVChannelLayout outLayout{};
            av_channel_layout_default(&outLayout, channels_);
            SwrContext* raw = nullptr;
            const int err = swr_alloc_set_opts2(&raw, &outLayout, AV_SAMPLE_FMT_S16, rate_,
                                                &inLayout, static_cast<AVSampleFormat>(in->format),
                                                in->sample_rate, 0, nullptr);
            av_channel_layout_uninit(&inLayout);
            resampler_.reset(raw);
            if (err < 0 || !resampler_ || swr_init(resampler_.get()) < 0) {
                resampler_.reset();
                return false;
            }
            inRate_ = in->sample_rate;
            inFormat_ = in->format;
            // Keeps the frame's own layout, not the default substituted above, because the next
            // frame is compared with this one.
            av_channel_layout_uninit(&inLayout_);
            av_channel_layout_copy(&inLayout_, &in->ch_layout);
        }
    }
    if (!resampler_) return false;
    const int inCount = in ? in->nb_samples : 0;
    // An upper bound, so the buffer grows by this much first and is trimmed to the real count
    // after the conversion.
    const int room = swr_get_out_samples(resampler_.get(), inCount);
    if (room <= 0) return true;
    // Drop what was read already before growing the buffer.
    if (pendingRead_ > 0) {
        // pendingRead_ counts sample frames while pending_ holds single values, hence the factor.
        // cursor_ stays right, as the first unread sample merely moves to the front.
        pending_.erase(pending_.begin(), pending_.begin() + pendingRead_ * channels_);
        pendingRead_ = 0;
    }
    const std::size_t old = pending_.size();
    pending_.resize(old + static_cast<std::size_t>(room) * channels_);
    auto* outPtr = reinterpret_cast<std::uint8_t*>(pending_.data() + old);
    const int got =
        swr_convert(resampler_.get(), &outPtr, room,
                    in ? const_cast<const std::uint8_t**>(in->extended_data) : nullptr, inCount);
    pending_.resize(old + static_cast<std::size_t>(std::max(0, got)) * channels_);
    return got >= 0;
}

// True means try again, not that samples arrived: the resampler may have kept them all.
bool AudioDecoder::DecodeMore() {
    if (ended_ || !opened_) return false;
    if (!feed_.Receive(frame_.get())) {
        if (resampler_) Resample(nullptr);  // the resampler's tail
        ended_ = true;
        return !pending_.empty();
    }
    if (!placed_) {
        // The first sound after the start (or a seek) fixes where the samples go.
        placed_ = true;
        const std::int64_t ts = frame_->best_effort_timestamp;
        // Without a timestamp the sound is taken to begin exactly where reading does.
        cursor_ = readPos_;
        if (ts != AV_NOPTS_VALUE)
            cursor_ = static_cast<std::int64_t>(
                std::llround((feed_.Seconds(ts) - feed_.Origin()) * rate_));
    }
    const bool ok = Resample(frame_.get());
    av_frame_unref(frame_.get());
    // A failed conversion ends the sound for good; Read fills the rest with silence.
    if (!ok) ended_ = true;
    return ok;
}

void AudioDecoder::Read(std::int16_t* out, std::int64_t count) {
    std::int64_t done = 0;
    while (done < count) {
        const std::int64_t available = static_cast<std::int64_t>(pending_.size() / channels_) -
                                       static_cast<std::int64_t>(pendingRead_);
        if (available <= 0 || !placed_) {
            if (!DecodeMore()) break;
            continue;
        }
        const std::int64_t position = readPos_ + done;
        if (cursor_ > position) {
            // The sound begins later: silence up to it.
            const std::int64_t gap = std::min(cursor_ - position, count - done);
            std::memset(out + done * channels_, 0,
                        static_cast<std::size_t>(gap) * channels_ * sizeof(std::int16_t));
            done += gap;
            continue;
        }
        // With position 66150, cursor_ 65536 and 941 available, 614 are skipped and 327 remain to
        // copy.
        if (cursor_ < position) {
            // Sound before the start (after a seek, or priming): skip it.
            const std::int64_t skip = std::min(position - cursor_, available);
            pendingRead_ += static_cast<std::size_t>(skip);
            cursor_ += skip;
            continue;
        }
        const std::int64_t take = std::min(available, count - done);
        std::memcpy(out + done * channels_, pending_.data() + pendingRead_ * channels_,
                    static_cast<std::size_t>(take) * channels_ * sizeof(std::int16_t));
        pendingRead_ += static_cast<std::size_t>(take);
        cursor_ += take;
        done += take;
    }
    if (done < count)
        std::memset(out + done * channels_, 0,
                    static_cast<std::size_t>(count - done) * channels_ * sizeof(std::int16_t));
    // Advances by the full count, silence included, so the next Read continues without a gap.
    readPos_ += count;
}

}  // namespace platform::editing
