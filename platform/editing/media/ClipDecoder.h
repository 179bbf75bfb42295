// Reads the pictures of a file's video stream (the one rule: media::ChosenStream) in order,
// answering "which decoded frame is on screen at media time t" for a rising series of times. Used
// by the video producer for clips; stills go through DecodeFittedPicture instead.
//
// One decoder belongs to one thread at a time. It holds one decoded frame ahead of the one
// shown, plus the codec's own frame-thread buffers.
#pragma once

#include <QString>
#include <cstdint>
#include <deque>
#include <functional>

#include "platform/Com.h"
#include "platform/editing/media/DecoderFeed.h"
#include "platform/ffmpeg/FfmpegPtr.h"

namespace platform::editing {

class ClipDecoder {
  public:
    // threads: codec threads for this clip (frame and slice threads). E_OUTOFMEMORY when memory
    // ran out while opening (not a file that cannot be read), E_FAIL for anything else.
    HRESULT Open(const QString& path, int threads);
    // A file whose video is one picture (a photo, a PNG, a cover picture).
    bool IsStill() const { return still_; }
    // Clockwise turn that shows the stream upright (0, 90, 180, 270).
    int Rotation() const { return rotation_; }

    // The frame on screen at `time` seconds from the stream's start: the last one whose
    // timestamp is not after it, the first frame for earlier times, the last one after the
    // stream ends. Times must not decrease between calls. *frame stays valid until the next
    // call; *serial changes exactly when the frame does. Null frame: nothing could be decoded.
    // E_OUTOFMEMORY when memory ran out while decoding (not taken for the clip's end).
    HRESULT FrameAt(double time, const AVFrame** frame, std::int64_t* serial);

    // The times FrameAt will be asked, in order: timeOf(0) .. timeOf(count - 1). Pictures none
    // of them can show and nothing refers to (H.264 non-reference pictures between two asked
    // times, as when the output rate is below the clip's) are then not decoded; what FrameAt
    // answers stays the same.
    void WillAsk(std::function<double(std::int64_t)> timeOf, std::int64_t count);
    // Pictures left undecoded so far for that reason.
    std::int64_t Skipped() const { return skipped_; }

  private:
    // Decodes the next frame into next_; false at the end of the stream.
    bool DecodeNext();
    double FrameSeconds(const AVFrame& frame);
    // Whether a packet must be decoded for the asked times (see WillAsk).
    bool Needed(const AVPacket& packet);

    DecoderFeed feed_;
    bool opened_ = false;
    ffmpeg::AVFramePtr current_, next_;
    bool still_ = false;
    int rotation_ = 0;
    double lastSeconds_ = 0;   // timestamp of the last decoded frame, for frames without one
    double nextSeconds_ = 0;   // timestamp of next_
    double frameStep_ = 0.04;  // nominal frame length, seconds
    bool ended_ = false, started_ = false;
    std::int64_t serial_ = 0;
    std::function<double(std::int64_t)> timeOf_;
    std::int64_t askCount_ = 0;
    std::int64_t skipped_ = 0;
    std::deque<std::int64_t> sentPts_;  // of the last packets decoded
    int nalLengthSize_ = 0;  // H.264 in MP4 style (length-prefixed units); 0: start codes
};

}  // namespace platform::editing
