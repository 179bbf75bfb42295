// The media detector over libavformat: streams are read from the container header when the
// file is given; pictures are decoded only for WriteBitmapBits.
#include "platform/editing/media/MediaDet.h"

#include <utility>
#include <vector>

#include "platform/editing/media/BmpWriter.h"
#include "platform/editing/media/MediaInput.h"

namespace platform::editing {
namespace {

// Thumbnails larger than this are refused rather than allocated.
constexpr std::int32_t kMaxBitmapSide = 8192;

// Plain values copied out of the libavformat context, so the getters can go on answering after
// put_Filename has closed the file.
struct StreamInfo {
    bool video = false;
    double length = 0.0;
    double fps = 0.0;
};

// Unknown, zero and negative durations all become 0.0, which Describe takes as "not stated".
// 450000 ticks of 1/90000 s give 5.0.
double Seconds(std::int64_t value, AVRational base) {
    return value == AV_NOPTS_VALUE || value <= 0 ? 0.0 : value * av_q2d(base);
}

StreamInfo Describe(const AVFormatContext& input, const AVStream& st) {
    StreamInfo info;
    info.video = st.codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    // Leaves length and rate at 0, with the video flag already set, so a photo still counts as a
    // video stream. A GIF's demuxer is not a still by IsStill, so it goes on to the lines below.
    if (media::IsStill(input, st)) return info;
    info.length = Seconds(st.duration, st.time_base);
    // The stream states no duration: the whole container's is taken, counted in AV_TIME_BASE units
    // (microseconds).
    if (info.length <= 0.0) info.length = Seconds(input.duration, AV_TIME_BASE_Q);
    if (info.video) {
        AVRational rate = st.avg_frame_rate;
        if (rate.num <= 0 || rate.den <= 0) rate = st.r_frame_rate;
        // Both terms must be positive, or av_q2d could divide by zero; 30000/1001 gives about
        // 29.97. With neither rate usable, fps stays 0.
        if (rate.num > 0 && rate.den > 0) info.fps = av_q2d(rate);
    }
    return info;
}

class MediaDet final : public IMediaDet {
  public:
    HRESULT put_Filename(const QString& path) override {
        // Cleared before opening, so after a failure the detector has no file rather than answers
        // about the previous one.
        filename_.clear();
        streams_.clear();
        current_ = 0;
        media::AVFormatInputPtr input;
        const HRESULT hr = media::OpenInput(path, &input);
        if (FAILED(hr)) return hr;
        // Of each type, the stream the decoders take (media::ChosenStream) trades places with the
        // first stream of that type: the first of a type listed is the one the slot shows.
        const int chosenVideo = media::ChosenStream(*input, AVMEDIA_TYPE_VIDEO);
        const int chosenAudio = media::ChosenStream(*input, AVMEDIA_TYPE_AUDIO);
        int firstVideo = -1, firstAudio = -1;
        for (unsigned i = 0; i < input->nb_streams; ++i) {
            const AVStream* st = input->streams[i];
            // A cover picture in a sound file is not a video stream.
            const bool video = media::TakeableStream(*st, AVMEDIA_TYPE_VIDEO);
            // Skipped streams get no slot, so an index into streams_ can differ from libavformat's
            // stream index.
            if (!video && !media::TakeableStream(*st, AVMEDIA_TYPE_AUDIO)) continue;
            int& first = video ? firstVideo : firstAudio;
            const int chosen = video ? chosenVideo : chosenAudio;
            // Taken before the push, the size is the slot this stream is about to get.
            if (first < 0) first = static_cast<int>(streams_.size());
            streams_.push_back(Describe(*input, *st));
            // With sound A0, video V1 and sound A2, where A2 is chosen, the list becomes A2, V1,
            // A0. When the chosen stream is the first of its type, it trades places with itself.
            if (static_cast<int>(i) == chosen) std::swap(streams_[first], streams_.back());
        }
        if (streams_.empty()) return VFW_E_INVALID_FILE_FORMAT;
        // Set last: a non-empty name is what marks a file as open for the other methods.
        filename_ = path;
        return S_OK;
    }

    HRESULT get_Filename(QString* path) override {
        if (!path) return E_POINTER;
        *path = filename_;
        return S_OK;
    }

    HRESULT get_OutputStreams(std::int32_t* count) override {
        if (!count) return E_POINTER;
        *count = static_cast<std::int32_t>(streams_.size());
        return S_OK;
    }

    HRESULT put_CurrentStream(std::int32_t index) override {
        if (filename_.isEmpty()) return E_FAIL;
        // A refused index leaves the earlier selection in place.
        if (index < 0 || index >= static_cast<std::int32_t>(streams_.size())) return E_INVALIDARG;
        current_ = index;
        return S_OK;
    }

    HRESULT get_CurrentStream(std::int32_t* index) override {
        if (!index) return E_POINTER;
        *index = current_;
        return S_OK;
    }

    HRESULT get_StreamTypeB(QString* type) override {
        if (!type) return E_POINTER;
        const StreamInfo* info = Current();
        if (!info) return E_FAIL;
        *type = QString::fromLatin1(info->video ? kMediaTypeVideo : kMediaTypeAudio);
        return S_OK;
    }

    HRESULT get_StreamLength(double* seconds) override {
        if (!seconds) return E_POINTER;
        const StreamInfo* info = Current();
        if (!info) return E_FAIL;
        *seconds = info->length;
        return S_OK;
    }

    HRESULT get_FrameRate(double* fps) override {
        if (!fps) return E_POINTER;
        const StreamInfo* info = Current();
        if (!info) return E_FAIL;
        *fps = info->video ? info->fps : 0.0;
        return S_OK;
    }

    HRESULT WriteBitmapBits(double streamTime, std::int32_t width, std::int32_t height,
                            const QString& path) override {
        if (filename_.isEmpty()) return E_FAIL;
        if (width <= 0 || height <= 0 || width > kMaxBitmapSide || height > kMaxBitmapSide)
            return E_INVALIDARG;
        if (path.isEmpty()) return E_INVALIDARG;
        bool hasVideo = false;
        // Any video stream will do, whichever is current: the decoder picks its own through
        // ChosenStream. A sound file is refused here without being opened again.
        for (const StreamInfo& s : streams_) hasVideo = hasVideo || s.video;
        if (!hasVideo) return E_FAIL;
        media::AVFramePtr picture;
        // Opens the file anew by its path, so it must still be there. Negative times mean the
        // first frame.
        const HRESULT hr = media::DecodeFittedPicture(filename_, streamTime < 0 ? 0 : streamTime,
                                                      width, height, AV_PIX_FMT_BGR24, &picture);
        if (FAILED(hr)) return hr;
        return media::WriteBmpFile(*picture, path);
    }

  private:
    // Null until a file is open. The pointer goes into streams_, so it must not be kept across
    // put_Filename.
    const StreamInfo* Current() const {
        if (filename_.isEmpty() || current_ < 0 ||
            current_ >= static_cast<std::int32_t>(streams_.size()))
            return nullptr;
        return &streams_[static_cast<std::size_t>(current_)];
    }

    QString filename_;
    std::vector<StreamInfo> streams_;
    std::int32_t current_ = 0;
};

}  // namespace

std::shared_ptr<IMediaDet> CreateMediaDet() { return std::make_shared<MediaDet>(); }

}  // namespace platform::editing
