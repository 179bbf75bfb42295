// The encoders of the inter-frame kinds (H.264 through libx264, VP9 through libvpx-vp9, AAC-LC
// through FFmpeg's own encoder, Opus through libopus), each opened for one stream of an export.
// Pictures go in in frame order, sound in whole encoder frames; packets come out in decode order
// with the encoder's timestamps (TimeBase), ready for the container.
//
// Not thread-safe: one streaming thread feeds an encoder; libx264 and libvpx run threads of
// their own inside.
#pragma once

#include <QString>
#include <deque>
#include <memory>

#include "platform/Com.h"
#include "platform/editing/media/OutputFormat.h"
#include "platform/ffmpeg/FfmpegPtr.h"

namespace platform::editing::media {

// libavcodec's name of the encoder a kind uses ("libx264", "libvpx-vp9", "aac", "libopus");
// null for the AVI's codecs, which need none of these.
const char* EncoderName(OutputVideoCodec codec);
const char* EncoderName(OutputAudioCodec codec);
// Empty when this FFmpeg build has every encoder the container needs; otherwise the first one
// missing, by name, so that an export can refuse before any work.
QString MissingEncoder(OutputContainer container);

class StreamEncoder {
  public:
    // A video encoder for width x height yuv420p pictures at fpsNum/fpsDen, quality `crf`, a key
    // frame at least every two seconds. Null with *why set when the encoder is missing or will
    // not open. `threads`: the encoder's own threads, 0 for one per core.
    static std::unique_ptr<StreamEncoder> Video(OutputVideoCodec codec, int width, int height,
                                                int fpsNum, int fpsDen, int crf, QString* why,
                                                int threads = 0);
    // A sound encoder for sampleRate, channels (1 or 2).
    static std::unique_ptr<StreamEncoder> Audio(OutputAudioCodec codec, int sampleRate,
                                                int channels, QString* why);
    // A sound encoder is drained first, so that one closed early (a failed export) has nothing
    // to complain of.
    ~StreamEncoder();
    StreamEncoder(const StreamEncoder&) = delete;
    StreamEncoder& operator=(const StreamEncoder&) = delete;

    // What the container needs to know of the stream, extradata included.
    std::shared_ptr<const AVCodecParameters> Parameters() const { return parameters_; }
    AVRational TimeBase() const;
    // Sound: sample frames per encoder frame (the last may be shorter when SmallLastFrame).
    int FrameSize() const;
    bool SmallLastFrame() const;
    AVSampleFormat SampleFormat() const;

    // Encodes `frame` (null: the end, which drains the encoder) with timestamp pts in TimeBase;
    // `key` asks for a key frame a player can start at. Appends what came out to *packets.
    HRESULT Encode(const AVFrame* frame, std::int64_t pts, bool key,
                   std::deque<ffmpeg::AVPacketPtr>* packets);

  private:
    StreamEncoder() = default;
    // An encoder with a fresh context for the named codec; null with *why set when missing.
    static std::unique_ptr<StreamEncoder> Allocate(const char* name, const AVCodec** codec,
                                                   QString* why);
    HRESULT Open(const AVCodec* codec, ffmpeg::Dictionary* options, QString* why);

    ffmpeg::AVCodecContextPtr context_;
    ffmpeg::AVFramePtr scratch_;
    std::shared_ptr<const AVCodecParameters> parameters_;
    bool drained_ = false;
};

}  // namespace platform::editing::media
