#include "output/AviExport.h"

#include <cerrno>

#include "output/modGeneral.h"
#include "platform/editing/engine/SourceItems.h"
#include "platform/editing/timeline/GroupPlan.h"
#include "platform/system/SafeReplace.h"

namespace modGeneral {

using namespace platform;

namespace {

// Every chunk of the file has an 8-byte header and a 16-byte entry in the index.
constexpr std::int64_t kChunkBytes = 8 + 16;
// A flat picture is the smallest MJPEG packet at the fixed quantiser; a flat picture of
// another colour may take a few bytes less than black.
constexpr std::int64_t kFlatSlack = 64;
constexpr std::int64_t kPcmSampleBytes = 2;

// The least the AVI of the timeline takes: each video frame its chunk and at least a flat
// picture's packet, each sound sample its PCM bytes. 0 when the timeline cannot tell.
std::int64_t LeastAviBytes(editing::IAMTimeline& timeline) {
    std::int32_t groups = 0;
    if (FAILED(timeline.GetGroupCount(&groups))) return 0;
    std::int64_t total = 0;
    for (std::int32_t i = 0; i < groups; ++i) {
        editing::GroupPlan plan;
        if (FAILED(editing::ReadGroupPlan(timeline, i, &plan))) return 0;
        if (plan.audio) {
            total += plan.SampleOfFrame(plan.frameCount) * plan.format.channels * kPcmSampleBytes;
            continue;
        }
        const editing::ItemMaker maker(editing::VideoOutput::Mjpeg,
                                       editing::ItemFormat::Of(plan.format));
        const auto& black = maker.Black().packet;
        const std::int64_t picture =
            black ? std::max<std::int64_t>(black->size - kFlatSlack, 0) : 0;
        total += plan.frameCount * (picture + kChunkBytes);
    }
    return total;
}

}  // namespace

AviExport::AviExport(const std::shared_ptr<editing::IAMTimeline>& timeline, const QString& fileName,
                     std::shared_ptr<editing::PreparedStore> prepared,
                     editing::Undecodable undecodable)
    : fileName_(fileName),
      leastBytes_(timeline ? LeastAviBytes(*timeline) : 0),
      engine_(editing::CreateSmartRenderEngine(std::move(prepared), undecodable)) {
    std::shared_ptr<graph::IGraphBuilder> builder;
    if (!engine_ || !timeline || FAILED(engine_->SetTimelineObject(timeline)) ||
        FAILED(engine_->ConnectFrontEnd()) || FAILED(engine_->GetFilterGraph(&builder)) || !builder)
        setup_ = Setup::NoEngine;
    control_ = QueryInterface<graph::IMediaControl>(builder);
    events_ = QueryInterface<graph::IMediaEvent>(builder);
    position_ = QueryInterface<graph::IMediaPosition>(builder);
    if (setup_ == Setup::Ready && (!control_ || !events_ || !position_))
        setup_ = Setup::IncompleteGraph;
    AddAviWriter(control_, fileName);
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

HRESULT AviExport::Run() {
    if (!control_) return E_POINTER;
    // A target the writer refuses is its to report; the room is looked at where the file goes.
    sys::SaveTarget target;
    if (sys::CheckSaveTarget(fileName_, sys::LinkPolicy::ReplaceLinkedFile, &target, nullptr) ==
        0) {
        const std::int64_t available = sys::FreeBytes(target.folder);
        if (available >= 0 && leastBytes_ > available) {
            short_ = true;
            space_ = Space{leastBytes_, available};
            return HResultFromErrno(ENOSPC);
        }
    }
    return control_->Run();
}

bool AviExport::Shortage(Space* space) const {
    if (space) *space = space_;
    return short_;
}

double AviExport::Duration() const {
    double duration = 0.0;
    if (position_ && FAILED(position_->get_Duration(&duration))) duration = 0.0;
    return duration;
}

std::int32_t AviExport::Wait(std::int32_t pollMs, const std::function<bool(double)>& pass) {
    return WaitForGraph(events_, position_, pollMs, pass);
}

bool AviExport::Failure(graph::StreamFailure* failure) const {
    if (short_) {
        if (failure) {
            *failure = graph::StreamFailure();
            failure->kind = graph::StreamFailure::Kind::Write;
            failure->hr = HResultFromErrno(ENOSPC);
            failure->error = -ENOSPC;
            failure->file = fileName_;
        }
        return true;
    }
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
