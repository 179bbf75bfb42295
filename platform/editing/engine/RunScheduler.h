// Decoding ahead: runs the work of a group's runs on a worker pool, a bounded number of runs
// ahead of the one the streaming thread is reading, each run's results in a bounded channel.
//
// Order keeps it free of deadlock: jobs start in run order (FIFO pool), the reader drains runs
// in order, and the few heavy decoders (clips) are granted in run order too, so the run being
// read is always running or done. Memory is granted by bytes from a budget (large stills
// decode one or two at a time, whatever the number of workers); a job holds its bytes only
// while it decodes, never while it waits on the reader, so the budget cannot deadlock either.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <QString>

#include "platform/Com.h"

#include "platform/editing/engine/WorkerPool.h"
#include "platform/editing/timeline/GroupPlan.h"
#include "platform/graph/Sample.h"

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/frame.h>
}

namespace platform::editing {

// A picture (or block of sound) and how many consecutive output frames show it. Immutable.
struct RunItem {
    std::shared_ptr<const AVFrame> frame;
    std::shared_ptr<const AVPacket> packet;
    std::int64_t repeat = 1;
};

class RunScheduler;

// A job's place in the heavy-decoder order. Each job says once, as soon as it knows, whether it
// holds a heavy decoder; the slot is given back when the ticket goes.
class DecoderTicket {
  public:
    DecoderTicket(RunScheduler& scheduler, std::size_t run) : scheduler_(scheduler), run_(run) {}
    ~DecoderTicket();
    DecoderTicket(const DecoderTicket&) = delete;
    DecoderTicket& operator=(const DecoderTicket&) = delete;
    // Waits for this run's turn and a free heavy slot; false when cancelled.
    bool Heavy();
    // Waits for this run's turn only.
    void Light();
    // Waits until `bytes` of the scheduler's memory budget are free (at once when nothing else
    // holds any, however many are asked), and holds them until Give back or the ticket goes.
    // False when cancelled.
    bool Reserve(std::int64_t bytes);
    void GiveBack();
    // The run cannot be made: the reader stops the stream with this reason instead of showing
    // the filler.
    void Fail(HRESULT hr, const QString& file);

  private:
    RunScheduler& scheduler_;
    std::size_t run_;
    bool decided_ = false, holding_ = false;
    std::int64_t reserved_ = 0;
};

// Why a run could not be made.
struct RunFailure {
    HRESULT hr = S_OK;
    QString file;  // empty when the job did not say
    std::size_t run = 0;
};

// Thread-safe: Pop from one streaming thread, Cancel from any.
class RunScheduler {
  public:
    using Job = std::function<void(std::size_t run, Channel<RunItem>& out, DecoderTicket& ticket)>;

    // Jobs run for the runs with a source; each pushes items covering its run's frames.
    RunScheduler(std::vector<PlanRun> runs, int threads, int lookAhead, std::size_t capacity,
                 int heavySlots, Job job);
    ~RunScheduler();

    // Next item of run `run` (runs are read in rising order). False when the run has no more
    // items, has no source, or the scheduler was cancelled.
    bool Pop(std::size_t run, RunItem* item);
    // Hands the first runs to the pool now, before the first Pop (the owner's thread, before
    // the streaming thread starts): the first picture is being decoded while the graph is built.
    void Prime();
    void Cancel();
    bool Cancelled() const { return cancelled_.load(); }
    // Bytes that the jobs' Reserve calls may hold at once; unlimited until set. Set before the
    // first Pop or Prime.
    void SetMemoryBudget(std::int64_t bytes) { budget_ = bytes; }
    // Whether run `run` failed (DecoderTicket::Fail or a job that threw), and why.
    bool Failed(std::size_t run, RunFailure* failure);

  private:
    friend class DecoderTicket;
    void SubmitThrough(std::size_t run);
    bool Decide(std::size_t run, bool heavy);
    void ReleaseHeavy();
    bool Reserve(std::int64_t bytes);
    void Release(std::int64_t bytes);
    void Fail(std::size_t run, HRESULT hr, const QString& file);

    const std::vector<PlanRun> runs_;
    const int lookAhead_;
    const Job job_;
    std::vector<std::shared_ptr<Channel<RunItem>>> channels_;
    std::size_t submitted_ = 0;  // runs [0, submitted_) have been handed to the pool
    std::size_t reading_ = 0;
    std::atomic<bool> cancelled_{false};

    std::mutex gateMutex_;
    std::condition_variable gateChanged_;
    std::vector<std::size_t> jobRuns_;  // runs with a job, rising
    std::size_t turn_ = 0;              // index in jobRuns_ of the next job to decide
    int freeHeavy_;
    std::int64_t budget_ = INT64_MAX;
    std::int64_t reservedBytes_ = 0;
    std::vector<RunFailure> failures_;  // by run, under gateMutex_

    std::unique_ptr<WorkerPool> pool_;  // last: joined first on destruction
};

// Walks a group's output frames in order and tells which item each one shows. A run whose job
// ended short (a decode that failed midway) shows the filler for the rest of its frames, unless
// the job said it failed: then the walk ends with Error. Items past a run's end are dropped.
// Lives on the streaming thread.
class RunReader {
  public:
    RunReader(const GroupPlan& plan, RunScheduler& scheduler, RunItem filler);
    // Ok with the frame number and its item; EndOfStream after the last frame; Flushing once
    // the scheduler is cancelled; Error at a run that failed (Failure tells why).
    graph::FlowResult Next(std::int64_t* frame, const RunItem** item);
    const RunFailure& Failure() const { return failure_; }

  private:
    const GroupPlan& plan_;
    RunScheduler& scheduler_;
    const RunItem filler_;
    RunFailure failure_;
    RunItem item_;
    std::int64_t frame_ = 0;
    std::size_t run_ = 0;
    std::int64_t runLeft_ = 0;   // frames of run_ not yet read
    std::int64_t itemLeft_ = 0;  // frames item_ still shows
};

}  // namespace platform::editing
