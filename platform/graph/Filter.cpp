/*
 * Keeps stream time for a running graph and carries samples from one filter's output to the next
 * filter's input. The clock's state sits under one mutex, and threads blocked in WaitUntil are
 * woken through wake_. Nothing clears started_ again, so one clock times one run. An output pin
 * looks up its peer at each push and calls the input pin, which hands the call to its owning
 * filter on the same thread; the result returns the same way.
 */
#include "platform/graph/Filter.h"

#include <algorithm>

namespace platform::graph {

void GraphClock::SetSource(std::shared_ptr<IClockSource> source) {
    std::lock_guard lock(mutex_);
    source_ = std::move(source);
    if (source_ && started_) source_->ClockStarted(start_);
}

// Wakes nobody: a thread already waiting without a limit would not learn of this one, so the clock
// has to be armed before streaming threads wait on it.
void GraphClock::Arm(std::chrono::steady_clock::duration limit) {
    std::lock_guard lock(mutex_);
    if (started_) return;
    armed_ = true;
    limit_ = std::chrono::steady_clock::now() + limit;
}

void GraphClock::Start() {
    {
        std::lock_guard lock(mutex_);
        if (started_) return;
        start_ = std::chrono::steady_clock::now();
        started_ = true;
        cancelled_ = false;
        if (source_) source_->ClockStarted(start_);
    }
    wake_.notify_all();
}

void GraphClock::StartIfOverdue(std::chrono::steady_clock::time_point now) {
    if (started_ || !armed_ || now < limit_) return;
    // Time counts from the limit, not from the late wake-up: without a source, a thread that wakes
    // 3 ms after the limit finds the clock at 0.003 s.
    start_ = limit_;
    started_ = true;
    if (source_) source_->ClockStarted(start_);
    wake_.notify_all();
}

void GraphClock::Cancel() {
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    wake_.notify_all();
}

bool GraphClock::Started() const {
    std::lock_guard lock(mutex_);
    return started_;
}

std::chrono::steady_clock::time_point GraphClock::StartedAt() const {
    std::lock_guard lock(mutex_);
    return started_ ? start_ : std::chrono::steady_clock::time_point{};
}

double GraphClock::Now() const {
    std::shared_ptr<IClockSource> source;
    std::chrono::steady_clock::time_point start;
    {
        std::lock_guard lock(mutex_);
        if (!started_) return 0;
        // The source is asked after the lock is released, since ClockStarted runs with this lock
        // held and a lock inside the source could then be taken in the opposite order. The copy
        // keeps the source alive meanwhile.
        source = source_;
        start = start_;
    }
    if (source) return source->PlayedTime();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool GraphClock::WaitUntil(double streamTime) {
    // A device's time is polled: it advances in the device's blocks, not on a deadline we know.
    constexpr auto kSourcePoll = std::chrono::milliseconds(2);
    // A time reached within rounding counts as reached (a stream's end, summed from its blocks).
    constexpr double kReached = 1e-6;
    std::unique_lock lock(mutex_);
    while (!cancelled_ && !started_) {
        if (armed_) {
            // An early or spurious wake does no harm: StartIfOverdue does nothing before the
            // limit, and the loop tests again.
            wake_.wait_until(lock, limit_);
            StartIfOverdue(std::chrono::steady_clock::now());
        } else {
            wake_.wait(lock);
        }
    }
    if (cancelled_) return false;
    if (!source_) {
        // A streamTime of 2.5 gives a deadline 2.5 s after the start; one already past returns at
        // once.
        auto deadline = start_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                     std::chrono::duration<double>(streamTime));
        wake_.wait_until(lock, deadline, [this] { return cancelled_; });
        return !cancelled_;
    }
    std::shared_ptr<IClockSource> source = source_;
    for (;;) {
        if (cancelled_) return false;
        lock.unlock();
        const double left = streamTime - source->PlayedTime();
        lock.lock();
        if (left <= kReached) return !cancelled_;
        // Sleeps for the shorter of the two: with 40 ms left it sleeps 2 ms and asks again, with
        // 0.5 ms left only 0.5 ms.
        const auto step = std::min<std::chrono::steady_clock::duration>(
            kSourcePoll, std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             std::chrono::duration<double>(left)));
        wake_.wait_for(lock, step, [this] { return cancelled_; });
    }
}

PinBase::PinBase(FilterBase* owner, QString id, PIN_DIRECTION direction)
    : owner_(owner), ownerAlive_(owner->alive_), id_(std::move(id)), direction_(direction) {}

HRESULT PinBase::QueryDirection(PIN_DIRECTION* direction) {
    if (!direction) return E_POINTER;
    *direction = direction_;
    return S_OK;
}

HRESULT PinBase::QueryId(QString* id) {
    if (!id) return E_POINTER;
    *id = id_;
    return S_OK;
}

HRESULT PinBase::ConnectedTo(std::shared_ptr<IPin>* peer) {
    if (!peer) return E_POINTER;
    *peer = peer_.lock();
    return *peer ? S_OK : VFW_E_NOT_CONNECTED;
}

HRESULT PinBase::QueryFilter(std::shared_ptr<IBaseFilter>* filter) {
    if (!filter) return E_POINTER;
    filter->reset();
    // owner_ is a raw pointer, so the token is tested before it is touched: a pin kept after its
    // filter is gone answers E_FAIL. The lock that follows also yields null for a filter no
    // shared_ptr owns.
    if (ownerAlive_.expired()) return E_FAIL;
    *filter = owner_->weak_from_this().lock();
    return *filter ? S_OK : E_FAIL;
}

InputPin::InputPin(FilterBase* owner, QString id) : PinBase(owner, std::move(id), PINDIR_INPUT) {}

bool InputPin::Accepts(const MediaType& type) const { return owner_->AcceptsInput(*this, type); }

FlowResult InputPin::Receive(const Sample& sample) { return owner_->Receive(*this, sample); }

FlowResult InputPin::EndOfStream() { return owner_->EndOfStream(*this); }

OutputPin::OutputPin(FilterBase* owner, QString id, const MediaType& type)
    : PinBase(owner, std::move(id), PINDIR_OUTPUT) {
    type_ = type;
}

std::shared_ptr<InputPin> OutputPin::Downstream() const {
    // The unchecked cast relies on FilterGraph::Connect, which stores an input pin as an output's
    // peer.
    return std::static_pointer_cast<InputPin>(peer_.lock());
}

FlowResult OutputPin::Push(const Sample& sample) {
    auto in = Downstream();
    return in ? in->Receive(sample) : FlowResult::NotConnected;
}

FlowResult OutputPin::PushEndOfStream() {
    auto in = Downstream();
    return in ? in->EndOfStream() : FlowResult::NotConnected;
}

FilterBase::FilterBase(QString name) : name_(std::move(name)), alive_(std::make_shared<bool>()) {}

FilterBase::~FilterBase() = default;

HRESULT FilterBase::QueryName(QString* name) {
    if (!name) return E_POINTER;
    *name = name_;
    return S_OK;
}

HRESULT FilterBase::EnumPins(std::vector<std::shared_ptr<IPin>>* pins) {
    if (!pins) return E_POINTER;
    pins->assign(pins_.begin(), pins_.end());
    return S_OK;
}

bool FilterBase::HasConnectedInput() const {
    for (const auto& pin : pins_)
        if (pin->Direction() == PINDIR_INPUT && pin->IsConnected()) return true;
    return false;
}

// An override that does not call this must set site_ itself, or ReportFailure does nothing.
HRESULT FilterBase::Prepare(IGraphSite* site) {
    site_ = site;
    return S_OK;
}

}  // namespace platform::graph
