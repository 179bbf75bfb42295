/*
 * Decodes a group's runs ahead of the reader and hands their items over in frame order. RunReader
 * asks for the current run's next item, and each such Pop also submits the runs that have come
 * within the look-ahead. Workers push into one channel per run and use a DecoderTicket to wait for
 * their turn, a heavy slot or memory. Turns, slots, bytes and failures share one mutex and one
 * condition variable, and Cancel wakes everyone waiting there.
 */
#include "platform/editing/engine/RunScheduler.h"

#include <algorithm>
#include <new>
#include <system_error>

namespace platform::editing {

DecoderTicket::~DecoderTicket() {
    GiveBack();
    // A job that never said what it needs must still take its turn, or every later run would wait
    // for it forever.
    if (!decided_) Light();
    if (holding_) scheduler_.ReleaseHeavy();
}

bool DecoderTicket::Reserve(std::int64_t bytes) {
    // Earlier bytes go back before the wait, so a ticket never waits for memory while holding
    // some.
    GiveBack();
    if (!scheduler_.Reserve(bytes)) return false;
    reserved_ = bytes;
    return true;
}

void DecoderTicket::GiveBack() {
    if (reserved_ > 0) scheduler_.Release(reserved_);
    reserved_ = 0;
}

void DecoderTicket::Fail(HRESULT hr, const QString& file) { scheduler_.Fail(run_, hr, file); }

bool DecoderTicket::Heavy() {
    // A later call repeats the first answer; after Light, or after a cancelled wait, that is false
    // and no slot is owed.
    if (decided_) return holding_;
    decided_ = true;
    holding_ = scheduler_.Decide(run_, true);
    return holding_;
}

void DecoderTicket::Light() {
    if (decided_) return;
    decided_ = true;
    scheduler_.Decide(run_, false);
}

RunScheduler::RunScheduler(std::vector<PlanRun> runs, int threads, int lookAhead,
                           std::size_t capacity, int heavySlots, Job job)
    : runs_(std::move(runs)),
      lookAhead_(std::max(1, lookAhead)),
      job_(std::move(job)),
      freeHeavy_(std::max(1, heavySlots)),
      failures_(runs_.size()) {
    channels_.reserve(runs_.size());
    for (std::size_t r = 0; r < runs_.size(); ++r) {
        channels_.push_back(std::make_shared<Channel<RunItem>>(capacity));
        if (runs_[r].HasJob()) jobRuns_.push_back(r);
    }
    const int needed = static_cast<int>(std::min<std::size_t>(jobRuns_.size(), lookAhead_));
    // There is no use in more threads than jobs within reach: 2 job runs, a look-ahead of 8 and 16
    // threads give 2 workers. With no jobs there is no pool.
    if (needed > 0) pool_ = std::make_unique<WorkerPool>(std::min(std::max(1, threads), needed));
}

RunScheduler::~RunScheduler() {
    Cancel();
    // Joined after Cancel has woken the waiting jobs, and before the members they use are
    // destroyed.
    pool_.reset();
}

void RunScheduler::Cancel() {
    cancelled_ = true;
    for (auto& c : channels_) c->Cancel();
    // The flag is set before this lock is taken, so a thread that has just tested its wait
    // condition is either asleep, and gets the notice, or will see the flag.
    std::lock_guard lock(gateMutex_);
    gateChanged_.notify_all();
}

void RunScheduler::SubmitThrough(std::size_t last) {
    // Needs at least one run, or the subtraction wraps round; both callers check this. With 10
    // runs and a look-ahead of 3, reading run 0 submits runs 0 to 3.
    last = std::min(last, runs_.size() - 1);
    for (; submitted_ <= last; ++submitted_) {
        const std::size_t r = submitted_;
        if (!runs_[r].HasJob() || !pool_) continue;
        auto channel = channels_[r];
        if (pool_->Size() == 0) {
            // Not one worker thread could be made: the run fails instead of waiting forever.
            Fail(r, E_OUTOFMEMORY, QString());
            channel->Close();
            continue;
        }
        pool_->Submit([this, r, channel] {
            DecoderTicket ticket(*this, r);
            try {
                if (!cancelled_) job_(r, *channel, ticket);
            } catch (const std::bad_alloc&) {
                // Memory ran out: the stream fails with that reason, never shows black for it.
                Fail(r, E_OUTOFMEMORY, QString());
            } catch (const std::system_error& error) {
                // A helper thread could not be made.
                Fail(r, HResultFromErrno(error.code().value()), QString());
            } catch (...) {
                Fail(r, E_UNEXPECTED, QString());
            }
            // Closed after any failure is recorded, so a reader that finds the channel at its end
            // can ask Failed at once. It also comes before the ticket's destructor, which may have
            // to wait for its turn.
            channel->Close();
        });
    }
}

void RunScheduler::Prime() {
    if (!runs_.empty() && !cancelled_) SubmitThrough(static_cast<std::size_t>(lookAhead_));
}

bool RunScheduler::Pop(std::size_t run, RunItem* item) {
    if (run >= runs_.size() || cancelled_) return false;
    while (reading_ < run) {
        // The reader has left these runs: a job still pushing into them stops at once.
        channels_[reading_]->Cancel();
        ++reading_;
    }
    SubmitThrough(run + lookAhead_);
    if (!runs_[run].HasJob()) return false;
    return channels_[run]->Pop(item);
}

// Turns follow jobRuns_: with {0, 2, 5} and turn_ at 1, only run 2 may pass. A heavy run waiting
// for a slot keeps its turn, so later light runs wait behind it.
bool RunScheduler::Decide(std::size_t run, bool heavy) {
    std::unique_lock lock(gateMutex_);
    gateChanged_.wait(lock, [&] {
        return cancelled_ ||
               (turn_ < jobRuns_.size() && jobRuns_[turn_] == run && (!heavy || freeHeavy_ > 0));
    });
    if (cancelled_) return false;
    ++turn_;
    if (heavy) --freeHeavy_;
    gateChanged_.notify_all();
    return true;
}

bool RunScheduler::Reserve(std::int64_t bytes) {
    bytes = std::max<std::int64_t>(0, bytes);
    std::unique_lock lock(gateMutex_);
    // One job alone may always go, however much it asks: a budget never stops a show.
    gateChanged_.wait(lock, [&] {
        // Compared by subtraction because adding to a huge request could overflow. With a budget
        // of 100 and 60 held, 40 passes and 50 waits.
        return cancelled_ || reservedBytes_ == 0 || bytes <= budget_ - reservedBytes_;
    });
    if (cancelled_) return false;
    reservedBytes_ += bytes;
    return true;
}

void RunScheduler::Release(std::int64_t bytes) {
    std::lock_guard lock(gateMutex_);
    reservedBytes_ -= bytes;
    gateChanged_.notify_all();
}

void RunScheduler::Fail(std::size_t run, HRESULT hr, const QString& file) {
    std::lock_guard lock(gateMutex_);
    // The first failure stays, so a job that named its file and then throws keeps that file in the
    // report.
    if (run < failures_.size() && SUCCEEDED(failures_[run].hr)) failures_[run] = {hr, file, run};
}

bool RunScheduler::Failed(std::size_t run, RunFailure* failure) {
    std::lock_guard lock(gateMutex_);
    if (run >= failures_.size() || SUCCEEDED(failures_[run].hr)) return false;
    *failure = failures_[run];
    return true;
}

void RunScheduler::ReleaseHeavy() {
    std::lock_guard lock(gateMutex_);
    ++freeHeavy_;
    gateChanged_.notify_all();
}

RunReader::RunReader(const GroupPlan& plan, RunScheduler& scheduler, RunItem filler)
    : plan_(plan), scheduler_(scheduler), filler_(std::move(filler)) {
    if (!plan_.runs.empty()) runLeft_ = plan_.runs[0].Frames();
}

// Loops until a frame can be given out. For a run of 5 frames, items with repeats 3 and 4 show for
// 3 and 2 frames. The returned pointer refers to item_, which a later call may overwrite.
graph::FlowResult RunReader::Next(std::int64_t* frame, const RunItem** item) {
    for (;;) {
        if (scheduler_.Cancelled()) return graph::FlowResult::Flushing;
        if (frame_ >= plan_.frameCount) return graph::FlowResult::EndOfStream;
        if (runLeft_ <= 0) {
            if (++run_ >= plan_.runs.size()) return graph::FlowResult::EndOfStream;
            runLeft_ = plan_.runs[run_].Frames();
            itemLeft_ = 0;
            continue;
        }
        if (itemLeft_ > 0) {
            *frame = frame_++;
            *item = &item_;
            --itemLeft_;
            --runLeft_;
            return graph::FlowResult::Ok;
        }
        if (scheduler_.Pop(run_, &item_)) {
            itemLeft_ = std::min(item_.repeat, runLeft_);
        } else {
            // Pop returns false for a cancel, a failure and a plain end alike, so these checks
            // tell them apart before the filler is used.
            if (scheduler_.Cancelled()) return graph::FlowResult::Flushing;
            if (scheduler_.Failed(run_, &failure_)) return graph::FlowResult::Error;
            item_ = filler_;
            itemLeft_ = runLeft_;
        }
    }
}

}  // namespace platform::editing
