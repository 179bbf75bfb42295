// Base classes of the graph's filters and pins, the graph clock, and the site through which a
// filter reports to the graph that coordinates it.
//
// Threads: the graph's window thread adds, connects, prepares, starts and stops filters; samples
// travel on streaming threads (one per source filter). A sample pushed downstream is shared
// (Sample holds shared_ptrs): the receiver takes its own reference when it keeps it, so on any
// result, Ok or not, the caller still owns its reference and nothing leaks.
#pragma once

#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/graph/Graph.h"
#include "platform/graph/Sample.h"

namespace platform::graph {

class FilterBase;
class InputPin;
class OutputPin;

// Where a device keeps the time: a renderer playing to a sound device answers how far the
// device has played. Thread-safe; called from streaming threads.
class IClockSource {
  public:
    virtual ~IClockSource() = default;
    // Stream time, seconds, that the device has played up to; negative before it has played the
    // stream's first sample.
    virtual double PlayedTime() const = 0;
    // The graph's clock started at `at` (the first picture is on the screen): the time counts
    // from then, however slow the device is to start. Called with the clock's lock held, before
    // anyone sees it started; it must not call the clock.
    virtual void ClockStarted(std::chrono::steady_clock::time_point at) { (void)at; }
};

// Stream time. Thread-safe. The graph arms it at Run and starts it once every renderer holds its
// first sample (pre-roll), or at the pre-roll limit, whichever comes first; a graph without
// renderers starts it at Run. Started, it runs on the system clock, or follows its source (a
// sound device) when one is set. Renderers wait on it; Cancel wakes every waiter at once (Stop,
// or a streaming failure).
class GraphClock {
  public:
    // Window thread, before streaming. A source set here drives the clock from its start.
    void SetSource(std::shared_ptr<IClockSource> source);
    // Waits for Start, but no longer than `limit` from now: nothing holds the start for ever.
    void Arm(std::chrono::steady_clock::duration limit);
    // Starts now, unless started already.
    void Start();
    void Cancel();
    bool Started() const;
    // Stream time; 0 before the start.
    double Now() const;
    // Blocks until the clock has started and reached streamTime; false when cancelled first.
    bool WaitUntil(double streamTime);
    // The instant of the start (system clock), for measurements; the epoch before.
    std::chrono::steady_clock::time_point StartedAt() const;

  private:
    // Starts at the armed limit once it has passed; mutex_ held.
    void StartIfOverdue(std::chrono::steady_clock::time_point now);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::shared_ptr<IClockSource> source_;
    std::chrono::steady_clock::time_point start_{};
    std::chrono::steady_clock::time_point limit_{};
    bool armed_ = false;
    bool started_ = false;
    bool cancelled_ = false;
};

// What a filter may tell the graph. Every method is thread-safe and may be called on a streaming
// thread; callers hold none of their own locks while calling (the graph may flush filters).
class IGraphSite {
  public:
    virtual ~IGraphSite() = default;
    // A sink consumed media up to stopTime seconds.
    virtual void SinkDelivered(FilterBase* sink, double stopTime) = 0;
    // A sink has consumed its end of stream (the file writer: the file is complete and in place).
    virtual void SinkEndOfStream(FilterBase* sink) = 0;
    // A pre-rolling sink holds its first sample (or its end of stream): once every such sink
    // has said so, the clock starts.
    virtual void SinkReady(FilterBase* sink) = 0;
    // Something waits on the window thread (a picture to paint): a completion wait in progress
    // returns early, so the window's loop gets to it at once.
    virtual void WakeWindow() = 0;
    // Streaming cannot go on: the graph reports EC_ERRORABORT with this reason (the first one
    // reported wins, so the filter that knows why reports before it fails its caller) and
    // flushes every filter.
    virtual void StreamingFailed(const StreamFailure& failure) = 0;
    virtual GraphClock& Clock() = 0;
};

// A pin. Its connection changes only on the window thread while the graph is stopped, so
// streaming threads read it without a lock.
class PinBase : public IPin, public std::enable_shared_from_this<PinBase> {
  public:
    PinBase(FilterBase* owner, QString id, PIN_DIRECTION direction);

    HRESULT QueryDirection(PIN_DIRECTION* direction) override;
    HRESULT QueryId(QString* id) override;
    HRESULT ConnectedTo(std::shared_ptr<IPin>* peer) override;
    HRESULT QueryFilter(std::shared_ptr<IBaseFilter>* filter) override;

