// Project file export: writes a timeline as an XTL file through the XML timeline writer.
// Runs on the calling (window) thread.
#pragma once

#include <QString>
#include <memory>

#include "platform/editing/timeline/Timeline.h"

namespace modDexter {

// Does nothing (S_FALSE) for an absent timeline. Leaves at once on any failure with its status
// (HResultFromErrno for a file that cannot be written); the writer replaces the file only when
// the whole file was written, so a failed save leaves any earlier file at fileName as it was.
platform::HRESULT SaveTimelineFile(const std::shared_ptr<platform::editing::IAMTimeline>& timeline,
                                   const QString& fileName);

}  // namespace modDexter
