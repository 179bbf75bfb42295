#include "platform/editing/engine/PreparedStore.h"

#include <sys/stat.h>

#include <QFile>

#include "platform/editing/engine/RenderEngine.h"

extern "C" {
#include <libavutil/rational.h>
}

namespace platform::editing {

bool FileIdentity::Of(const QString& path, FileIdentity* identity) {
    struct stat st {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0 ||
        !S_ISREG(st.st_mode))
        return false;
    identity->device = st.st_dev;
    identity->inode = st.st_ino;
    identity->size = st.st_size;
    identity->modifiedNs = std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
    return true;
}

ItemFormat ItemFormat::ForFps(double fps) {
    const AVRational rate = av_d2q(fps, 100000);
    ItemFormat format;
    format.width = kOutputWidth;
    format.height = kOutputHeight;
    format.fpsNum = rate.num > 0 ? rate.num : 15;
    format.fpsDen = rate.den > 0 ? rate.den : 1;
    return format;
}

PreparedStore& PreparedStore::Instance() {
    static PreparedStore store;
    return store;
}

std::shared_ptr<const PreparedItem> PreparedStore::Find(const QString& path,
                                                        const ItemFormat& format) {
    FileIdentity identity;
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
