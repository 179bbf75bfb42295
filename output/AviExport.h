// The export of a timeline to a file, as "SAVE AVI" and reelsmith-render both run it: a smart
// render engine's graph for the timeline, the AVI Mux and File writer for the file (AddAviWriter),
// every group's pin rendered into them (RenderGroupPins), the run, the wait with progress
// (WaitForGraph) and the failure the graph reports. Skip and go on: a step that cannot be taken
// leaves its object empty and the next step runs; Setup names the first one that failed.
//
// Lives on the calling thread (the window's, or the tool's main thread); the graph streams on
// threads of its own. Release closes the writer, so the file is in place once it returns.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/editing/engine/RenderEngine.h"
#include "platform/editing/timeline/Timeline.h"
#include "platform/graph/Graph.h"

namespace modGeneral {

class AviExport {
  public:
    enum class Setup { Ready, NoEngine, IncompleteGraph };

    // Sets up the graph writing `fileName`. `prepared` (may be null): the items made ahead
    // that the engine may take. A still that cannot be decoded fails the export, unless
    // `undecodable` says to show it black.
    AviExport(const std::shared_ptr<platform::editing::IAMTimeline>& timeline,
              const QString& fileName,
              std::shared_ptr<platform::editing::PreparedStore> prepared = nullptr,
              platform::editing::Undecodable undecodable = platform::editing::Undecodable::Fail);
    ~AviExport() { Release(); }
    AviExport(const AviExport&) = delete;
    AviExport& operator=(const AviExport&) = delete;

    // What a file of the show takes at least, against the room its disk has left.
    struct Space {
        std::int64_t needed = 0, available = 0;
    };

    Setup State() const { return setup_; }
    // Starts the graph; a refused target or a source that cannot start fails here, with the
    // reason in Failure. A show whose file cannot fit on the target's disk is refused before
    // anything is written: Shortage then says by how much.
    platform::HRESULT Run();
    // True when Run refused the show for want of room.
    bool Shortage(Space* space) const;
    // The show's length in seconds; 0 when the graph cannot tell.
    double Duration() const;
    // WaitForGraph on this export's graph: the event code that ended the wait.
    std::int32_t Wait(std::int32_t pollMs, const std::function<bool(double position)>& pass);
    // The graph's reported failure, when there is one.
    bool Failure(platform::graph::StreamFailure* failure) const;
    void Stop();
    // After Stop (which waits for a commit under way): true with the path the file is at when
    // the writer put it in place of the target, false when no file was written. `warning` (may
    // be null) gets the writer's one line about what of a replaced file was not kept, or "".
    bool WrittenFile(QString* path, QString* warning = nullptr) const;
    // Releases the graph and the engine: the writer closes, and the file is in place or gone.
    void Release();

  private:
    Setup setup_ = Setup::Ready;
    QString fileName_;
    std::int64_t leastBytes_ = 0;
    bool short_ = false;
    Space space_;
    std::shared_ptr<platform::editing::IRenderEngine> engine_;
    std::shared_ptr<platform::graph::IMediaControl> control_;
    std::shared_ptr<platform::graph::IMediaEvent> events_;
    std::shared_ptr<platform::graph::IMediaPosition> position_;
    std::shared_ptr<platform::graph::IFileSinkOutcome> writer_;
};

}  // namespace modGeneral
