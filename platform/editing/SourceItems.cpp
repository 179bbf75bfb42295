/*
 * Turns stills and clips into run items: a picture, as a shared frame or an MJPEG packet, with a
 * repeat count. The constructor fixes the output form and prepares one black item. Still and Clip
 * bring pictures to the output size and pass them to Make, which falls back to that black item
 * when a picture is missing or unusable.
 */
#include "platform/editing/SourceItems.h"

#include "platform/editing/MediaInput.h"
#include "platform/editing/RenderEngine.h"

namespace platform::editing {

ItemMaker::ItemMaker(VideoOutput output, int fpsNum, int fpsDen)
    : mjpeg_(output == VideoOutput::Mjpeg),
      format_(mjpeg_ ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P),
      fpsNum_(fpsNum),
      fpsDen_(fpsDen) {
    ffmpeg::AVFramePtr black = MakeBlackPicture(kOutputWidth, kOutputHeight, format_);
    if (!mjpeg_) {
        if (black) black_.frame = ffmpeg::Share(std::move(black));
        return;
    }
    // The black picture is encoded once here and reused for every gap.
    MjpegEncoder encoder(kOutputWidth, kOutputHeight, fpsNum_, fpsDen_);
    if (black) encoder.Encode(*black, &black_.packet);
}

std::unique_ptr<MjpegEncoder> ItemMaker::NewEncoder() const {
    if (!mjpeg_) return nullptr;
    return std::make_unique<MjpegEncoder>(kOutputWidth, kOutputHeight, fpsNum_, fpsDen_);
}

RunItem ItemMaker::Make(ffmpeg::AVFramePtr picture, MjpegEncoder* encoder) const {
    if (!picture || picture->width != kOutputWidth || picture->height != kOutputHeight ||
        picture->format != format_)
        return black_;
    RunItem item;
    if (!mjpeg_) {
        item.frame = ffmpeg::Share(std::move(picture));
        return item;
    }
    std::unique_ptr<MjpegEncoder> own;
    // A lone still brings no encoder, so one is made for this call; Clip shares one across all its
    // pictures.
    if (!encoder) {
        own = NewEncoder();
        encoder = own.get();
    }
    if (FAILED(encoder->Encode(*picture, &item.packet)) || !item.packet) return black_;
    return item;
}

RunItem ItemMaker::Still(const QString& path) const {
    ffmpeg::AVFramePtr picture;
    if (FAILED(
            media::DecodeFittedPicture(path, 0.0, kOutputWidth, kOutputHeight, format_, &picture)))
        return black_;
    return Make(std::move(picture), nullptr);
}

void ItemMaker::Clip(ClipDecoder& decoder, std::int64_t count,
                     const std::function<double(std::int64_t)>& timeOfFrame,
                     const std::function<bool(RunItem)>& sink) const {
    decoder.WillAsk(timeOfFrame, count);
    media::PictureFitter fitter(kOutputWidth, kOutputHeight, format_);
    std::unique_ptr<MjpegEncoder> encoder = NewEncoder();
    // Failed frames all share this serial, so neighbouring ones merge into a single black run.
    constexpr std::int64_t kBlackSerial = -2;
    RunItem pending;
    pending.repeat = 0;
    std::int64_t pendingSerial = -1;
    for (std::int64_t k = 0; k < count; ++k) {
        const AVFrame* decoded = nullptr;
        std::int64_t serial = kBlackSerial;
        if (FAILED(decoder.FrameAt(timeOfFrame(k), &decoded, &serial)) || !decoded)
            serial = kBlackSerial;
        // Serials 1, 1, 2, 2 give two items, each with repeat 2, and each picture is fitted and
        // encoded once.
        if (pending.repeat > 0 && serial == pendingSerial) {
            ++pending.repeat;  // the same picture stays on screen
            continue;
        }
        // A run is handed over only when the next picture differs, as its length is unknown
        // before. A false answer from sink ends the clip early.
        if (pending.repeat > 0 && !sink(std::move(pending))) return;
        pendingSerial = serial;
        if (serial == kBlackSerial) {
            pending = black_;
        } else {
            ffmpeg::AVFramePtr fitted;
            if (FAILED(fitter.Fit(*decoded, decoder.Rotation(), &fitted))) fitted.reset();
            pending = Make(std::move(fitted), encoder.get());
        }
        // Set after both branches, since Make and the copy of black_ bring their own repeat value.
        pending.repeat = 1;
    }
    // The last run has no successor to push it out; with count 0 nothing is sent.
    if (pending.repeat > 0) sink(std::move(pending));
}

}  // namespace platform::editing
