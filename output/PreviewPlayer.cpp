#include "output/PreviewPlayer.h"

#include <QCoreApplication>
#include <cmath>

#include "platform/editing/engine/RenderEngine.h"
#include "platform/graph/Graph.h"
#include "platform/toolkit/Screen.h"

namespace modDexter {
namespace {

using namespace platform;
using namespace platform::graph;

constexpr std::int32_t kCompletionWaitMs = 10;
constexpr double kOffScreenFactor = 8.0;

// The preview state, one for the whole program, shared by a running preview and a stop
// request nested inside its loop.
struct PreviewState {
    std::int32_t eventCode = 0;  // kept between previews
    std::shared_ptr<editing::IRenderEngine> renderEngine;
    std::shared_ptr<IGraphBuilder> filterGraph;
    std::shared_ptr<IMediaControl> mediaControl;
    std::shared_ptr<IMediaEvent> mediaEvent;
    std::shared_ptr<IVideoWindow> videoWindow;
};

PreviewState& State() {
    static PreviewState state;
    return state;
}

void ReleaseState(PreviewState& s) {
    if (s.filterGraph) s.filterGraph.reset();
    if (s.mediaEvent) s.mediaEvent.reset();
    if (s.videoWindow) s.videoWindow.reset();
    if (s.renderEngine) s.renderEngine.reset();
    if (s.mediaControl) s.mediaControl.reset();
}

// Nearest integer, halves to the even one.
std::int32_t RoundToEven(double value) { return static_cast<std::int32_t>(std::nearbyint(value)); }

}  // namespace

void PlayTimeline(std::shared_ptr<editing::IAMTimeline>& timeline) {
    PreviewState& s = State();
    if (!timeline) {
        s.eventCode = EC_COMPLETE;
        ReleaseState(s);
        return;
    }
    // Skip and go on: every step that fails leaves out what it would have set up.
    s.renderEngine = editing::CreateRenderEngine();
    if (s.renderEngine) s.renderEngine->SetTimelineObject(timeline);
    if (s.renderEngine) s.renderEngine->ConnectFrontEnd();
    if (s.renderEngine) s.renderEngine->RenderOutputPins();
    if (s.filterGraph) s.filterGraph.reset();
    if (s.renderEngine) s.renderEngine->GetFilterGraph(&s.filterGraph);
    // The window is made by Run: it takes its title from the renderer.
    if (auto window = QueryInterface<IVideoWindow>(s.filterGraph))
        window->put_Caption(QString::fromUtf16(kPreviewCaption));
    s.mediaControl = QueryInterface<IMediaControl>(s.filterGraph);
    if (s.mediaControl) s.mediaControl->Run();
    s.mediaEvent = QueryInterface<IMediaEvent>(s.filterGraph);
    s.videoWindow = QueryInterface<IVideoWindow>(s.filterGraph);

    // Its own loop, not modGeneral::WaitForGraph: a stop request nested in processEvents
    // releases the graph, so every pass reads the preview state afresh.
    for (;;) {
        QCoreApplication::processEvents();
        if (s.mediaEvent) {
            std::int32_t code = 0;
            s.mediaEvent->WaitForCompletion(kCompletionWaitMs, &code);
            s.eventCode = code;
        }
        // A graph that aborted on an error has finished playing too; waiting on it would
        // leave a frozen window up forever.
        if (s.eventCode == EC_COMPLETE || s.eventCode == EC_ERRORABORT) {
            if (s.videoWindow) {
                const double width = toolkit::Screen::Width();
                const double height = toolkit::Screen::Height();
                s.videoWindow->put_Left(RoundToEven(kOffScreenFactor * width));
                s.videoWindow->put_Top(RoundToEven(kOffScreenFactor * height));
                s.videoWindow->put_Visible(0);
            }
            if (s.mediaControl) s.mediaControl->Stop();
            break;
        }
        std::int32_t visible = 0;
        const HRESULT hr = s.videoWindow ? s.videoWindow->get_Visible(&visible) : E_POINTER;
        if (FAILED(hr) || visible == 0) {
            if (s.mediaControl) s.mediaControl->Stop();
            break;
        }
        if (!timeline) break;
    }
    ReleaseState(s);
}

}  // namespace modDexter
