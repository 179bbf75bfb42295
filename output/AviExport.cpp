#include "output/AviExport.h"

#include "output/modGeneral.h"

namespace modGeneral {

using namespace platform;

namespace {

// The kind the timeline's groups are made to (all the same: timeline construction gives each the
// caller's format); the AVI when there is no group.
editing::OutputContainer ContainerOf(const std::shared_ptr<editing::IAMTimeline>& timeline) {
    std::shared_ptr<editing::IAMTimelineObj> groupObj;
    editing::OutputFormat format;
    if (timeline && SUCCEEDED(timeline->GetGroup(&groupObj, 0))) {
        auto group = QueryInterface<editing::IAMTimelineGroup>(groupObj);
        if (group && FAILED(group->GetOutputFormat(&format))) format = {};
    }
    return format.container;
}

}  // namespace

QString MuxNameOf(editing::OutputContainer container) {
    switch (container) {
        case editing::OutputContainer::Mp4:
            return QStringLiteral("mp4 mux");
        case editing::OutputContainer::WebM:
            return QStringLiteral("webm mux");
        case editing::OutputContainer::Matroska:
            return QStringLiteral("matroska mux");
        case editing::OutputContainer::Avi:
            break;
    }
    return QStringLiteral("avi mux");
}

AviExport::AviExport(const std::shared_ptr<editing::IAMTimeline>& timeline, const QString& fileName,
                     std::shared_ptr<editing::PreparedStore> prepared)
    : engine_(editing::CreateSmartRenderEngine(std::move(prepared))) {
    std::shared_ptr<graph::IGraphBuilder> builder;
    if (!engine_ || !timeline || FAILED(engine_->SetTimelineObject(timeline)) ||
        FAILED(engine_->ConnectFrontEnd()) || FAILED(engine_->GetFilterGraph(&builder)) || !builder)
        setup_ = Setup::NoEngine;
    control_ = QueryInterface<graph::IMediaControl>(builder);
    events_ = QueryInterface<graph::IMediaEvent>(builder);
    position_ = QueryInterface<graph::IMediaPosition>(builder);
    if (setup_ == Setup::Ready && (!control_ || !events_ || !position_))
        setup_ = Setup::IncompleteGraph;
    if (const auto container = ContainerOf(timeline); container == editing::OutputContainer::Avi)
        AddAviWriter(control_, fileName);
    else
        AddFileWriter(control_, fileName, MuxNameOf(container));
    RenderGroupPins(engine_, timeline);
    std::vector<std::shared_ptr<graph::IFilterInfo>> filters;
    if (control_ && SUCCEEDED(control_->get_FilterCollection(&filters))) {
        for (const auto& info : filters) {
            std::shared_ptr<IUnknown> filter;
            if (info && SUCCEEDED(info->get_Filter(&filter)) &&
                (writer_ = QueryInterface<graph::IFileSinkOutcome>(filter)))
                break;
        }
    }
}

HRESULT AviExport::Run() { return control_ ? control_->Run() : E_POINTER; }

double AviExport::Duration() const {
    double duration = 0.0;
    if (position_ && FAILED(position_->get_Duration(&duration))) duration = 0.0;
    return duration;
}

std::int32_t AviExport::Wait(std::int32_t pollMs, const std::function<bool(double)>& pass) {
    return WaitForGraph(events_, position_, pollMs, pass);
}

bool AviExport::Failure(graph::StreamFailure* failure) const {
    return events_ && events_->GetFailure(failure) == S_OK;
}

void AviExport::Stop() {
    if (control_) control_->Stop();
}

bool AviExport::WrittenFile(QString* path, QString* warning) const {
    QString written, said;
    if (writer_ && writer_->GetWrittenFile(&written) != S_OK) written.clear();
    if (writer_ && FAILED(writer_->GetWarning(&said))) said.clear();
    if (path) *path = written;
    if (warning) *warning = said;
    return !written.isEmpty();
}

void AviExport::Release() {
    writer_.reset();
    position_.reset();
    events_.reset();
    control_.reset();
    engine_.reset();
}

}  // namespace modGeneral
