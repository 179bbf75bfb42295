// The output format of a show: what every group's stream is made to, from the caller (the
// window, reelsmith-render, the tests) through timeline construction to the engine. A plain
// value with no FFmpeg in it, so the timeline can carry it. The defaults are the window's:
// 1280 x 720 at 15 fps, 44.1 kHz stereo 16-bit sound, MJPEG and PCM in an AVI file.
#pragma once

namespace platform::editing {

// What a video output pin carries: decoded pictures (the plain engine, for preview), compressed
// frames ready for the AVI file (the smart engine), or decoded pictures made at an export's pace
// for an inter-frame encoder behind the producer (the smart engine for the other kinds).
enum class VideoOutput { RawFrames, Mjpeg, Pictures };

// Planar 4:2:0 pictures.
enum class OutputPixels { Yuv420 };

// The file kind an export writes; the container decides the codecs:
//   Avi       MJPEG (every frame a key frame) + PCM
//   Mp4       H.264 High + AAC-LC, the index at the front
//   WebM      VP9 + Opus
//   Matroska  H.264 High + AAC-LC
enum class OutputContainer { Avi, Mp4, WebM, Matroska };

enum class OutputVideoCodec { Mjpeg, H264, Vp9 };
enum class OutputAudioCodec { Pcm, Aac, Opus };

constexpr OutputVideoCodec VideoCodecOf(OutputContainer c) {
    return c == OutputContainer::Avi    ? OutputVideoCodec::Mjpeg
           : c == OutputContainer::WebM ? OutputVideoCodec::Vp9
                                        : OutputVideoCodec::H264;
}
constexpr OutputAudioCodec AudioCodecOf(OutputContainer c) {
    return c == OutputContainer::Avi    ? OutputAudioCodec::Pcm
           : c == OutputContainer::WebM ? OutputAudioCodec::Opus
                                        : OutputAudioCodec::Aac;
}

// The quality of the inter-frame kinds when none is asked for (libx264's and libvpx's constant
// rate factor; lower is better). MJPEG has its own fixed quantiser.
constexpr int kDefaultCrf = 20;
constexpr int kMinCrf = 1;  // 0 is lossless, which the High profile cannot carry
constexpr int kMaxCrf = 51;

// The frame rates a show may have: below one a second a picture is held longer than any span
// means, above 120 a long show writes gigabytes a minute for frames no screen shows.
constexpr double kMinFrameRate = 1.0;
constexpr double kMaxFrameRate = 120.0;

struct OutputFormat {
    int width = 1280;
    int height = 720;
    double frameRate = 15.0;  // frames per second, kMinFrameRate to kMaxFrameRate
    OutputPixels pixels = OutputPixels::Yuv420;
    int sampleRate = 44100;
    int channels = 2;
    OutputContainer container = OutputContainer::Avi;
    int crf = kDefaultCrf;  // the inter-frame kinds only

    bool operator==(const OutputFormat&) const = default;
};

}  // namespace platform::editing
