// frmMain: the program's one window. The 5 x 5 grid of clip slots, the frames-per-image
// setting, the output commands and the progress bar; the command state that guards them; the
// drags between slots; the grid's edits and their undo; shutdown; and the three output
// commands.
//
// Everything runs on the window's thread. The preview and the AVI export wait in loops that
// let window events run, so handlers run nested inside them; the command state is the guard.
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantList>
#include <memory>
#include <vector>

#include "clipslot/SourceClip.h"
#include "platform/editing/engine/WorkAhead.h"
#include "platform/editing/timeline/StillMotion.h"
#include "platform/editing/timeline/Timeline.h"
#include "platform/system/SafeReplace.h"
#include "platform/toolkit/ControlArray.h"
#include "platform/toolkit/Controls.h"
#include "platform/toolkit/Form.h"

class QMenu;
class QUndoStack;
struct frmMainProbe;

namespace modGeneral {
class AviExport;
}

class frmMain : public platform::toolkit::Form {
    Q_OBJECT

  public:
    frmMain();

    // Fields other parts read, in this order.
    bool ImportAllowed = false;
    double SecondsPerClip = 0.0;

    // Controls, in the order the window creates them. Held weakly: after Unload they are gone.
    QPointer<platform::toolkit::HScrollBar> HScroll;
    QPointer<platform::toolkit::TextBox> txtMaxMediaLength;
    QPointer<platform::toolkit::ComboBox> cmbTransitions;
    platform::toolkit::ControlArray<SourceClip> ctrlSourceClip;
    QPointer<platform::toolkit::CommandButton> cmdWriteXTL;
    QPointer<platform::toolkit::CommandButton> cmdWriteAVI;
    QPointer<platform::toolkit::CommandButton> cmdPlay;
    QPointer<platform::toolkit::CommandButton> cmdExit;
    QPointer<platform::toolkit::ProgressBar> ctrlProgress;
    platform::toolkit::ControlArray<platform::toolkit::Label> lbltxtMaxMediaLength;

    // The pause after an AVI export (the window does not respond during it). Tests set 0.
    std::uint32_t ExportPauseMilliseconds = 3000;

    // The window's choice of transition: the catalogue name in cmbTransitions placed between
    // the slots (an empty name: none, cuts), for `seconds`. Kept across runs when `keep`.
    void SetTransitionChoice(const QString& name, double seconds, bool keep);
    bool TransitionPlaced() const { return transitionPlaced_; }
    double TransitionSeconds() const { return transitionSeconds_; }

    // What the slots' files are prepared with for the export, from Form_Initialize to
    // Form_Unload; null outside that time.
    platform::editing::WorkAhead* SlotWorkAhead() const { return workAhead_.get(); }

    // The Filter every slot of the window gets: the control's default list, then the photo and
    // video kinds people have (phone clips, screenshots, web video) that the engine plays, then
    // every other standard extension of the kinds the desktop entry offers the program
    // (shared-mime-info's globs), so that what the desktop hands over the slots take.
    static constexpr const char* kSlotFilter =
        ".avi;.mov;.mpg;.mpeg;.bmp;.jpg;.jpeg;.gif;"
        ".png;.tif;.tiff;.webp;"
        ".mp4;.m4v;.mkv;.webm;.wmv;.asf;.3gp;.3g2;.mts;.m2ts;.ts;.ogv;.flv;"
        ".jpe;.dib;.avf;.divx;.qt;.moov;.qtvr;.mp2;.mpe;.vob;.vdr;.f4v;.lrv;.3gpp;.3ga;.3gp2;"
        ".3gpp2;.m2t;.cpi;.clpi;.mpl;.mpls;.bdm;.bdmv;.ogg";

    static constexpr std::uint32_t kNormalBorder = 0x404040;
    static constexpr std::uint32_t kDropTargetBorder = 0xFF0000;

