/*
 * Creates the window's controls, sets up and releases what the show needs, and handles slot drags,
 * frame count changes and closing. The controls' callbacks lead to the handlers here: a slot's
 * Import callback can refuse a file, and its MediaAssigned callback passes an assigned one to the
 * work-ahead and the edit record. Form_Load reads the controls from CreateControls and the
 * timeline from Form_Initialize, so it has to follow both. SetCommandState changes ImportAllowed
 * and the buttons together, which is how a running output keeps new files out.
 */
#include "app/frmMain.h"

#include <QApplication>

#include "app/AppIcon.h"
#include "app/modGlobalData.h"
#include "composition/modDexter.h"
#include "output/AviExport.h"
#include "output/PreviewPlayer.h"
#include "platform/editing/engine/RenderEngine.h"
#include "platform/editing/timeline/Timeline.h"
#include "platform/renderers/Renderers.h"
#include "platform/toolkit/LateBinding.h"
#include "platform/toolkit/Screen.h"

using namespace platform;
using namespace platform::toolkit;

namespace {

// The grid: columns 2100 twips apart, rows 2010 apart except the last, 1995 below row 3.
constexpr float kSlotLeft[5] = {60, 2160, 4260, 6360, 8460};
constexpr float kSlotTop[5] = {30, 2040, 4050, 6060, 8055};
// A width of 2070 in a column step of 2100 leaves a gap of 30 twips; the height of 1965 leaves 45
// between rows, and 30 above the last one.
constexpr float kSlotWidth = 2070;
constexpr float kSlotHeight = 1965;

// Leaves a hole for the other controls: slots 0 to 7 get 4 to 11, slots 8 to 24 get 16 to 32. The
// buttons hold 0 to 3, the combo box, text box, label and progress bar 12 to 15, and the scroll
// bar 33.
std::int32_t SlotTabIndex(std::int32_t slot) { return slot < 8 ? slot + 4 : slot + 8; }

// How often the slots' files are checked for changes since they were prepared.
constexpr int kRevalidateMs = 2000;

}  // namespace

frmMain::frmMain() {
    SetName(QStringLiteral("frmMain"));
    SetCaption(QStringLiteral("Reelsmith - slideshow maker"));
    SetIcon(ReelsmithIcon());
    SetClientSize(10545, 11010);
    // The window itself reports mouse moves, and does nothing with them.
    MouseMove = [](std::int32_t, std::int32_t, float, float) {};
    CreateMusicDrop();
}

