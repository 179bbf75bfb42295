// Inner loops of an export: a photo decoded and fitted, a picture encoded as MJPEG, a clip's
// span decoded, fitted and encoded, a whole group of photos through the smart video producer.
// Media is made once with the ffmpeg command line in a temporary folder.
#include <benchmark/benchmark.h>

#include <QProcess>
#include <QTemporaryDir>
#include <cstdlib>

#include "platform/editing/engine/RenderEngine.h"
#include "platform/editing/engine/VideoProducer.h"
#include "platform/editing/media/ClipDecoder.h"
#include "platform/editing/media/MediaInput.h"
#include "platform/editing/media/MjpegEncoder.h"
#include "platform/editing/media/StillWarp.h"
#include "platform/editing/timeline/GroupPlan.h"

using namespace platform;
using namespace platform::editing;

namespace {

struct Media {
    QTemporaryDir dir;
    QString photo, clip;
    Media() {
        photo = dir.path() + "/photo.jpg";
        clip = dir.path() + "/clip.mp4";
        QProcess::execute("ffmpeg",
                          {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=4000x3000", "-vf",
                           "noise=alls=18:allf=t+u", "-frames:v", "1", "-q:v", "2", photo});
        QProcess::execute(
            "ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30:d=2",
                       "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", clip});
    }
};

Media& TheMedia() {
    static Media media;
    return media;
}

void BM_DecodeFittedPhoto(benchmark::State& state) {
    const QString photo = TheMedia().photo;
    for (auto _ : state) {
        ffmpeg::AVFramePtr picture;
        if (FAILED(media::DecodeFittedPicture(photo, 0, OutputFormat{}.width, OutputFormat{}.height,
                                              AV_PIX_FMT_YUVJ420P, &picture)))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(picture);
    }
}
BENCHMARK(BM_DecodeFittedPhoto)->Unit(benchmark::kMillisecond);

// A photo decoded once for a moving still: upright, whole, for the deepest zoom of 1280 x 720.
void BM_DecodeUprightPhoto(benchmark::State& state) {
    const QString photo = TheMedia().photo;
    for (auto _ : state) {
        ffmpeg::AVFramePtr picture;
        if (FAILED(media::DecodeUprightPicture(
                photo,
                [](double, double, int* w, int* h) {
                    *w = 1600;
                    *h = 1200;
                },
                AV_PIX_FMT_YUVJ420P, &picture)))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(picture);
    }
}
BENCHMARK(BM_DecodeUprightPhoto)->Unit(benchmark::kMillisecond);

// One frame of a moving still: the view of a photo decoded once (for the deepest zoom of a
// 1280 x 720 show) resampled into a new picture, on one thread. The view moves by a fraction
// of a pixel each frame, as a zoom's does.
void BM_StillWarp(benchmark::State& state) {
    const int w = OutputFormat{}.width, h = OutputFormat{}.height;
    ffmpeg::AVFramePtr picture;
    media::DecodeUprightPicture(
        TheMedia().photo,
        [](double, double, int* pw, int* ph) {
            *pw = 1600;
            *ph = 1200;
        },
        AV_PIX_FMT_YUVJ420P, &picture);
    ffmpeg::AVFramePtr out = MakeBlackPicture(w, h, AV_PIX_FMT_YUVJ420P);
    if (!picture || !out) {
        state.SkipWithError("no picture");
        return;
    }
    media::StillWarp warp;
    double t = 0;
    for (auto _ : state) {
        const double vw = 1600 - 300 * t, vh = vw * 9 / 16;
        if (FAILED(warp.Warp(*picture, (1600 - vw) / 2, (1200 - vh) / 2, vw, vh, out.get())))
            state.SkipWithError("warp failed");
        benchmark::DoNotOptimize(out->data[0][0]);
        t = t >= 1 ? 0 : t + 0.013;
    }
}
BENCHMARK(BM_StillWarp)->Unit(benchmark::kMillisecond);

void BM_EncodeMjpeg(benchmark::State& state) {
    ffmpeg::AVFramePtr picture;
    media::DecodeFittedPicture(TheMedia().photo, 0, OutputFormat{}.width, OutputFormat{}.height,
                               AV_PIX_FMT_YUVJ420P, &picture);
    MjpegEncoder encoder(OutputFormat{}.width, OutputFormat{}.height, 15, 1);
    for (auto _ : state) {
        std::shared_ptr<const AVPacket> packet;
        if (!picture || FAILED(encoder.Encode(*picture, &packet)))
            state.SkipWithError("encode failed");
        benchmark::DoNotOptimize(packet);
    }
}
BENCHMARK(BM_EncodeMjpeg)->Unit(benchmark::kMillisecond);

// One second of a 1080p clip at 15 fps: decode, fit, encode (one thread per stage here).
void BM_ClipSpan(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    for (auto _ : state) {
        GroupPlan plan;
        plan.frameCount = 15;
        plan.sources = {{TheMedia().clip, 0, 1}};
        PlanRuns(&plan);
        auto producer = CreateVideoProducer(std::move(plan), VideoOutput::Mjpeg);
        graph::Sample sample;
        while (producer->Next(&sample) == graph::FlowResult::Ok) benchmark::DoNotOptimize(sample);
    }
    state.SetLabel("codec threads from the machine");
    (void)threads;
}
BENCHMARK(BM_ClipSpan)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// Twenty photos of 1 s each through the smart producer: decode ahead on every core.
void BM_TwentyPhotos(benchmark::State& state) {
    for (auto _ : state) {
        GroupPlan plan;
        plan.frameCount = 20 * 15;
        for (int i = 0; i < 20; ++i) plan.sources.push_back({TheMedia().photo, double(i), i + 1.0});
        PlanRuns(&plan);
        auto producer = CreateVideoProducer(std::move(plan), VideoOutput::Mjpeg);
        graph::Sample sample;
        while (producer->Next(&sample) == graph::FlowResult::Ok) benchmark::DoNotOptimize(sample);
    }
}
BENCHMARK(BM_TwentyPhotos)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// A hand-written project may place many thousand sources: cutting them into runs.
void BM_PlanManySources(benchmark::State& state) {
    const auto count = static_cast<int>(state.range(0));
    GroupPlan plan;
    for (int i = 0; i < count; ++i)
        plan.sources.push_back(PlacedSource{"x", i * 0.2, (i + 1) * 0.2 + (i % 3) * 0.1});
    plan.frameCount = FrameAtOrAfter((count + 1) * 0.2, plan.format.frameRate);
    for (auto _ : state) {
        PlanRuns(&plan);
        benchmark::DoNotOptimize(plan.runs.data());
    }
}
BENCHMARK(BM_PlanManySources)->Arg(25)->Arg(100000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
