// The grid's edits of frmMain beyond the drags between slots: drops of several files, emptying
// a slot (Delete, "Svuota"), and undo and redo of every edit.
#include <QApplication>
#include <QCursor>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QShortcut>
#include <QUndoStack>

#include "app/frmMain.h"
#include "platform/system/LocalPath.h"

using namespace platform;
using namespace platform::toolkit;

// One step of the grid's undo: the changes of one edit, undone last to first. Already done when
// pushed, so the stack's first redo does nothing.
class frmMain::GridEditCommand : public QUndoCommand {
  public:
    GridEditCommand(frmMain& form, std::vector<GridChange> changes, const QString& text)
        : QUndoCommand(text), form_(&form), changes_(std::move(changes)) {}

    void undo() override {
        if (!form_) return;
        // Backwards, because one edit may change the same slot twice: A to B, then B to C. Undone
        // in reverse it goes to B and then A; in forward order it would end at B.
        for (auto it = changes_.rbegin(); it != changes_.rend(); ++it)
            form_->ApplyGridChange(*it, false);
    }
    void redo() override {
        if (!done_) {
            done_ = true;
            return;
        }
        if (!form_) return;
        for (const GridChange& change : changes_) form_->ApplyGridChange(change, true);
    }

  private:
    // Turns null when the form is destroyed, so a command that outlives it does nothing.
    QPointer<frmMain> form_;
    std::vector<GridChange> changes_;
    bool done_ = false;
};

// Call once: a second call keeps the existing stack but adds the shortcuts again, and Qt treats
// two shortcuts on the same keys as ambiguous.
void frmMain::CreateGridEditing() {
    if (!gridEdits_) gridEdits_ = new QUndoStack(this);
    const auto shortcut = [this](QKeySequence keys, void (frmMain::*handler)()) {
        auto* s = new QShortcut(keys, this);
        QObject::connect(s, &QShortcut::activated, this,
                         [this, handler] { Raise([&] { (this->*handler)(); }); });
    };
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Z), &frmMain::UndoGridEdit);
    shortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), &frmMain::RedoGridEdit);
    shortcut(QKeySequence(Qt::Key_Delete), &frmMain::EmptySlotUnderPointer);
}

// Edits nest by depth: changes recorded until the matching outermost EndGridEdit become one undo
// step. Each call needs its EndGridEdit, or later edits pile up in openEdit_ and are not pushed.
void frmMain::BeginGridEdit() { ++gridEditDepth_; }

// Only the call that brings the depth from 1 to 0 pushes, so the outermost text names the step. An
// EndGridEdit without a BeginGridEdit is ignored, and an edit that recorded no change leaves no
// step.
void frmMain::EndGridEdit(const QString& text) {
    if (gridEditDepth_ == 0 || --gridEditDepth_ > 0) return;
    std::vector<GridChange> changes;
    changes.swap(openEdit_);
    if (!changes.empty() && gridEdits_)
        gridEdits_->push(new GridEditCommand(*this, std::move(changes), text));
}

// Changes made by undo or redo themselves are not recorded, else each undo would push a new step.
// Inside an open edit the depth goes 1, 2, 1 and the change just joins it; alone it goes 0, 1, 0
// and becomes its own step. A negative slot means the frame count; slot 0 is shown as "Casella 1".
void frmMain::RecordGridChange(const GridChange& change) {
    if (applyingGridEdit_) return;
    BeginGridEdit();
    openEdit_.push_back(change);
    EndGridEdit(change.slot < 0 ? QStringLiteral("Fotogrammi per immagine")
                                : QStringLiteral("Casella %1").arg(change.slot + 1));
}

// The flag is up while the value is set, so that a change reported back to RecordGridChange
// meanwhile is dropped.
void frmMain::ApplyGridChange(const GridChange& change, bool forward) {
    applyingGridEdit_ = true;
    if (change.slot < 0) {
        if (HScroll) HScroll->SetValue(forward ? change.framesAfter : change.framesBefore);
    } else if (SourceClip* slot = ctrlSourceClip(change.slot)) {
        slot->SetMediaFile(forward ? change.after : change.before);
    }
    applyingGridEdit_ = false;
}