    // The grid's edits, each one step for Ctrl+Z and Ctrl+Shift+Z: a drop (all the slots it
    // filled), a copy from slot to slot, emptying a slot, a change of the frames per image (a
    // thumb drag is one). What the window was opened with is not an edit: clear the stack after
    // it. Undo and redo wait while the window refuses imports (preview, export).
    QUndoStack* GridEdits() const { return gridEdits_; }

    // The show's music (part of the show and its project, not a setting): the files in playing
    // order, shown in the title bar after the program's name. With "Adatta la durata alla
    // musica" checked, the frames per image follow the music and the filled slots.
    const QStringList& Music() const { return music_; }
    void SetMusic(const QStringList& files);
    bool FitToMusic() const { return fitToMusic_; }
    void SetFitToMusic(bool fit);
    // Extensions the music dialog lists.
    static constexpr const char* kMusicFilter =
        "*.mp3 *.m4a *.aac *.ogg *.oga *.opus *.flac *.wav *.wma *.mka *.mp4 *.mkv *.webm *.mov";
    // How the stills of every preview and export move and are framed: the choice of the
    // right-click menu, kept across runs, or a project's.
    const platform::editing::StillMotion& GetStillMotion() const { return stillMotion_; }
    void SetStillMotion(const platform::editing::StillMotion& motion);

  protected:
    void Form_Initialize() override;
    void CreateControls() override;
    void Form_Load() override;
    void Form_QueryUnload(std::int32_t& cancel, std::int32_t unloadMode) override;
    void Form_Unload(std::int32_t& cancel) override;

  private:
    friend struct frmMainProbe;

    // The window's right-click menu: the show's choices beyond the grid, the transition's
    // "Transizione" and "Durata transizione" first, then the music's items.
    void ShowMenuAt(const QPoint& globalPos);
    void BuildShowMenu(QMenu* menu);
    void AddTransitionItems(QMenu* menu);
    void AddMusicItems(QMenu* menu);
    // "Movimento" and "Inquadratura", appended to the show's menu.
    void AddStillMotionMenus(QMenu* menu);
    void LoadStillMotion();
    // "Musica di sottofondo…": an open dialog for one or more sound files.
    void ChooseMusic();
    // Files with sound are added to the music; the others are named in one message.
    void AddMusic(const QStringList& files);
    void ApplyFitToMusic();
    void ShowMusicInCaption();
    // The music that still plays, for an output; the files gone or unplayable since they were
    // chosen are named in one message, and the show is made without them.
    QStringList MusicForOutput();
    void TellMusicNotPlayable(const QStringList& files, const QString& one, const QString& several);
    // Sound files dropped on the window outside the slots, and the window's right-click menu.
    void CreateMusicDrop();
    bool OverSlot(const QPoint& at) const;

    void SetCommandState(const bool& enableOutputs, const bool& allowImport,
                         const bool& enableExit);
    void ctrlSourceClip_Import(std::int32_t Index, QString& bstrFileName, bool& Cancel);
    void ctrlSourceClip_DragOver(std::int32_t Index, platform::toolkit::ControlBase* Source,
                                 float X, float Y, std::int32_t State);
    void ctrlSourceClip_DragDrop(std::int32_t Index, platform::toolkit::ControlBase* Source,
                                 float X, float Y);
    void HighlightDropTarget(std::int32_t target);
    void ResetSlotBorders();
    void HScroll_Change();
    void HScroll_Scroll();
    void FillTransitionList(QObject* list);

    // A file drop on slot Index: the first file there, every next one in the next empty slot
    // in grid order (a filled slot is never replaced); the files left over are named in one
    // message box.
    void ctrlSourceClip_FilesDropped(std::int32_t Index, const QStringList& files);
    // The slot's own menu: "Svuota", then the show's choices.
    void ctrlSourceClip_ContextMenu(std::int32_t Index, const QPoint& globalPos);
    // Empties slot Index (Delete over it, "Svuota"); an empty slot stays as it is.
    void EmptySlot(std::int32_t Index);
    void EmptySlotUnderPointer();
    void CreateGridEditing();
    void UndoGridEdit();
    void RedoGridEdit();

