// The smart engine's streams for the inter-frame kinds (MP4, WebM, Matroska): a group's
// pictures or sound, as its producer makes them, encoded once on the group's streaming thread.
//
// Pictures: a picture that stays on screen goes to the encoder once per frame as the same
// shared picture, which libx264 and libvpx code as skipped blocks; the first frame of every run
// (a slot's start, a gap's start) is a key frame, and the encoder puts one at least every two
// seconds, so the file seeks anywhere. Sound: 16-bit blocks regrouped into whole encoder frames.
// The producers' own decoding ahead on the worker pool is untouched.
//
// Thread contract as ISampleProducer's. Buffers the packets of one encoder call (a few frames).
#pragma once

#include <QString>
#include <memory>

#include "platform/editing/timeline/GroupPlan.h"
#include "platform/graph/Sample.h"

namespace platform::editing {

// Wraps the producer of group `plan` (a video producer made with VideoOutput::Pictures, or an
// audio producer) in the encoder of the plan's container. Null with *why set when the encoder
// cannot be opened.
std::unique_ptr<graph::ISampleProducer> CreateEncodedProducer(
    const GroupPlan& plan, std::unique_ptr<graph::ISampleProducer> producer, QString* why);

}  // namespace platform::editing
