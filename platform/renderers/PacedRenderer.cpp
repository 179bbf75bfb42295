/*
 * Ties a sink's samples to the graph's clock: Ready reports the pre-roll, WaitUntil paces, and
 * Delivered records the stop time that EndOfStream waits for.
 */
#include "platform/renderers/PacedRenderer.h"

#include <algorithm>

namespace platform::renderers {

HRESULT PacedRenderer::Prepare(IGraphSite* site) {
    flushing_ = false;
    lastStop_ = 0;
    ready_ = false;
    return FilterBase::Prepare(site);
}

void PacedRenderer::Ready() {
    if (ready_) return;
    ready_ = true;
    site_->SinkReady(this);
}

bool PacedRenderer::WaitUntil(double streamTime) {
    // Once flushed, every wait fails until Prepare clears the flag.
    return !flushing_ && site_->Clock().WaitUntil(streamTime);
}

FlowResult PacedRenderer::Delivered(const Sample& sample) {
    // A later sample with an earlier stop cannot shorten the final wait.
    lastStop_ = std::max(lastStop_, sample.stop);
    site_->SinkDelivered(this, sample.stop);
    return FlowResult::Ok;
}

FlowResult PacedRenderer::EndOfStream(InputPin&) {
    Ready();  // a stream with nothing in it must not hold the start
    if (!WaitUntil(lastStop_)) return FlowResult::Flushing;
    site_->SinkEndOfStream(this);
    return FlowResult::Ok;
}

}  // namespace platform::renderers
