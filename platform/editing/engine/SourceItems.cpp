/*
 * Turns still pictures and clips into run items of one size, rate and pixel format, as raw frames
 * or MJPEG packets. ItemMaker makes a black item first and falls back on it whenever a picture is
 * missing, has the wrong shape or cannot be encoded. A still is decoded, fitted and converted on
 * the calling thread. A clip is decoded there too, but its pictures go in turn to PictureWorker
 * threads, whose results are collected in the same order and passed to the sink.
 */
#include "platform/editing/engine/SourceItems.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <thread>
#include <vector>

#include "platform/editing/media/MediaInput.h"
#include "platform/editing/media/PictureFitter.h"

extern "C" {
#include <libavutil/rational.h>
}

namespace platform::editing {
namespace {

constexpr int kMaxPictureHelpers = 4;

}  // namespace

ItemFormat ItemFormat::Of(const OutputFormat& output) {
    // The rate becomes a fraction with terms up to 100000, so 29.97 gives 2997/100. A rate of 0
    // falls back to 15/1.
    const AVRational rate = av_d2q(output.frameRate, 100000);
    ItemFormat format;
    format.width = output.width;
    format.height = output.height;
    format.fpsNum = rate.num > 0 ? rate.num : 15;
    format.fpsDen = rate.den > 0 ? rate.den : 1;
    return format;
}

// Fits and encodes pictures on a thread of its own, in the order given; one item for each
// picture (black when it cannot be made). Take fails only after the thread gave up.
class PictureWorker {
  public:
    // The thread keeps a reference to the maker, which must therefore outlive this worker.
    PictureWorker(const ItemMaker& maker, int rotation)
        : thread_([this, &maker, rotation] { Run(maker, rotation); }) {}
    ~PictureWorker() {
        // Both channels are cancelled before the join, because the thread may be waiting to take a
        // picture from one or to put an item into the other.
        in_.Cancel();
        out_.Cancel();
        thread_.join();
    }
    bool Give(ffmpeg::AVFramePtr picture) { return in_.Push(std::move(picture)); }
    bool Take(RunItem* item) { return out_.Pop(item); }
    // Whether the thread gave up because memory ran out.
    bool Failed() const { return failed_; }

  private:
    void Run(const ItemMaker& maker, int rotation) {
        try {
            media::PictureFitter fitter(maker.Box().width, maker.Box().height, maker.Format());
            std::unique_ptr<MjpegEncoder> encoder = maker.NewEncoder();
            ffmpeg::AVFramePtr picture;
            while (in_.Pop(&picture)) {
                ffmpeg::AVFramePtr fitted;
                // A picture that cannot be fitted goes on as null, which Make turns into black.
                // Dropping it would shift all later items against the entries that Clip keeps.
                if (FAILED(fitter.Fit(*picture, rotation, &fitted))) fitted.reset();
                picture.reset();
                if (!out_.Push(maker.Make(std::move(fitted), encoder.get()))) break;
            }
        } catch (...) {
            // Out of memory: the clip ends here, and says so.
            failed_ = true;
        }
        in_.Cancel();  // a Give after this fails instead of waiting
        // Closed after failed_ is set, so once Take returns false, Failed gives the final answer.
        out_.Close();
    }

