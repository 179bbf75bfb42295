// The sound stream of a group: 16-bit PCM at the group's output format (44.1 kHz stereo by
// default), one block per video frame of the group's rate (2940 sample frames at 15 fps), each
// source's sound in its span, silence elsewhere and after a clip's sound ends. Sources are decoded
// a few runs ahead on worker threads; silent blocks share one buffer. The group's music, if any,
// is mixed under that sound on the streaming thread (MusicMixer.h).
#pragma once

#include <memory>

#include "platform/editing/timeline/GroupPlan.h"
#include "platform/graph/Sample.h"

namespace platform::editing {

std::unique_ptr<graph::ISampleProducer> CreateAudioProducer(GroupPlan plan);

}  // namespace platform::editing
