// Creating graphs and the filters that render engines put into them.
#pragma once

#include <QString>
#include <memory>

#include "platform/graph/Graph.h"
#include "platform/graph/Sample.h"

namespace platform::graph {

// Names under which the registered filters are listed (IRegFilterInfo::get_Name).
inline const char* const kAviMuxName = "AVI Mux";
inline const char* const kMp4MuxName = "MP4 Mux";
inline const char* const kWebmMuxName = "WebM Mux";
inline const char* const kMatroskaMuxName = "Matroska Mux";
inline const char* const kFileWriterName = "File writer";
inline const char* const kVideoRendererName = "Video Renderer";
inline const char* const kAudioRendererName = "Audio Renderer";

// A new, empty filter graph: one object answering IGraphBuilder, IMediaControl, IMediaEvent,
// IMediaPosition and IVideoWindow.
std::shared_ptr<IGraphBuilder> CreateFilterGraph();

// A source filter with one output pin, "Output", whose streaming thread pulls samples from
// the producer and pushes them downstream until end of stream, an error or Stop.
std::shared_ptr<IBaseFilter> CreateSourceFilter(const QString& name,
                                                std::unique_ptr<ISampleProducer> producer);

// The core's registered filters, made outside a graph (a render engine connects its groups to the
// renderers with these). Each is added to a graph with IGraphBuilder::AddFilter.
std::shared_ptr<IBaseFilter> CreateAviMux();
std::shared_ptr<IBaseFilter> CreateMp4Mux();
std::shared_ptr<IBaseFilter> CreateWebmMux();
std::shared_ptr<IBaseFilter> CreateMatroskaMux();
std::shared_ptr<IBaseFilter> CreateFileWriter();  // answers IFileSinkFilter

}  // namespace platform::graph
