// What a placed source becomes on a video pin: its fitted pictures as output frames (plain
// engine) or MJPEG packets (smart engine), each picture once with the number of frames it stays.
// The export producer and the work-ahead both make their items here, so that an item made ahead
// is byte for byte the one the export would make.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <tuple>

#include "platform/editing/engine/RunScheduler.h"
#include "platform/editing/media/ClipDecoder.h"
#include "platform/editing/media/MjpegEncoder.h"
#include "platform/editing/media/OutputFormat.h"

namespace platform::editing {

// The pictures an item was made for: the output box and frame rate (MJPEG at kMjpegQuality).
struct ItemFormat {
    int width = 0, height = 0, fpsNum = 0, fpsDen = 0;
    auto Tie() const { return std::tie(width, height, fpsNum, fpsDen); }
    bool operator==(const ItemFormat& other) const { return Tie() == other.Tie(); }
    bool operator<(const ItemFormat& other) const { return Tie() < other.Tie(); }
    // The output format's box and frame rate (as a fraction), as the smart engine writes it.
    static ItemFormat Of(const OutputFormat& format);
};

// Immutable after construction: any thread may call it at once; each call that encodes uses an
// encoder of the caller's (or one of its own).
class ItemMaker {
  public:
    ItemMaker(VideoOutput output, const ItemFormat& format);

    bool Mjpeg() const { return mjpeg_; }
    AVPixelFormat Format() const { return pixels_; }
    const ItemFormat& Box() const { return format_; }
    // Black at the output size: the filler for gaps and for what cannot be decoded.
    const RunItem& Black() const { return black_; }
    // A new encoder for a series of pictures; null for raw output.
    std::unique_ptr<MjpegEncoder> NewEncoder() const;

    // The item showing `picture`, repeat 1; Black() when the picture is not an output-sized
    // picture of Format() or cannot be encoded. `encoder` may be null (MJPEG: one is made).
    RunItem Make(ffmpeg::AVFramePtr picture, MjpegEncoder* encoder) const;
    // The same for a picture others share (it is not changed).
    RunItem MakeShared(std::shared_ptr<const AVFrame> picture, MjpegEncoder* encoder) const;
    // MJPEG only: the item of a picture the caller keeps (and may draw anew after the call).
    RunItem Encode(const AVFrame& picture, MjpegEncoder* encoder) const;
    // A still's one picture, fitted; Black() when it cannot be decoded or encoded, with the
    // reason in *why (may be null; S_OK otherwise). Repeat 1.
    RunItem Still(const QString& path, HRESULT* why = nullptr) const;
    // The fitted picture itself; null when it cannot be decoded, the reason in *why (may be
    // null).
    std::shared_ptr<const AVFrame> StillPicture(const QString& path, HRESULT* why = nullptr) const;
    // A decoded still's item: Black() for no picture; a *why (may be null) that says S_OK
    // becomes E_FAIL when it comes out as Black().
    RunItem StillItem(std::shared_ptr<const AVFrame> picture, HRESULT* why) const;
    // The frames k = 0 .. count - 1 of an open clip, frame k showing media time timeOfFrame(k)
    // (rising), as items in order: a picture that stays on screen is one item with its repeat.
    // Each item goes to `sink` once complete; false from the sink stops the walk. Pictures are
    // fitted and encoded on `helpers` threads of the call's own (1 to 4), beside the decoding.
    // E_OUTOFMEMORY when memory ran out on the way (the walk stops there); S_OK otherwise, also
    // when frames could not be decoded and show black.
    HRESULT Clip(ClipDecoder& decoder, std::int64_t count,
                 const std::function<double(std::int64_t)>& timeOfFrame,
                 const std::function<bool(RunItem)>& sink, int helpers = 1) const;

  private:
    const bool mjpeg_;
    const AVPixelFormat pixels_;
    const ItemFormat format_;
    RunItem black_;
};

}  // namespace platform::editing
