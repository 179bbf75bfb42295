// The window's work-ahead: once a slot holds a file, low-priority threads make the item the
// export will need for it (a still's MJPEG packet, a clip's first seconds of packets) and hold
// it for the slot, registered in the PreparedStore it was given, where a smart engine handed the
// same store finds it. A slot that
// changes cancels its work and frees its item; a file that changes while it is read is read
// again. The export checks each item against the file as it is then (PreparedStore::Find).
//
// Prepare and the queries may be called from any thread (the window's, in practice); the work
// itself never runs on the caller's thread.
#pragma once

#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/editing/engine/PreparedStore.h"
#include "platform/editing/engine/SourceItems.h"

namespace platform::editing {

class WorkAhead {
  public:
    struct Settings {
        OutputFormat format;                      // the export's
        double seconds = 5.0;                     // of each clip: the longest span a slot can have
        std::size_t clipBudgetBytes = 32u << 20;  // packets held for one clip at most
        std::size_t totalBudgetBytes = 256u << 20;  // for everything this work-ahead made
        int threads = 0;  // 0: one fewer than the cores this process may use, at most 4
    };

    // Items go into `store`; into a store of its own when none is given.
    explicit WorkAhead(Settings settings, std::shared_ptr<PreparedStore> store = nullptr);
    ~WorkAhead();  // cancels what runs and waits for it
    WorkAhead(const WorkAhead&) = delete;
    WorkAhead& operator=(const WorkAhead&) = delete;

    // Slot `slot` now holds `path` (empty: nothing). Its earlier work is cancelled and its item
    // freed; the new file is prepared in the background.
    void Prepare(int slot, const QString& path);
    // Prepares anew every slot whose file changed since its item was made. Cheap (one stat a
    // slot): meant to be called now and then.
    void Revalidate();

    // Waits until no request is queued or running; false on timeout.
    bool WaitIdle(int timeoutMs);
    // Packet bytes of the items the slots hold.
    std::size_t Bytes();
    // The item slot `slot` holds (null while none is ready).
    std::shared_ptr<const PreparedItem> Item(int slot);

    const ItemFormat& Format() const { return format_; }
    const std::shared_ptr<PreparedStore>& Store() const { return store_; }

  private:
    struct Request {
        int slot;
        QString path;
        std::uint64_t generation;
        std::shared_ptr<std::atomic<bool>> cancelled;
    };
    struct SlotState {
        QString path;
        std::uint64_t generation = 0;
        std::shared_ptr<std::atomic<bool>> cancelled;
        std::shared_ptr<const PreparedItem> item;
    };
    enum class Outcome { Made, Failed, Changed };

    void Work();
    Outcome Make(const Request& request, std::shared_ptr<const PreparedItem>* made);

    const Settings settings_;
    const std::shared_ptr<PreparedStore> store_;
    const ItemFormat format_;
    const ItemMaker maker_;
    // Packet bytes of the items made here and still alive, wherever they are held.
    const std::shared_ptr<std::atomic<std::size_t>> madeBytes_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Request> queue_;
    std::map<int, SlotState> slots_;
    std::uint64_t nextGeneration_ = 1;
    int running_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace platform::editing
