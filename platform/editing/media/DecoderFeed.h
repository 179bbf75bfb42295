// One stream of a media file and its decoder, fed packet by packet: the part the clip decoder
// and the sound decoder share (opening the stream, seeking, the read-send-receive loop).
//
// One feed belongs to one thread at a time. It holds one packet at most, plus what the codec
// buffers itself.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>

#include "platform/Com.h"
#include "platform/ffmpeg/FfmpegPtr.h"

namespace platform::editing {

// A seek is worth it only this far in; nearer starts decode forward from the beginning.
inline constexpr double kSeekThresholdSeconds = 1.0;

class DecoderFeed {
  public:
    // Opens the file's stream of `type` by the one rule (media::ChosenStream: the default stream,
    // else FFmpeg's best; every other stream is discarded) and a decoder for it with `threads`
    // codec threads, through the one opener (media::OpenStreamDecoder). Pictures larger than
    // kMaxDecodedPixels fail to decode. Leaves at once on the first failed step.
    HRESULT Open(const QString& path, AVMediaType type, int threads);

    // Valid after a successful Open.
    const AVFormatContext& Input() const { return *input_; }
    const AVStream& Stream() const { return *input_->streams[stream_]; }
    // Stream time of media time 0 (the stream's start time), seconds.
    double Origin() const { return origin_; }
    // A timestamp of the stream in seconds of stream time.
    double Seconds(std::int64_t timestamp) const;

    // Moves to the key frame at or before `mediaTime` seconds from the stream's start and drops
    // what the decoder holds. A failed seek leaves decoding where it was.
    void Seek(double mediaTime);

    // The next decoded frame into *frame: true with a frame; false at the end of the stream
    // (after the decoder has given up everything it held) or when the decoder fails outright.
    // A damaged packet is skipped.
    bool Receive(AVFrame* frame);
    // Whether the last Receive that failed did so because memory ran out (not the stream's end
    // nor data the decoder refused).
    bool OutOfMemory() const { return outOfMemory_; }

    // Packets of the stream for which `keep` answers false are dropped before decoding; the
    // caller answers false only for pictures nothing refers to and nobody will see.
    void SetPacketFilter(std::function<bool(const AVPacket&)> keep) { keep_ = std::move(keep); }

  private:
    ffmpeg::AVFormatInputPtr input_;
    ffmpeg::AVCodecContextPtr codec_;
    ffmpeg::AVPacketPtr packet_;
    int stream_ = -1;
    double origin_ = 0;
    bool draining_ = false;
    bool outOfMemory_ = false;
    std::function<bool(const AVPacket&)> keep_;
};

}  // namespace platform::editing
