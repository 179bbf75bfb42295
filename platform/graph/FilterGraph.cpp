/*
 * Holds a set of filters, joins their pins, runs them once and tells the caller how the run ended.
 * Filters are added and connected while the graph is stopped; Run then notes the connected sinks,
 * prepares every filter, sets up the clock and starts them. From there the filters report back
 * through the Sink methods and StreamingFailed, which update the sink list and the end flags under
 * mutex_ and signal ended_, where WaitForCompletion sleeps. The filter list is not covered by that
 * mutex and relies on staying unchanged while running_ is set.
 */
#include "platform/graph/FilterGraph.h"

#include <algorithm>
#include <limits>

#include "platform/ffmpeg/LogBridge.h"
#include "platform/graph/AutomationViews.h"
#include "platform/graph/Factories.h"

namespace platform::graph {
namespace {

// Before completion the position is held just below the duration: single-precision progress
// (position * 100 / duration) must not round to 100 while the file is still being finished.
constexpr double kUnfinishedFraction = 0.99999;
// The longest a preview waits for its renderers' first samples before its clock starts anyway.
constexpr auto kPrerollLimit = std::chrono::seconds(5);

}  // namespace

FilterGraph::FilterGraph() : registered_(SystemRegisteredFilters()) {}

// Source threads call back into this object, so they have to be joined before its members go.
FilterGraph::~FilterGraph() { StopStreaming(); }

std::shared_ptr<FilterBase> FilterGraph::FindFilter(const IUnknown* filter) const {
    if (!filter) return nullptr;
    // The cast to void gives the address of the whole object, so the same filter matches through
    // whichever interface it is passed. Comparing interface pointers directly could fail, as a
    // filter with several bases has a different address for each.
    const void* wanted = dynamic_cast<const void*>(filter);
    for (const auto& f : filters_)
        if (dynamic_cast<const void*>(static_cast<const IUnknown*>(f.get())) == wanted) return f;
    return nullptr;
}

HRESULT FilterGraph::AddFilter(const std::shared_ptr<IBaseFilter>& filter, const QString& name) {
    if (!filter) return E_POINTER;
    if (running_) return VFW_E_WRONG_STATE;
    auto own = std::dynamic_pointer_cast<FilterBase>(filter);
    if (!own || own->graph_) return E_INVALIDARG;  // foreign, or already in a graph
    // Names are unique within a graph: a second "AVI Mux" becomes "AVI Mux 0001".
    QString base = name.isEmpty() ? own->Name() : name;
    QString unique = base;
    auto taken = [this](const QString& n) {
        return std::any_of(filters_.begin(), filters_.end(),
                           [&](const auto& f) { return f->Name() == n; });
    };
    // The number is always put after the base name, so a third "AVI Mux" becomes "AVI Mux 0002".
    // The filter is not in the list yet, so its own present name does not count as taken.
    for (int i = 1; taken(unique); ++i)
        unique = base + QStringLiteral(" %1").arg(i, 4, 10, QChar('0'));
    own->SetName(unique);
    own->graph_ = this;
    filters_.push_back(own);
    return S_OK;
}

HRESULT FilterGraph::RemoveFilter(const std::shared_ptr<IBaseFilter>& filter) {
    if (running_) return VFW_E_WRONG_STATE;
    auto own = FindFilter(filter.get());
    if (!own) return E_INVALIDARG;
    for (const auto& pin : own->Pins()) {
        // Both ends are cleared, so the neighbour's pin is free to be connected again.
        if (auto peer = pin->Peer()) peer->peer_.reset();
        pin->peer_.reset();
    }
    // Lets the filter join another graph; with the site gone, a later ReportFailure from it goes
    // nowhere.
    own->graph_ = nullptr;
    own->site_ = nullptr;
    filters_.erase(std::find(filters_.begin(), filters_.end(), own));
    return S_OK;
}

HRESULT FilterGraph::EnumFilters(std::vector<std::shared_ptr<IBaseFilter>>* filters) {
    if (!filters) return E_POINTER;
    filters->assign(filters_.begin(), filters_.end());
    return S_OK;
}

// Checks only the media type; the callers have already checked direction, ownership, that both
// pins are free and that the graph is stopped. A refused type changes nothing.
HRESULT FilterGraph::Connect(const std::shared_ptr<PinBase>& out,
                             const std::shared_ptr<PinBase>& in) {
    auto input = std::static_pointer_cast<InputPin>(in);
    if (!input->Accepts(out->Type())) return VFW_E_CANNOT_RENDER;
    out->peer_ = in;
    in->peer_ = out;
    in->type_ = out->Type();
    // Comes last, so that the filter sees the pin already connected and with its agreed type.
    in->Owner()->OnInputConnected(*input);
    return S_OK;
}

HRESULT FilterGraph::ConnectDirect(const std::shared_ptr<IPin>& out,
                                   const std::shared_ptr<IPin>& in) {
    if (!out || !in) return E_POINTER;
    if (running_) return VFW_E_WRONG_STATE;
    auto o = std::dynamic_pointer_cast<PinBase>(out);
    auto i = std::dynamic_pointer_cast<PinBase>(in);
    if (!o || !i || o->Direction() != PINDIR_OUTPUT || i->Direction() != PINDIR_INPUT)
        return E_INVALIDARG;
    // Both filters must belong to this graph, and a filter cannot feed itself.
    if (!FindFilter(o->Owner()) || !FindFilter(i->Owner()) || o->Owner() == i->Owner())
        return E_INVALIDARG;
    if (o->IsConnected() || i->IsConnected()) return VFW_E_WRONG_STATE;
    return Connect(o, i);
}

// Uses only filters already in the graph; none is created to bridge a type that no free input
// accepts.
HRESULT FilterGraph::Render(const std::shared_ptr<IPin>& out) {
    if (!out) return E_POINTER;
    if (running_) return VFW_E_WRONG_STATE;
    auto o = std::dynamic_pointer_cast<PinBase>(out);
    if (!o || o->Direction() != PINDIR_OUTPUT || !FindFilter(o->Owner())) return E_INVALIDARG;
    if (o->IsConnected()) return VFW_E_WRONG_STATE;
    return RenderOutput(o, 0);
}

// Takes the first filter, in the order they were added, that has a free input accepting the type,
// and does not go back to try another if the chain beyond it stays open. The result covers this
// one connection: what happens to the outputs further on is ignored.
HRESULT FilterGraph::RenderOutput(const std::shared_ptr<PinBase>& out, int depth) {
    // Each level goes one filter further, so a depth beyond the number of filters means the chain
    // is going round; with 3 filters, depth 4 is refused.
    if (depth > static_cast<int>(filters_.size())) return VFW_E_CANNOT_RENDER;
    for (const auto& filter : filters_) {
        if (filter.get() == out->Owner()) continue;
        std::shared_ptr<PinBase> target;
        for (const auto& pin : filter->Pins()) {
            if (pin->Direction() == PINDIR_INPUT && !pin->IsConnected() &&
                std::static_pointer_cast<InputPin>(pin)->Accepts(out->Type())) {
                // The pin is kept and connected after the loop, because connecting may grow the
                // very list being walked.
                target = pin;
                break;
            }
        }
        if (!target) continue;
        HRESULT hr = Connect(out, target);
        if (FAILED(hr)) return hr;
        // Onward: the filter's free outputs (the mux's to the writer). A copy, since
        // connecting may grow the pin list. An output with nowhere to go stays free.
        auto pins = filter->Pins();
        for (const auto& pin : pins)
            if (pin->Direction() == PINDIR_OUTPUT && !pin->IsConnected())
                RenderOutput(pin, depth + 1);
        return S_OK;
    }
    return VFW_E_CANNOT_RENDER;
}

HRESULT FilterGraph::Run() {
    if (running_) return S_OK;
    // A graph runs once: after Stop, or after a Prepare that failed, another Run is refused.
    if (ran_) return VFW_E_WRONG_STATE;
    ran_ = true;
    {
        std::lock_guard lock(mutex_);
        sinks_.clear();
        complete_ = failed_ = windowWork_ = false;
        waitingForReady_ = 0;
        failure_ = {};
        for (const auto& f : filters_) {
            // A sink with no connected input gets no end of stream, and listing it would keep the
            // graph from completing.
            if (!f->IsSink() || !f->HasConnectedInput()) continue;
            sinks_.push_back({f.get()});
            if (f->PreRolls()) {
                sinks_.back().prerolls = true;
                // Two connected renderers that pre-roll make this 2; an export with only the file
                // writer leaves it 0, and the clock starts at once.
                ++waitingForReady_;
            }
        }
    }
    // Comes before the Prepare loop, so that a source a filter sets while preparing is not wiped.
    clock_.SetSource(nullptr);
    for (const auto& f : filters_) {
        HRESULT hr = f->Prepare(this);
        if (FAILED(hr)) {
            // A filter that knows why has reported already; this is the fallback.
            StreamFailure failure;
            failure.kind = StreamFailure::Kind::Other;
            failure.hr = hr;
            // Does nothing if the filter has already reported, so its more exact reason stays.
            StreamingFailed(failure);
            // running_ is still false, so StopStreaming would return without doing anything and
            // the clean-up is done here. It reaches every filter, including those whose Prepare
            // was never called.
            for (const auto& g : filters_) g->Flush();
            for (const auto& g : filters_) g->Stop();
            return hr;
        }
    }
    running_ = true;
    bool preroll = false;
    {
        std::lock_guard lock(mutex_);
        // With no sink nobody would ever report an end, so the run counts as complete from the
        // start.
        if (sinks_.empty()) complete_ = true;
        preroll = waitingForReady_ > 0;
    }
    // Renderers pre-roll: the clock starts when the last of them holds its first sample, so the
    // first span is as long as every other. Run itself returns at once.
    if (preroll)
        clock_.Arm(kPrerollLimit);
    else
        clock_.Start();
    ended_.notify_all();
    // Last, because streaming threads may wait on the clock at once and Arm does not wake a thread
    // that is already waiting.
    for (const auto& f : filters_) f->Start();
    return S_OK;
}

void FilterGraph::StopStreaming() {
    if (!running_) return;
    // Cleared first, so that a second call, such as the destructor's after Stop, does nothing.
    running_ = false;
    // Cancelling the clock and flushing come before any Stop: a source thread blocked on the clock
    // or on a full buffer could otherwise never be joined.
    clock_.Cancel();
    for (const auto& f : filters_) f->Flush();
    // Sources first: once their threads are joined nothing streams, and the others can let go.
    for (const auto& f : filters_)
        if (f->IsSource()) f->Stop();
    // Sources are stopped a second time here, so their Stop must put up with being called twice.
    for (const auto& f : filters_) f->Stop();
}

HRESULT FilterGraph::Stop() {
    StopStreaming();
    return S_OK;
}

HRESULT FilterGraph::get_FilterCollection(std::vector<std::shared_ptr<IFilterInfo>>* filters) {
    if (!filters) return E_POINTER;
    filters->clear();
    // Needs the graph to be owned by a shared_ptr, as CreateFilterGraph makes it; otherwise this
    // throws.
    auto self = shared_from_this();
    for (const auto& f : filters_) filters->push_back(MakeFilterInfo(self, f));
    return S_OK;
}

HRESULT FilterGraph::get_RegFilterCollection(
    std::vector<std::shared_ptr<IRegFilterInfo>>* filters) {
    if (!filters) return E_POINTER;
    filters->clear();
    auto self = shared_from_this();
    for (const auto& entry : registered_) filters->push_back(MakeRegFilterInfo(self, entry));
    return S_OK;
}

HRESULT FilterGraph::AddRegisteredFilter(const RegisteredFilter& entry,
                                         std::shared_ptr<FilterBase>* added) {
    if (!entry.create) return E_FAIL;
    std::shared_ptr<FilterBase> filter;
    // Whatever the factory throws becomes an HRESULT, so no exception reaches the caller.
    try {
        filter = entry.create();
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    if (!filter) return E_FAIL;
    HRESULT hr = AddFilter(filter, entry.name);
    if (FAILED(hr)) return hr;
    if (added) *added = filter;
    return S_OK;
}

HRESULT FilterGraph::SetRegisteredFilters(std::vector<RegisteredFilter> filters) {
    if (running_) return VFW_E_WRONG_STATE;
    registered_ = std::move(filters);
    return S_OK;
}

HRESULT FilterGraph::WaitForCompletion(std::int32_t timeoutMs, std::int32_t* eventCode) {
    if (!eventCode) return E_POINTER;
    *eventCode = 0;
    std::unique_lock lock(mutex_);
    auto done = [this] { return complete_ || failed_; };
    // Work waiting on the window thread ends a wait early (still a time-out to the caller).
    auto wake = [&] { return done() || windowWork_; };
    // A negative time-out waits for the end or a failure only, and pending window work does not
    // cut it short. A time-out of 0 just polls.
    if (timeoutMs < 0)
        ended_.wait(lock, done);
    else
        ended_.wait_for(lock, std::chrono::milliseconds(timeoutMs), wake);
    // Each return uses up the request. One made between two waits is kept in the flag and ends the
    // next timed wait at once.
    windowWork_ = false;
    // The end flags are not reset here, so later calls give the same answer.
    if (failed_) {
        *eventCode = EC_ERRORABORT;
        return S_OK;
    }
    if (complete_) {
        *eventCode = EC_COMPLETE;
        return S_OK;
    }
    return S_FALSE;
}

HRESULT FilterGraph::GetFailure(StreamFailure* failure) {
    if (!failure) return E_POINTER;
    std::lock_guard lock(mutex_);
    *failure = failed_ ? failure_ : StreamFailure{};
    return failed_ ? S_OK : S_FALSE;
}

HRESULT FilterGraph::get_Duration(double* duration) {
    if (!duration) return E_POINTER;
    double longest = 0;
    for (const auto& f : filters_) longest = std::max(longest, f->Duration());
    *duration = longest;
    return S_OK;
}

HRESULT FilterGraph::get_CurrentPosition(double* position) {
    if (!position) return E_POINTER;
    double duration = 0;
    // Asked before the lock is taken, so the filters' Duration runs without the graph's mutex
    // held.
    get_Duration(&duration);
    std::lock_guard lock(mutex_);
    if (complete_ && !failed_) {
        *position = duration;
        return S_OK;
    }
    // The slowest sink sets the position: with a duration of 200 s and sinks at 80 and 95 the
    // answer is 80. With both at 200 but not yet complete it is 199.998.
    double least = sinks_.empty() ? 0 : std::numeric_limits<double>::infinity();
    for (const auto& s : sinks_) least = std::min(least, s.delivered);
    *position = std::min(least, duration * kUnfinishedFraction);
    return S_OK;
}

void FilterGraph::SinkDelivered(FilterBase* sink, double stopTime) {
    std::lock_guard lock(mutex_);
    // The maximum keeps a sink's progress from going back when a shorter stop time arrives late.
    for (auto& s : sinks_)
        if (s.sink == sink) s.delivered = std::max(s.delivered, stopTime);
}

void FilterGraph::SinkEndOfStream(FilterBase* sink) {
    {
        std::lock_guard lock(mutex_);
        bool all = true;
        for (auto& s : sinks_) {
            if (s.sink == sink) s.ended = true;
            all = all && s.ended;
        }
        // Every listed sink must have ended: with two renderers the first end changes nothing for
        // the waiter. After a failure the graph no longer becomes complete.
        if (all && !failed_) complete_ = true;
    }
    ended_.notify_all();
}

void FilterGraph::SinkReady(FilterBase* sink) {
    bool start = false;
    {
        std::lock_guard lock(mutex_);
        for (auto& s : sinks_) {
            // The ready flag makes each sink count once; a second report would otherwise lower the
            // count again and start the clock before another renderer is ready.
            if (s.sink != sink || !s.prerolls || s.ready) continue;
            s.ready = true;
            start = --waitingForReady_ == 0;
        }
    }
    if (!start) return;
    // Called with mutex_ released, as the clock takes its own lock and calls into its source. If
    // the pre-roll limit has already started it, this does nothing.
    clock_.Start();
    WakeWindow();  // a sound device starts with the clock, on the window thread
}

void FilterGraph::WakeWindow() {
    {
        std::lock_guard lock(mutex_);
        windowWork_ = true;
    }
    ended_.notify_all();
}

void FilterGraph::StreamingFailed(const StreamFailure& failure) {
    {
        std::lock_guard lock(mutex_);
        // Only the first failure is kept, and one that arrives after completion is ignored.
        if (failed_ || complete_) return;
        failed_ = true;
        failure_ = failure;
        if (failure_.kind == StreamFailure::Kind::None) failure_.kind = StreamFailure::Kind::Other;
    }
    qCInfo(ffmpeg::lcGraph).noquote() << "streaming failed:" << failure.Text();
    ended_.notify_all();
    // Unblock everybody; the threads end and are joined at Stop or release. filters_ does not
    // change while the graph runs, so reading it from a streaming thread is safe.
    clock_.Cancel();
    // mutex_ is not held here, because it is not recursive and a filter calling back into the
    // graph while flushing would block on it.
    for (const auto& f : filters_) f->Flush();
}

// Looked up at each call, so the answer follows filters being added or removed; with several
// windows the first one added is used.
IVideoWindow* FilterGraph::VideoWindow() const {
    for (const auto& f : filters_)
        if (auto* window = dynamic_cast<IVideoWindow*>(f.get())) return window;
    return nullptr;
}

// This and the window properties below go to that filter; without one they answer E_NOINTERFACE
// and leave the output untouched.
HRESULT FilterGraph::get_Visible(std::int32_t* visible) {
    auto* w = VideoWindow();
    return w ? w->get_Visible(visible) : E_NOINTERFACE;
}
HRESULT FilterGraph::put_Visible(std::int32_t visible) {
    auto* w = VideoWindow();
    return w ? w->put_Visible(visible) : E_NOINTERFACE;
}
HRESULT FilterGraph::get_Left(std::int32_t* left) {
    auto* w = VideoWindow();
    return w ? w->get_Left(left) : E_NOINTERFACE;
}
HRESULT FilterGraph::put_Left(std::int32_t left) {
    auto* w = VideoWindow();
    return w ? w->put_Left(left) : E_NOINTERFACE;
}
HRESULT FilterGraph::get_Top(std::int32_t* top) {
    auto* w = VideoWindow();
    return w ? w->get_Top(top) : E_NOINTERFACE;
}
HRESULT FilterGraph::put_Top(std::int32_t top) {
    auto* w = VideoWindow();
    return w ? w->put_Top(top) : E_NOINTERFACE;
}
HRESULT FilterGraph::get_Caption(QString* caption) {
    auto* w = VideoWindow();
    return w ? w->get_Caption(caption) : E_NOINTERFACE;
}
HRESULT FilterGraph::put_Caption(const QString& caption) {
    auto* w = VideoWindow();
    return w ? w->put_Caption(caption) : E_NOINTERFACE;
}

HRESULT SetRegisteredFilters(const std::shared_ptr<IUnknown>& graph,
                             std::vector<RegisteredFilter> filters) {
    // A null graph or one of another class gives null here and is refused.
    auto own = std::dynamic_pointer_cast<FilterGraph>(graph);
    if (!own) return E_INVALIDARG;
    return own->SetRegisteredFilters(std::move(filters));
}

std::shared_ptr<IGraphBuilder> CreateFilterGraph() { return std::make_shared<FilterGraph>(); }

}  // namespace platform::graph
