#include "platform/editing/media/PngDecode.h"

#include <png.h>

#include <QString>
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/system/LocalFile.h"

namespace platform::editing::media {
namespace {

constexpr std::size_t kReadChunk = 256 * 1024;
// The sums of an output pixel stay within 32 bits.
constexpr long long kMaxFactor = 1024;

// Adam7: where each pass's pixels lie in the picture (start and step, column and row).
constexpr int kPassStartX[7] = {0, 4, 0, 2, 0, 1, 0};
constexpr int kPassStartY[7] = {0, 0, 4, 0, 2, 0, 1};
constexpr int kPassStepX[7] = {8, 8, 4, 4, 2, 2, 1};
constexpr int kPassStepY[7] = {8, 8, 8, 4, 4, 2, 2};

// What libpng's callbacks share with the reading: the file, read in chunks at rising offsets,
// and the reason of a failure.
struct Reading {
    const sys::RegularFile* file = nullptr;
    std::int64_t offset = 0;
    std::vector<unsigned char> chunk;
    std::size_t used = 0;
    char reason[200] = {};
};

void ReadBytes(png_structp png, png_bytep data, png_size_t length) {
    auto* reading = static_cast<Reading*>(png_get_io_ptr(png));
    while (length > 0) {
        if (reading->used == reading->chunk.size()) {
            if (!reading->file->ReadAt(reading->offset, kReadChunk, &reading->chunk) ||
                reading->chunk.empty())
                png_error(png, "the file ends before its picture");
            reading->offset += static_cast<std::int64_t>(reading->chunk.size());
            reading->used = 0;
        }
        const std::size_t n = std::min(length, reading->chunk.size() - reading->used);
        std::memcpy(data, reading->chunk.data() + reading->used, n);
        reading->used += n;
        data += n;
        length -= n;
    }
}

void OnError(png_structp png, png_const_charp message) {
    auto* reading = static_cast<Reading*>(png_get_error_ptr(png));
    std::snprintf(reading->reason, sizeof reading->reason, "%s", message ? message : "error");
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

// Sums of the pixels falling into each output pixel, and how many fell there.
struct Reduction {
    int width = 0, height = 0, factor = 1;
    std::vector<std::uint32_t> sums;  // 3 a pixel
    std::vector<std::uint32_t> counts;
};

// The reading proper: libpng returns here by longjmp on an error, so nothing in this frame has a
// destructor, and everything it fills lives in the caller's.
bool ReadRows(png_structp png, png_infop info, int coverW, int coverH, Reduction* reduction,
              std::vector<unsigned char>* row) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    if (width == 0 || height == 0 || static_cast<long long>(width) * height > kMaxBandedPngPixels) {
        png_error(png, "the picture is too large");
    }
    // Every layout becomes 8-bit RGBA, as the full decode's picture is laid over black.
    const int colour = png_get_color_type(png, info);
    png_set_strip_16(png);
    png_set_packing(png);
    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) {
        png_set_expand_gray_1_2_4_to_8(png);
        png_set_gray_to_rgb(png);
    }
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    png_read_update_info(png, info);
    if (png_get_channels(png, info) != 4 || png_get_bit_depth(png, info) != 8)
        png_error(png, "unsupported pixel layout");

    int factor = 1;
    if (coverW > 0 && coverH > 0)
        factor = static_cast<int>(std::clamp<long long>(
            std::min<long long>(width / coverW, height / coverH), 1, kMaxFactor));
    reduction->factor = factor;
    reduction->width = static_cast<int>((width + factor - 1) / factor);
    reduction->height = static_cast<int>((height + factor - 1) / factor);
    const auto cells = static_cast<std::size_t>(reduction->width) * reduction->height;
    reduction->sums.assign(cells * 3, 0);
    reduction->counts.assign(cells, 0);
    row->resize(static_cast<std::size_t>(width) * 4);

    // Without libpng's interlace handling each pass comes as rows of its own sub-picture, so no
    // full-size buffer is needed to put the passes together.
    for (int pass = 0; pass < (interlaced ? 7 : 1); ++pass) {
        const int x0 = interlaced ? kPassStartX[pass] : 0, dx = interlaced ? kPassStepX[pass] : 1;
        const int y0 = interlaced ? kPassStartY[pass] : 0, dy = interlaced ? kPassStepY[pass] : 1;
        if (static_cast<png_uint_32>(x0) >= width || static_cast<png_uint_32>(y0) >= height)
            continue;
        const png_uint_32 passW = (width - x0 + dx - 1) / dx;
        for (png_uint_32 y = y0; y < height; y += dy) {
            png_read_row(png, row->data(), nullptr);
            const std::size_t line = static_cast<std::size_t>(y / factor) * reduction->width;
            const unsigned char* in = row->data();
            for (png_uint_32 i = 0, x = x0; i < passW; ++i, x += dx, in += 4) {
                const std::size_t cell = line + x / factor;
                std::uint32_t* sum = &reduction->sums[cell * 3];
                const unsigned alpha = in[3];
                sum[0] += (in[0] * alpha + 127) / 255;
                sum[1] += (in[1] * alpha + 127) / 255;
                sum[2] += (in[2] * alpha + 127) / 255;
                ++reduction->counts[cell];
            }
        }
    }
    return true;
}

}  // namespace

HRESULT DecodePngReduced(const sys::RegularFile& file, int coverWidth, int coverHeight,
                         ffmpeg::AVFramePtr* out, QString* refusal) {
    if (!out) return E_POINTER;
    out->reset();
    if (!file.IsOpen()) return E_INVALIDARG;
    Reading reading;
    reading.file = &file;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reading, OnError, OnWarning);
    if (!png) return E_OUTOFMEMORY;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return E_OUTOFMEMORY;
    }
    png_set_read_fn(png, &reading, ReadBytes);
    // The picture's own size is checked against the limit above, not libpng's default.
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    Reduction reduction;
    std::vector<unsigned char> row;
    const bool read = ReadRows(png, info, coverWidth, coverHeight, &reduction, &row);
    png_destroy_read_struct(&png, &info, nullptr);
    if (!read) {
        if (refusal) *refusal = QString::fromUtf8(reading.reason);
        return VFW_E_INVALID_FILE_FORMAT;
    }

    ffmpeg::AVFramePtr frame =
        ffmpeg::MakePicture(AV_PIX_FMT_RGB24, reduction.width, reduction.height);
    if (!frame) return E_OUTOFMEMORY;
    for (int y = 0; y < reduction.height; ++y) {
        unsigned char* line = frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0];
        for (int x = 0; x < reduction.width; ++x) {
            const std::size_t cell = static_cast<std::size_t>(y) * reduction.width + x;
            const std::uint32_t n = std::max<std::uint32_t>(1, reduction.counts[cell]);
            for (int c = 0; c < 3; ++c)
                line[x * 3 + c] =
                    static_cast<unsigned char>((reduction.sums[cell * 3 + c] + n / 2) / n);
        }
    }
    frame->sample_aspect_ratio = AVRational{1, 1};
    *out = std::move(frame);
    return S_OK;
}

}  // namespace platform::editing::media
