// Opening media files as literal local files, and decoding the picture a still or a clip shows
// at a given time, fitted into a box.
#include "platform/editing/media/MediaInput.h"

#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/editing/media/JpegDecode.h"
#include "platform/editing/media/PictureFitter.h"
#include "platform/editing/media/PngDecode.h"
#include "platform/editing/media/StillHeader.h"
#include "platform/ffmpeg/LogBridge.h"
#include "platform/system/LocalFile.h"
#include "platform/system/LocalPath.h"

extern "C" {
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
}

namespace platform::editing::media {

using sys::RegularFile;
namespace {

// Enough for the header of every still and for FFmpeg's first format probe.
constexpr std::size_t kHeadBytes = 64 * 1024 + 64;
// A JPEG whose frame header lies beyond this is not treated as a photo.
constexpr std::int64_t kMaxJpegHeaderBytes = 16 * 1024 * 1024;
constexpr std::int64_t kMaxStillFileBytes = 512ll * 1024 * 1024;
// Limits for header-less formats (MPEG program and transport streams, raw streams).
constexpr std::int64_t kHeaderlessProbeBytes = 2 * 1024 * 1024;
constexpr std::int64_t kHeaderlessAnalyzeMicros = 1'000'000;
// Packets read while looking for the frame at a time, after the seek.
constexpr int kMaxPacketsToTarget = 4000;

// The one URL an opening may reach: set only while avformat_open_input runs on this thread.
thread_local const std::string* tAllowedUrl = nullptr;

// Every I/O FFmpeg asks for goes through here: only the file being opened, read-only. Playlists,
// references to other files and image sequences can open nothing else.
int OpenOnlyThatFile(AVFormatContext* s, AVIOContext** pb, const char* url, int flags,
                     AVDictionary** options) {
    if (!tAllowedUrl || !url || *tAllowedUrl != url || (flags & AVIO_FLAG_WRITE))
        return AVERROR(EPERM);
    if (options) av_dict_set(options, "protocol_whitelist", "file", 0);
    return avio_open2(pb, url, flags, &s->interrupt_callback, options);
}

bool ProcFdAvailable() {
    static const bool available = ::access("/proc/self/fd", X_OK) == 0;
    return available;
}

// The JPEG header of an open file: from the head already read, or from a longer read when
// application segments push the frame header further.
bool ReadJpegHeader(const RegularFile& file, const std::vector<unsigned char>& head,
                    JpegHeader* header) {
    HeaderResult result = ParseJpegHeader(head.data(), head.size(), header);
    if (result == HeaderResult::NeedMore && file.Size() > static_cast<std::int64_t>(head.size())) {
        std::vector<unsigned char> longer;
        const auto length = static_cast<std::size_t>(std::min(file.Size(), kMaxJpegHeaderBytes));
        if (!file.ReadAt(0, length, &longer)) return false;
        result = ParseJpegHeader(longer.data(), longer.size(), header);
    }
    return result == HeaderResult::Ok;
}

// Size to decode at, before the turn, for a picture of w x h (aspect `aspect`) to fit the box.
void CoverSize(int w, int h, double aspect, bool sideways, int boxW, int boxH, int* coverW,
               int* coverH) {
    double shownW = w * aspect;
    double shownH = h;
    if (sideways) std::swap(shownW, shownH);
    const double scale = std::min(boxW / shownW, boxH / shownH);
    // In stored (unturned) pixels: the stored width maps to the shown width or height.
    const double storedW = (sideways ? shownH : shownW) * scale / aspect;
    const double storedH = (sideways ? shownW : shownH) * scale;
    *coverW = static_cast<int>(std::ceil(storedW - 1e-6));
    *coverH = static_cast<int>(std::ceil(storedH - 1e-6));
}

// Colour pictures in YCbCr take a JPEG's planes as they are: the decoder's colour conversion
// and the fitter's conversion back are both skipped.
JpegPixels JpegPixelsFor(AVPixelFormat format) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    if (!desc || (desc->flags & AV_PIX_FMT_FLAG_RGB) || desc->nb_components < 3)
        return JpegPixels::Rgb;
    return JpegPixels::Planar;
}

// The camera's own preview of a photo, when it covers `coverW` x `coverH` and has the main
// picture's shape (a preview with bars for another shape is not used): a thumbnail for the cost
// of a 160 x 120 decode instead of 12 megapixels. Fails when there is no such preview.
HRESULT DecodeExifPreview(const unsigned char* data, std::size_t size, const JpegHeader& header,
                          int coverW, int coverH, JpegPixels pixels, AVFramePtr* picture) {
    if (header.previewLength == 0 || header.previewOffset > size ||
        header.previewLength > size - header.previewOffset)
        return E_FAIL;
    const unsigned char* preview = data + header.previewOffset;
    JpegHeader small;
    if (ParseJpegHeader(preview, header.previewLength, &small) != HeaderResult::Ok) return E_FAIL;
    if (small.width < coverW || small.height < coverH) return E_FAIL;
    // Same shape within a pixel of the preview's size.
    const double shape = static_cast<double>(header.width) / header.height;
    if (std::abs(small.width - shape * small.height) > 1.0) return E_FAIL;
    return DecodeJpegScaled(preview, header.previewLength, coverW, coverH, picture, pixels);
}

// Decodes the frame of the chosen video stream shown at `time`. A still yields its picture;
// past a clip's end, its last frame. `coverW` x `coverH` lets decoders with reduced-resolution
// decoding (MJPEG) decode small.
HRESULT DecodeFrameAt(const QString& path, double time, int coverW, int coverH, AVFramePtr* picture,
                      int* rotation) {
    DecoderOptions options;
    // The first frame in decoding order is the first shown (a clip starts with a key frame):
    // without the reordering delay it comes out after one packet instead of several.
    options.lowDelay = !(time > 0.0);
    options.coverWidth = coverW;
    options.coverHeight = coverH;
    StreamDecoder opened;
    const HRESULT hr = OpenStreamDecoder(path, AVMEDIA_TYPE_VIDEO, options, &opened);
    if (FAILED(hr)) return hr;
    AVFormatContext* const input = opened.input.get();
    AVCodecContext* const decoder = opened.codec.get();
    const AVStream* stream = input->streams[opened.stream];
    const ffmpeg::LogSubject subject(input);

    std::int64_t target = AV_NOPTS_VALUE;
    if (time > 0.0 && std::isfinite(time)) {
        const std::int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
        target = start + static_cast<std::int64_t>(time / av_q2d(stream->time_base));
        // A failed seek leaves the demuxer at the start: decoding forward still reaches it.
        av_seek_frame(input, stream->index, target, AVSEEK_FLAG_BACKWARD);
    }

    ffmpeg::AVPacketPtr packet = ffmpeg::MakePacket();
    AVFramePtr frame = ffmpeg::MakeFrame();
    AVFramePtr shown;
    if (!packet || !frame) return E_OUTOFMEMORY;
    bool draining = false;
    int packets = 0;
    for (;;) {
        const int received = avcodec_receive_frame(decoder, frame.get());
        if (received == 0) {
            const std::int64_t ts = frame->best_effort_timestamp;
            if (target == AV_NOPTS_VALUE || ts == AV_NOPTS_VALUE || ts <= target || !shown) {
                shown = std::move(frame);
                frame = ffmpeg::MakeFrame();
                if (!frame) return E_OUTOFMEMORY;
                if (target == AV_NOPTS_VALUE || (ts != AV_NOPTS_VALUE && ts >= target)) break;
                continue;
            }
            break;  // the frame shown at the target is the one before this
        }
        if (received == AVERROR_EOF) break;
        if (received != AVERROR(EAGAIN)) break;
        if (draining) break;
        const int read = av_read_frame(input, packet.get());
        if (read < 0 || ++packets > kMaxPacketsToTarget) {
            draining = true;
            avcodec_send_packet(decoder, nullptr);
            continue;
        }
        if (packet->stream_index == stream->index) {
            const int sent = avcodec_send_packet(decoder, packet.get());
            if (sent < 0 && sent != AVERROR(EAGAIN)) {
                av_packet_unref(packet.get());
                // A broken packet: the frames decoded so far still count, later ones may not.
                if (shown) break;
                continue;
            }
        }
        av_packet_unref(packet.get());
    }
    if (!shown) return VFW_E_INVALID_FILE_FORMAT;
    if (rotation) *rotation = StreamRotation(*stream);
    // Lower-resolution decoding keeps the pixel shape; the frame carries the stream's aspect.
    if (shown->sample_aspect_ratio.num <= 0)
        shown->sample_aspect_ratio = stream->sample_aspect_ratio;
    *picture = std::move(shown);
    return S_OK;
}

}  // namespace

