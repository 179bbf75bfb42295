#include "platform/graph/SourceFilter.h"

#include "platform/graph/Factories.h"

#include <system_error>

namespace platform::graph {

SourceFilter::SourceFilter(const QString& name, std::unique_ptr<ISampleProducer> producer)
    : FilterBase(name), producer_(std::move(producer)) {
    MediaType type;
    if (producer_) type = producer_->Type();
    output_ = std::make_shared<OutputPin>(this, QStringLiteral("Output"), type);
    AddPin(output_);
}

SourceFilter::~SourceFilter() {
    Flush();
    Stop();
}

double SourceFilter::Duration() const { return producer_ ? producer_->Duration() : 0; }

HRESULT SourceFilter::Prepare(IGraphSite* site) {
    FilterBase::Prepare(site);
    if (!producer_) return E_POINTER;
    if (used_ && output_->IsConnected()) return VFW_E_WRONG_STATE;
    return S_OK;
}

void SourceFilter::Start() {
    if (!producer_ || !output_->IsConnected() || thread_.joinable()) return;
    used_ = true;
    try {
        thread_ = std::thread([this] { Stream(); });
    } catch (const std::system_error& error) {
        // No thread to stream on (memory or a thread limit): the graph fails with the reason.
        StreamFailure failure;
        failure.kind = StreamFailure::Kind::Read;
        failure.source = Name();
        failure.hr = HResultFromErrno(error.code().value());
        ReportFailure(failure);
    }
}

void SourceFilter::Flush() {
    if (producer_) producer_->Cancel();
}

void SourceFilter::Stop() {
    if (thread_.joinable()) thread_.join();
}

void SourceFilter::Stream() {
    // Leave at once on anything but Ok: end of stream goes downstream, a failure goes to the graph.
    // A push that fails was refused downstream, which has given its own reason already; a pull
    // that fails is this source's, told with the stream time it had reached.
    StreamFailure failure;
    failure.source = Name();
    failure.time = 0;
    try {
        for (;;) {
            Sample sample;
            FlowResult pulled = producer_->Next(&sample);
            if (pulled == FlowResult::Ok) {
                FlowResult pushed = output_->Push(sample);
                if (pushed == FlowResult::Ok) {
                    failure.time = sample.stop;
                    continue;
                }
                if (pushed == FlowResult::Error) failure.hr = E_FAIL;
                break;
            }
            if (pulled == FlowResult::EndOfStream) {
                if (output_->PushEndOfStream() == FlowResult::Error) failure.hr = E_FAIL;
            } else if (pulled == FlowResult::Error || pulled == FlowResult::NotConnected) {
                failure.kind = StreamFailure::Kind::Read;
                failure.hr = E_FAIL;
                if (pulled == FlowResult::Error) producer_->DescribeFailure(&failure);
                if (SUCCEEDED(failure.hr)) failure.hr = E_FAIL;
            }
            break;
        }
    } catch (...) {
        failure.kind = StreamFailure::Kind::Read;
        failure.hr = E_UNEXPECTED;
    }
    if (FAILED(failure.hr)) ReportFailure(failure);
}

std::shared_ptr<IBaseFilter> CreateSourceFilter(const QString& name,
                                                std::unique_ptr<ISampleProducer> producer) {
    if (!producer) return nullptr;
    return std::make_shared<SourceFilter>(name, std::move(producer));
}

}  // namespace platform::graph