    Channel<ffmpeg::AVFramePtr> in_{2};
    Channel<RunItem> out_{4};
    std::atomic<bool> failed_{false};
    std::thread thread_;  // last: starts once the channels exist
};

ItemMaker::ItemMaker(VideoOutput output, const ItemFormat& format)
    : mjpeg_(output == VideoOutput::Mjpeg),
      pixels_(mjpeg_ ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P),
      format_(format) {
    ffmpeg::AVFramePtr black = MakeBlackPicture(format_.width, format_.height, pixels_);
    if (!mjpeg_) {
        // The plain output keeps black as a shared frame and needs no encoder. If no black picture
        // could be made, black_ has neither frame nor packet.
        if (black) black_.frame = ffmpeg::Share(std::move(black));
        return;
    }
    MjpegEncoder encoder(format_.width, format_.height, format_.fpsNum, format_.fpsDen);
    if (black) encoder.Encode(*black, &black_.packet);
}

// Null for raw output, where nothing is encoded. Each PictureWorker asks for its own encoder, so
// no two threads share one.
std::unique_ptr<MjpegEncoder> ItemMaker::NewEncoder() const {
    if (!mjpeg_) return nullptr;
    return std::make_unique<MjpegEncoder>(format_.width, format_.height, format_.fpsNum,
                                          format_.fpsDen);
}

RunItem ItemMaker::Make(ffmpeg::AVFramePtr picture, MjpegEncoder* encoder) const {
    if (!picture) return black_;
    return MakeShared(ffmpeg::Share(std::move(picture)), encoder);
}

RunItem ItemMaker::MakeShared(std::shared_ptr<const AVFrame> picture, MjpegEncoder* encoder) const {
    // Size and pixel format must match exactly, since nothing is scaled here; a picture that
    // differs becomes black, so the stream keeps one format.
    if (!picture || picture->width != format_.width || picture->height != format_.height ||
        picture->format != pixels_)
        return black_;
    if (mjpeg_) return Encode(*picture, encoder);
    RunItem item;
    item.frame = std::move(picture);
    return item;
}

RunItem ItemMaker::Encode(const AVFrame& picture, MjpegEncoder* encoder) const {
    if (!mjpeg_ || picture.width != format_.width || picture.height != format_.height ||
        picture.format != pixels_)
        return black_;
    std::unique_ptr<MjpegEncoder> own;
    // Callers with a single picture, such as a still, may pass no encoder; one is then made for
    // this call alone.
    if (!encoder) {
        own = NewEncoder();
        encoder = own.get();
    }
    RunItem item;
    if (FAILED(encoder->Encode(picture, &item.packet)) || !item.packet) return black_;
    return item;
}

RunItem ItemMaker::Still(const QString& path, HRESULT* why) const {
    // StillPicture runs first, as the argument, and sets *why before StillItem reads it.
    return StillItem(StillPicture(path, why), why);
}

std::shared_ptr<const AVFrame> ItemMaker::StillPicture(const QString& path, HRESULT* why) const {
    ffmpeg::AVFramePtr picture;
    const HRESULT hr =
        media::DecodeFittedPicture(path, 0.0, format_.width, format_.height, pixels_, &picture);
    if (why) *why = hr;
    if (FAILED(hr) || !picture) return nullptr;
    return ffmpeg::Share(std::move(picture));
}

RunItem ItemMaker::StillItem(std::shared_ptr<const AVFrame> picture, HRESULT* why) const {
    RunItem item = MakeShared(std::move(picture), nullptr);
    // A decoded picture that still comes out as the filler could not be encoded.
    if (why && SUCCEEDED(*why) && item.packet == black_.packet && item.frame == black_.frame)
        *why = E_FAIL;
    return item;
}

// Makes items for output frames 0 to count - 1, with timeOfFrame giving the media time of each.
// Running out of memory is returned as an error; a sink that returns false ends the work early
// with S_OK.
HRESULT ItemMaker::Clip(ClipDecoder& decoder, std::int64_t count,
                        const std::function<double(std::int64_t)>& timeOfFrame,
                        const std::function<bool(RunItem)>& sink, int helperCount) const {
    decoder.WillAsk(timeOfFrame, count);
    // At least one helper is used whatever is asked: 0 becomes 1 and 9 becomes 4.
    const int helperTotal = std::clamp(helperCount, 1, kMaxPictureHelpers);
    // Decoding stays on this thread while the helpers fit and encode the pictures before, so a
    // clip takes about as long as its decoding; their items come back in order.
    std::vector<std::unique_ptr<PictureWorker>> helpers;
    struct Entry {
        int helper;  // -1: black
        std::int64_t repeat;
    };
    // Pictures in output order, each with the helper that has it. With two helpers, A goes to 0, B
    // to 1 and C to 0; taking from the helpers in this order gives A, B, C again.
    std::deque<Entry> entries;
    int nextHelper = 0;
    HRESULT failure = S_OK;
    auto emitOldest = [&] {
        const Entry entry = entries.front();
        entries.pop_front();
        RunItem item = black_;
        if (entry.helper >= 0 && !helpers[entry.helper]->Take(&item)) {
            if (helpers[entry.helper]->Failed()) failure = E_OUTOFMEMORY;
            // When the sink refuses an item, failure is still S_OK, so the caller of this lambda
            // returns success.
            return false;
        }
        item.repeat = entry.repeat;
        return sink(std::move(item));
    };
    // Differs from the starting lastSerial of -1, and lets neighbouring frames that failed merge
    // into one black entry.
    constexpr std::int64_t kBlackSerial = -2;
    std::int64_t lastSerial = -1;
    for (std::int64_t k = 0; k < count; ++k) {
        const AVFrame* decoded = nullptr;
        std::int64_t serial = kBlackSerial;
        const HRESULT at = decoder.FrameAt(timeOfFrame(k), &decoded, &serial);
        if (at == E_OUTOFMEMORY) return at;
        if (FAILED(at) || !decoded) serial = kBlackSerial;
        // Serials 7, 7, 7, 8 give two entries, with repeats 3 and 1, so a picture shown for
        // several frames is fitted and encoded once.
        if (!entries.empty() && serial == lastSerial) {
            ++entries.back().repeat;  // the same picture stays on screen
            continue;
        }
        lastSerial = serial;
        // The clone is a reference of its own to the picture, so the helper can go on using it
        // while the decoder moves to later frames.
        ffmpeg::AVFramePtr picture(serial == kBlackSerial ? nullptr : av_frame_clone(decoded));
        if (!picture && serial != kBlackSerial) return E_OUTOFMEMORY;
        if (!picture) {
            entries.push_back(Entry{-1, 1});
        } else {
            // Started at the first real picture, so a clip that yields none costs no threads.
            if (helpers.empty()) {
                for (int h = 0; h < helperTotal; ++h)
                    helpers.push_back(std::make_unique<PictureWorker>(*this, decoder.Rotation()));
            }
            if (!helpers[nextHelper]->Give(std::move(picture)))
                return helpers[nextHelper]->Failed() ? E_OUTOFMEMORY : S_OK;
            entries.push_back(Entry{nextHelper, 1});
            nextHelper = (nextHelper + 1) % helperTotal;
        }
        // Every entry but the last is complete; the helpers keep this many in hand.
        while (entries.size() > static_cast<std::size_t>(helperTotal))
            if (!emitOldest()) return failure;
    }
    // No more frames can extend the last entry, so everything left is sent.
    while (!entries.empty())
        if (!emitOldest()) return failure;
    return S_OK;
}

}  // namespace platform::editing
