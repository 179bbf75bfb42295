// RAII ownership of FFmpeg objects: one deleter template and unique_ptr aliases, so that no
// av_*_free call appears on a return path. The one home of every FFmpeg ownership type: frames,
// packets, codec contexts, format input and output contexts, dictionaries, scalers, resamplers.
#pragma once

#include <cstdint>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace platform::ffmpeg {

template <class T>
struct Deleter;

template <>
struct Deleter<AVFrame> {
    void operator()(AVFrame* p) const { av_frame_free(&p); }
};
template <>
struct Deleter<AVPacket> {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
template <>
struct Deleter<AVCodecContext> {
    void operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
};
template <>
struct Deleter<AVFormatContext> {
    // Input contexts (avformat_open_input); output contexts have their own deleter below.
    void operator()(AVFormatContext* p) const { avformat_close_input(&p); }
};
template <>
struct Deleter<SwsContext> {
    void operator()(SwsContext* p) const { sws_freeContext(p); }
};
template <>
struct Deleter<SwrContext> {
    void operator()(SwrContext* p) const { swr_free(&p); }
};
template <>
struct Deleter<AVCodecParameters> {
    void operator()(AVCodecParameters* p) const { avcodec_parameters_free(&p); }
};

template <class T>
using Ptr = std::unique_ptr<T, Deleter<T>>;

// An output context writing through a custom I/O context of its own (avio_alloc_context over an
// av_malloc'ed buffer): frees the I/O context and its current buffer, then the context.
struct OutputContextDeleter {
    void operator()(AVFormatContext* p) const {
        if (p->pb) {
            av_freep(&p->pb->buffer);
            avio_context_free(&p->pb);
        }
        avformat_free_context(p);
    }
};
using AVFormatOutputPtr = std::unique_ptr<AVFormatContext, OutputContextDeleter>;

// A new output context for `format` that writes through `write` and `seek` (a seek callback
// makes it seekable, so a trailer can patch sizes and add an index) with an I/O buffer of
// bufferSize bytes; empty when the format is unknown or memory runs out.
inline AVFormatOutputPtr MakeCustomOutput(const char* format, int bufferSize, void* opaque,
                                          int (*write)(void*, std::uint8_t*, int),
                                          std::int64_t (*seek)(void*, std::int64_t, int)) {
    AVFormatContext* raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, format, nullptr) < 0 || !raw) return {};
    AVFormatOutputPtr context(raw);
    auto* buffer = static_cast<unsigned char*>(av_malloc(bufferSize));
    if (!buffer) return {};
    context->pb = avio_alloc_context(buffer, bufferSize, 1, opaque, nullptr, write, seek);
    if (!context->pb) {
        av_free(buffer);  // not yet the I/O context's
        return {};
    }
    return context;
}

using AVFramePtr = Ptr<AVFrame>;
using AVPacketPtr = Ptr<AVPacket>;
using AVCodecContextPtr = Ptr<AVCodecContext>;
using AVFormatInputPtr = Ptr<AVFormatContext>;
using SwsContextPtr = Ptr<SwsContext>;
using SwrContextPtr = Ptr<SwrContext>;
using AVCodecParametersPtr = Ptr<AVCodecParameters>;

// An option dictionary. FFmpeg calls that take options take Address(): they consume the entries
// they know and leave the rest, which go with the Dictionary. Not copyable; one thread at a time.
class Dictionary {
  public:
    Dictionary() = default;
    ~Dictionary() { av_dict_free(&dict_); }
    Dictionary(const Dictionary&) = delete;
    Dictionary& operator=(const Dictionary&) = delete;
    // 0, or a negative AVERROR.
    int Set(const char* key, const char* value) { return av_dict_set(&dict_, key, value, 0); }
    AVDictionary** Address() { return &dict_; }
    int Count() const { return av_dict_count(dict_); }

  private:
    AVDictionary* dict_ = nullptr;
};

inline AVFramePtr MakeFrame() { return AVFramePtr(av_frame_alloc()); }
// A picture of that format and size with its buffers; null when the memory cannot be had.
inline AVFramePtr MakePicture(AVPixelFormat format, int width, int height) {
    AVFramePtr frame = MakeFrame();
    if (!frame) return nullptr;
    frame->format = format;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
    return frame;
}
inline AVPacketPtr MakePacket() { return AVPacketPtr(av_packet_alloc()); }

// Hands a frame or packet over to shared, read-only ownership (a Sample's); freed with the last
// reference.
template <class T>
std::shared_ptr<const T> Share(Ptr<T> owned) {
    return std::shared_ptr<const T>(owned.release(),
                                    [](const T* p) { Deleter<T>()(const_cast<T*>(p)); });
}

}  // namespace platform::ffmpeg
