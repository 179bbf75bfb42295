#include "platform/editing/ClipDecoder.h"

#include <cmath>

#include "platform/editing/MediaInput.h"

namespace platform::editing {
namespace {

// A seek is worth it only this far in; nearer starts decode forward from the beginning.
constexpr double kSeekThresholdSeconds = 1.0;
// Timestamps within this of the asked time count as at it (rounded stream time bases).
constexpr double kTimeEpsilon = 1e-4;

}  // namespace

HRESULT ClipDecoder::Open(const QString& path, int threads) {
    if (FAILED(feed_.Open(path, AVMEDIA_TYPE_VIDEO, threads))) return E_FAIL;
    const AVStream& stream = feed_.Stream();
    still_ = media::IsStill(feed_.Input(), stream);
    rotation_ = media::StreamRotation(stream);
    lastSeconds_ = feed_.Origin();
    if (stream.avg_frame_rate.num > 0 && stream.avg_frame_rate.den > 0)
        frameStep_ = av_q2d(av_inv_q(stream.avg_frame_rate));
    next_ = ffmpeg::MakeFrame();
    if (!next_) return E_OUTOFMEMORY;
    opened_ = true;
    return S_OK;
}

double ClipDecoder::FrameSeconds(const AVFrame& frame) {
    const std::int64_t ts = frame.best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE) return lastSeconds_ + frameStep_;
    return feed_.Seconds(ts);
}

bool ClipDecoder::DecodeNext() {
    if (ended_ || !opened_) return false;
    // A decoder that fails outright ends the clip as its end does: what was shown is held.
    if (!feed_.Receive(next_.get())) {
        ended_ = true;
        return false;
    }
    nextSeconds_ = FrameSeconds(*next_);
    lastSeconds_ = nextSeconds_;
    return true;
}

HRESULT ClipDecoder::FrameAt(double time, const AVFrame** frame, std::int64_t* serial) {
    if (!frame || !serial) return E_POINTER;
    *frame = nullptr;
    if (!opened_) return E_FAIL;
    const double target = feed_.Origin() + time;
    if (!started_) {
        started_ = true;
        if (time > kSeekThresholdSeconds && !still_) feed_.Seek(time);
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
