// General helpers: file and dialog utilities, and the output-graph helpers that turn a render
// engine's graph into a file-writing graph. All run on the calling (window) thread.
#pragma once

#include <QString>
#include <memory>

#include "platform/editing/RenderEngine.h"
#include "platform/editing/Timeline.h"
#include "platform/graph/Graph.h"

namespace modGeneral {

// File and dialog utilities.
QString StripNulls(const QString& text);
// Private per-user temporary folder ending in "/", or "" when there is none.
QString GetTempDirectory();
// True when the path, taken literally, names an existing file or folder.
bool FileExists(const QString& path);
// 0 on success or when nothing was there to delete; otherwise an error number. A trailing
// "/" is removed from the caller's path.
std::int32_t ShellDeleteFile(QString& path, bool toRecycleBin, bool confirm, bool showProgress);
// The chosen path, or "" when cancelled or when no dialog can be created.
QString ShowSaveDialog(const QString& initDir, const QString& defaultExt, const QString& filter);

// Output-graph helpers.
std::shared_ptr<platform::graph::IPinInfo> FindPinInfo(
    const std::shared_ptr<platform::graph::IMediaControl>& graph,
    const std::shared_ptr<platform::graph::IPin>& pin);
void AddAviWriter(const std::shared_ptr<platform::graph::IMediaControl>& graph,
                  const QString& fileName);
void RenderGroupPins(const std::shared_ptr<platform::editing::IRenderEngine>& engine,
                     const std::shared_ptr<platform::editing::IAMTimeline>& timeline);

}  // namespace modGeneral
