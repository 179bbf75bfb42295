// The start-up module: the entry procedure and the two shared media objects, which live from
// the main window's Form_Initialize to its Form_Unload. Window thread only.
#pragma once

#include <memory>

#include "platform/editing/engine/RenderEngine.h"
#include "platform/editing/timeline/Timeline.h"

class frmMain;

namespace modGlobalData {

// The shared timeline: replaced by each output command, empty until the first.
inline std::shared_ptr<platform::editing::IAMTimeline> gobjTimeline;
// The shared render engine: the preview and the XTL export attach the timeline to it.
inline std::shared_ptr<platform::editing::IRenderEngine> gobjRenderEngine;

// Loads the main window (scaled down to fit a screen too small for it), moves it to the
// top-left corner of the screen and shows it.
void Main();
// The main window the entry procedure loaded; null before Main.
frmMain* MainForm();

}  // namespace modGlobalData