HRESULT OpenInput(const QString& path, AVFormatInputPtr* input) {
    if (!input) return E_POINTER;
    input->reset();
    RegularFile file;
    if (!file.Open(path)) return E_FAIL;
    if (file.Size() <= 0) return VFW_E_INVALID_FILE_FORMAT;
    std::vector<unsigned char> head;
    if (!file.ReadAt(0, kHeadBytes, &head)) return E_FAIL;

    // Stills are told by their first bytes and opened with their own demuxer: no format
    // probing (which would read up to a megabyte of a photo) and no image-sequence handling.
    const StillKind kind = SniffStill(head.data(), head.size());
    const AVInputFormat* format = nullptr;
    int stillW = 0, stillH = 0;
    switch (kind) {
        case StillKind::Jpeg: {
            JpegHeader header;
            if (!ReadJpegHeader(file, head, &header)) return VFW_E_INVALID_FILE_FORMAT;
            stillW = header.width;
            stillH = header.height;
            format = av_find_input_format("jpeg_pipe");
            break;
        }
        case StillKind::Png:
        case StillKind::Bmp:
        case StillKind::Gif:
            if (!ParseStillSize(kind, head.data(), head.size(), &stillW, &stillH))
                return VFW_E_INVALID_FILE_FORMAT;
            format = av_find_input_format(kind == StillKind::Png   ? "png_pipe"
                                          : kind == StillKind::Bmp ? "bmp_pipe"
                                                                   : "gif");
            break;
        case StillKind::None:
            break;
    }
    if (kind != StillKind::None && !format) return VFW_E_INVALID_FILE_FORMAT;

    // FFmpeg reopens the very file already checked, through its descriptor: the name is never
    // parsed as a protocol, a pattern or a format hint. Without /proc, the absolute path with an
    // explicit "file:" protocol does the same, except for the descriptor pinning.
    std::string url;
    if (ProcFdAvailable())
        url = "file:/proc/self/fd/" + std::to_string(file.Descriptor());
    else
        url = "file:" + sys::LocalPathBytes(sys::LocalAbsolutePath(path)).toStdString();

    AVFormatContext* context = avformat_alloc_context();
    if (!context) return E_OUTOFMEMORY;
    context->io_open = OpenOnlyThatFile;
    // FFmpeg's messages about this file carry its name, not the descriptor's.
    ffmpeg::NameForLog(context, path);
    // So do those of the parsers the demuxer runs, which name no file themselves.
    const ffmpeg::LogSubject subject(context);
    ffmpeg::Dictionary options;
    options.Set("protocol_whitelist", "file");
    options.Set("pattern_type", "none");
    tAllowedUrl = &url;
    const int opened = avformat_open_input(&context, url.c_str(), format, options.Address());
    tAllowedUrl = nullptr;
    // The context is freed by FFmpeg. Memory that ran out is not a file that cannot be read.
    if (opened == AVERROR(ENOMEM)) return E_OUTOFMEMORY;
    if (opened < 0) return VFW_E_INVALID_FILE_FORMAT;
    AVFormatInputPtr owned(context);

    if (kind == StillKind::None &&
        ((owned->ctx_flags & AVFMTCTX_NOHEADER) || owned->nb_streams == 0)) {
        owned->probesize = kHeaderlessProbeBytes;
        owned->max_analyze_duration = kHeaderlessAnalyzeMicros;
        if (avformat_find_stream_info(owned.get(), nullptr) < 0 && owned->nb_streams == 0)
            return VFW_E_INVALID_FILE_FORMAT;
    }
    if (owned->nb_streams == 0) return VFW_E_INVALID_FILE_FORMAT;
    if (kind != StillKind::None) {
        AVCodecParameters* par = owned->streams[0]->codecpar;
        if (par->width <= 0 || par->height <= 0) {
            par->width = stillW;
            par->height = stillH;
        }
    }
    *input = std::move(owned);
    return S_OK;
}

