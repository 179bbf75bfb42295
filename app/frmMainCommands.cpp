// The output commands of frmMain: preview, AVI export and XTL export. They follow the command
// handlers' error style, skip and go on: a failing step is skipped and the next one runs, so the
// commands always come back at the end.
#include <QFileInfo>
#include <cerrno>
#include <iterator>

#include "app/frmMain.h"
#include "app/modGlobalData.h"
#include "composition/modDexter.h"
#include "output/AviExport.h"
#include "output/OutputKinds.h"
#include "output/PreviewPlayer.h"
#include "output/SaveDialog.h"
#include "output/XtlExport.h"
#include "output/modGeneral.h"
#include "platform/editing/engine/RenderEngine.h"
#include "platform/editing/media/StreamEncoder.h"
#include "platform/ffmpeg/LogBridge.h"
#include "platform/graph/Graph.h"
#include "platform/system/SafeReplace.h"
#include "platform/system/SystemCalls.h"
#include "platform/toolkit/Screen.h"

using namespace platform;
using namespace platform::toolkit;

namespace {
constexpr std::int32_t kCompletionWaitMs = 10;
// The save dialog's types, the AVI first (the default), and the kind each one writes.
constexpr const char* kSaveTypes = "AVI (*.avi)|*.avi|MP4 (*.mp4)|*.mp4|WebM (*.webm)|*.webm";
constexpr editing::OutputContainer kSaveTypeKinds[] = {
    editing::OutputContainer::Avi, editing::OutputContainer::Mp4, editing::OutputContainer::WebM};

// What the save check, the one reelsmith-render runs before its work, makes of the chosen
// file: a failed save names that, not only its errno value.
sys::TargetRefusal RefusalOf(const QString& fileName) {
    sys::SaveTarget target;
    sys::CheckSaveTarget(fileName, sys::LinkPolicy::ReplaceLinkedFile, &target, nullptr);
    return target.refusal;
}
}  // namespace

std::shared_ptr<editing::IAMTimeline> frmMain::BuildTimeline(const QString& transitionGuid,
                                                             const QVariantList& clipList,
                                                             const QStringList& music) {
    modDexter::TransitionPlacement placement;
    placement.placed = transitionPlaced_;
    placement.seconds = transitionSeconds_;
    auto timeline = modDexter::BuildTimeline(transitionGuid, clipList, SecondsPerClip,
                                             outputFormat_, placement, music);
    modDexter::SetStillMotion(timeline, stillMotion_);
    return timeline;
}

void frmMain::ComposeSharedTimeline() {
    if (HScroll) SecondsPerClip = modDexter::SecondsPerClipOfFrames(HScroll->Value());
    if (!cmbTransitions) return;
    const QString transition =
        modDexter::TransitionGuidFromName(cmbTransitions->Text(), QStringLiteral("EN-US"));
    QVariantList clipList;
    for (std::int32_t i = 0; i <= 24; ++i) {
        SourceClip* slot = ctrlSourceClip(i);
        if (!slot) return;
        clipList.append(slot->MediaFile());
    }
    // The previous shared timeline goes with this assignment.
    modGlobalData::gobjTimeline = BuildTimeline(transition, clipList, MusicForOutput());
}

void frmMain::cmdPlay_Click() {
    ComposeSharedTimeline();
    SetCommandState(false, false, true);
    if (modGlobalData::gobjTimeline && modGlobalData::gobjRenderEngine) {
        modGlobalData::gobjRenderEngine->SetTimelineObject(modGlobalData::gobjTimeline);
        // The shared reference itself: a close during the preview empties it, ending the loop.
        modDexter::PlayTimeline(modGlobalData::gobjTimeline);
    }
    // No timeline left means no window left either (or nothing was built): touch nothing.
    if (modGlobalData::gobjTimeline) SetCommandState(true, true, true);
}

