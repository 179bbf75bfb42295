/*
 * Fills the window's slots from the program's arguments, or restores a whole show when the only
 * argument is a project. Plain files go one by one through the slot's drag-and-drop handlers, and
 * whatever was refused or left over is gathered into a single message at the end. A project is
 * first read into a timeline and turned into a slot layout; only when both steps succeed is the
 * form touched, so a failed project changes nothing. Messages are opened without blocking, so the
 * caller goes on while they are shown.
 */
#include "app/OpenArguments.h"

#include <QFileInfo>
#include <QMessageBox>

#include "app/frmMain.h"
#include "composition/modDexter.h"
#include "platform/editing/timeline/XtlWriter.h"
#include "platform/system/LocalPath.h"
#include "platform/system/SystemCalls.h"
#include "platform/toolkit/DataObject.h"

using namespace platform;

namespace modGlobalData {
namespace {

// Bounds the arguments used as well as the entries OpenProject reads from clipList, which must
// therefore hold at least this many.
constexpr int kSlots = 25;

// The slot's own import of a dropped file: its Filter decides, then Import. False when the slot
// did not take the file.
bool ImportIntoSlot(SourceClip* slot, const QString& path) {
    if (!slot || path.isEmpty()) return false;
    toolkit::DataObject data;
    data.Files().Add(path);
    // Starts as a refusal, so the slot has to accept the file explicitly before anything is
    // dropped.
    std::int32_t effect = toolkit::vbDropEffectNone;
    slot->HandleFileDragOver(data, effect);
    if (effect == toolkit::vbDropEffectNone) return false;
    slot->HandleFileDrop(data);
    // The drop reports no result, so success is read back from the slot. This needs the slot to
    // keep the path exactly as given.
    return slot->MediaFile() == path;
}

// The name a person knows the file by: its last part, or the whole argument for a URL that
// names no file here.
QString ShownName(const QString& argument, const QString& path) {
    if (path.isEmpty()) return sys::LocalPathDisplayText(argument);
    return sys::LocalPathDisplayText(QFileInfo(path).fileName());
}

// The box belongs to the form and deletes itself when closed. Without details no detailed text is
// set, so the box gets no button for it.
void Tell(frmMain& form, QMessageBox::Icon icon, const QString& text, const QString& details) {
    auto* box = new QMessageBox(icon, form.Caption(), text, QMessageBox::Ok, &form);
    box->setObjectName(QStringLiteral("OpenArgumentsMessage"));
    if (!details.isEmpty()) box->setDetailedText(details);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

QString FaultText(modDexter::SlotFault fault) {
    using modDexter::SlotFault;
    // There is no default case, so a compiler that warns about unhandled enumerators points at a
    // new fault that has no text. None gives an empty string; OpenProject asks only for real
    // faults.
    switch (fault) {
        case SlotFault::None:
            break;
        case SlotFault::Unreadable:
            return QStringLiteral("la sua timeline non si può leggere");
        case SlotFault::FrameRate:
            return QStringLiteral("un gruppo non è a 15 fotogrammi al secondo");
        case SlotFault::SpanLength:
            return QStringLiteral(
                "una clip non dura un numero intero di fotogrammi per immagine, da 1 a 125");
        case SlotFault::UnequalSpans:
            return QStringLiteral("le clip non durano tutte uguale");
        case SlotFault::OffGrid:
            return QStringLiteral("una clip non comincia all'inizio di una casella");
        case SlotFault::BeyondLastSlot:
            return QStringLiteral("una clip cade oltre la venticinquesima casella");
        case SlotFault::MediaTimes:
            return QStringLiteral("una clip non parte dall'inizio del suo file");
        case SlotFault::TwoFilesInOneSlot:
            return QStringLiteral("due file diversi occupano la stessa casella");
    }
    return {};
}

void OpenProject(frmMain& form, const QString& path) {
    const QString name = sys::LocalPathDisplayText(QFileInfo(path).fileName());
    auto timeline = editing::CreateTimeline();
    auto reader = editing::CreateXml2Dex();
    QString reason;
    // If the timeline or the reader could not be created, this counts as a failed read with an
    // empty reason.
    const HRESULT hr = timeline && reader ? reader->ReadXMLFile(timeline, path, &reason) : E_FAIL;
    if (FAILED(hr)) {
        // Existence is tested first, so a missing file is reported as missing whatever code the
        // reader returned. Anything else but denied access is called an invalid XTL file; the
        // reader's own reason goes into the details.
        const QString why = !sys::PathExists(path) ? QStringLiteral("non si trova")
                            : hr == E_ACCESSDENIED ? QStringLiteral("non si può leggere")
                                                   : QStringLiteral("non è un file XTL valido");
        Tell(form, QMessageBox::Warning,
             QStringLiteral("Il progetto \"%1\" non si può aprire: %2.").arg(name, why),
             QStringLiteral("%1: %2").arg(sys::LocalPathDisplayText(path), reason));
        return;
    }
    const modDexter::SlotReading reading = modDexter::ReadSlotsFromTimeline(timeline);
    if (reading.fault != modDexter::SlotFault::None) {
        const modDexter::TimelineClip& clip = reading.faultClip;
        Tell(form, QMessageBox::Warning,
             QStringLiteral("Il progetto \"%1\" non si può mostrare nelle caselle: %2.")
                 .arg(name, FaultText(reading.fault)),
             QStringLiteral("%1, %2 - %3 s").arg(clip.path).arg(clip.start).arg(clip.stop));
        // Still nothing has been set on the form, so the slots, music and frame count stay as they
        // were.
        return;
    }
    form.SetStillMotion(modDexter::GetStillMotion(timeline));
    // A project without clips says nothing about the frame count: it stays as it is.
    if (reading.frames > 0 && form.HScroll) form.HScroll->SetValue(reading.frames);
    // The project's transition (none: cuts, as it was written), for this show only.
    form.SetTransitionChoice(
        reading.transitionName,
        reading.transitionName.isEmpty() ? form.TransitionSeconds() : reading.transitionSeconds,
        false);
    // Only logged, not shown in a box: the show opens all the same.
    for (const QString& guid : reading.unknownTransitionGuids)
        qWarning("%s: unknown transition \"%s\"; a cut there",
                 qUtf8Printable(sys::LocalPathDisplayText(path)), qUtf8Printable(guid));
    // Replaces the window's music even when the project has none, so no earlier music is carried
    // into this show.
    form.SetMusic(reading.music);
    // The project's files were in the slots already: they are put back as they were, asking
    // the window (Import) but not the drag filter.
    for (int i = 0; i < kSlots; ++i) {
        // Entries without a file are skipped, not cleared: a slot that already holds something
        // keeps it.
        const QString file = reading.clipList[i].toString();
        if (SourceClip* slot = form.ctrlSourceClip(i); slot && !file.isEmpty())
            slot->SetMediaFile(file);
    }
}

}  // namespace

void OpenArguments(frmMain& form, const QStringList& arguments) {
    // Only a single argument is taken as a project. Among several, a ".xtl" file is offered to its
    // slot like any other file.
    if (arguments.size() == 1 &&
        arguments[0].endsWith(QStringLiteral(".xtl"), Qt::CaseInsensitive)) {
        OpenProject(form, sys::LocalPathFromArgument(arguments[0]));
        return;
    }
    QStringList refused, refusedPaths;
    int filled = 0;
    // The same index serves argument and slot, so a refused file does not shift the ones after it:
    // if file 1 is refused, slot 1 stays empty and file 2 still goes to slot 2.
    for (int i = 0; i < arguments.size() && i < kSlots; ++i) {
        // Neither filled nor refused: a slot left empty on purpose is not mentioned in the
        // message.
        if (arguments[i].isEmpty()) continue;
        const QString path = sys::LocalPathFromArgument(arguments[i]);
        if (ImportIntoSlot(form.ctrlSourceClip(i), path)) {
            ++filled;
        } else {
            refused << QStringLiteral("\"%1\"").arg(ShownName(arguments[i], path));
            // The path is empty when the argument names no local file; the argument itself is then
            // listed.
            refusedPaths << sys::LocalPathDisplayText(path.isEmpty() ? arguments[i] : path);
        }
    }
    // One message says all that did not happen as asked: the files the slots refused, by name,
    // and those past the last slot.
    QStringList sentences;
    // Negative with fewer arguments than slots: 3 files give -22, and no sentence is added.
    const int left = int(arguments.size()) - kSlots;
    if (left > 0) {
        // "The first 25" is said only if every slot took its file. With 27 arguments of which 3
        // were refused, filled is 22 and left is 2: 22 slots filled, the other 2 files left out.
        const QString opened = filled == kSlots
                                   ? QStringLiteral("sono stati aperti i primi %1 file").arg(kSlots)
                                   : QStringLiteral("ne sono state riempite %1").arg(filled);
        const QString rest = left == 1
                                 ? QStringLiteral("l'ultimo file è rimasto fuori")
                                 : QStringLiteral("gli altri %1 file sono rimasti fuori").arg(left);
        sentences << QStringLiteral("Le caselle sono %1: %2, %3.").arg(kSlots).arg(opened, rest);
    }
    if (refused.size() == 1) {
        sentences << QStringLiteral("Il file %1 non è stato aperto: le caselle non lo accettano.")
                         .arg(refused[0]);
    } else if (refused.size() > 1) {
        const QString text =
            QStringLiteral("%1 file non sono stati aperti, le caselle non li accettano: %2.");
        // The names go in last, so a "%1" inside a file name is not replaced by a later arg().
        sentences << text.arg(refused.size()).arg(refused.join(QStringLiteral(", ")));
    }
    if (sentences.isEmpty()) return;
    QStringList details = refusedPaths;
    // mid() gives an empty list when there are no arguments past the last slot.
    for (const QString& argument : arguments.mid(kSlots))
        details << sys::LocalPathDisplayText(argument);
    // Refused files make it a warning; files that were merely too many are only information.
    Tell(form, refused.isEmpty() ? QMessageBox::Information : QMessageBox::Warning,
         sentences.join(' '), details.join('\n'));
}

}  // namespace modGlobalData
