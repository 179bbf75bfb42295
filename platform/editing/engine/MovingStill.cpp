#include "platform/editing/engine/MovingStill.h"

#include <algorithm>
#include <cmath>

#include "platform/editing/media/MediaInput.h"

namespace platform::editing {
namespace {

// The decoded picture's longest side: a panorama at a deep zoom is resampled from less than full
// detail rather than decoded past what the encoders take.
constexpr double kMaxPictureSide = 8192;

}  // namespace

std::pair<int, int> MovingStill::DecodeBox(Framing framing, int frameW, int frameH) {
    // The deepest view is kZoomDepth of the frame; filling, a picture of another shape than the
    // frame's is decoded larger by as much as the frame's own sides differ.
    double w = frameW, h = frameH;
    if (framing == Framing::Fill) {
        const double longer = std::max(frameW, frameH), shorter = std::min(frameW, frameH);
        w = h = longer * longer / shorter;
    }
    return {static_cast<int>(std::ceil(w / kZoomDepth)),
            static_cast<int>(std::ceil(h / kZoomDepth))};
}

double MotionWay::ShareAt(std::int64_t n) const {
    if (lastFrame <= firstFrame) return 0;
    return std::clamp(static_cast<double>(n - firstFrame) / (lastFrame - firstFrame), 0.0, 1.0);
}

MotionWay MotionWayOf(const GroupPlan& plan, int index) {
    const PlacedSource& source = plan.sources[index];
    return MotionWay{source.firstFrame, std::max(source.firstFrame, source.endFrame - 1)};
}

MovingStill::MovingStill(const GroupPlan& plan, int index, const ItemMaker& maker)
    : maker_(maker), way_(MotionWayOf(plan, index)) {
    mode_ = MotionOfSource(plan.motion, index);
    moves_ = mode_ != MotionMode::None;
    const Framing framing = plan.motion.framing;
    const int frameW = maker_.Box().width, frameH = maker_.Box().height;
    double shownW = 0, shownH = 0;
    const media::UprightSize sizeOf = [&](double w, double h, int* pictureW, int* pictureH) {
        shownW = w;
        shownH = h;
        double scale = DeepestScale(mode_, framing, w, h, frameW, frameH);
        scale = std::min(scale, kMaxPictureSide / std::max(w, h));
        *pictureW = static_cast<int>(std::ceil(w * scale));
        *pictureH = static_cast<int>(std::ceil(h * scale));
    };
    result_ =
        media::DecodeUprightPicture(plan.sources[index].path, sizeOf, maker_.Format(), &picture_);
    if (FAILED(result_) || !(shownW > 0) || !(shownH > 0)) picture_.reset();
    if (!picture_) return;
    // The views follow the picture's own shape, which the decoded size, in whole even pixels,
    // keeps only to a fraction of a pixel.
    MotionEnds(mode_, framing, shownW, shownH, frameW, frameH, &first_, &last_);
    const double sx = picture_->width / shownW, sy = picture_->height / shownH;
    for (ViewRect* view : {&first_, &last_})
        *view = ViewRect{view->x * sx, view->y * sy, view->w * sx, view->h * sy};
}

ffmpeg::AVFramePtr MovingStill::PictureAt(std::int64_t n, media::StillWarp* warp) const {
    return PictureAtShare(way_.ShareAt(n), warp);
}

ffmpeg::AVFramePtr MovingStill::PictureAtShare(double t, media::StillWarp* warp) const {
    if (!picture_) return nullptr;
    ffmpeg::AVFramePtr out = ffmpeg::MakeFrame();
    if (!out) return nullptr;
    out->format = maker_.Format();
    out->width = maker_.Box().width;
    out->height = maker_.Box().height;
    out->sample_aspect_ratio = AVRational{1, 1};
    out->color_range = picture_->color_range;
    if (av_frame_get_buffer(out.get(), 0) < 0 || !DrawAtShare(t, warp, out.get())) return nullptr;
    return out;
}

bool MovingStill::DrawAt(std::int64_t n, media::StillWarp* warp, AVFrame* out) const {
    return DrawAtShare(way_.ShareAt(n), warp, out);
}

bool MovingStill::DrawAtShare(double t, media::StillWarp* warp, AVFrame* out) const {
    if (!picture_) return false;
    const ViewRect view = ViewAt(first_, last_, t);
    return SUCCEEDED(warp->Warp(*picture_, view.x, view.y, view.w, view.h, out));
}

}  // namespace platform::editing
