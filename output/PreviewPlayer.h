// The preview player: plays a timeline in the video renderer's window and on the sound
// device, keeping the window responsive, until the playback completes, the video window is
// closed, or a stop request comes. Runs on the window's thread only.
#pragma once

#include <memory>

#include "platform/editing/timeline/Timeline.h"

namespace modDexter {

// With a timeline: builds a render engine of its own, plays and returns when the preview is
// over. The caller's reference is read again on every pass of the loop, so emptying it ends
// the loop. With an empty timeline: the stop request, which ends a preview running further
// down the call stack by releasing its graph.
void PlayTimeline(std::shared_ptr<platform::editing::IAMTimeline>& timeline);

// The video window's title during a preview.
inline const char16_t* const kPreviewCaption = u"Reelsmith \u2013 anteprima";

}  // namespace modDexter