void frmMain::CreateControls() {
    HScroll = new HScrollBar(this);
    HScroll->SetName(QStringLiteral("HScroll"));
    HScroll->Move(2760, 10170, 1485, 315);
    HScroll->SetTabIndex(33);
    HScroll->setFocusPolicy(Qt::StrongFocus);
    HScroll->SetMin(1);
    HScroll->SetMax(125);
    HScroll->SetSmallChange(1);
    HScroll->SetLargeChange(1);
    HScroll->SetValue(25);
    // Assigned after SetValue, so that the starting 25 does not reach HScroll_Change, which would
    // see it differ from framesShown_, still 0, and record it as an edit.
    HScroll->Change = [this] { HScroll_Change(); };
    HScroll->Scroll = [this] { HScroll_Scroll(); };
    HScroll->setAccessibleName(QStringLiteral("Numero di fotogrammi per immagine"));

    txtMaxMediaLength = new TextBox(this);
    txtMaxMediaLength->SetName(QStringLiteral("txtMaxMediaLength"));
    txtMaxMediaLength->Move(4290, 10170, 375, 315);
    txtMaxMediaLength->SetToolTipText(QStringLiteral("Maximum playback time per source clip."));
    txtMaxMediaLength->SetTabIndex(13);
    txtMaxMediaLength->SetEnabled(false);
    txtMaxMediaLength->MouseMove = [](std::int32_t, std::int32_t, float, float) {};

    cmbTransitions = new ComboBox(this);
    cmbTransitions->SetName(QStringLiteral("cmbTransitions"));
    cmbTransitions->Move(10170, 10140, 4150, 315);
    cmbTransitions->SetToolTipText(QStringLiteral("Default Transition"));
    cmbTransitions->SetTabIndex(12);
    // Hidden but still in use: its text carries the name of the placed transition, which the menu
    // reads back.
    cmbTransitions->SetVisible(false);

    // Every slot is restored from the window's saved state: a 3-pixel dark grey border and the
    // window's file list.
    PropertyBag savedSlot;
    savedSlot.WriteProperty(QStringLiteral("filter"), QString::fromLatin1(kSlotFilter),
                            QString::fromLatin1(SourceClip::kDefaultFilter));
    savedSlot.WriteProperty(QStringLiteral("bordercolor"), qlonglong(kNormalBorder),
                            qlonglong(SourceClip::kDefaultBorderColor));
    savedSlot.WriteProperty(QStringLiteral("bordersize"), 3.0f, SourceClip::kDefaultBorderSize);
    for (std::int32_t i = 0; i < 25; ++i) {
        auto* slot = new SourceClip(this);
        slot->SetName(QStringLiteral("ctrlSourceClip"));
        ctrlSourceClip.Add(i, slot);
        // Slots run row by row: slot 7 is column 7 % 5 = 2 and row 7 / 5 = 1, so it sits at 4260,
        // 2040.
        slot->Move(kSlotLeft[i % 5], kSlotTop[i / 5], kSlotWidth, kSlotHeight);
        slot->SetToolTipText(QStringLiteral("Source Clip"));
        slot->SetTabIndex(SlotTabIndex(i));
        slot->SetTabStop(false);
        slot->SetDragMode(vbAutomatic);
        slot->Import = [this, i](QString& name, bool& cancel) {
            ctrlSourceClip_Import(i, name, cancel);
        };
        // A file with no extension (typed by the desktop from its content) is taken when it
        // holds a picture or a clip.
        slot->AcceptUnnamedKind = &modDexter::HasVideoStream;
        // The work-ahead hears of every assignment, even of the same name, but only a changed name
        // is an edit. While undo or redo is putting files back, the fit to the music is skipped,
        // so it cannot alter the frames per image in the middle of that step.
        slot->MediaAssigned = [this, i](const QString& previous, const QString& name) {
            if (workAhead_) workAhead_->Prepare(i, name);
            if (name != previous) RecordGridChange({i, previous, name});
            if (name != previous && !applyingGridEdit_) ApplyFitToMusic();
        };
        slot->FilesDropped = [this, i](const QStringList& files) {
            ctrlSourceClip_FilesDropped(i, files);
        };
        slot->SetPathInToolTips(true);
        slot->setContextMenuPolicy(Qt::CustomContextMenu);
        QObject::connect(slot, &QWidget::customContextMenuRequested, this,
                         [this, i, slot](const QPoint& at) {
                             // The signal gives the point in the slot's own coordinates, while the
                             // menu is placed in global ones.
                             ctrlSourceClip_ContextMenu(i, slot->mapToGlobal(at));
                         });
        slot->DragOver = [this, i](ControlBase* source, float x, float y, std::int32_t state) {
            ctrlSourceClip_DragOver(i, source, x, y, state);
        };
        slot->DragDrop = [this, i](ControlBase* source, float x, float y) {
            ctrlSourceClip_DragDrop(i, source, x, y);
        };
        slot->Load(savedSlot);
    }

    // A drag let go outside the slots does not reach ctrlSourceClip_DragDrop, so the next pointer
    // move over a button, the progress bar or the label clears the highlight it left.
    const auto resetOnMove = [this](std::int32_t, std::int32_t, float, float) {
        ResetSlotBorders();
    };
    const auto makeButton = [&](const char* name, float left, float top, const char* caption,
                                const char* tip, std::int32_t tabIndex) {
        auto* button = new CommandButton(this);
        button->SetName(QString::fromLatin1(name));
        button->Move(left, top, 1215, 350);
        button->SetCaption(QString::fromLatin1(caption));
        button->SetToolTipText(QString::fromLatin1(tip));
        button->SetTabIndex(tabIndex);
        // The button keeps its own copy of the callback, so it stays valid after this function
        // returns, although makeButton itself captures by reference.
        button->MouseMove = resetOnMove;
        return button;
    };
    cmdWriteXTL =
        makeButton("cmdWriteXTL", 11310, 8940, "Write &XTL", "Export using XTL Format", 1);
    // The button is invisible but must exist: SetCommandState does nothing unless all four buttons
    // are there.
    cmdWriteXTL->SetVisible(false);
    cmdWriteXTL->Click = [this] { cmdWriteXTL_Click(); };
    cmdWriteAVI = makeButton("cmdWriteAVI", 6840, 10170, "SAVE AVI", "Export using AVI Format", 2);
    cmdWriteAVI->Click = [this] { cmdWriteAVI_Click(); };
    cmdPlay = makeButton("cmdPlay", 4740, 10170, "Play AVI", "Play", 0);
    cmdPlay->Click = [this] { cmdPlay_Click(); };
    cmdExit = makeButton("cmdExit", 8880, 10140, "ESCI", "Exit", 3);
    cmdExit->Click = [this] { cmdExit_Click(); };

    ctrlProgress = new ProgressBar(this);
    ctrlProgress->SetName(QStringLiteral("ctrlProgress"));
    ctrlProgress->Move(90, 10650, 10410, 315);
    ctrlProgress->SetToolTipText(QStringLiteral("Current Progress"));
    ctrlProgress->SetTabIndex(15);
    ctrlProgress->MouseMove = resetOnMove;

    auto* label = new Label(this);
    label->SetName(QStringLiteral("lbltxtMaxMediaLength"));
    lbltxtMaxMediaLength.Add(0, label);
    label->Move(120, 10200, 2595, 255);
    label->SetCaption(QStringLiteral("Numero di fotogrammi per immagine:"));
    label->SetTabIndex(14);
    label->MouseMove = resetOnMove;

    CreateGridEditing();
}

