#include "platform/editing/media/ClipDecoder.h"

#include <cmath>

#include "platform/editing/media/MediaInput.h"

namespace platform::editing {
namespace {

// Timestamps within this of the asked time count as at it (rounded stream time bases).
constexpr double kTimeEpsilon = 1e-4;
// Decoded packets remembered for telling which pictures nobody sees.
constexpr std::size_t kRememberedPackets = 32;

// True when every coded slice of an H.264 access unit is a non-reference picture (nal_ref_idc
// 0), so dropping it changes no other picture. Units are length-prefixed (lengthSize bytes) or,
// with lengthSize 0, separated by start codes.
bool NonReferenceH264(const std::uint8_t* data, int size, int lengthSize) {
    bool slices = false;
    auto unit = [&](const std::uint8_t* nal, std::size_t length) {
        if (length == 0) return true;
        const int type = nal[0] & 0x1F;
        if (type < 1 || type > 5) return true;
        slices = true;
        return (nal[0] & 0x60) == 0;
    };
    if (!data || size <= 0) return false;
    const auto end = static_cast<std::size_t>(size);
    if (lengthSize > 0) {
        std::size_t at = 0;
        while (at + lengthSize <= end) {
            std::size_t length = 0;
            for (int i = 0; i < lengthSize; ++i) length = (length << 8) | data[at + i];
            at += lengthSize;
            if (length > end - at) return false;
            if (!unit(data + at, length)) return false;
            at += length;
        }
        return slices && at == end;
    }
    for (std::size_t at = 0; at + 3 <= end; ++at) {
        if (data[at] != 0 || data[at + 1] != 0 || data[at + 2] != 1) continue;
        at += 3;
        if (at < end && !unit(data + at, end - at)) return false;
    }
    return slices;
}

}  // namespace

HRESULT ClipDecoder::Open(const QString& path, int threads) {
    const HRESULT hr = feed_.Open(path, AVMEDIA_TYPE_VIDEO, threads);
    if (FAILED(hr)) return hr == E_OUTOFMEMORY ? hr : E_FAIL;
    const AVStream& stream = feed_.Stream();
    still_ = media::IsStill(feed_.Input(), stream);
    rotation_ = media::StreamRotation(stream);
    lastSeconds_ = feed_.Origin();
    if (stream.avg_frame_rate.num > 0 && stream.avg_frame_rate.den > 0)
        frameStep_ = av_q2d(av_inv_q(stream.avg_frame_rate));
    next_ = ffmpeg::MakeFrame();
    if (!next_) return E_OUTOFMEMORY;
    const AVCodecParameters& par = *stream.codecpar;
    if (par.codec_id == AV_CODEC_ID_H264 && par.extradata_size >= 7 && par.extradata[0] == 1)
        nalLengthSize_ = (par.extradata[4] & 3) + 1;
    opened_ = true;
    return S_OK;
}

void ClipDecoder::WillAsk(std::function<double(std::int64_t)> timeOf, std::int64_t count) {
    timeOf_ = std::move(timeOf);
    askCount_ = count;
    if (!opened_ || still_ || feed_.Stream().codecpar->codec_id != AV_CODEC_ID_H264) return;
    feed_.SetPacketFilter([this](const AVPacket& packet) { return Needed(packet); });
}

bool ClipDecoder::Needed(const AVPacket& packet) {
    // Until a picture has come out, the first one may be shown whatever its time.
    const bool decode = !started_ || serial_ == 0 || !timeOf_ || (packet.flags & AV_PKT_FLAG_KEY) ||
                        packet.pts == AV_NOPTS_VALUE ||
                        !NonReferenceH264(packet.data, packet.size, nalLengthSize_);
    if (!decode) {
        // The first asked time at which this picture would be due (FrameAt's test)...
        const double seconds = feed_.Seconds(packet.pts);
        auto due = [&](double pictureSeconds, std::int64_t k) {
            return pictureSeconds <= feed_.Origin() + timeOf_(k) + kTimeEpsilon;
        };
        std::int64_t low = 0, high = askCount_;
        while (low < high) {
            const std::int64_t mid = low + (high - low) / 2;
            if (due(seconds, mid))
                high = mid;
            else
                low = mid + 1;
        }
        // ... has a later decoded picture due too: this one is never the one on screen.
        if (low < askCount_) {
            for (const std::int64_t pts : sentPts_)
                if (pts > packet.pts && due(feed_.Seconds(pts), low)) {
                    ++skipped_;
                    return false;
                }
        }
    }
    sentPts_.push_back(packet.pts);
    if (sentPts_.size() > kRememberedPackets) sentPts_.pop_front();
    return true;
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
            if (!haveNext && feed_.OutOfMemory()) return E_OUTOFMEMORY;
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
