// Where the media probes get their detectors: a new MediaDet for every probe. Tests put a
// detector of their own in its place for the span of one ScopedMediaDetFactory.
//
// Not thread-safe: swap the factory only while no probe runs.
#pragma once

#include <functional>
#include <memory>

#include "platform/editing/media/MediaDet.h"

namespace modDexter {

using MediaDetFactory = std::function<std::shared_ptr<platform::editing::IMediaDet>()>;

// A new detector for one probe (empty when none can be made).
std::shared_ptr<platform::editing::IMediaDet> NewMediaDet();

class ScopedMediaDetFactory {
  public:
    explicit ScopedMediaDetFactory(MediaDetFactory factory);
    ~ScopedMediaDetFactory();
    ScopedMediaDetFactory(const ScopedMediaDetFactory&) = delete;
    ScopedMediaDetFactory& operator=(const ScopedMediaDetFactory&) = delete;

  private:
    MediaDetFactory previous_;
};

}  // namespace modDexter
