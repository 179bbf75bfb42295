// The show's music in the window: chosen in an open dialog or dropped on the window outside the
// slots, shown in the title bar, fitted to, removed. Files without sound the engine can play
// are named in one message and left out.
#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>

#include "app/frmMain.h"
#include "composition/modDexter.h"
#include "platform/system/LocalPath.h"
#include "platform/toolkit/DataObject.h"
#include "platform/toolkit/Screen.h"

using namespace platform;
using namespace platform::toolkit;

namespace {

const QString kProgramCaption = QStringLiteral("Reelsmith - slideshow maker");

QString ShownName(const QString& path) {
    return sys::LocalPathDisplayText(QFileInfo(path).fileName());
}

// Each call asks for the length afresh, so a file that has since been removed or damaged can be
// told from one that still plays. A length of zero or less counts as not playable.
bool Playable(const QString& path) { return modDexter::MusicLength(path) > 0; }

// Items are numbered from 1. The result is a separate list, which lets the drag handler clear the
// data's own files and refill them from it. Items that cannot be fetched are skipped.
QStringList FilesOf(const DataObjectFiles& files) {
    QStringList list;
    for (std::int32_t i = 1; i <= files.Count(); ++i) {
        QString file;
        if (SUCCEEDED(files.Item(i, &file))) list.append(file);
    }
    return list;
}

}  // namespace

// geometry() is relative to the slot's parent, so the point must be in those coordinates too, not
// in the slot's own.
bool frmMain::OverSlot(const QPoint& at) const {
    for (std::int32_t i = ctrlSourceClip.LBound(); i <= ctrlSourceClip.UBound(); ++i) {
        const SourceClip* slot = ctrlSourceClip(i);
        if (slot && slot->geometry().contains(at)) return true;
    }
    return false;
}

void frmMain::CreateMusicDrop() {
    // Sound files dropped on the window outside the slots: the drag is narrowed at its enter to
    // the files that play, and refused when none does.
    SetOLEDropMode(vbOLEDropManual);
    OLEDragOver = [this](DataObject& data, std::int32_t& effect, std::int32_t, std::int32_t,
                         float x, float y, std::int32_t state) {
        // A slot that refuses a file hands its drag on to the window: not the window's to take.
        const QPoint at(qRound(x / Screen::TwipsPerPixelX()), qRound(y / Screen::TwipsPerPixelY()));
        if (state != vbLeave && OverSlot(at)) {
            effect = vbDropEffectNone;
            return;
        }
        // Lengths are measured on entering only, since drag-over repeats with every move of the
        // pointer. The files are copied out before Clear(), then those that play are put back;
        // later moves just count what is left.
        if (state == vbEnter) {
            const QStringList files = FilesOf(data.Files());
            data.Files().Clear();
            for (const QString& file : files)
                if (Playable(file)) data.Files().Add(file);
        }
        effect = ImportAllowed && data.Files().Count() > 0 ? vbDropEffectCopy : vbDropEffectNone;
    };
    OLEDragDrop = [this](DataObject& data, std::int32_t&, std::int32_t, std::int32_t, float,
                         float) {
        // AddMusic tests every file again, so the drop does not rely on the narrowing done during
        // the drag.
        if (ImportAllowed) AddMusic(FilesOf(data.Files()));
    };
    setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(this, &QWidget::customContextMenuRequested, this,
                     [this](const QPoint& at) { ShowMenuAt(mapToGlobal(at)); });
}

void frmMain::AddMusicItems(QMenu* menu) {
    QAction* choose = menu->addAction(QStringLiteral("Musica di sottofondo…"));
    choose->setEnabled(ImportAllowed);
    QObject::connect(choose, &QAction::triggered, this, [this] { Raise([&] { ChooseMusic(); }); });
    QAction* fit = menu->addAction(QStringLiteral("Adatta la durata alla musica"));
    fit->setCheckable(true);
    // Set before toggled is connected, so that showing the current state does not call
    // SetFitToMusic.
    fit->setChecked(fitToMusic_);
    fit->setEnabled(ImportAllowed);
    QObject::connect(fit, &QAction::toggled, this,
                     [this](bool on) { Raise([&] { SetFitToMusic(on); }); });
    QAction* remove = menu->addAction(QStringLiteral("Rimuovi la musica"));
    remove->setEnabled(ImportAllowed && !music_.isEmpty());
    QObject::connect(remove, &QAction::triggered, this, [this] { Raise([&] { SetMusic({}); }); });
}