bool TakeableStream(const AVStream& stream, AVMediaType type) {
    const AVCodecParameters& par = *stream.codecpar;
    if (par.codec_type != type) return false;
    return type != AVMEDIA_TYPE_VIDEO || !(stream.disposition & AV_DISPOSITION_ATTACHED_PIC);
}

int ChosenStream(const AVFormatContext& input, AVMediaType type) {
    int first = -1;
    for (unsigned i = 0; i < input.nb_streams; ++i) {
        const AVStream& stream = *input.streams[i];
        if (!TakeableStream(stream, type)) continue;
        if (stream.disposition & AV_DISPOSITION_DEFAULT) return static_cast<int>(i);
        if (first < 0) first = static_cast<int>(i);
    }
    if (first < 0) return -1;
    const int best =
        av_find_best_stream(const_cast<AVFormatContext*>(&input), type, -1, -1, nullptr, 0);
    // FFmpeg's best may be a cover picture, or none when the header does not state the sound's
    // channels and rate (MP3: the decoder finds them); then the first stream that can be taken.
    if (best >= 0 && TakeableStream(*input.streams[best], type)) return best;
    return first;
}

HRESULT OpenStreamDecoder(const QString& path, AVMediaType type, const DecoderOptions& options,
                          StreamDecoder* out) {
    if (!out) return E_POINTER;
    *out = StreamDecoder();
    StreamDecoder opened;
    HRESULT hr = OpenInput(path, &opened.input);
    if (FAILED(hr)) return hr;
    opened.stream = ChosenStream(*opened.input, type);
    if (opened.stream < 0) return VFW_E_INVALID_FILE_FORMAT;
    AVFormatContext& input = *opened.input;
    for (unsigned i = 0; i < input.nb_streams; ++i)
        if (static_cast<int>(i) != opened.stream) input.streams[i]->discard = AVDISCARD_ALL;
    const AVStream& stream = *input.streams[opened.stream];
    const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
    if (!codec) return VFW_E_INVALID_FILE_FORMAT;
    opened.codec.reset(avcodec_alloc_context3(codec));
    AVCodecContext* const decoder = opened.codec.get();
    if (!decoder) return E_OUTOFMEMORY;
    if (avcodec_parameters_to_context(decoder, stream.codecpar) < 0) return E_FAIL;
    ffmpeg::NameForLog(decoder, path);
    decoder->pkt_timebase = stream.time_base;
    decoder->max_pixels = kMaxDecodedPixels;
    decoder->thread_count = options.threads > 0 ? options.threads : 1;
    decoder->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    if (options.lowDelay) decoder->flags |= AV_CODEC_FLAG_LOW_DELAY;
    const int w = stream.codecpar->width;
    const int h = stream.codecpar->height;
    if (codec->max_lowres > 0 && w > 0 && h > 0 && options.coverWidth > 0 &&
        options.coverHeight > 0) {
        int lowres = 0;
        while (lowres < codec->max_lowres && ((w >> (lowres + 1)) >= options.coverWidth) &&
               ((h >> (lowres + 1)) >= options.coverHeight))
            ++lowres;
        decoder->lowres = lowres;
    }
    const ffmpeg::LogSubject subject(&input);
    const int codecOpened = avcodec_open2(decoder, codec, nullptr);
    if (codecOpened == AVERROR(ENOMEM)) return E_OUTOFMEMORY;
    if (codecOpened < 0) return VFW_E_INVALID_FILE_FORMAT;
    *out = std::move(opened);
    return S_OK;
}

