// General helpers: file utilities, the output-graph helpers that turn a render engine's graph
// into a file-writing graph, and the wait for such a graph to end. All run on the calling
// (window) thread and need no window: the terminal tool uses them too. The save dialog, which
// does, is declared in output/SaveDialog.h.
#pragma once

#include <QLocale>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/editing/engine/RenderEngine.h"
#include "platform/editing/timeline/Timeline.h"
#include "platform/graph/Graph.h"

namespace modGeneral {

// File utilities.
QString StripNulls(const QString& text);
// Private per-user temporary folder ending in "/", or "" when there is none.
QString GetTempDirectory();
// True when the path, taken literally, names an existing file or folder.
bool FileExists(const QString& path);
// 0 on success or when nothing was there to delete; otherwise an error number. A trailing
// "/" is removed from the caller's path.
std::int32_t ShellDeleteFile(QString& path, bool toRecycleBin, bool confirm, bool showProgress);

// A size for people, in decimal units as the desktop's file manager shows them ("58.1 GB",
// "820 MB" in the C locale), written with `locale`'s decimal mark.
QString SizeText(std::int64_t bytes, const QLocale& locale);

// Output-graph helpers.
std::shared_ptr<platform::graph::IPinInfo> FindPinInfo(
    const std::shared_ptr<platform::graph::IMediaControl>& graph,
    const std::shared_ptr<platform::graph::IPin>& pin);
void AddAviWriter(const std::shared_ptr<platform::graph::IMediaControl>& graph,
                  const QString& fileName);
void RenderGroupPins(const std::shared_ptr<platform::editing::IRenderEngine>& engine,
                     const std::shared_ptr<platform::editing::IAMTimeline>& timeline);

// Waits for a running file-writing graph to end. Each pass blocks at most pollMs on the graph's
// completion event; unless the graph has ended, it then reads the position (a failed reading
// keeps the previous one, 0 before the first) and hands it to `pass`, which may update a bar,
// let window events run, and answer false to stop waiting. Returns the event code that ended
// the wait: EC_COMPLETE, EC_ERRORABORT or EC_USERABORT; EC_ERRORABORT also when there are no
// events to wait on or the wait itself fails; 0 when `pass` stopped it. There is no time limit:
// the graph always ends, by completing or by failing.
std::int32_t WaitForGraph(const std::shared_ptr<platform::graph::IMediaEvent>& events,
                          const std::shared_ptr<platform::graph::IMediaPosition>& position,
                          std::int32_t pollMs, const std::function<bool(double position)>& pass);

}  // namespace modGeneral