void frmMain::Form_Initialize() {
    // The preview renders into the window program's own video window and sound output; every
    // window of the program carries its icon.
    platform::renderers::RegisterRenderers();
    QApplication::setWindowIcon(ReelsmithIcon());
    // From the first file on, the export's pictures are made while the user arranges.
    editing::WorkAhead::Settings settings;
    settings.format = outputFormat_;
    workAhead_ = std::make_unique<editing::WorkAhead>(settings);
    // A file edited after its drop is prepared again.
    revalidate_ = new QTimer(this);
    QObject::connect(revalidate_, &QTimer::timeout, this, [this] {
        if (workAhead_) workAhead_->Revalidate();
    });
    revalidate_->start(kRevalidateMs);
    // Comes before the timeline is created, so the kept motion is restored even when that creation
    // fails and the function returns early.
    LoadStillMotion();
    modGlobalData::gobjTimeline = editing::CreateTimeline();
    if (!modGlobalData::gobjTimeline) return;
    modGlobalData::gobjRenderEngine = editing::CreateRenderEngine();
}

// Starts with the output buttons off and imports allowed, as the grid is still empty; the first
// accepted import turns the buttons on through ctrlSourceClip_Import.
void frmMain::Form_Load() {
    // Leave at once: a failing step skips the rest.
    SetCommandState(false, true, true);
    if (!HScroll || !txtMaxMediaLength) return;
    SecondsPerClip = modDexter::SecondsPerClipOfFrames(HScroll->Value());
    txtMaxMediaLength->SetText(QString::number(HScroll->Value()));
    // Makes the starting value the base for edits: a Change that still reads 25 is ignored, and
    // the first real one has the right value to go back to.
    framesShown_ = HScroll->Value();
    FillTransitionList(cmbTransitions);
    if (!modGlobalData::gobjTimeline || !cmbTransitions) return;
    QString guid;
    if (FAILED(modGlobalData::gobjTimeline->GetDefaultTransitionB(&guid))) return;
    const QString name = modDexter::TransitionNameFromGuid(guid, QStringLiteral("EN-US"));
    if (!name.isEmpty()) cmbTransitions->SetText(name);
    // Has to come last: a kept transition replaces the default's name just written to the combo
    // box.
    RestoreTransitionChoice();
}

