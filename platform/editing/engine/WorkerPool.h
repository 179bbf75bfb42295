// Worker threads for decoding ahead, and the bounded channel that hands their results to a
// producer's streaming thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::editing {

// A fixed set of threads running tasks in submission order (FIFO). Thread-safe. The
// destructor drops tasks not yet started and joins after the running ones return, so tasks
// must watch their own cancel flag to return promptly. When the system gives fewer threads
// than asked, the pool has fewer (Size), perhaps none: then no task ever runs.
class WorkerPool {
  public:
    explicit WorkerPool(int threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void Submit(std::function<void()> task);
    int Size() const { return static_cast<int>(threads_.size()); }

    // Threads for decoding on this machine: one per core this process may use, at least 2.
    static int MachineThreads();

  private:
    void Work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// Single-producer, single-consumer queue holding at most `capacity` items. Push blocks while
// full, Pop while empty; Close ends the stream after the queued items; Cancel wakes both
// sides at once and makes every later call fail. Thread-safe.
template <class T>
class Channel {
  public:
    explicit Channel(std::size_t capacity) : capacity_(capacity ? capacity : 1) {}

    // False when cancelled; the item is then dropped.
    bool Push(T item) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return cancelled_ || items_.size() < capacity_; });
        if (cancelled_) return false;
        items_.push_back(std::move(item));
        changed_.notify_all();
        return true;
    }
    // False at the end of a closed stream or when cancelled.
    bool Pop(T* item) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return cancelled_ || closed_ || !items_.empty(); });
        if (cancelled_ || items_.empty()) return false;
        *item = std::move(items_.front());
        items_.pop_front();
        changed_.notify_all();
        return true;
    }
    void Close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }
    void Cancel() {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        items_.clear();
        changed_.notify_all();
    }
    bool Cancelled() const {
        std::lock_guard lock(mutex_);
        return cancelled_;
    }

  private:
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<T> items_;
    bool closed_ = false, cancelled_ = false;
};

}  // namespace platform::editing
