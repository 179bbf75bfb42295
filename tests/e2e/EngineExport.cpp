// The window's export path without the window, for the tests that export in-process.
#include <chrono>

#include "composition/modDexter.h"
#include "output/modGeneral.h"
#include "platform/editing/engine/RenderEngine.h"
#include "tests/e2e/ExportMedia.h"

namespace exportcheck {

int ExportWithEngine(const QVariantList& clipList, double secondsPerClip, const QString& out,
                     const std::function<void(double)>& onPosition) {
    using namespace platform;
    auto timeline = modDexter::BuildTimeline(editing::kDefaultTransition, clipList, secondsPerClip);
    auto engine = editing::CreateSmartRenderEngine();
    if (!timeline || FAILED(engine->SetTimelineObject(timeline)) ||
        FAILED(engine->ConnectFrontEnd()))
        return 0;
    std::shared_ptr<graph::IGraphBuilder> builder;
    if (FAILED(engine->GetFilterGraph(&builder))) return 0;
    auto control = QueryInterface<graph::IMediaControl>(builder);
    modGeneral::AddAviWriter(control, out);
    modGeneral::RenderGroupPins(engine, timeline);
    if (!control || FAILED(control->Run())) return 0;
    auto events = QueryInterface<graph::IMediaEvent>(builder);
    auto position = QueryInterface<graph::IMediaPosition>(builder);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    return modGeneral::WaitForGraph(events, position, 10, [&](double now) {
        if (onPosition) onPosition(now);
        return std::chrono::steady_clock::now() < deadline;
    });
}

}  // namespace exportcheck
