// Each transition of the catalogue composing one 1280 x 720 picture at the middle of its run,
// single-threaded: the CPU a transition frame costs the engine.
#include "platform/editing/effects/TransitionEffect.h"
#include "platform/editing/timeline/TransitionCatalogue.h"

#include <benchmark/benchmark.h>

#include <memory>

extern "C" {
#include <libavutil/frame.h>
}

namespace {

using Frame = std::unique_ptr<AVFrame, void (*)(AVFrame*)>;

// A patterned picture: `seed` sets its stripes and tint.
Frame Picture(int seed) {
    Frame frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = 1280;
    frame->height = 720;
    av_frame_get_buffer(frame.get(), 0);
    for (int plane = 0; plane < 3; ++plane) {
        const int w = plane ? 640 : 1280, h = plane ? 360 : 720;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                frame->data[plane][y * frame->linesize[plane] + x] =
                    std::uint8_t(40 + (x * (seed + 1) + y * (plane + 2) + seed * 50) % 180);
    }
    return frame;
}

void Compose(benchmark::State& state, const char* name) {
    const auto effect = platform::editing::effects::MakeTransitionEffect(name);
    const Frame from = Picture(0), to = Picture(1), out = Picture(2);
    effect->Compose(*from, *to, 0.5, *out);  // tables kept per picture size are made here
    for (auto _ : state) {
        effect->Compose(*from, *to, 0.5, *out);
        benchmark::DoNotOptimize(out->data[0][0]);
    }
}

const bool registered = [] {
    for (const auto& entry : platform::editing::TransitionCatalogue())
        benchmark::RegisterBenchmark(entry.name, Compose, entry.name)
            ->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
