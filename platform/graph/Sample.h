// The data path between filters: media types, samples and flow results.
#pragma once

#include <cstdint>
#include <memory>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/frame.h>
}

namespace platform::graph {

struct StreamFailure;

// Result of pushing or pulling one sample.
enum class FlowResult { Ok, EndOfStream, Flushing, NotConnected, Error };

struct MediaType {
    enum class Major { Video, Audio, Stream };
    enum class Format {
        RawVideo,   // AVFrame, AV_PIX_FMT_YUV420P, width x height
        Mjpeg,      // AVPacket, every packet a key frame (yuvj420p inside)
        Pcm16,      // AVFrame, AV_SAMPLE_FMT_S16 interleaved, sampleRate, channels
        AviStream,  // bytes of an AVI file, from the AVI Mux to the File writer (no samples)
    };
    Major major = Major::Video;
    Format format = Format::RawVideo;
    int width = 0, height = 0;
    int fpsNum = 0, fpsDen = 1;  // video frame rate
    int sampleRate = 0, channels = 0;
};

// One unit of media. Samples are immutable once pushed: the same packet or frame may be
// shared by several samples (a still's packet reused for every frame of its span).
struct Sample {
    // Video: the frame number in the stream. Audio: the number of the first sample frame.
    std::int64_t index = 0;
    // Video: 1 frame. Audio: the number of sample frames it holds.
    std::int64_t count = 1;
    // Stream time, seconds: [start, stop).
    double start = 0, stop = 0;
    bool keyFrame = true;
    std::shared_ptr<const AVPacket> packet;  // compressed formats
    std::shared_ptr<const AVFrame> frame;    // raw formats
};

// A source of samples that a source filter pulls on its streaming thread.
// Thread contract: Next is called on one streaming thread at a time; Cancel may be called from
// any thread and makes a blocked or later Next return Flushing promptly.
class ISampleProducer {
  public:
    virtual ~ISampleProducer() = default;
    virtual MediaType Type() const = 0;
    // Length of the stream, seconds.
    virtual double Duration() const = 0;
    // Fills the next sample: Ok, EndOfStream after the last one, Flushing after Cancel, Error.
    virtual FlowResult Next(Sample* sample) = 0;
    virtual void Cancel() = 0;
    // After Next gave Error: what failed, when the producer knows (the file and the reason);
    // the source filter fills in the rest. Called on the streaming thread.
    virtual void DescribeFailure(StreamFailure* failure) const {}
};

}  // namespace platform::graph
