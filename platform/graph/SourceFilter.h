// The source filter: one output pin, "Output", fed by an ISampleProducer on a streaming thread
// of its own. Not thread-safe apart from Flush; the graph drives it from the window thread.
// Buffers nothing itself: each sample goes downstream before the next is pulled.
#pragma once

#include <thread>

#include "platform/graph/Filter.h"

namespace platform::graph {

class SourceFilter : public FilterBase {
  public:
    SourceFilter(const QString& name, std::unique_ptr<ISampleProducer> producer);
    ~SourceFilter() override;

    bool IsSource() const override { return true; }
    double Duration() const override;
    HRESULT Prepare(IGraphSite* site) override;
    // Starts the streaming thread when the output is connected; an unconnected source stays idle.
    void Start() override;
    // Cancels the producer; a push blocked downstream is released by the downstream's own Flush.
    void Flush() override;
    void Stop() override;

  private:
    void Stream();

    std::unique_ptr<ISampleProducer> producer_;
    std::shared_ptr<OutputPin> output_;
    std::thread thread_;
    bool used_ = false;  // a producer runs once
};

}  // namespace platform::graph
