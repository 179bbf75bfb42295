/*
 * Maps a file's identity and a format to an item that someone else owns, so a later request for
 * the same pair can reuse finished work. Find treats a dead entry as a miss and drops it, Add
 * sweeps out dead entries and keeps the live one of two equal items, and one mutex guards the map
 * throughout.
 */
#include "platform/editing/engine/PreparedStore.h"

namespace platform::editing {

std::shared_ptr<const PreparedItem> PreparedStore::Find(const QString& path,
                                                        const ItemFormat& format) {
    FileIdentity identity;
    // The file is looked at before the mutex is taken, so disk access never holds up other
    // threads.
    if (!FileIdentity::Of(path, &identity)) return nullptr;
    return Find(identity, format);
}

std::shared_ptr<const PreparedItem> PreparedStore::Find(const FileIdentity& identity,
                                                        const ItemFormat& format) {
    std::lock_guard lock(mutex_);
    const auto found = items_.find(Key{identity, format});
    if (found == items_.end()) return nullptr;
    auto item = found->second.lock();
    if (!item) items_.erase(found);
    return item;
}

// The caller must keep the returned pointer, which may not be the one passed in: the map alone
// keeps nothing alive.
std::shared_ptr<const PreparedItem> PreparedStore::Add(std::shared_ptr<const PreparedItem> item) {
    if (!item) return nullptr;
    std::lock_guard lock(mutex_);
    // Entries of freed items go here, so the map never outgrows what was ever live at once.
    for (auto it = items_.begin(); it != items_.end();) {
        if (it->second.expired())
            it = items_.erase(it);
        else
            ++it;
    }
    auto& slot = items_[Key{item->identity, item->format}];
    if (auto live = slot.lock()) return live;
    slot = item;
    return item;
}

std::size_t PreparedStore::Bytes() {
    std::lock_guard lock(mutex_);
    std::size_t total = 0;
    for (auto& [key, weak] : items_)
        if (auto item = weak.lock()) total += item->bytes;
    return total;
}

}  // namespace platform::editing
