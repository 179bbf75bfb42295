// The video stream of a group: pictures of the group's output format (size and frame rate),
// each source fitted with its aspect kept on black, black where no source is placed.
//
// Raw output (the plain engine) gives yuv420p frames; MJPEG output (the smart engine) gives
// packets. Either way a picture that stays on screen for several frames (a still, a clip's
// held last frame, a gap) is made once and the same frame or packet goes out in every sample
// that shows it. Sources are decoded ahead on a worker pool; see RunScheduler. The smart
// engine takes the items the work-ahead made (the PreparedStore it is handed) for runs that show
// a file from its start, when they are for the file as it is now.
#pragma once

#include <memory>

#include "platform/editing/media/OutputFormat.h"
#include "platform/editing/timeline/GroupPlan.h"
#include "platform/graph/Sample.h"

namespace platform::editing {

class PreparedStore;

// What a still that opens but cannot be decoded becomes: the stream fails, naming the file
// (an export), or its span shows black and the file is named in a warning (a preview, an
// export told to keep going). Memory running out fails the stream either way.
enum class Undecodable { Fail, ShowBlack };

// `prepared` (may be null): where a smart engine's producer looks for items made ahead.
std::unique_ptr<graph::ISampleProducer> CreateVideoProducer(
    GroupPlan plan, VideoOutput output, std::shared_ptr<PreparedStore> prepared = nullptr,
    Undecodable undecodable = Undecodable::Fail);

}  // namespace platform::editing
