// The renderers a window program adds to the graph's registered filters: the Video Renderer (a
// Qt window) and the Audio Renderer (Qt Multimedia). The graph core knows them only by name, so
// a program without a window links neither Qt Widgets nor Multimedia.
#pragma once

#include <memory>

#include "platform/graph/Graph.h"

namespace platform::renderers {

std::shared_ptr<graph::IBaseFilter> CreateVideoRenderer();
std::shared_ptr<graph::IBaseFilter> CreateAudioRenderer();

// Lists "Video Renderer" and "Audio Renderer" among the system's registered filters, after
// "AVI Mux" and "File writer". Once per process is enough; later calls change nothing.
// Any thread, before the first graph that should render to them is made.
void RegisterRenderers();

}  // namespace platform::renderers