void frmMain::cmdWriteAVI_Click() {
    ComposeSharedTimeline();
    SetCommandState(false, false, false);
    int type = 1;
    const QString fileName = modGeneral::ShowSaveDialog(QString(), QStringLiteral("AVI"),
                                                        QString::fromLatin1(kSaveTypes), &type);
    if (fileName.isEmpty()) {
        SetCommandState(true, true, true);
        return;
    }
    // A typed name's known extension chooses the kind; any other name, the type chosen.
    editing::OutputContainer container = editing::OutputContainer::Avi;
    if (QFileInfo(fileName).suffix().isEmpty() ||
        !modGeneral::ContainerOfFileName(fileName, &container))
        container = type >= 1 && type <= static_cast<int>(std::size(kSaveTypeKinds))
                        ? kSaveTypeKinds[type - 1]
                        : editing::OutputContainer::Avi;
    if (const QString missing = editing::media::MissingEncoder(container); !missing.isEmpty()) {
        SetCommandState(true, true, true);
        ShowMissingEncoder(fileName, missing);
        return;
    }
    // The window's AVI as it always was; the other kinds at 30 fps.
    if (container != editing::OutputContainer::Avi)
        modDexter::SetGroupsOutputFormat(modGlobalData::gobjTimeline,
                                         modGeneral::FormatOfContainer(container));

    // Slots whose files hold no picture and no sound (or no file at all) make a show with
    // nothing to write: no file comes of it, and the window says so once the export is over.
    const bool empty = modDexter::CountGroups(modGlobalData::gobjTimeline) < 1;
    const sys::TargetRefusal refusal = RefusalOf(fileName);
    // The engine takes what the work-ahead already made for the slots.
    modGeneral::AviExport avi(modGlobalData::gobjTimeline, fileName,
                              workAhead_ ? workAhead_->Store() : nullptr);
    // A graph that did not start has nothing to wait for (a show too big for the disk is
    // refused before it starts).
    const bool running = SUCCEEDED(avi.Run());

    if (ctrlProgress) {
        ctrlProgress->SetValue(0.0f);
        ctrlProgress->SetVisible(true);
    }
    const double duration = avi.Duration();

    // The wait ends when the graph reports completion or an error, or when the position
    // reaches the duration. A zero position before completion only means the render has not
    // delivered anything yet. Each pass blocks at most 10 ms and lets window events run.
    if (running && duration > 0.0) {
        runningExport_ = &avi;
        avi.Wait(kCompletionWaitMs, [&](double position) {
            if (!Loaded() || !ctrlProgress) return false;
            // A value the bar refuses leaves it as it was.
            if (position != 0.0)
                ctrlProgress->SetValue(static_cast<float>(position * 100.0 / duration));
            DoEvents();
            return Loaded() && ctrlProgress && ctrlProgress->Value() != 100.0f;
        });
        runningExport_ = nullptr;
    }
    // A file that could not be written is said so once the export is over, not taken for a
    // saved show.
    graph::StreamFailure failure;
    const bool failed = avi.Failure(&failure);

    // A window unloaded during the wait has no controls left to touch, and the program ends
    // with it: the export stops at once (no file, an earlier one kept) and there is no pause.
    if (!Loaded()) {
        avi.Stop();
        avi.Release();
        return;
    }
    if (ctrlProgress) {
        ctrlProgress->SetValue(100.0f);
        ctrlProgress->SetVisible(false);
    }
    SetCommandState(true, true, true);
    // The window does not answer during the pause: it shows its real state, the bar hidden and
    // the commands enabled, before the pause starts.
    Refresh();
    // A close taken while painting ends the program: no pause then.
    if (Loaded()) sys::Sleep(ExportPauseMilliseconds);
    // What a replaced file could not keep (its access control list, say) is said on one line.
    QString warning;
    avi.WrittenFile(nullptr, &warning);
    if (!warning.isEmpty()) qCWarning(ffmpeg::lcGraph, "%s", qUtf8Printable(warning));
    avi.Release();
    if (!Loaded()) return;
    if (empty) {
        ShowSaveFailure(fileName, ENODATA);
    } else if (modGeneral::AviExport::Space space; avi.Shortage(&space)) {
        ShowSpaceShortage(fileName, space.needed, space.available);
    } else if (failed && failure.kind == graph::StreamFailure::Kind::Read &&
               !failure.file.isEmpty()) {
        ShowSourceFailure(fileName, failure.file, failure.hr);
    } else if (failed) {
        ShowSaveFailure(
            fileName, failure.SystemError(),
            failure.kind == graph::StreamFailure::Kind::Write ? refusal : sys::TargetRefusal::None);
    }
}

void frmMain::cmdWriteXTL_Click() {
    ComposeSharedTimeline();
    SetCommandState(false, false, false);
    QString fileName =
        modGeneral::ShowSaveDialog(QString(), QStringLiteral("XTL"), QStringLiteral("*.xtl|*.xtl"));
    if (fileName.isEmpty()) {
        SetCommandState(true, true, true);
        return;
    }
    // An existing file is replaced, without a question, by the writer's rename of its finished
    // temporary file; deleting it first would lose it whenever the save then fails.
    if (modGlobalData::gobjTimeline && modGlobalData::gobjRenderEngine) {
        modGlobalData::gobjRenderEngine->SetTimelineObject(modGlobalData::gobjTimeline);
        const sys::TargetRefusal refusal = RefusalOf(fileName);
        const HRESULT hr = modDexter::SaveTimelineFile(modGlobalData::gobjTimeline, fileName);
        if (FAILED(hr) && refusal != sys::TargetRefusal::None) {
            ShowSaveFailure(fileName, ErrnoFromHResult(hr), refusal);
        } else if (FAILED(hr)) {
            ShowXtlSaveFailure(fileName, hr);
        }
    }
    SetCommandState(true, true, true);
}
