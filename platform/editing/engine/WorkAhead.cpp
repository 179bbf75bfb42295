#include "platform/editing/engine/WorkAhead.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

#include "platform/editing/engine/WorkerPool.h"
#include "platform/editing/timeline/GroupPlan.h"

namespace platform::editing {
namespace {

// Work ahead yields to everything else the user runs, the window and an export first.
constexpr int kNice = 19;
constexpr int kMaxThreads = 4;
// Reads of a file that keeps changing under the reader before it is left to the export.
constexpr int kMaxAttempts = 3;

}  // namespace

WorkAhead::WorkAhead(Settings settings, std::shared_ptr<PreparedStore> store)
    : settings_(settings),
      store_(store ? std::move(store) : std::make_shared<PreparedStore>()),
      format_(ItemFormat::Of(settings.format)),
      maker_(VideoOutput::Mjpeg, format_),
      madeBytes_(std::make_shared<std::atomic<std::size_t>>(0)) {
    int threads = settings_.threads;
    if (threads <= 0) threads = std::clamp(WorkerPool::MachineThreads() - 1, 1, kMaxThreads);
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
}

WorkAhead::~WorkAhead() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (auto& [slot, state] : slots_)
            if (state.cancelled) *state.cancelled = true;
        queue_.clear();
    }
    changed_.notify_all();
    for (auto& t : threads_) t.join();
}

void WorkAhead::Prepare(int slot, const QString& path) {
    std::shared_ptr<const PreparedItem> freed;  // released outside the lock
    {
        std::lock_guard lock(mutex_);
        SlotState& state = slots_[slot];
        if (state.cancelled) *state.cancelled = true;
        freed = std::move(state.item);
        state.item.reset();
        state.path = path;
        state.generation = nextGeneration_++;
        state.cancelled = std::make_shared<std::atomic<bool>>(false);
        if (!path.isEmpty() && !stopping_)
            queue_.push_back(Request{slot, path, state.generation, state.cancelled});
    }
    changed_.notify_all();
}

void WorkAhead::Revalidate() {
    std::vector<std::pair<int, QString>> changed;
    {
        std::lock_guard lock(mutex_);
        for (auto& [slot, state] : slots_) {
            FileIdentity now;
            if (state.item &&
                (!FileIdentity::Of(state.path, &now) || !(now == state.item->identity)))
                changed.emplace_back(slot, state.path);
        }
    }
    for (auto& [slot, path] : changed) Prepare(slot, path);
}

bool WorkAhead::WaitIdle(int timeoutMs) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return queue_.empty() && running_ == 0; });
}

std::size_t WorkAhead::Bytes() {
    std::lock_guard lock(mutex_);
    std::size_t total = 0;
    std::vector<const PreparedItem*> counted;
    for (auto& [slot, state] : slots_) {
        if (!state.item) continue;
        // A file in two slots holds one item.
        if (std::find(counted.begin(), counted.end(), state.item.get()) != counted.end()) continue;
        counted.push_back(state.item.get());
        total += state.item->bytes;
    }
    return total;
}

std::shared_ptr<const PreparedItem> WorkAhead::Item(int slot) {
    std::lock_guard lock(mutex_);
    const auto found = slots_.find(slot);
    return found == slots_.end() ? nullptr : found->second.item;
}

void WorkAhead::Work() {
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kNice);
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        Request request = std::move(queue_.front());
        queue_.pop_front();
        if (*request.cancelled) continue;
        ++running_;
        lock.unlock();
        std::shared_ptr<const PreparedItem> made;
        Outcome outcome = Outcome::Changed;
        for (int attempt = 0; attempt < kMaxAttempts && outcome == Outcome::Changed; ++attempt) {
            try {
                outcome = Make(request, &made);
            } catch (...) {
                outcome = Outcome::Failed;  // out of memory: the export makes it itself
            }
        }
        if (outcome == Outcome::Made) made = store_->Add(std::move(made));
        lock.lock();
        --running_;
        auto found = slots_.find(request.slot);
        if (outcome == Outcome::Made && found != slots_.end() &&
            found->second.generation == request.generation && !*request.cancelled) {
            found->second.item = std::move(made);
        }
        // What the slot no longer wants goes now, outside the lock.
        lock.unlock();
        made.reset();
        changed_.notify_all();
        lock.lock();
    }
}

WorkAhead::Outcome WorkAhead::Make(const Request& request,
                                   std::shared_ptr<const PreparedItem>* made) {
    FileIdentity before;
    if (!FileIdentity::Of(request.path, &before)) return Outcome::Failed;
    // The same file in another slot, or made before and still held: share it.
    if (auto live = store_->Find(before, format_)) {
        *made = std::move(live);
        return Outcome::Made;
    }
    ClipDecoder decoder;
    // One codec thread, as the export decodes: the pictures come out the same either way.
    if (FAILED(decoder.Open(request.path, 1))) return Outcome::Failed;
    // Counted from the first packet to the item's end, so the total budget holds however the
    // items are shared.
    const std::shared_ptr<std::atomic<std::size_t>> counter = madeBytes_;
    std::shared_ptr<PreparedItem> item(new PreparedItem, [counter](PreparedItem* done) {
        *counter -= done->bytes;
        delete done;
    });
    auto reserve = [&](std::size_t size) {
        if (madeBytes_->fetch_add(size) + size > settings_.totalBudgetBytes) {
            *madeBytes_ -= size;
            return false;
        }
        item->bytes += size;
        return true;
    };
    item->identity = before;
    item->format = format_;
    if (decoder.IsStill()) {
        item->still = true;
        // A picture that cannot be made is left to the export, which says why.
        HRESULT made = S_OK;
        RunItem still = maker_.Still(request.path, &made);
        if (FAILED(made) || !still.packet || !reserve(static_cast<std::size_t>(still.packet->size)))
            return Outcome::Failed;
        item->items.push_back(std::move(still));
    } else {
        const double fps = settings_.format.frameRate;
        const std::int64_t frames = FrameAtOrAfter(settings_.seconds, fps);
        const std::atomic<bool>& cancelled = *request.cancelled;
        const HRESULT clip = maker_.Clip(
            decoder, frames, [fps](std::int64_t k) { return static_cast<double>(k) / fps; },
            [&](RunItem next) {
                if (cancelled || !next.packet) return false;
                const auto size = static_cast<std::size_t>(next.packet->size);
                if (item->bytes + size > settings_.clipBudgetBytes || !reserve(size)) return false;
                item->frames += next.repeat;
                item->items.push_back(std::move(next));
                return true;
            });
        if (*request.cancelled || FAILED(clip) || item->frames == 0) return Outcome::Failed;
    }
    // Changed while it was read: what was made may mix the old file and the new one.
    FileIdentity after;
    if (!FileIdentity::Of(request.path, &after) || !(after == before)) return Outcome::Changed;
    *made = std::move(item);
    return Outcome::Made;
}

}  // namespace platform::editing