    PIN_DIRECTION Direction() const { return direction_; }
    const QString& Id() const { return id_; }
    FilterBase* Owner() const { return owner_; }
    bool IsConnected() const { return !peer_.expired(); }
    std::shared_ptr<PinBase> Peer() const { return peer_.lock(); }
    // The media type agreed at connection (an output pin's is fixed at creation).
    const MediaType& Type() const { return type_; }

  protected:
    friend class FilterGraph;
    FilterBase* owner_;
    std::weak_ptr<bool> ownerAlive_;
    QString id_;
    PIN_DIRECTION direction_;
    std::weak_ptr<PinBase> peer_;
    MediaType type_;
};

// An input pin: forwards what arrives to its filter.
class InputPin : public PinBase {
  public:
    InputPin(FilterBase* owner, QString id);
    bool Accepts(const MediaType& type) const;
    // Called by the connected output pin on its streaming thread; may block while the filter's
    // bounded buffer is full or a renderer waits for the sample's time. Returns Flushing promptly
    // once the filter is flushed.
    FlowResult Receive(const Sample& sample);
    FlowResult EndOfStream();
};

// An output pin: pushes to the connected input on the calling streaming thread.
class OutputPin : public PinBase {
  public:
    OutputPin(FilterBase* owner, QString id, const MediaType& type);
    // NotConnected when nothing is connected; otherwise the downstream filter's result.
    FlowResult Push(const Sample& sample);
    FlowResult PushEndOfStream();
    // The connected input pin, or null.
    std::shared_ptr<InputPin> Downstream() const;
};

// Base of every filter. The graph calls, on the window thread and in this order: Prepare on
// every filter, Start on every filter, then (at Stop or release) Flush and Stop. Flush may also
// come from a streaming thread when streaming fails; it never blocks on another filter.
class FilterBase : public IBaseFilter, public std::enable_shared_from_this<FilterBase> {
  public:
    explicit FilterBase(QString name);
    ~FilterBase() override;

    HRESULT QueryName(QString* name) override;
    HRESULT EnumPins(std::vector<std::shared_ptr<IPin>>* pins) override;

    // The graph renames a filter when it joins (unique names within a graph).
    void SetName(const QString& name) { name_ = name; }
    const QString& Name() const { return name_; }
    const std::vector<std::shared_ptr<PinBase>>& Pins() const { return pins_; }
    bool HasConnectedInput() const;

    // Whether the graph's completion waits for this filter's end of stream (renderers and
    // writers, when connected).
    virtual bool IsSink() const { return false; }
    // Whether the clock's start waits until this sink is ready (renderers: pre-roll).
    virtual bool PreRolls() const { return false; }
    // Sources run a streaming thread of their own; the graph joins them before it stops the rest.
    virtual bool IsSource() const { return false; }
    // Length of the stream this filter produces (sources); 0 otherwise.
    virtual double Duration() const { return 0; }

    virtual bool AcceptsInput(const InputPin& pin, const MediaType& type) const { return false; }
    // Window thread, while stopped: an input was just connected (the AVI Mux grows a new one).
    virtual void OnInputConnected(InputPin& pin) {}
    virtual FlowResult Receive(InputPin& pin, const Sample& sample) { return FlowResult::Error; }
    virtual FlowResult EndOfStream(InputPin& pin) { return FlowResult::Error; }

    // Window thread, before streaming. A failure stops Run and reports EC_ERRORABORT.
    virtual HRESULT Prepare(IGraphSite* site);
    // Window thread: begin streaming (sources start their threads).
    virtual void Start() {}
    // Any thread, non-blocking: make every blocked or later call return promptly.
    virtual void Flush() {}
    // Window thread, after Flush: join threads, release what streaming held.
    virtual void Stop() {}

  protected:
    void AddPin(std::shared_ptr<PinBase> pin) { pins_.push_back(std::move(pin)); }
    // Tells the graph why streaming cannot go on. The caller holds none of its own locks: the
    // graph flushes every filter, this one included, before it returns.
    void ReportFailure(const StreamFailure& failure) {
        if (site_) site_->StreamingFailed(failure);
    }
    IGraphSite* site_ = nullptr;

  private:
    friend class PinBase;
    friend class FilterGraph;
    const void* graph_ = nullptr;  // the graph the filter has joined; one at a time
    QString name_;
    std::vector<std::shared_ptr<PinBase>> pins_;
    std::shared_ptr<bool> alive_;  // pins test it before they hand out their filter
};

}  // namespace platform::graph