void frmMain::Form_Unload(std::int32_t& cancel) {
    // An export in progress ends first: its threads would otherwise hold the machine while the
    // work-ahead waits for its own to notice the cancel.
    if (runningExport_) runningExport_->Stop();
    if (modGlobalData::gobjTimeline) modGlobalData::gobjTimeline.reset();
    if (modGlobalData::gobjRenderEngine) modGlobalData::gobjRenderEngine.reset();
    // The timer stops before the object its handler uses is destroyed; the handler checks the
    // pointer as well.
    if (revalidate_) revalidate_->stop();
    workAhead_.reset();  // cancels its work and frees what it made
}

void frmMain::SetCommandState(const bool& enableOutputs, const bool& allowImport,
                              const bool& enableExit) {
    // Nothing changes, ImportAllowed included, unless all four buttons exist, so a call after the
    // controls are gone has no effect.
    if (!cmdPlay || !cmdWriteAVI || !cmdWriteXTL || !cmdExit) return;
    cmdPlay->SetEnabled(enableOutputs);
    cmdWriteAVI->SetEnabled(enableOutputs);
    cmdWriteXTL->SetEnabled(enableOutputs);
    ImportAllowed = allowImport;
    cmdExit->SetEnabled(enableExit);
}

// An accepted file also enables the outputs, since there is now something to show. The check comes
// first so that a drop handled while a preview or an export waits cannot turn the buttons back on.
// Cancel is only ever set to true here; otherwise the caller's value stands.
void frmMain::ctrlSourceClip_Import(std::int32_t Index, QString& bstrFileName, bool& Cancel) {
    if (ImportAllowed) {
        SetCommandState(true, true, true);
    } else {
        Cancel = true;
    }
}

// A border is written only when its colour differs, so the repeated calls during a drag cost
// mostly reads: moving from slot 3 to slot 4 writes just those two. A missing slot or a failed
// property call ends the pass and leaves the later slots as they were.
void frmMain::HighlightDropTarget(std::int32_t target) {
    for (std::int32_t i = ctrlSourceClip.LBound(); i <= ctrlSourceClip.UBound(); ++i) {
        SourceClip* slot = ctrlSourceClip(i);
        if (!slot) return;
        const std::uint32_t wanted = i == target ? kDropTargetBorder : kNormalBorder;
        QVariant color;
        if (FAILED(slot->GetByDispId(SourceClip::DISPID_BorderColor, &color))) return;
        if (color.toUInt() != wanted) {
            if (FAILED(slot->PutByDispId(SourceClip::DISPID_BorderColor, wanted))) return;
        }
    }
}

// Runs on pointer moves over several controls, so it too compares before writing: with every
// border normal it reads 25 colours and writes none.
void frmMain::ResetSlotBorders() {
    for (std::int32_t i = ctrlSourceClip.LBound(); i <= ctrlSourceClip.UBound(); ++i) {
        SourceClip* slot = ctrlSourceClip(i);
        if (!slot) return;
        QVariant color;
        if (FAILED(slot->GetByDispId(SourceClip::DISPID_BorderColor, &color))) return;
        if (color.toUInt() != kNormalBorder) {
            if (FAILED(slot->PutByDispId(SourceClip::DISPID_BorderColor, kNormalBorder))) return;
        }
    }
}

// State is not looked at, so each call marks Index whatever the phase of the drag; the mark stays
// until another slot is dragged over or the borders are reset.
void frmMain::ctrlSourceClip_DragOver(std::int32_t Index, ControlBase* Source, float X, float Y,
                                      std::int32_t State) {
    HighlightDropTarget(Index);
}