bool IsStill(const AVFormatContext& input, const AVStream& stream) {
    if (stream.disposition & AV_DISPOSITION_ATTACHED_PIC) return true;
    const char* name = input.iformat ? input.iformat->name : nullptr;
    if (!name) return false;
    const std::size_t n = std::strlen(name);
    return std::strcmp(name, "image2") == 0 || (n > 5 && std::strcmp(name + n - 5, "_pipe") == 0);
}

bool OpensAsStill(const QString& path) {
    AVFormatInputPtr input;
    if (FAILED(OpenInput(path, &input))) return false;
    const int stream = ChosenStream(*input, AVMEDIA_TYPE_VIDEO);
    return stream >= 0 && IsStill(*input, *input->streams[stream]);
}

std::int64_t StillDecodeBytes(const QString& path, int boxWidth, int boxHeight) {
    // Bytes a pixel of a decoded picture takes before it is fitted, when the header does not
    // tell: RGBA.
    constexpr std::int64_t kPixelBytes = 4;
    // A whole-image JPEG holds two bytes a coefficient, three components at most.
    constexpr std::int64_t kCoefficientBytes = 2 * 3;
    RegularFile file;
    std::vector<unsigned char> head;
    if (!file.Open(path) || !file.ReadAt(0, kHeadBytes, &head)) return 0;
    const std::int64_t box =
        static_cast<std::int64_t>(std::max(boxWidth, 1)) * std::max(boxHeight, 1);
    // The fitted picture, the scaler's lines and the encoder: a few boxes.
    const std::int64_t fitting = 4 * box * kPixelBytes;
    const StillKind kind = SniffStill(head.data(), head.size());
    int w = 0, h = 0;
    if (kind == StillKind::Jpeg) {
        JpegHeader header;
        if (!ReadJpegHeader(file, head, &header)) return fitting;
        const std::int64_t pixels = static_cast<std::int64_t>(header.width) * header.height;
        // Decoded at the smallest scale that covers the box: at most four boxes' pixels, or the
        // picture itself when it is smaller.
        // The file is mapped whole, and its pages stay while it is decoded.
        std::int64_t bytes = file.Size() + fitting + std::min(pixels, 4 * box) * kPixelBytes;
        if (header.progressive) bytes += pixels * kCoefficientBytes;
        return bytes;
    }
    if (kind == StillKind::None || !ParseStillSize(kind, head.data(), head.size(), &w, &h))
        return file.Size() + fitting;
    const std::int64_t pixels = static_cast<std::int64_t>(w) * h;
    // Read row by row, the reduced picture's sums held.
    if (kind == StillKind::Png && pixels > kReducedPngPixels) return fitting * 4;
    std::int64_t pixelBytes = kPixelBytes;
    if (kind == StillKind::Png && head.size() > 25) {
        // IHDR: bit depth, colour type.
        const int depth = head[24], colour = head[25];
        const int channels = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
        pixelBytes = std::max(1, channels * depth / 8);
    }
    // The file is one packet, the picture is decoded whole.
    return file.Size() + pixels * pixelBytes + fitting;
}

