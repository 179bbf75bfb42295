#include "platform/editing/media/DecoderFeed.h"

#include "platform/editing/media/JpegDecode.h"
#include "platform/editing/media/MediaInput.h"
#include "platform/ffmpeg/LogBridge.h"

namespace platform::editing {

HRESULT DecoderFeed::Open(const QString& path, AVMediaType type, int threads) {
    if (FAILED(media::OpenInput(path, &input_)) || !input_) return E_FAIL;
    stream_ = av_find_best_stream(input_.get(), type, -1, -1, nullptr, 0);
    if (stream_ < 0) return E_FAIL;
    for (unsigned i = 0; i < input_->nb_streams; ++i)
        if (static_cast<int>(i) != stream_) input_->streams[i]->discard = AVDISCARD_ALL;
    const AVStream* stream = input_->streams[stream_];
    if (stream->start_time != AV_NOPTS_VALUE) origin_ = Seconds(stream->start_time);
    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!decoder) return E_FAIL;
    codec_.reset(avcodec_alloc_context3(decoder));
    if (!codec_ || avcodec_parameters_to_context(codec_.get(), stream->codecpar) < 0) return E_FAIL;
    ffmpeg::NameForLog(codec_.get(), path);
    codec_->pkt_timebase = stream->time_base;
    codec_->max_pixels = media::kMaxDecodedPixels;
    codec_->thread_count = threads > 0 ? threads : 1;
    codec_->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    if (avcodec_open2(codec_.get(), decoder, nullptr) < 0) return E_FAIL;
    packet_ = ffmpeg::MakePacket();
    if (!packet_) return E_OUTOFMEMORY;
    return S_OK;
}

double DecoderFeed::Seconds(std::int64_t timestamp) const {
    return timestamp * av_q2d(input_->streams[stream_]->time_base);
}

void DecoderFeed::Seek(double mediaTime) {
    if (!codec_) return;
    const auto ts = static_cast<std::int64_t>((origin_ + mediaTime) /
                                              av_q2d(input_->streams[stream_]->time_base));
    if (av_seek_frame(input_.get(), stream_, ts, AVSEEK_FLAG_BACKWARD) >= 0)
        avcodec_flush_buffers(codec_.get());
}

bool DecoderFeed::Receive(AVFrame* frame) {
    if (!codec_ || !packet_) return false;
    for (;;) {
        const int got = avcodec_receive_frame(codec_.get(), frame);
        if (got == 0) return true;
        if (got != AVERROR(EAGAIN) || draining_) return false;
        // Feed packets until the decoder takes one; a packet it refuses is skipped.
        for (;;) {
            if (av_read_frame(input_.get(), packet_.get()) < 0) {
                draining_ = true;
                avcodec_send_packet(codec_.get(), nullptr);
                break;
            }
            if (packet_->stream_index != stream_ || (keep_ && !keep_(*packet_))) {
                av_packet_unref(packet_.get());
                continue;
            }
            const int sent = avcodec_send_packet(codec_.get(), packet_.get());
            av_packet_unref(packet_.get());
            if (sent == 0 || sent == AVERROR(EAGAIN)) break;
        }
    }
}

}  // namespace platform::editing
