// Output-graph helpers: turn a render engine's graph into a file-writing graph.
#include <QString>

#include "output/modGeneral.h"

namespace modGeneral {

using namespace platform;
using namespace platform::graph;

// Leave at once: any failure answers none.
std::shared_ptr<IPinInfo> FindPinInfo(const std::shared_ptr<IMediaControl>& graph,
                                      const std::shared_ptr<IPin>& pin) {
    if (!graph || !pin) return nullptr;
    std::vector<std::shared_ptr<IFilterInfo>> filters;
    if (FAILED(graph->get_FilterCollection(&filters))) return nullptr;
    for (const auto& filter : filters) {
        if (!filter) return nullptr;
        std::vector<std::shared_ptr<IPinInfo>> pins;
        if (FAILED(filter->get_Pins(&pins))) return nullptr;
        for (const auto& pinInfo : pins) {
            if (!pinInfo) return nullptr;
            std::shared_ptr<IPin> raw;
            if (FAILED(pinInfo->get_Pin(&raw))) return nullptr;
            if (SameObject(raw, pin)) return pinInfo;
        }
    }
    return nullptr;
}

// Leave at once: a failure ends the routine; instances already made stay in the graph.
void AddFileWriter(const std::shared_ptr<IMediaControl>& graph, const QString& fileName,
                   const QString& muxName) {
    if (!graph) return;
    std::vector<std::shared_ptr<IRegFilterInfo>> registered;
    if (FAILED(graph->get_RegFilterCollection(&registered))) return;
    std::shared_ptr<IFilterInfo> writer;
    std::shared_ptr<IFilterInfo> mux;
    for (const auto& entry : registered) {
        if (!entry) return;
        QString name;
        if (FAILED(entry->get_Name(&name))) return;
        QString key = name.toLower().trimmed();
        if (key.compare(QLatin1String("file writer"), Qt::CaseInsensitive) == 0) {
            std::shared_ptr<IUnknown> made;
            if (FAILED(entry->Filter(&made))) return;
            writer = QueryInterface<IFilterInfo>(made);
        } else if (key.compare(muxName, Qt::CaseInsensitive) == 0) {
            std::shared_ptr<IUnknown> made;
            if (FAILED(entry->Filter(&made))) return;
            mux = QueryInterface<IFilterInfo>(made);
        }
    }
    // The multiplexer's presence in the graph is its purpose; only the writer is used further.
    if (!writer) return;
    std::shared_ptr<IUnknown> filter;
    if (FAILED(writer->get_Filter(&filter))) return;
    auto sink = QueryInterface<IFileSinkFilter>(filter);
    if (!sink) return;
    sink->SetFileName(fileName, nullptr);
}

void AddAviWriter(const std::shared_ptr<IMediaControl>& graph, const QString& fileName) {
    AddFileWriter(graph, fileName, QStringLiteral("avi mux"));
}

// Skip and go on: each failed step leaves its result empty and the next step runs.
void RenderGroupPins(const std::shared_ptr<platform::editing::IRenderEngine>& engine,
                     const std::shared_ptr<platform::editing::IAMTimeline>& timeline) {
    if (!timeline || !engine) return;
    std::int32_t count = 0;
    if (FAILED(timeline->GetGroupCount(&count))) count = 0;
    if (count == 0) return;
    std::shared_ptr<IGraphBuilder> builder;
    engine->GetFilterGraph(&builder);
    auto graph = QueryInterface<IMediaControl>(builder);
    for (std::int32_t i = 0; i < count; ++i) {
        std::shared_ptr<IPin> pin;
        if (FAILED(engine->GetGroupOutputPin(i, &pin))) pin.reset();
        if (!pin) continue;
        auto pinInfo = FindPinInfo(graph, pin);
        if (pinInfo) pinInfo->Render();
    }
}

}  // namespace modGeneral