    // One change of the grid, as an edit records it and its undo puts it back. slot -1: the
    // frames per image.
    struct GridChange {
        std::int32_t slot;
        QString before, after;
        int framesBefore = 0, framesAfter = 0;
    };
    class GridEditCommand;
    // Changes recorded between Begin and End (nested pairs join the outer one) are one step;
    // a change outside any pair is a step of its own.
    void BeginGridEdit();
    void EndGridEdit(const QString& text);
    void RecordGridChange(const GridChange& change);
    // Undo and redo put a change into the controls; nothing is recorded meanwhile.
    void ApplyGridChange(const GridChange& change, bool forward);

    void cmdPlay_Click();
    void cmdWriteAVI_Click();
    void cmdWriteXTL_Click();
    void cmdExit_Click();

    // The composition every output command starts with: SecondsPerClip from the scroll bar,
    // then the shared timeline rebuilt from the transition text and the 25 slots. When the
    // combo box or a slot cannot be read, the shared timeline keeps its previous value.
    void ComposeSharedTimeline();
    std::shared_ptr<platform::editing::IAMTimeline> BuildTimeline(const QString& transitionGuid,
                                                                  const QVariantList& clipList,
                                                                  const QStringList& music = {});
    // The transition and its length the last run chose (QSettings).
    void RestoreTransitionChoice();
    // Moves every open form far off the screen, hides it and unloads it.
    void UnloadAllOffScreen();
    // A save that failed: one message box over the window naming the file and the reason
    // ("Impossibile salvare show.avi: disco pieno"), left open for the user to close; the
    // handler goes on at once. systemError: the errno value behind it, 0 when none is known.
    void ShowSaveFailure(const QString& fileName, int systemError);
    // The export's kind needs an encoder this FFmpeg build lacks: said before any work.
    void ShowMissingEncoder(const QString& fileName, const QString& encoder);
    static QString SaveFailureText(const QString& fileName, int systemError);
    // A target the save check refused for what it is (a named pipe, a link to nothing): that
    // reason; any other, as ShowSaveFailure says it.
    void ShowSaveFailure(const QString& fileName, int systemError,
                         platform::sys::TargetRefusal refusal);
    // A show whose file cannot fit on the target's disk: how much it needs and how much is left.
    void ShowSpaceShortage(const QString& fileName, std::int64_t needed, std::int64_t available);
    // The project file's save that failed: as ShowSaveFailure, and a file name that is not
    // UTF-8, which a project file cannot spell, is named as the reason.
    void ShowXtlSaveFailure(const QString& fileName, platform::HRESULT hr);
    // The export that stopped because a slot's file could not be read (a picture that cannot be
    // decoded, or memory that ran out while decoding it): the box names that file.
    void ShowSourceFailure(const QString& fileName, const QString& source, platform::HRESULT hr);

    // What the preview and every export are made to; the work-ahead prepares in it too.
    const platform::editing::OutputFormat outputFormat_{};
    std::unique_ptr<platform::editing::WorkAhead> workAhead_;
    // The export whose wait is running, so that an unload stops it before anything else.
    modGeneral::AviExport* runningExport_ = nullptr;
    QTimer* revalidate_ = nullptr;
    bool transitionPlaced_ = false;
    double transitionSeconds_ = 0.5;

    platform::editing::StillMotion stillMotion_;
    QUndoStack* gridEdits_ = nullptr;
    int gridEditDepth_ = 0;
    std::vector<GridChange> openEdit_;
    bool applyingGridEdit_ = false;
    int framesShown_ = 0;  // the frames per image the last recorded change left

    QStringList music_;
    bool fitToMusic_ = false;
};