int StillOrientation(const QString& path) {
    RegularFile file;
    if (!file.Open(path)) return 1;
    std::vector<unsigned char> head;
    if (!file.ReadAt(0, kHeadBytes, &head)) return 1;
    if (SniffStill(head.data(), head.size()) != StillKind::Jpeg) return 1;
    JpegHeader header;
    return ReadJpegHeader(file, head, &header) ? header.orientation : 1;
}

Orientation OrientationFromExif(int exifOrientation) {
    switch (exifOrientation) {
        case 2:
            return {0, true};
        case 3:
            return {180, false};
        case 4:
            return {180, true};
        case 5:
            return {270, true};
        case 6:
            return {90, false};
        case 7:
            return {90, true};
        case 8:
            return {270, false};
        default:
            return {0, false};
    }
}

int StreamRotation(const AVStream& stream) {
    double counterClockwise = 0.0;
    const std::uint8_t* matrix =
        av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
    if (matrix) {
        counterClockwise = av_display_rotation_get(reinterpret_cast<const std::int32_t*>(matrix));
        if (std::isnan(counterClockwise)) counterClockwise = 0.0;
    } else if (const AVDictionaryEntry* tag = av_dict_get(stream.metadata, "rotate", nullptr, 0)) {
        counterClockwise = -std::atof(tag->value);  // the tag counts clockwise
    }
    int clockwise = static_cast<int>(std::lround(-counterClockwise)) % 360;
    if (clockwise < 0) clockwise += 360;
    return ((clockwise + 45) / 90 % 4) * 90;
}

