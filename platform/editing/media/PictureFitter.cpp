#include "platform/editing/media/PictureFitter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/ffmpeg/Scaler.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace platform::editing::media {

using ffmpeg::AVFramePtr;
using ffmpeg::PlainFormat;
using ffmpeg::Scaler;

namespace {

constexpr int kMaxBoxSide = 16384;

// The fitter's scaling: bicubic, for the sharpness of photos shrunk a long way.
constexpr int kFitFlags = SWS_BICUBIC;

// Copies a packed 3-byte picture of pw x ph into dst, mirrored (first) and turned clockwise.
void OrientPacked(const std::uint8_t* src, int srcStride, int pw, int ph, int rotation,
                  bool mirrored, std::uint8_t* dst, int dstStride) {
    const int dw = (rotation == 90 || rotation == 270) ? ph : pw;
    const int dh = (rotation == 90 || rotation == 270) ? pw : ph;
    for (int dy = 0; dy < dh; ++dy) {
        std::uint8_t* row = dst + static_cast<std::ptrdiff_t>(dy) * dstStride;
        for (int dx = 0; dx < dw; ++dx) {
            int sx, sy;
            switch (rotation) {
                case 90:
                    sx = dy;
                    sy = ph - 1 - dx;
                    break;
                case 180:
                    sx = pw - 1 - dx;
                    sy = ph - 1 - dy;
                    break;
                case 270:
                    sx = pw - 1 - dy;
                    sy = dx;
                    break;
                default:
                    sx = dx;
                    sy = dy;
                    break;
            }
            if (mirrored) sx = pw - 1 - sx;
            std::memcpy(row + 3 * dx, src + static_cast<std::ptrdiff_t>(sy) * srcStride + 3 * sx,
                        3);
        }
    }
}

// Repeats each row's last pixel of a packed picture of width w into the row's padding. The
// scaler reads past the width (a 4:2:0 chroma sample of an odd width takes the pixel after the
// last one, its vector code whole blocks): padding left as allocated would make the same
// picture come out differently from run to run, and the edge colour a guess.
void ExtendRowEnds(AVFrame& frame, int bytesPerPixel, int w) {
    const std::ptrdiff_t used = static_cast<std::ptrdiff_t>(bytesPerPixel) * w;
    for (int y = 0; y < frame.height; ++y) {
        std::uint8_t* row = frame.data[0] + static_cast<std::ptrdiff_t>(y) * frame.linesize[0];
        for (std::ptrdiff_t at = used; at < frame.linesize[0]; ++at)
            row[at] = row[at - bytesPerPixel];
    }
}

int NormalRotation(int degrees) {
    int r = degrees % 360;
    if (r < 0) r += 360;
    // Only quarter turns exist for pictures; anything else snaps to the nearest.
    return ((r + 45) / 90 % 4) * 90;
}

}  // namespace

struct PictureFitter::Impl {
    int boxWidth;
    int boxHeight;
    AVPixelFormat format;
    bool stretch;
    Scaler direct{kFitFlags};      // input -> box format, when no turn is needed
    Scaler toPacked{kFitFlags};    // input -> BGR24 before the turn
    Scaler fromPacked{kFitFlags};  // upright BGR24 -> box format
    AVFramePtr packed;
    AVFramePtr upright;
    AVFramePtr fitted;         // the picture alone, copied into the box
    Scaler toRgba{kFitFlags};  // a picture with alpha -> RGBA, to lay it over black
    AVFramePtr rgba;
    AVFramePtr flat;  // the picture with alpha, over black
};

PictureFitter::PictureFitter(int boxWidth, int boxHeight, AVPixelFormat format, bool stretch)
    : impl_(std::make_unique<Impl>()) {
    impl_->boxWidth = boxWidth;
    impl_->boxHeight = boxHeight;
    impl_->format = format;
    impl_->stretch = stretch;
}

PictureFitter::~PictureFitter() = default;

HRESULT PictureFitter::Fit(const AVFrame& in, int rotationDegrees, AVFramePtr* out) {
    return Fit(in, rotationDegrees, false, out);
}

