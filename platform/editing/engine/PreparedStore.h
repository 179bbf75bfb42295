// Items made ahead of an export, found again by the file they were made from. An item is what
// the smart engine's video pin would carry for a file placed at media time 0: a still's one
// MJPEG packet, or a clip's first frames as packets.
//
// The store holds items weakly: whoever asked for them (the window's work-ahead, for a slot)
// owns them, so an emptied or replaced slot frees its items at once. Thread-safe.
#pragma once

#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

#include "platform/editing/engine/RunScheduler.h"

namespace platform::editing {

// Which file, as it is now: a file rewritten in place, replaced under its name or touched no
// longer matches.
struct FileIdentity {
    std::uint64_t device = 0, inode = 0;
    std::int64_t size = 0, modifiedNs = 0;
    auto Tie() const { return std::tie(device, inode, size, modifiedNs); }
    bool operator==(const FileIdentity& other) const { return Tie() == other.Tie(); }
    bool operator<(const FileIdentity& other) const { return Tie() < other.Tie(); }
    // Of the regular file at path (symlinks followed); false when there is none.
    static bool Of(const QString& path, FileIdentity* identity);
};

// The pictures an item was made for: the output box and frame rate (MJPEG at kMjpegQuality).
struct ItemFormat {
    int width = 0, height = 0, fpsNum = 0, fpsDen = 0;
    auto Tie() const { return std::tie(width, height, fpsNum, fpsDen); }
    bool operator==(const ItemFormat& other) const { return Tie() == other.Tie(); }
    bool operator<(const ItemFormat& other) const { return Tie() < other.Tie(); }
    // The output box at that frame rate, as the smart engine writes it.
    static ItemFormat ForFps(double fps);
};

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
    static PreparedStore& Instance();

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
