/*
 * Turns full-range 4:2:0 pictures into standalone MJPEG packets and makes black filler pictures.
 * The constructor prepares one codec context that later encodes share; each encode borrows the
 * picture's buffers through a reusable frame, sends it and takes one packet straight back. No
 * state passes from one picture to the next except that context and frame.
 */
#include "platform/editing/media/MjpegEncoder.h"

#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
}

namespace platform::editing {

MjpegEncoder::MjpegEncoder(int width, int height, int fpsNum, int fpsDen) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (!codec) return;
    ffmpeg::AVCodecContextPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx) return;
    ctx->width = width;
    ctx->height = height;
    ctx->pix_fmt = AV_PIX_FMT_YUVJ420P;
    ctx->color_range = AVCOL_RANGE_JPEG;
    // The time base is the inverse of the rate: 30000/1001 fps gives 1001/30000. A rate part of
    // zero or below falls back to 15 or 1.
    ctx->time_base = AVRational{fpsDen > 0 ? fpsDen : 1, fpsNum > 0 ? fpsNum : 15};
    ctx->flags |= AV_CODEC_FLAG_QSCALE;
    // global_quality is in lambda units, hence the factor, while qmin and qmax take the plain
    // quantiser; equal bounds leave it no room to move.
    ctx->global_quality = kMjpegQuality * FF_QP2LAMBDA;
    ctx->qmin = ctx->qmax = kMjpegQuality;
    // Parallelism comes from encoding different pictures on different workers.
    ctx->thread_count = 1;
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return;
    scratch_ = ffmpeg::MakeFrame();
    if (!scratch_) return;
    // Stored last, so an open encoder also has its scratch frame; any earlier return leaves
    // context_ null.
    context_ = std::move(ctx);
}

HRESULT MjpegEncoder::Encode(const AVFrame& picture, std::shared_ptr<const AVPacket>* packet) {
    if (!packet) return E_POINTER;
    packet->reset();
    if (!context_) return E_FAIL;
    if (picture.width != context_->width || picture.height != context_->height ||
        picture.format != AV_PIX_FMT_YUVJ420P)
        return E_INVALIDARG;
    // A reference of our own, so the quality fields can be set on a shared picture.
    av_frame_unref(scratch_.get());
    if (av_frame_ref(scratch_.get(), &picture) < 0) return E_OUTOFMEMORY;
    scratch_->quality = context_->global_quality;
    scratch_->pts = AV_NOPTS_VALUE;
    scratch_->pict_type = AV_PICTURE_TYPE_I;
    int err = avcodec_send_frame(context_.get(), scratch_.get());
    // Released before the error check, so scratch_ keeps no hold on the caller's buffers on either
    // path.
    av_frame_unref(scratch_.get());
    if (err < 0) return E_FAIL;
    ffmpeg::AVPacketPtr out = ffmpeg::MakePacket();
    if (!out) return E_OUTOFMEMORY;
    if (avcodec_receive_packet(context_.get(), out.get()) < 0) return E_FAIL;
    out->flags |= AV_PKT_FLAG_KEY;
    *packet = ffmpeg::Share(std::move(out));
    return S_OK;
}

ffmpeg::AVFramePtr MakeBlackPicture(int width, int height, AVPixelFormat format) {
    ffmpeg::AVFramePtr frame = ffmpeg::MakeFrame();
    if (!frame) return nullptr;
    frame->width = width;
    frame->height = height;
    frame->format = format;
    if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
    const bool fullRange = format == AV_PIX_FMT_YUVJ420P;
    frame->color_range = fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    // Chroma rounds up for odd sizes: 5 rows of luma need 3 of chroma.
    const int chromaHeight = (height + 1) / 2;
    for (int y = 0; y < height; ++y)
        std::memset(frame->data[0] + y * frame->linesize[0], fullRange ? 0 : 16, width);
    for (int p = 1; p <= 2; ++p)
        for (int y = 0; y < chromaHeight; ++y)
            std::memset(frame->data[p] + y * frame->linesize[p], 128, (width + 1) / 2);
    return frame;
}

}  // namespace platform::editing