namespace {

// (Re)allocates a work frame of w x h.
bool EnsureFrame(AVFramePtr* frame, AVPixelFormat format, int w, int h) {
    if (*frame && (*frame)->format == format && (*frame)->width == w && (*frame)->height == h)
        return true;
    AVFramePtr made = ffmpeg::MakePicture(format, w, h);
    if (!made) return false;
    *frame = std::move(made);
    return true;
}

// Lays a picture with alpha over black, as RGB24 of its own size: the scaler would drop the
// alpha and show the colours hidden under transparent parts.
bool FlattenOverBlack(const AVFrame& in, AVPixelFormat inPlain, bool inFull, Scaler* toRgba,
                      AVFramePtr* rgba, AVFramePtr* flat) {
    if (!EnsureFrame(rgba, AV_PIX_FMT_RGBA, in.width, in.height) ||
        !EnsureFrame(flat, AV_PIX_FMT_RGB24, in.width, in.height))
        return false;
    if (!toRgba->Scale(in.data, in.linesize, in.width, in.height, inPlain, inFull, SWS_CS_DEFAULT,
                       (*rgba)->data, (*rgba)->linesize, in.width, in.height, AV_PIX_FMT_RGBA,
                       true))
        return false;
    for (int y = 0; y < in.height; ++y) {
        const std::uint8_t* src =
            (*rgba)->data[0] + static_cast<std::ptrdiff_t>(y) * (*rgba)->linesize[0];
        std::uint8_t* dst =
            (*flat)->data[0] + static_cast<std::ptrdiff_t>(y) * (*flat)->linesize[0];
        for (int x = 0; x < in.width; ++x, src += 4, dst += 3)
            for (int c = 0; c < 3; ++c)
                dst[c] = static_cast<std::uint8_t>((src[c] * src[3] + 127) / 255);
    }
    ExtendRowEnds(**flat, 3, in.width);
    (*flat)->sample_aspect_ratio = in.sample_aspect_ratio;
    (*flat)->color_range = AVCOL_RANGE_JPEG;
    (*flat)->colorspace = AVCOL_SPC_UNSPECIFIED;
    return true;
}

}  // namespace

