#include "platform/editing/media/JpegDecode.h"

#include <turbojpeg.h>

#include <memory>
#include <vector>

#include "platform/editing/media/StillHeader.h"

namespace platform::editing::media {
namespace {

struct TjDeleter {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using TjHandle = std::unique_ptr<void, TjDeleter>;

// The frame format holding a JPEG's planes as they are coded; AV_PIX_FMT_NONE when it has none.
AVPixelFormat PlanarFormat(int subsampling, int colorspace) {
    if (colorspace != TJCS_YCbCr) return AV_PIX_FMT_NONE;
    switch (subsampling) {
        case TJSAMP_444:
            return AV_PIX_FMT_YUVJ444P;
        case TJSAMP_422:
            return AV_PIX_FMT_YUVJ422P;
        case TJSAMP_420:
            return AV_PIX_FMT_YUVJ420P;
        case TJSAMP_440:
            return AV_PIX_FMT_YUVJ440P;
        case TJSAMP_411:
            return AV_PIX_FMT_YUVJ411P;
        default:
            return AV_PIX_FMT_NONE;
    }
}

// CMYK as the decoder gives it to RGB. Adobe files (every YCCK one, and the CMYK ones with an
// Adobe segment) store the inks inverted (255: no ink); others store the inks themselves.
// Without a colour profile, the plain formula: R = (1 - C)(1 - K), and so on.
void CmykToRgb(const unsigned char* cmyk, int width, int height, bool inverted, AVFrame* rgb) {
    for (int y = 0; y < height; ++y) {
        const unsigned char* in = cmyk + static_cast<std::ptrdiff_t>(y) * width * 4;
        unsigned char* out = rgb->data[0] + static_cast<std::ptrdiff_t>(y) * rgb->linesize[0];
        for (int x = 0; x < width; ++x, in += 4, out += 3) {
            const unsigned k = inverted ? in[3] : 255u - in[3];
            for (int c = 0; c < 3; ++c) {
                const unsigned v = inverted ? in[c] : 255u - in[c];
                out[c] = static_cast<unsigned char>((v * k + 127) / 255);
            }
        }
    }
}

HRESULT Refused(void* handle, QString* refusal) {
    if (refusal) *refusal = QString::fromUtf8(tjGetErrorStr2(handle));
    return VFW_E_INVALID_FILE_FORMAT;
}

}  // namespace

HRESULT DecodeJpegScaled(const unsigned char* data, std::size_t size, int coverWidth,
                         int coverHeight, ffmpeg::AVFramePtr* out, JpegPixels pixels,
                         QString* refusal) {
    if (!out) return E_POINTER;
    out->reset();
    if (!data || size == 0 || size > 0x7FFFFFFFu) return E_INVALIDARG;
    TjHandle handle(tjInitDecompress());
    if (!handle) return E_OUTOFMEMORY;
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle.get(), data, static_cast<unsigned long>(size), &width, &height,
                            &subsampling, &colorspace) != 0)
        return Refused(handle.get(), refusal);
    if (width <= 0 || height <= 0) return VFW_E_INVALID_FILE_FORMAT;
    // A few hundred bytes may claim a progressive picture of a gigapixel: the decoder would
    // allocate its coefficients before reading any.
    if (static_cast<long long>(width) * height > kMaxWholeImageJpegPixels &&
        JpegNeedsWholeImage(data, size))
        return E_OUTOFMEMORY;

    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    if (!factors || count <= 0) return E_FAIL;
    // Smallest of 1/8, 1/4, 1/2 that still covers; 1/1 otherwise.
    tjscalingfactor chosen{1, 1};
    for (const int denom : {8, 4, 2}) {
        bool offered = false;
        for (int i = 0; i < count; ++i)
            if (factors[i].num == 1 && factors[i].denom == denom) offered = true;
        const tjscalingfactor f{1, denom};
        if (offered && TJSCALED(width, f) >= coverWidth && TJSCALED(height, f) >= coverHeight) {
            chosen = f;
            break;
        }
    }
    const int scaledW = TJSCALED(width, chosen);
    const int scaledH = TJSCALED(height, chosen);
    if (static_cast<long long>(scaledW) * scaledH > kMaxDecodedPixels) return E_OUTOFMEMORY;

    const AVPixelFormat planar =
        pixels == JpegPixels::Planar ? PlanarFormat(subsampling, colorspace) : AV_PIX_FMT_NONE;
    ffmpeg::AVFramePtr frame = ffmpeg::MakeFrame();
    if (!frame) return E_OUTOFMEMORY;
    frame->format = planar != AV_PIX_FMT_NONE ? planar : AV_PIX_FMT_RGB24;
    frame->width = scaledW;
    frame->height = scaledH;
    if (av_frame_get_buffer(frame.get(), 0) < 0) return E_OUTOFMEMORY;
    int decoded = 0;
    if (colorspace == TJCS_CMYK || colorspace == TJCS_YCCK) {
        std::vector<unsigned char> cmyk(static_cast<std::size_t>(scaledW) * scaledH * 4);
        decoded = tjDecompress2(handle.get(), data, static_cast<unsigned long>(size), cmyk.data(),
                                scaledW, scaledW * 4, scaledH, TJPF_CMYK, 0);
        if (decoded == 0 || tjGetErrorCode(handle.get()) == TJERR_WARNING) {
            JpegHeader header;
            const bool adobe =
                colorspace == TJCS_YCCK ||
                (ParseJpegHeader(data, size, &header) == HeaderResult::Ok && header.adobe);
            CmykToRgb(cmyk.data(), scaledW, scaledH, adobe, frame.get());
        }
    } else if (planar != AV_PIX_FMT_NONE) {
        // The planes as coded: full-range BT.601 with centred chroma, as JFIF defines them.
        frame->color_range = AVCOL_RANGE_JPEG;
        frame->colorspace = AVCOL_SPC_BT470BG;
        frame->chroma_location = AVCHROMA_LOC_CENTER;
        unsigned char* planes[3] = {frame->data[0], frame->data[1], frame->data[2]};
        int strides[3] = {frame->linesize[0], frame->linesize[1], frame->linesize[2]};
        decoded = tjDecompressToYUVPlanes(handle.get(), data, static_cast<unsigned long>(size),
                                          planes, scaledW, strides, scaledH, 0);
    } else {
        decoded = tjDecompress2(handle.get(), data, static_cast<unsigned long>(size),
                                frame->data[0], scaledW, frame->linesize[0], scaledH, TJPF_RGB, 0);
    }
    if (decoded != 0) {
        // A warning (data cut short, a corrupt restart) still leaves a full picture buffer.
        if (tjGetErrorCode(handle.get()) != TJERR_WARNING) return Refused(handle.get(), refusal);
    }
    frame->sample_aspect_ratio = AVRational{1, 1};
    *out = std::move(frame);
    return S_OK;
}

}  // namespace platform::editing::media
