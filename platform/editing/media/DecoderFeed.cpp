/*
 * Opens one stream of a media file with its decoder and pulls decoded frames out of it. Open comes
 * first, since it sets the input, codec and stream index that the other calls share. Receive asks
 * the codec for a frame and reads the file when the codec wants more, passing the stream's packets
 * through the optional filter on the way.
 */
#include "platform/editing/media/DecoderFeed.h"

#include <cerrno>

#include "platform/editing/media/MediaInput.h"
#include "platform/ffmpeg/LogBridge.h"

namespace platform::editing {

HRESULT DecoderFeed::Open(const QString& path, AVMediaType type, int threads) {
    media::DecoderOptions options;
    options.threads = threads;
    media::StreamDecoder opened;
    const HRESULT hr = media::OpenStreamDecoder(path, type, options, &opened);
    if (FAILED(hr)) return hr == E_OUTOFMEMORY ? hr : E_FAIL;
    input_ = std::move(opened.input);
    codec_ = std::move(opened.codec);
    stream_ = opened.stream;
    const AVStream* stream = input_->streams[stream_];
    // Seconds reads input_ and stream_, so both must be set before this. Without a start time
    // origin_ keeps its 0.
    if (stream->start_time != AV_NOPTS_VALUE) origin_ = Seconds(stream->start_time);
    packet_ = ffmpeg::MakePacket();
    if (!packet_) return E_OUTOFMEMORY;
    return S_OK;
}

double DecoderFeed::Seconds(std::int64_t timestamp) const {
    return timestamp * av_q2d(input_->streams[stream_]->time_base);
}

void DecoderFeed::Seek(double mediaTime) {
    if (!codec_) return;
    const ffmpeg::LogSubject subject(input_.get());
    // With a time base of 1/90000, an origin of 0.5 and a media time of 2, ts is 225000.
    const auto ts = static_cast<std::int64_t>((origin_ + mediaTime) /
                                              av_q2d(input_->streams[stream_]->time_base));
    if (av_seek_frame(input_.get(), stream_, ts, AVSEEK_FLAG_BACKWARD) >= 0)
        avcodec_flush_buffers(codec_.get());
}

bool DecoderFeed::Receive(AVFrame* frame) {
    if (!codec_ || !packet_) return false;
    const ffmpeg::LogSubject subject(input_.get());
    for (;;) {
        const int got = avcodec_receive_frame(codec_.get(), frame);
        if (got == 0) return true;
        if (got == AVERROR(ENOMEM)) outOfMemory_ = true;
        // EAGAIN means the codec wants input. Once draining_ is set there is none left to give, so
        // it ends the stream too.
        if (got != AVERROR(EAGAIN) || draining_) return false;
        // Feed packets until the decoder takes one; a packet it refuses is skipped.
        for (;;) {
            if (av_read_frame(input_.get(), packet_.get()) < 0) {
                // The null packet makes the codec hand out the frames it still holds, which the
                // outer loop then collects.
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
            if (sent == AVERROR(ENOMEM)) {
                outOfMemory_ = true;
                return false;
            }
            if (sent == 0 || sent == AVERROR(EAGAIN)) break;
        }
    }
}

}  // namespace platform::editing
