// The window's export path without the window, for the tests that export in-process.
#include <chrono>

#include "composition/modDexter.h"
#include "output/AviExport.h"
#include "platform/editing/engine/RenderEngine.h"
#include "tests/e2e/ExportMedia.h"

namespace exportcheck {

int ExportWithEngine(const QVariantList& clipList, double secondsPerClip, const QString& out,
                     const std::function<void(double)>& onPosition,
                     const platform::editing::OutputFormat& format,
                     std::shared_ptr<platform::editing::PreparedStore> prepared) {
    auto timeline = modDexter::BuildTimeline(platform::editing::kDefaultTransition, clipList,
                                             secondsPerClip, format);
    return ExportTimelineWithEngine(timeline, out, onPosition, prepared);
}

int ExportTimelineWithEngine(const std::shared_ptr<platform::editing::IAMTimeline>& timeline,
                             const QString& out, const std::function<void(double)>& onPosition,
                             std::shared_ptr<platform::editing::PreparedStore> prepared) {
    using namespace platform;
    modGeneral::AviExport avi(timeline, out, prepared);
    if (avi.State() != modGeneral::AviExport::Setup::Ready || FAILED(avi.Run())) return 0;
    // The limit counts from a graph that is already running, and a steady clock keeps it at 60
    // seconds if the system time is changed meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The callback's result says whether to go on waiting, so the deadline is looked at only when
    // a position is handed over. An empty onPosition is skipped because calling an empty
    // std::function throws. The event code goes back unchanged, so callers must compare it with
    // EC_COMPLETE and not just test for non-zero.
    return avi.Wait(10, [&](double now) {
        if (onPosition) onPosition(now);
        return std::chrono::steady_clock::now() < deadline;
    });
}

}  // namespace exportcheck
