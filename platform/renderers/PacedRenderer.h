// What the Video and Audio Renderers share: they pre-roll (the graph's clock starts once each
// holds its first sample or its end of stream), each sample is presented when the clock reaches
// its start, and end of stream is reported once the last sample's time is over, so a preview's
// completion comes when its last picture and sound have had their time.
//
// Threads: Receive and EndOfStream run on the source's streaming thread; Flush may come from any
// thread and releases a wait at once.
#pragma once

#include <atomic>

#include "platform/graph/Filter.h"

namespace platform::renderers {

using graph::FilterBase;
using graph::FlowResult;
using graph::IGraphSite;
using graph::InputPin;
using graph::MediaType;
using graph::Sample;

class PacedRenderer : public FilterBase {
  public:
    using FilterBase::FilterBase;

    bool IsSink() const override { return true; }
    bool PreRolls() const override { return true; }
    // Window thread, before streaming: forgets the previous run's flush and last time.
    HRESULT Prepare(IGraphSite* site) override;
    // Waits until the last delivered sample's stop time, then reports end of stream.
    FlowResult EndOfStream(InputPin& pin) final;
    void Flush() override { flushing_ = true; }

  protected:
    bool Flushing() const { return flushing_; }
    // This renderer holds its first sample: tells the graph, once per run.
    void Ready();
    // Blocks until the clock reaches streamTime; false when flushed (before or during the wait).
    bool WaitUntil(double streamTime);
    // The sample has been presented: tells the graph how far delivery has got.
    FlowResult Delivered(const Sample& sample);

  private:
    std::atomic<bool> flushing_{false};
    double lastStop_ = 0;  // streaming thread only
    bool ready_ = false;   // streaming thread only
};

}  // namespace platform::renderers
