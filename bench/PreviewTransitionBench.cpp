// The preview's pictures against the clock, with a transition at every boundary: the plain
// engine's video stream of the reference set (bench/compare's, 25 slots of 1 s) read at 15 fps
// as the video window reads it, the first picture the pre-roll. A frame not ready at its time is
// late; one not ready before the next frame's time would be dropped by the window. Counted for
// the transitions' frames and for the others, with the least time a frame was ready ahead of its
// time (negative: late by that much).
//   reelsmith_preview_transition_bench [TRANSITION] [SECONDS]    (default Fade 0.5)
//   taskset -c 0,1 ... for two cores
#include <QCoreApplication>
#include <QDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "composition/modDexter.h"
#include "platform/editing/engine/VideoProducer.h"
#include "platform/editing/engine/WorkerPool.h"
#include "platform/editing/timeline/GroupPlan.h"

using namespace platform::editing;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString name = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("Fade");
    const double seconds = argc > 2 ? std::atof(argv[2]) : 0.5;
    const QString cache =
        qEnvironmentVariable("REELSMITH_BENCH_CACHE", QDir::homePath() + "/.cache/reelsmith-bench");
    if (!QFileInfo::exists(cache + "/.complete")) {
        std::fprintf(stderr, "no reference set in %s (run bench/compare 1)\n", qPrintable(cache));
        return 1;
    }
    QStringList files;
    for (int i = 1; i <= 6; ++i) files << cache + QString("/photo%1.jpg").arg(i, 2, 10, QChar('0'));
    files << cache + "/clip1.mp4";
    for (int i = 7; i <= 12; ++i)
        files << cache + QString("/photo%1.jpg").arg(i, 2, 10, QChar('0'));
    files << cache + "/still1.png" << cache + "/clip2.mp4";
    for (int i = 13; i <= 18; ++i)
        files << cache + QString("/photo%1.jpg").arg(i, 2, 10, QChar('0'));
    files << cache + "/still2.png" << cache + "/clip3.mp4" << cache + "/photo19.jpg"
          << cache + "/photo20.jpg";
    QVariantList clipList;
    for (const QString& f : files) clipList << f;

    modDexter::TransitionPlacement placement;
    placement.placed = name.compare("none", Qt::CaseInsensitive) != 0;
    placement.seconds = seconds;
    auto timeline = modDexter::BuildTimeline(modDexter::TransitionGuidFromName(name, "EN-US"),
                                             clipList, 1.0, {}, placement);
    std::int32_t videoGroup = -1;
    for (std::int32_t g = 0; g < modDexter::CountGroups(timeline); ++g) {
        std::int32_t type = -1;
        modDexter::GetGroupByIndex(timeline, g)->GetMediaTypeForVB(&type);
        if (type == kGroupVideo) videoGroup = g;
    }
    GroupPlan plan;
    if (videoGroup < 0 || platform::FAILED(ReadGroupPlan(*timeline, videoGroup, &plan))) return 1;
    std::vector<bool> inTransition(static_cast<std::size_t>(plan.frameCount), false);
    for (const PlanRun& run : plan.runs)
        for (auto n = run.firstFrame; n < run.endFrame; ++n) inTransition[n] = run.transition >= 0;

    auto producer = CreateVideoProducer(plan, VideoOutput::RawFrames);
    const double frameSeconds = 1.0 / plan.format.frameRate;
    platform::graph::Sample sample;
    if (producer->Next(&sample) != platform::graph::FlowResult::Ok) return 1;  // the pre-roll
    const Clock::time_point start = Clock::now();
    int late[2] = {0, 0}, dropped[2] = {0, 0}, frames[2] = {0, 0};
    double margin[2] = {1e9, 1e9};
    for (std::int64_t n = 1;; ++n) {
        const auto due = start + std::chrono::duration<double>(n * frameSeconds);
        const platform::graph::FlowResult result = producer->Next(&sample);
        if (result != platform::graph::FlowResult::Ok) break;
        const double behind = std::chrono::duration<double>(Clock::now() - due).count();
        const int kind = inTransition[sample.index] ? 1 : 0;
        ++frames[kind];
        if (behind > 0) ++late[kind];
        if (behind > frameSeconds) ++dropped[kind];
        margin[kind] = std::min(margin[kind], -behind);
        std::this_thread::sleep_until(due);
    }
    std::printf(
        "%s, %.2f s, %d cores: transition frames %d (late %d, dropped %d, least margin "
        "%+.1f ms); other frames %d (late %d, dropped %d, least margin %+.1f ms)\n",
        qPrintable(name), seconds, WorkerPool::MachineThreads(), frames[1], late[1], dropped[1],
        frames[1] ? margin[1] * 1000 : 0.0, frames[0], late[0], dropped[0], margin[0] * 1000);
    return 0;
}
