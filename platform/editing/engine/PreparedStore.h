// Items made ahead of an export, found again by the file they were made from. An item is what
// the smart engine's video pin would carry for a file placed at media time 0: a still's one
// MJPEG packet, or a clip's first frames as packets.
//
// The store holds items weakly: whoever asked for them (the window's work-ahead, for a slot)
// owns them, so an emptied or replaced slot frees its items at once. The window makes one store
// and hands it to its work-ahead and to the engine of each export. Thread-safe.
#pragma once

#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

#include "platform/editing/engine/SourceItems.h"
#include "platform/system/LocalFile.h"

namespace platform::editing {

using sys::FileIdentity;

struct PreparedItem {
    FileIdentity identity;
    ItemFormat format;
    bool still = false;
    // A clip: its output frames [0, frames), frame k showing media time k / fps; the items'
    // repeats add up to frames. A still: one item, shown for any number of frames.
    std::int64_t frames = 0;
    std::vector<RunItem> items;
    std::size_t bytes = 0;  // packet data held
};

class PreparedStore {
  public:
    // The item for the file at path as it is now, in that format; null when none is alive.
    std::shared_ptr<const PreparedItem> Find(const QString& path, const ItemFormat& format);
    // By identity, without looking at the file.
    std::shared_ptr<const PreparedItem> Find(const FileIdentity& identity,
                                             const ItemFormat& format);
    // Registers an item; a live one of the same key stays and is returned instead.
    std::shared_ptr<const PreparedItem> Add(std::shared_ptr<const PreparedItem> item);
    // Packet bytes of every live item.
    std::size_t Bytes();

  private:
    using Key = std::pair<FileIdentity, ItemFormat>;
    std::mutex mutex_;
    std::map<Key, std::weak_ptr<const PreparedItem>> items_;
};

}  // namespace platform::editing