// The dialog is opened without blocking; the choice arrives later through filesSelected, and
// cancelling leaves the music untouched.
void frmMain::ChooseMusic() {
    auto* dialog = new QFileDialog(this, QStringLiteral("Musica di sottofondo"));
    dialog->setObjectName(QStringLiteral("MusicDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilters(
        {QStringLiteral("File audio (%1)").arg(QString::fromLatin1(kMusicFilter)),
         QStringLiteral("Tutti i file (*)")});
    QObject::connect(dialog, &QFileDialog::filesSelected, this, [this](const QStringList& files) {
        Raise([&] {
            // The choice replaces the music, while AddMusic only appends, hence the clearing
            // first. The old list is kept aside in case every chosen file is refused.
            const QStringList before = music_;
            music_.clear();
            AddMusic(files);
            // Nothing playable chosen: the music stays as it was.
            if (music_.isEmpty()) music_ = before;
            // Again after AddMusic, which showed the caption for its own result: if the old list
            // was put back, the title would otherwise name no music.
            ShowMusicInCaption();
            ApplyFitToMusic();
        });
    });
    dialog->open();
}

// Replaces the list without testing that the files play; MusicForOutput sorts out those that do
// not. An empty list removes the music and brings back the plain caption.
void frmMain::SetMusic(const QStringList& files) {
    music_ = files;
    ShowMusicInCaption();
    ApplyFitToMusic();
}

// Turning it off leaves the frame count where the last fit put it.
void frmMain::SetFitToMusic(bool fit) {
    fitToMusic_ = fit;
    ApplyFitToMusic();
}

// Appends to the present music. A file that is already listed is added again, and its length then
// counts twice in ApplyFitToMusic. Refused files are gathered first, so there is one message
// however many they are.
void frmMain::AddMusic(const QStringList& files) {
    QStringList refused;
    for (const QString& file : files) {
        if (Playable(file))
            music_.append(file);
        else
            refused.append(file);
    }
    if (!refused.isEmpty())
        TellMusicNotPlayable(refused, QStringLiteral("non è stata aggiunta"),
                             QStringLiteral("non sono stati aggiunti"));
    ShowMusicInCaption();
    ApplyFitToMusic();
}

// Adds up the lengths of all the music and asks modDexter for the frames per image that spread the
// filled slots over it. Without the option, music or scroll bar nothing changes, and a result of 0
// also leaves the count as it is.
void frmMain::ApplyFitToMusic() {
    if (!fitToMusic_ || music_.isEmpty() || !HScroll) return;
    double seconds = 0;
    for (const QString& file : music_) seconds += modDexter::MusicLength(file);
    QVariantList clipList;
    // A slot that is not there still adds an empty entry, so that positions in the list match slot
    // indexes.
    for (std::int32_t i = ctrlSourceClip.LBound(); i <= ctrlSourceClip.UBound(); ++i)
        clipList.append(ctrlSourceClip(i) ? ctrlSourceClip(i)->MediaFile() : QString());
    // As if the user had set it: the scroll bar's change shows it in the text box too.
    if (const int frames = modDexter::FramesToFitMusic(seconds, modDexter::FilledSlots(clipList)))
        HScroll->SetValue(frames);
}

void frmMain::ShowMusicInCaption() {
    QStringList names;
    for (const QString& file : music_) names.append(ShownName(file));
    SetCaption(names.isEmpty() ? kProgramCaption
                               : kProgramCaption + QStringLiteral(" – ") + names.join(", "));
}

// Checks the files anew when the output is made, as they may have changed since they were added.
// Those that no longer play are named and left out of the result, but stay in music_, so they are
// used again once they can be read.
QStringList frmMain::MusicForOutput() {
    QStringList playing, gone;
    for (const QString& file : music_) (Playable(file) ? playing : gone).append(file);
    if (!gone.isEmpty())
        TellMusicNotPlayable(gone, QStringLiteral("lo spettacolo è fatto senza"),
                             QStringLiteral("lo spettacolo è fatto senza"));
    return playing;
}

void frmMain::TellMusicNotPlayable(const QStringList& files, const QString& one,
                                   const QString& several) {
    QStringList names, paths;
    for (const QString& file : files) {
        names.append(QStringLiteral("\"%1\"").arg(ShownName(file)));
        paths.append(sys::LocalPathDisplayText(file));
    }
    // Names and phrase go into one arg() call, which replaces in a single pass: a file name
    // containing "%2" is shown as it is and not taken for a placeholder.
    const QString text =
        files.size() == 1
            ? QStringLiteral("La musica %1 non si può riprodurre: %2.").arg(names[0], one)
            : QStringLiteral("%1 file di musica non si possono riprodurre (%2): %3.")
                  .arg(files.size())
                  .arg(names.join(", "), several);
    auto* box = new QMessageBox(QMessageBox::Warning, Caption(), text, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("MusicMessage"));
    // The full paths, since files from different folders can share the name shown in the text.
    box->setDetailedText(paths.join('\n'));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}