void frmMain::ctrlSourceClip_DragDrop(std::int32_t Index, ControlBase* Source, float X, float Y) {
    HighlightDropTarget(Index);
    // The dragged control's file, looked up by name; a control without one ends the drop here.
    QVariant mediaFile;
    if (!Source || FAILED(GetProperty(Source->Widget(), QStringLiteral("MediaFile"), &mediaFile)))
        return;
    SourceClip* target = ctrlSourceClip(Index);
    if (!target) return;
    // The source slot is left alone, so a drag copies its file. A slot dropped on itself gets the
    // name it already has, which MediaAssigned does not record as a change.
    target->SetMediaFile(mediaFile.toString());
    ResetSlotBorders();
}

void frmMain::HScroll_Change() {
    if (HScroll && txtMaxMediaLength) txtMaxMediaLength->SetText(QString::number(HScroll->Value()));
    // Only a changed value is an edit; a thumb drag reports its change once, at its end.
    if (!HScroll || HScroll->Value() == framesShown_) return;
    // Slot -1 marks a change of the frames per image: moving the bar from 25 to 40 records 25
    // before and 40 after, with both file names empty.
    GridChange change{-1, {}, {}, framesShown_, HScroll->Value()};
    // Updated before the change is recorded, so that a Change event arriving meanwhile is compared
    // with the new value and not recorded twice.
    framesShown_ = HScroll->Value();
    RecordGridChange(change);
}

// During a thumb drag only the number on show follows the bar; framesShown_ keeps the value from
// before the drag, which HScroll_Change needs for its single edit.
void frmMain::HScroll_Scroll() {
    if (HScroll && txtMaxMediaLength) txtMaxMediaLength->SetText(QString::number(HScroll->Value()));
}

// The list comes as a plain QObject and is filled by method name, so its type name is checked
// first. The first item that cannot be added ends the filling, and the names already added stay.
void frmMain::FillTransitionList(QObject* list) {
    if (!list) return;
    if (TypeName(list).compare(QStringLiteral("ComboBox"), Qt::CaseInsensitive) != 0) return;
    for (const modDexter::TransitionEntry& entry : modDexter::TransitionCatalogue()) {
        if (FAILED(
                CallByName(list, QStringLiteral("AddItem"), {QString::fromLatin1(entry.name)}))) {
            return;
        }
    }
}

void frmMain::Form_QueryUnload(std::int32_t& cancel, std::int32_t unloadMode) {
    // First, for every reason: stop a running preview.
    std::shared_ptr<editing::IAMTimeline> noTimeline;
    modDexter::PlayTimeline(noTimeline);
    // Unloads asked for by code, vbFormCode in Visual Basic, are not listed and fall to the
    // default. That matters because UnloadAllOffScreen itself unloads every form, this one
    // included, and must not be started again from inside its own loop.
    switch (unloadMode) {
        case vbFormControlMenu:
        case vbAppWindows:
        case vbFormOwner:
            UnloadAllOffScreen();
            break;
        case vbAppTaskManager:
            UnloadAllOffScreen();
            // Comes after the forms are unloaded, so that their clean-up has run before the
            // program ends.
            End();
            break;
        default:
            break;
    }
}

void frmMain::UnloadAllOffScreen() {
    for (Form* form : Forms()) {
        const float width = Screen::Width();
        const float height = Screen::Height();
        // Eight screens to the left and above, far outside the visible area: a screen width of
        // 15360 gives a left of -122880. The move and the hiding come first, so the form is out of
        // sight while its unload runs.
        form->Move(-8.0f * width, -8.0f * height);
        form->SetVisible(false);
        Unload(*form);
    }
}

// Exit unloads each open form instead of quitting outright, so the clean-up in Form_Unload gets
// its turn. The forms go off to the lower right here and are not hidden first, unlike in
// UnloadAllOffScreen.
void frmMain::cmdExit_Click() {
    for (Form* form : Forms()) {
        const float width = Screen::Width();
        const float height = Screen::Height();
        form->Move(8.0f * width, 8.0f * height);
        Unload(*form);
    }
}
