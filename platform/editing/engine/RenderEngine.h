// Render engines: turn a timeline into a filter graph with one output pin per group.
//
// The plain engine's pins carry raw frames (video) and PCM (audio); the smart engine's video
// pin carries MJPEG packets ready for the AVI file. Each group's stream is made to the group's
// OutputFormat (IAMTimelineGroup::GetOutputFormat).
//
// An engine lives on the window's thread; the graph it builds streams on threads of its own.
#pragma once

#include <memory>

#include "platform/Com.h"
#include "platform/editing/engine/VideoProducer.h"
#include "platform/editing/timeline/Timeline.h"
#include "platform/graph/Graph.h"

namespace platform::editing {

class IRenderEngine : public virtual IUnknown {
  public:
    virtual HRESULT SetTimelineObject(const std::shared_ptr<IAMTimeline>& timeline) = 0;
    virtual HRESULT GetTimelineObject(std::shared_ptr<IAMTimeline>* timeline) = 0;
    // Builds, in a new filter graph, one source-and-compositor chain per group of the timeline,
    // each ending in one output pin. Fails without a timeline.
    virtual HRESULT ConnectFrontEnd() = 0;
    // Connects every group's output pin to the default renderer of its kind (video window,
    // audio renderer).
    virtual HRESULT RenderOutputPins() = 0;
    virtual HRESULT GetFilterGraph(std::shared_ptr<graph::IGraphBuilder>* graph) = 0;
    // Fails for an index outside the timeline's groups or before ConnectFrontEnd.
    virtual HRESULT GetGroupOutputPin(std::int32_t group, std::shared_ptr<graph::IPin>* pin) = 0;
};

class PreparedStore;

// The classes RenderEngine and SmartRenderEngine. A smart engine handed a store (the window's)
// takes the items made ahead in it. A still that cannot be decoded fails a smart engine's
// stream unless it is told to show it black; the plain engine (a preview) shows it black.
std::shared_ptr<IRenderEngine> CreateRenderEngine();
std::shared_ptr<IRenderEngine> CreateSmartRenderEngine(
    std::shared_ptr<PreparedStore> prepared = nullptr, Undecodable undecodable = Undecodable::Fail);

}  // namespace platform::editing