HRESULT PictureFitter::Fit(const AVFrame& in, int rotationDegrees, bool mirrored, AVFramePtr* out) {
    if (!out) return E_POINTER;
    out->reset();
    Impl& d = *impl_;
    if (d.boxWidth <= 0 || d.boxHeight <= 0 || d.boxWidth > kMaxBoxSide ||
        d.boxHeight > kMaxBoxSide)
        return E_INVALIDARG;
    if (in.width <= 0 || in.height <= 0 || in.format < 0) return E_INVALIDARG;
    const auto inFormat = static_cast<AVPixelFormat>(in.format);
    {
        bool ignored = false;
        if (!sws_isSupportedInput(PlainFormat(inFormat, &ignored))) return E_INVALIDARG;
    }

    const int rotation = NormalRotation(rotationDegrees);
    const bool sideways = rotation == 90 || rotation == 270;
    double aspect = 1.0;
    if (in.sample_aspect_ratio.num > 0 && in.sample_aspect_ratio.den > 0)
        aspect = av_q2d(in.sample_aspect_ratio);
    double shownW = in.width * aspect;
    double shownH = in.height;
    if (sideways) std::swap(shownW, shownH);
    const double scale = std::min(d.boxWidth / shownW, d.boxHeight / shownH);
    const int fitW = d.stretch
                         ? d.boxWidth
                         : std::clamp(static_cast<int>(std::lround(shownW * scale)), 1, d.boxWidth);
    const int fitH =
        d.stretch ? d.boxHeight
                  : std::clamp(static_cast<int>(std::lround(shownH * scale)), 1, d.boxHeight);

    bool outFull = false;
    const AVPixelFormat outPlain = PlainFormat(d.format, &outFull);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(outPlain);
    if (!desc || !sws_isSupportedOutput(outPlain)) return E_INVALIDARG;

    AVFramePtr frame = ffmpeg::MakeFrame();
    if (!frame) return E_OUTOFMEMORY;
    frame->format = d.format;
    frame->width = d.boxWidth;
    frame->height = d.boxHeight;
    frame->sample_aspect_ratio = AVRational{1, 1};
    frame->color_range = outFull ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    if (av_frame_get_buffer(frame.get(), 0) < 0) return E_OUTOFMEMORY;
    // A picture that fills the box (a 16:9 clip) is scaled straight into it: no bars to paint
    // and nothing to copy.
    const bool fills = fitW == d.boxWidth && fitH == d.boxHeight;
    ptrdiff_t lines[4] = {};
    for (int i = 0; i < 4; ++i) lines[i] = frame->linesize[i];
    if (!fills && av_image_fill_black(frame->data, lines, outPlain, frame->color_range, d.boxWidth,
                                      d.boxHeight) < 0)
        return E_FAIL;

    // Centre, on a position the chroma planes can start at.
    const int alignX = 1 << desc->log2_chroma_w;
    const int alignY = 1 << desc->log2_chroma_h;
    const int x = (d.boxWidth - fitW) / 2 / alignX * alignX;
    const int y = (d.boxHeight - fitH) / 2 / alignY * alignY;
    int steps[4] = {};
    av_image_fill_max_pixsteps(steps, nullptr, desc);
    std::uint8_t* place[4] = {};
    int placeLines[4] = {};
    for (int i = 0; i < 4 && frame->data[i]; ++i) {
        const bool chroma = (i == 1 || i == 2) && !(desc->flags & AV_PIX_FMT_FLAG_RGB);
        const int px = chroma ? x >> desc->log2_chroma_w : x;
        const int py = chroma ? y >> desc->log2_chroma_h : y;
        place[i] = frame->data[i] + static_cast<std::ptrdiff_t>(py) * frame->linesize[i] +
                   static_cast<std::ptrdiff_t>(px) * steps[i];
        placeLines[i] = frame->linesize[i];
    }

    ffmpeg::FrameColours colours = ffmpeg::ColoursOf(in);
    const AVFrame* picture = &in;
    const AVPixFmtDescriptor* inDesc = av_pix_fmt_desc_get(colours.format);
    if (inDesc && (inDesc->flags & AV_PIX_FMT_FLAG_ALPHA)) {
        if (!FlattenOverBlack(in, colours.format, colours.fullRange, &d.toRgba, &d.rgba, &d.flat))
            return E_FAIL;
        picture = d.flat.get();
        colours = ffmpeg::ColoursOf(*picture);
    }
    const AVFrame& src = *picture;
    const AVPixelFormat inPlain = colours.format;
    const bool inFull = colours.fullRange;
    const int inSpace = colours.space;

    // The scaler's vector code writes whole blocks of pixels, past the width asked for: it
    // writes into a frame of the picture's own size, whose row padding takes that, and the
    // picture alone is copied into the box.
    if (!fills && !EnsureFrame(&d.fitted, outPlain, fitW, fitH)) return E_OUTOFMEMORY;
    AVFrame& fitted = fills ? *frame : *d.fitted;
    if (rotation == 0 && !mirrored) {
        if (!d.direct.Scale(src.data, src.linesize, src.width, src.height, inPlain, inFull, inSpace,
                            fitted.data, fitted.linesize, fitW, fitH, outPlain, outFull))
            return E_FAIL;
    } else {
        const int packedW = sideways ? fitH : fitW;
        const int packedH = sideways ? fitW : fitH;
        if (!EnsureFrame(&d.packed, AV_PIX_FMT_BGR24, packedW, packedH) ||
            !EnsureFrame(&d.upright, AV_PIX_FMT_BGR24, fitW, fitH))
            return E_OUTOFMEMORY;
        if (!d.toPacked.Scale(src.data, src.linesize, src.width, src.height, inPlain, inFull,
                              inSpace, d.packed->data, d.packed->linesize, packedW, packedH,
                              AV_PIX_FMT_BGR24, true))
            return E_FAIL;
        OrientPacked(d.packed->data[0], d.packed->linesize[0], packedW, packedH, rotation, mirrored,
                     d.upright->data[0], d.upright->linesize[0]);
        ExtendRowEnds(*d.upright, 3, fitW);
        if (!d.fromPacked.Scale(d.upright->data, d.upright->linesize, fitW, fitH, AV_PIX_FMT_BGR24,
                                true, SWS_CS_DEFAULT, fitted.data, fitted.linesize, fitW, fitH,
                                outPlain, outFull))
            return E_FAIL;
    }
    if (!fills)
        av_image_copy(place, placeLines, const_cast<const std::uint8_t**>(fitted.data),
                      fitted.linesize, outPlain, fitW, fitH);
    *out = std::move(frame);
    return S_OK;
}

}  // namespace platform::editing::media
