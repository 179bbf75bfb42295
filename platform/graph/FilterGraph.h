// The filter graph: the one coordinator that owns its filters, connects their pins, starts and
// stops their streaming, and collects what the sinks report (end of stream, position, failure).
//
// The interface methods are called on one thread, the window's (not thread-safe among
// themselves); the IGraphSite methods are thread-safe and come from streaming threads. The graph
// itself buffers nothing; each filter states its own buffering. Releasing the last reference to
// a running graph stops it: streaming threads are joined and an unfinished file is removed.
#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/graph/AutomationViews.h"
#include "platform/graph/Filter.h"
#include "platform/graph/RegisteredFilters.h"

namespace platform::graph {

class FilterGraph final : public IGraphBuilder,
                          public IMediaControl,
                          public IMediaEvent,
                          public IMediaPosition,
                          public IVideoWindow,
                          public IGraphSite,
                          public IViewedGraph,
                          public std::enable_shared_from_this<FilterGraph> {
  public:
    FilterGraph();
    ~FilterGraph() override;

    // IGraphBuilder. Changing filters or connections fails with VFW_E_WRONG_STATE while running.
    HRESULT AddFilter(const std::shared_ptr<IBaseFilter>& filter, const QString& name) override;
    HRESULT RemoveFilter(const std::shared_ptr<IBaseFilter>& filter) override;
    HRESULT EnumFilters(std::vector<std::shared_ptr<IBaseFilter>>* filters) override;
    HRESULT ConnectDirect(const std::shared_ptr<IPin>& out,
                          const std::shared_ptr<IPin>& in) override;
    HRESULT Render(const std::shared_ptr<IPin>& out) override;

    // IMediaControl. A graph runs once: Run after Stop answers VFW_E_WRONG_STATE. Run returns at
    // once; a graph with renderers pre-rolls and starts its clock when they are all ready.
    HRESULT Run() override;
    HRESULT Stop() override;
    HRESULT get_FilterCollection(std::vector<std::shared_ptr<IFilterInfo>>* filters) override;
    HRESULT get_RegFilterCollection(std::vector<std::shared_ptr<IRegFilterInfo>>* filters) override;

    // IMediaEvent. A negative timeout waits without limit. A wait with a time-out may end early
    // (S_FALSE, 0) when a renderer has work for the window thread.
    HRESULT WaitForCompletion(std::int32_t timeoutMs, std::int32_t* eventCode) override;
    HRESULT GetFailure(StreamFailure* failure) override;

    // IMediaPosition. Before completion the position stays below the duration, so a caller
    // that waits for position == duration never lets go of a graph still finishing its file.
    HRESULT get_Duration(double* duration) override;
    HRESULT get_CurrentPosition(double* position) override;

    // IVideoWindow: forwarded to the graph's first Video Renderer; E_NOINTERFACE without one.
    HRESULT get_Visible(std::int32_t* visible) override;
    HRESULT put_Visible(std::int32_t visible) override;
    HRESULT get_Left(std::int32_t* left) override;
    HRESULT put_Left(std::int32_t left) override;
    HRESULT get_Top(std::int32_t* top) override;
    HRESULT put_Top(std::int32_t top) override;
    HRESULT get_Caption(QString* caption) override;
    HRESULT put_Caption(const QString& caption) override;

    // IGraphSite.
    void SinkDelivered(FilterBase* sink, double stopTime) override;
    void SinkEndOfStream(FilterBase* sink) override;
    void SinkReady(FilterBase* sink) override;
    void WakeWindow() override;
    void StreamingFailed(const StreamFailure& failure) override;
    GraphClock& Clock() override { return clock_; }

    // Window thread.
    HRESULT SetRegisteredFilters(std::vector<RegisteredFilter> filters);
    // The graph's own filter object behind an interface pointer, or null when not in this graph.
    std::shared_ptr<FilterBase> FindFilter(const IUnknown* filter) const;
    // Adds a filter made from a registered entry, named after it.
    HRESULT AddRegisteredFilter(const RegisteredFilter& entry,
                                std::shared_ptr<FilterBase>* added) override;

  private:
    HRESULT Connect(const std::shared_ptr<PinBase>& out, const std::shared_ptr<PinBase>& in);
    HRESULT RenderOutput(const std::shared_ptr<PinBase>& out, int depth);
    IVideoWindow* VideoWindow() const;
    void StopStreaming();

    std::vector<std::shared_ptr<FilterBase>> filters_;
    std::vector<RegisteredFilter> registered_;
    GraphClock clock_;
    bool running_ = false;
    bool ran_ = false;

    // Streaming state, guarded by mutex_. sinks_ is fixed from Run to Stop.
    mutable std::mutex mutex_;
    std::condition_variable ended_;
    struct SinkState {
        FilterBase* sink;
        double delivered = 0;
        bool ended = false;
        bool prerolls = false;
        bool ready = false;
    };
    std::vector<SinkState> sinks_;
    bool complete_ = false;
    bool failed_ = false;
    int waitingForReady_ = 0;  // pre-rolling sinks not yet ready
    bool windowWork_ = false;
    StreamFailure failure_;
};

}  // namespace platform::graph
