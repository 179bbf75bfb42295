#include "platform/graph/Filter.h"

namespace platform::graph {

void GraphClock::Start() {
    std::lock_guard lock(mutex_);
    start_ = std::chrono::steady_clock::now();
    started_ = true;
    cancelled_ = false;
}

void GraphClock::Cancel() {
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    wake_.notify_all();
}

double GraphClock::Now() const {
    std::lock_guard lock(mutex_);
    if (!started_) return 0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

bool GraphClock::WaitUntil(double streamTime) {
    std::unique_lock lock(mutex_);
    if (!started_) return !cancelled_;
    auto deadline = start_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(streamTime));
    wake_.wait_until(lock, deadline, [this] { return cancelled_; });
    return !cancelled_;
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

HRESULT FilterBase::Prepare(IGraphSite* site) {
    site_ = site;
    return S_OK;
}

}  // namespace platform::graph
