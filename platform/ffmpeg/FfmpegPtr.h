// RAII ownership of FFmpeg objects: one deleter template and unique_ptr aliases, so that no
// av_*_free call appears on a return path.
#pragma once

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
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
    // Input contexts only; output contexts are owned by the mux, which closes its I/O itself.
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

template <class T>
using Ptr = std::unique_ptr<T, Deleter<T>>;

using AVFramePtr = Ptr<AVFrame>;
using AVPacketPtr = Ptr<AVPacket>;
using AVCodecContextPtr = Ptr<AVCodecContext>;
using AVFormatInputPtr = Ptr<AVFormatContext>;
using SwsContextPtr = Ptr<SwsContext>;
using SwrContextPtr = Ptr<SwrContext>;

inline AVFramePtr MakeFrame() { return AVFramePtr(av_frame_alloc()); }
inline AVPacketPtr MakePacket() { return AVPacketPtr(av_packet_alloc()); }

// Hands a frame or packet over to shared, read-only ownership (a Sample's); freed with the last
// reference.
template <class T>
std::shared_ptr<const T> Share(Ptr<T> owned) {
    return std::shared_ptr<const T>(owned.release(),
                                    [](const T* p) { Deleter<T>()(const_cast<T*>(p)); });
}

}  // namespace platform::ffmpeg
