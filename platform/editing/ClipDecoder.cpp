#include "platform/editing/ClipDecoder.h"

#include <cmath>
#include <cstring>

#include "platform/editing/MediaInput.h"

namespace platform::editing {
namespace {

// A seek is worth it only this far in; nearer starts decode forward from the beginning.
constexpr double kSeekThresholdSeconds = 1.0;
// Timestamps within this of the asked time count as at it (rounded stream time bases).
constexpr double kTimeEpsilon = 1e-4;

bool IsImageFormat(const AVInputFormat* format) {
    if (!format || !format->name) return false;
    const char* name = format->name;
    const std::size_t len = std::strlen(name);
    return std::strcmp(name, "image2") == 0 ||
           (len > 5 && std::strcmp(name + len - 5, "_pipe") == 0);
}

}  // namespace

HRESULT ClipDecoder::Open(const QString& path, int threads) {
    if (FAILED(media::OpenInput(path, &input_)) || !input_) return E_FAIL;
    stream_ = av_find_best_stream(input_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream_ < 0) return E_FAIL;
    AVStream* stream = input_->streams[stream_];
    for (unsigned i = 0; i < input_->nb_streams; ++i)
        if (static_cast<int>(i) != stream_) input_->streams[i]->discard = AVDISCARD_ALL;
    still_ =
        IsImageFormat(input_->iformat) || (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
    rotation_ = media::StreamRotation(*stream);
    if (stream->start_time != AV_NOPTS_VALUE)
        origin_ = stream->start_time * av_q2d(stream->time_base);
    lastSeconds_ = origin_;
    if (stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0)
        frameStep_ = av_q2d(av_inv_q(stream->avg_frame_rate));

    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!decoder) return E_FAIL;
    codec_.reset(avcodec_alloc_context3(decoder));
    if (!codec_ || avcodec_parameters_to_context(codec_.get(), stream->codecpar) < 0) return E_FAIL;
    codec_->pkt_timebase = stream->time_base;
    codec_->thread_count = threads > 0 ? threads : 1;
    codec_->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    if (avcodec_open2(codec_.get(), decoder, nullptr) < 0) return E_FAIL;
    packet_ = ffmpeg::MakePacket();
    next_ = ffmpeg::MakeFrame();
    if (!packet_ || !next_) return E_OUTOFMEMORY;
    return S_OK;
}

double ClipDecoder::FrameSeconds(const AVFrame& frame) {
    const std::int64_t ts = frame.best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE) return lastSeconds_ + frameStep_;
    return ts * av_q2d(input_->streams[stream_]->time_base);
}

bool ClipDecoder::DecodeNext() {
    if (ended_ || !codec_) return false;
    for (;;) {
        const int got = avcodec_receive_frame(codec_.get(), next_.get());
        if (got == 0) {
            nextSeconds_ = FrameSeconds(*next_);
            lastSeconds_ = nextSeconds_;
            return true;
        }
        if (got != AVERROR(EAGAIN)) {
            // A decoder that fails outright ends the clip: what was shown is held.
            ended_ = true;
            return false;
        }
        if (draining_) {
            ended_ = true;
            return false;
        }
        // Feed packets until the decoder has a frame; a damaged packet is skipped.
        for (;;) {
            const int read = av_read_frame(input_.get(), packet_.get());
            if (read < 0) {
                draining_ = true;
                avcodec_send_packet(codec_.get(), nullptr);
                break;
            }
            if (packet_->stream_index != stream_) {
                av_packet_unref(packet_.get());
                continue;
            }
            const int sent = avcodec_send_packet(codec_.get(), packet_.get());
            av_packet_unref(packet_.get());
            if (sent == 0 || sent == AVERROR(EAGAIN)) break;
        }
    }
}

HRESULT ClipDecoder::FrameAt(double time, const AVFrame** frame, std::int64_t* serial) {
    if (!frame || !serial) return E_POINTER;
    *frame = nullptr;
    if (!codec_) return E_FAIL;
    const double target = origin_ + time;
    if (!started_) {
        started_ = true;
        if (time > kSeekThresholdSeconds && !still_) {
            AVStream* stream = input_->streams[stream_];
            const auto ts = static_cast<std::int64_t>(target / av_q2d(stream->time_base));
            if (av_seek_frame(input_.get(), stream_, ts, AVSEEK_FLAG_BACKWARD) >= 0)
                avcodec_flush_buffers(codec_.get());
        }
    }
    bool haveNext = next_->data[0] != nullptr;
    for (;;) {
        if (!haveNext) {
            haveNext = DecodeNext();
            if (!haveNext) break;
        }
        const bool due = nextSeconds_ <= target + kTimeEpsilon;
        if (!due && current_) break;
        // Due, or the first frame of a clip that starts after the asked time.
        if (!current_) current_ = ffmpeg::MakeFrame();
        if (!current_) return E_OUTOFMEMORY;
        av_frame_unref(current_.get());
        av_frame_move_ref(current_.get(), next_.get());
        ++serial_;
        haveNext = false;
        if (!due) break;
    }
    *frame = current_ && current_->data[0] ? current_.get() : nullptr;
    *serial = serial_;
    return S_OK;
}

}  // namespace platform::editing