namespace {

// The box a picture is fitted into, from its shown size (after its turn); `stretch`: the box has
// the picture's own shape and is filled whole.
struct FitBox {
    int width = 0, height = 0;
    bool stretch = false;
};
using BoxRule = std::function<FitBox(double shownW, double shownH)>;

// A box that holds the picture's shape at its size in the rule's box, never larger than the
// picture itself: a small photo is not blown up before it is resampled.
FitBox UprightBox(const UprightSize& sizeOf, double shownW, double shownH) {
    int w = 0, h = 0;
    sizeOf(shownW, shownH, &w, &h);
    const double down = std::min({1.0, shownW / std::max(w, 1), shownH / std::max(h, 1)});
    FitBox box;
    box.width = std::max(2, static_cast<int>(std::lround(w * down / 2)) * 2);
    box.height = std::max(2, static_cast<int>(std::lround(h * down / 2)) * 2);
    box.stretch = true;
    return box;
}

HRESULT DecodeIntoBox(const QString& path, double time, const BoxRule& rule, AVPixelFormat format,
                      AVFramePtr* out) {
    if (!out) return E_POINTER;
    out->reset();
    RegularFile file;
    if (!file.Open(path)) return E_FAIL;
    std::vector<unsigned char> head;
    if (!file.ReadAt(0, 64, &head)) return E_FAIL;

    Orientation orientation;
    FitBox box = rule(0, 0);
    int coverW = box.width, coverH = box.height;
    const StillKind kind = SniffStill(head.data(), head.size());
    if (kind == StillKind::Jpeg) {
        // A photo: mapped, not copied, and decoded at the smallest scale that covers the box.
        if (file.Size() > kMaxStillFileBytes) return E_OUTOFMEMORY;
        sys::FileMapping data;
        if (!file.Map(&data)) return errno == ENOMEM ? E_OUTOFMEMORY : E_FAIL;
        JpegHeader header;
        if (ParseJpegHeader(data.Data(), data.Size(), &header) != HeaderResult::Ok)
            return VFW_E_INVALID_FILE_FORMAT;
        orientation = OrientationFromExif(header.orientation);
        const double aspect = static_cast<double>(header.aspectNum) / header.aspectDen;
        const bool sideways = orientation.rotationDegrees % 180 != 0;
        const double storedW = header.width * aspect;
        box = rule(sideways ? header.height : storedW, sideways ? storedW : header.height);
        if (box.width <= 0 || box.height <= 0) return E_INVALIDARG;
        CoverSize(header.width, header.height, aspect, sideways, box.width, box.height, &coverW,
                  &coverH);
        AVFramePtr picture;
        QString refusal;
        HRESULT decoded = DecodeExifPreview(data.Data(), data.Size(), header, coverW, coverH,
                                            JpegPixelsFor(format), &picture);
        if (FAILED(decoded))
            decoded = DecodeJpegScaled(data.Data(), data.Size(), coverW, coverH, &picture,
                                       JpegPixelsFor(format), &refusal);
        if (SUCCEEDED(decoded)) {
            picture->sample_aspect_ratio = AVRational{header.aspectNum, header.aspectDen};
            PictureFitter fitter(box.width, box.height, format, box.stretch);
            return fitter.Fit(*picture, orientation.rotationDegrees, orientation.mirrored, out);
        }
        // A picture larger than the decoders take is not handed on to one that takes less.
        if (decoded == E_OUTOFMEMORY) return decoded;
        // Cut before its picture: it holds none, as silent as one cut before its frame header.
        if (!JpegReachesScan(data.Data(), data.Size())) return kNoPicture;
        // What TurboJPEG cannot read goes to libavcodec. The file says why once.
        if (!refusal.isEmpty()) ffmpeg::WarnAbout(path, refusal);
    } else if (int w = 0, h = 0; kind == StillKind::Png &&
                                 ParseStillSize(kind, head.data(), head.size(), &w, &h) &&
                                 static_cast<long long>(w) * h > kReducedPngPixels) {
        // Large: read row by row into a picture a whole number of times smaller that still
        // covers the box, never whole (a 49 MP 16-bit PNG would take 400 MB, and more to fit).
        box = rule(w, h);
        if (box.width <= 0 || box.height <= 0) return E_INVALIDARG;
        AVFramePtr picture;
        QString refusal;
        const HRESULT hr = DecodePngReduced(file, box.width, box.height, &picture, &refusal);
        if (FAILED(hr)) {
            if (!refusal.isEmpty()) ffmpeg::WarnAbout(path, refusal);
            return hr;
        }
        PictureFitter fitter(box.width, box.height, format, box.stretch);
        return fitter.Fit(*picture, 0, out);
    }
    file = RegularFile();

    AVFramePtr picture;
    int rotation = 0;
    HRESULT hr = DecodeFrameAt(path, time, coverW, coverH, &picture, &rotation);
    if (FAILED(hr)) return hr;
    if (orientation.rotationDegrees != 0 || orientation.mirrored) {
        rotation = orientation.rotationDegrees;
    } else {
        orientation.rotationDegrees = rotation;
    }
    if (box.stretch) {
        double shownW = picture->width, shownH = picture->height;
        if (picture->sample_aspect_ratio.num > 0 && picture->sample_aspect_ratio.den > 0)
            shownW *= av_q2d(picture->sample_aspect_ratio);
        if (rotation % 180 != 0) std::swap(shownW, shownH);
        box = rule(shownW, shownH);
    }
    if (box.width <= 0 || box.height <= 0) return E_INVALIDARG;
    PictureFitter fitter(box.width, box.height, format, box.stretch);
    return fitter.Fit(*picture, orientation.rotationDegrees, orientation.mirrored, out);
}

}  // namespace

HRESULT DecodeFittedPicture(const QString& path, double time, int boxWidth, int boxHeight,
                            AVPixelFormat format, AVFramePtr* out) {
    if (boxWidth <= 0 || boxHeight <= 0) {
        if (out) out->reset();
        return out ? E_INVALIDARG : E_POINTER;
    }
    const FitBox box{boxWidth, boxHeight, false};
    return DecodeIntoBox(
        path, time, [box](double, double) { return box; }, format, out);
}

HRESULT DecodeUprightPicture(const QString& path, const UprightSize& sizeOf, AVPixelFormat format,
                             AVFramePtr* out) {
    // Before the picture's size is known (a still FFmpeg decodes), nothing limits the decode.
    return DecodeIntoBox(
        path, 0.0,
        [&sizeOf](double shownW, double shownH) {
            if (shownW <= 0 || shownH <= 0) return FitBox{0, 0, true};
            return UprightBox(sizeOf, shownW, shownH);
        },
        format, out);
}

}  // namespace platform::editing::media
