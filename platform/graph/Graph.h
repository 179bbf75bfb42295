// Public interfaces of the filter graph: what the program and the render engines call.
// The data path (samples, media types, streaming) is declared in the graph's own headers.
//
// One graph object answers IGraphBuilder, IMediaControl, IMediaEvent, IMediaPosition and
// IVideoWindow. Its methods are called on one thread (the window's); filters stream on
// threads the graph owns.
#pragma once

#include <QString>
#include <memory>
#include <vector>

#include "platform/Com.h"

namespace platform::graph {

class IBaseFilter;
class IFilterInfo;
class IPinInfo;
class IRegFilterInfo;

enum PIN_DIRECTION : std::int32_t { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };

// Event codes reported by IMediaEvent.
constexpr std::int32_t EC_COMPLETE = 1;
constexpr std::int32_t EC_USERABORT = 2;
constexpr std::int32_t EC_ERRORABORT = 3;

// Why streaming failed: what the graph hands on with EC_ERRORABORT (IMediaEvent::GetFailure).
struct StreamFailure {
    enum class Kind {
        None,   // nothing failed
        Write,  // the output file could not be made, written or put in place
        Read,   // a source could not deliver its stream
        Other,  // anything else (a filter that cannot start)
    };
    Kind kind = Kind::None;
    HRESULT hr = S_OK;
    // The FFmpeg code behind it, AVERROR(errno) for a system error; 0 when there is none.
    int error = 0;
    // Write: the file being written. Read: the file being read, when known.
    QString file;
    // Read: the source filter that failed ("VIDEO") and the stream time it had reached, seconds
    // (-1 when unknown).
    QString source;
    double time = -1;

