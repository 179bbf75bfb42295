// The output format of a show: what every group's stream is made to, from the caller (the
// window, reelsmith-render, the tests) through timeline construction to the engine. A plain
// value with no FFmpeg in it, so the timeline can carry it. The defaults are the window's:
// 1280 x 720 at 15 fps, 44.1 kHz stereo 16-bit sound, MJPEG and PCM in an AVI file.
#pragma once

namespace platform::editing {

// What a video output pin carries: decoded pictures (the plain engine, for preview) or
// compressed frames ready for the file (the smart engine).
enum class VideoOutput { RawFrames, Mjpeg };

// Planar 4:2:0 pictures.
enum class OutputPixels { Yuv420 };

// The file kind an export writes: MJPEG video and PCM sound in an AVI file.
enum class OutputContainer { Avi };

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

    bool operator==(const OutputFormat&) const = default;
};

}  // namespace platform::editing
