// Reads the sound of a file's audio stream (the one rule: media::ChosenStream) as 16-bit samples
// at the output format's rate and channels (44.1 kHz stereo by default), from a media time on.
// Used by the audio producer, one decoder per run of a source.
//
// One decoder belongs to one thread at a time; it buffers at most one decoded packet of sound.
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

#include "platform/Com.h"
#include "platform/editing/media/DecoderFeed.h"
#include "platform/editing/media/OutputFormat.h"
#include "platform/ffmpeg/FfmpegPtr.h"

namespace platform::editing {

class AudioDecoder {
  public:
    explicit AudioDecoder(const OutputFormat& format = {})
        : rate_(format.sampleRate), channels_(format.channels) {}
    ~AudioDecoder() { av_channel_layout_uninit(&inLayout_); }
    AudioDecoder(const AudioDecoder&) = delete;
    AudioDecoder& operator=(const AudioDecoder&) = delete;
    HRESULT Open(const QString& path);
    // Where the next Read starts: seconds from the stream's start. Call once, before Read.
    void Start(double mediaTime);
    // Fills `count` stereo sample frames; silence where the sound has not begun or has ended.
    void Read(std::int16_t* out, std::int64_t count);

  private:
    bool DecodeMore();
    bool Resample(const AVFrame* in);

    const int rate_, channels_;
    DecoderFeed feed_;
    bool opened_ = false;
    ffmpeg::SwrContextPtr resampler_;
    ffmpeg::AVFramePtr frame_;
    int inRate_ = 0, inFormat_ = -1;
    AVChannelLayout inLayout_{};
    std::vector<std::int16_t> pending_;  // decoded, not yet read (interleaved)
    std::size_t pendingRead_ = 0;        // sample frames of pending_ already read
    std::int64_t cursor_ = 0;            // output sample of pending_[pendingRead_]
    std::int64_t readPos_ = 0;           // output sample the next Read starts at
    bool placed_ = false;                // cursor_ taken from a timestamp
    bool ended_ = false;
};

}  // namespace platform::editing