void frmMain::UndoGridEdit() {
    // With ImportAllowed false the stack is not moved either, so its position still matches what
    // the grid holds.
    if (ImportAllowed && gridEdits_) gridEdits_->undo();
}

void frmMain::RedoGridEdit() {
    if (ImportAllowed && gridEdits_) gridEdits_->redo();
}

// The first file goes to the slot it was dropped on, replacing what is there; the others go only
// to empty slots after it. With a last index of 24, three files dropped on slot 23 put one in 23,
// one in 24 if that is empty, and leave one for the message, which then names "casella 24".
void frmMain::ctrlSourceClip_FilesDropped(std::int32_t Index, const QStringList& files) {
    SourceClip* target = ctrlSourceClip(Index);
    if (!target || files.isEmpty()) return;
    // Groups the changes of the whole drop, so that a single undo takes all of them back.
    BeginGridEdit();
    target->SetMediaFile(files.first());
    QStringList left = files.mid(1);
    // A refused first file (a preview or export running) refuses the whole drop alike.
    if (!ImportAllowed) left.clear();
    for (std::int32_t i = Index + 1; i <= ctrlSourceClip.UBound() && !left.isEmpty(); ++i) {
        SourceClip* slot = ctrlSourceClip(i);
        if (slot && slot->MediaFile().isEmpty()) slot->SetMediaFile(left.takeFirst());
    }
    EndGridEdit(QStringLiteral("Rilascio"));
    if (left.isEmpty()) return;

    const QString what = left.size() == 1
                             ? QStringLiteral("1 file non è stato aperto")
                             : QStringLiteral("%1 file non sono stati aperti").arg(left.size());
    const QString text = QStringLiteral("%1: dopo la casella %2 non ci sono altre caselle vuote.")
                             .arg(what)
                             .arg(Index + 1);
    QStringList names;
    for (const QString& file : left) names << sys::LocalPathDisplayText(file);
    auto* box = new QMessageBox(QMessageBox::Information, Caption(), text, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("DropLeftOverMessage"));
    box->setDetailedText(names.join(QLatin1Char('\n')));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void frmMain::EmptySlot(std::int32_t Index) {
    SourceClip* slot = ctrlSourceClip(Index);
    if (!slot || slot->MediaFile().isEmpty()) return;
    slot->SetMediaFile(QString());
}

// The pointer is mapped into each slot's own coordinates, which is what rect() uses. The first
// slot that contains it is emptied; away from the slots the key does nothing.
void frmMain::EmptySlotUnderPointer() {
    const QPoint pointer = QCursor::pos();
    for (std::int32_t i = ctrlSourceClip.LBound(); i <= ctrlSourceClip.UBound(); ++i) {
        SourceClip* slot = ctrlSourceClip(i);
        if (slot && slot->rect().contains(slot->mapFromGlobal(pointer))) {
            EmptySlot(i);
            return;
        }
    }
}

void frmMain::ctrlSourceClip_ContextMenu(std::int32_t Index, const QPoint& globalPos) {
    SourceClip* slot = ctrlSourceClip(Index);
    if (!slot) return;
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("SlotMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* empty = menu->addAction(QStringLiteral("Svuota"));
    empty->setEnabled(ImportAllowed && !slot->MediaFile().isEmpty());
    // Holds the index, not the slot pointer: EmptySlot looks the slot up again when the action
    // fires and returns if it is gone or already empty.
    QObject::connect(empty, &QAction::triggered, this,
                     [this, Index] { Raise([&] { EmptySlot(Index); }); });
    menu->addSeparator();
    BuildShowMenu(menu);
    // popup() returns at once, so the menu must live on the heap and delete itself when it closes.
    menu->popup(globalPos);
}