    // The errno value behind `error`; 0 when it is not a system error.
    int SystemError() const;
    // One line naming the file and the reason: "cannot write /home/u/show.avi: No space left on
    // device", "cannot read the VIDEO source at 12.40 s: Invalid data found when processing
    // input".
    QString Text() const;
};

class IPin : public virtual IUnknown {
  public:
    virtual HRESULT QueryDirection(PIN_DIRECTION* direction) = 0;
    virtual HRESULT QueryId(QString* id) = 0;
    // The pin this one is connected to; VFW_E_NOT_CONNECTED when none.
    virtual HRESULT ConnectedTo(std::shared_ptr<IPin>* peer) = 0;
    // The filter owning the pin; empty once the filter is gone.
    virtual HRESULT QueryFilter(std::shared_ptr<IBaseFilter>* filter) = 0;
};

class IBaseFilter : public virtual IUnknown {
  public:
    virtual HRESULT QueryName(QString* name) = 0;
    virtual HRESULT EnumPins(std::vector<std::shared_ptr<IPin>>* pins) = 0;
};

class IGraphBuilder : public virtual IUnknown {
  public:
    virtual HRESULT AddFilter(const std::shared_ptr<IBaseFilter>& filter, const QString& name) = 0;
    virtual HRESULT RemoveFilter(const std::shared_ptr<IBaseFilter>& filter) = 0;
    virtual HRESULT EnumFilters(std::vector<std::shared_ptr<IBaseFilter>>* filters) = 0;
    // Connects an output pin to an input pin directly; fails when the types do not agree.
    virtual HRESULT ConnectDirect(const std::shared_ptr<IPin>& out,
                                  const std::shared_ptr<IPin>& in) = 0;
    // Connects an output pin to a free input of a filter already in the graph that accepts its
    // type, then renders that filter's free outputs onward the same way.
    virtual HRESULT Render(const std::shared_ptr<IPin>& out) = 0;
};

class IMediaControl : public virtual IUnknown {
  public:
    // Starts streaming; returns at once. A preview graph pre-rolls (its clock starts once every
    // renderer holds its first sample) and then runs against the clock; a graph writing a file
    // runs as fast as the machine allows.
    virtual HRESULT Run() = 0;
    // Stops streaming and waits until every streaming thread has ended.
    virtual HRESULT Stop() = 0;
    // Automation views, in the order the filters were added.
    virtual HRESULT get_FilterCollection(std::vector<std::shared_ptr<IFilterInfo>>* filters) = 0;
    // Every registered filter: at least "AVI Mux", "File writer", "Video Renderer" and an
    // audio renderer.
    virtual HRESULT get_RegFilterCollection(
        std::vector<std::shared_ptr<IRegFilterInfo>>* filters) = 0;
};

class IMediaEvent : public virtual IUnknown {
  public:
    // Waits at most timeoutMs for the graph to end. S_OK with EC_COMPLETE when every sink has
    // received end of stream, or with EC_ERRORABORT when streaming failed; a time-out answers
    // S_FALSE with eventCode 0.
    virtual HRESULT WaitForCompletion(std::int32_t timeoutMs, std::int32_t* eventCode) = 0;
    // The reason behind EC_ERRORABORT: S_OK with the first failure any filter reported; S_FALSE
    // with an empty failure (Kind::None) while the graph has not failed.
    virtual HRESULT GetFailure(StreamFailure* failure) = 0;
};

class IMediaPosition : public virtual IUnknown {
  public:
    // Length of the graph's streams, seconds.
    virtual HRESULT get_Duration(double* duration) = 0;
    // Stream time delivered so far, seconds; equals the duration at the end.
    virtual HRESULT get_CurrentPosition(double* position) = 0;
};

// Fails with E_NOINTERFACE on every call when the graph has no video renderer.
class IVideoWindow : public virtual IUnknown {
  public:
    virtual HRESULT get_Visible(std::int32_t* visible) = 0;  // -1 shown, 0 hidden or closed
    virtual HRESULT put_Visible(std::int32_t visible) = 0;
    virtual HRESULT get_Left(std::int32_t* left) = 0;  // twips, like the toolkit
    virtual HRESULT put_Left(std::int32_t left) = 0;
    virtual HRESULT get_Top(std::int32_t* top) = 0;
    virtual HRESULT put_Top(std::int32_t top) = 0;
    // The window's title; kept for a window not made yet.
    virtual HRESULT get_Caption(QString* caption) = 0;
    virtual HRESULT put_Caption(const QString& caption) = 0;
};

class IFileSinkFilter : public virtual IUnknown {
  public:
    // The file the writer produces; mediaType unused (pass nullptr).
    virtual HRESULT SetFileName(const QString& path, const void* mediaType) = 0;
    virtual HRESULT GetCurFile(QString* path) = 0;
};

// What a file writer did with its file: the one place that knows whether the new file was put
// in place of the target. Ask once the graph has stopped (Stop waits for a commit under way).
class IFileSinkOutcome : public virtual IUnknown {
  public:
    // S_OK with the path the written file is at (its folder may have moved meanwhile), or
    // S_FALSE with "" when no file was put in place.
    virtual HRESULT GetWrittenFile(QString* path) = 0;
    // One line naming what of a replaced file could not be kept (its access control list, its
    // attributes), or "".
    virtual HRESULT GetWarning(QString* warning) = 0;
};

// Automation view of a filter present in a graph.
class IFilterInfo : public virtual IUnknown {
  public:
    virtual HRESULT get_Name(QString* name) = 0;
    virtual HRESULT get_Pins(std::vector<std::shared_ptr<IPinInfo>>* pins) = 0;
    // The filter object itself (answers IBaseFilter, and IFileSinkFilter for a file writer).
    virtual HRESULT get_Filter(std::shared_ptr<IUnknown>* filter) = 0;
};

// Automation view of a pin of a filter present in a graph.
class IPinInfo : public virtual IUnknown {
  public:
    virtual HRESULT get_Pin(std::shared_ptr<IPin>* pin) = 0;
    virtual HRESULT get_Name(QString* name) = 0;
    // IGraphBuilder::Render on this pin.
    virtual HRESULT Render() = 0;
};

// Automation view of a registered filter.
class IRegFilterInfo : public virtual IUnknown {
  public:
    virtual HRESULT get_Name(QString* name) = 0;
    // Creates an instance in the graph that handed out this view; the result answers
    // IFilterInfo.
    virtual HRESULT Filter(std::shared_ptr<IUnknown>* filterInfo) = 0;
};

}  // namespace platform::graph
