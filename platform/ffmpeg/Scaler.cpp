/*
 * Converts pictures between sizes, pixel formats and colour ranges through libswscale. ColoursOf
 * describes a frame by plain format, range and matrix, the form in which Scale takes its source.
 * Scale keeps its context between calls and rebuilds it when an argument in the key changes.
 */
#include "platform/ffmpeg/Scaler.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace platform::ffmpeg {

// Raises *fullRange but never clears it, so the caller sets it first: YUVJ420P gives YUV420P and
// true, YUV420P leaves the flag alone.
AVPixelFormat PlainFormat(AVPixelFormat format, bool* fullRange) {
    switch (format) {
        case AV_PIX_FMT_YUVJ420P:
            *fullRange = true;
            return AV_PIX_FMT_YUV420P;
        case AV_PIX_FMT_YUVJ422P:
            *fullRange = true;
            return AV_PIX_FMT_YUV422P;
        case AV_PIX_FMT_YUVJ444P:
            *fullRange = true;
            return AV_PIX_FMT_YUV444P;
        case AV_PIX_FMT_YUVJ440P:
            *fullRange = true;
            return AV_PIX_FMT_YUV440P;
        case AV_PIX_FMT_YUVJ411P:
            *fullRange = true;
            return AV_PIX_FMT_YUV411P;
        default:
            return format;
    }
}

// The range tag is read before PlainFormat can raise it, so a YUVJ420P frame with an unspecified
// range still counts as full range.
FrameColours ColoursOf(const AVFrame& frame) {
    FrameColours colours{};
    colours.fullRange = frame.color_range == AVCOL_RANGE_JPEG;
    colours.format = PlainFormat(static_cast<AVPixelFormat>(frame.format), &colours.fullRange);
    colours.space = frame.colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_DEFAULT
                                                              : static_cast<int>(frame.colorspace);
    return colours;
}

bool Scaler::Scale(const std::uint8_t* const srcData[], const int srcLinesize[], int srcW, int srcH,
                   AVPixelFormat srcFormat, bool srcFull, int srcSpace,
                   std::uint8_t* const dstData[], const int dstLinesize[], int dstW, int dstH,
                   AVPixelFormat dstFormat, bool dstFull) {
    const Key key{srcW, srcH, srcFormat, srcFull, srcSpace, dstW, dstH, dstFormat, dstFull};
    if (!context_ || !(key == key_)) {
        // Ranges go in before initialisation: set afterwards, the range conversion of some
        // paths (RGB to full-range YUV) is not set up.
        context_.reset(sws_alloc_context());
        SwsContext* c = context_.get();
        if (!c || av_opt_set_int(c, "srcw", srcW, 0) < 0 ||
            av_opt_set_int(c, "srch", srcH, 0) < 0 ||
            av_opt_set_int(c, "src_format", srcFormat, 0) < 0 ||
            av_opt_set_int(c, "dstw", dstW, 0) < 0 || av_opt_set_int(c, "dsth", dstH, 0) < 0 ||
            av_opt_set_int(c, "dst_format", dstFormat, 0) < 0 ||
            av_opt_set_int(c, "sws_flags", flags_, 0) < 0 ||
            av_opt_set_int(c, "src_range", srcFull ? 1 : 0, 0) < 0 ||
            av_opt_set_int(c, "dst_range", dstFull ? 1 : 0, 0) < 0 ||
            sws_init_context(c, nullptr, nullptr) < 0) {
            // An empty context makes the next call build again, even if its key equals key_.
            context_.reset();
            return false;
        }
        const int* srcTable = sws_getCoefficients(srcSpace);
        const int* dstTable = sws_getCoefficients(SWS_CS_DEFAULT);
        // The target gets the default matrix whatever srcSpace is; brightness 0 and contrast and
        // saturation 1 << 16 (1.0 in 16.16 fixed point) change nothing.
        sws_setColorspaceDetails(c, srcTable, srcFull ? 1 : 0, dstTable, dstFull ? 1 : 0, 0,
                                 1 << 16, 1 << 16);
        key_ = key;
    }
    // The source goes in as one slice, so any row count other than dstH means failure.
    return sws_scale(context_.get(), srcData, srcLinesize, 0, srcH, dstData, dstLinesize) == dstH;
}

}  // namespace platform::ffmpeg
