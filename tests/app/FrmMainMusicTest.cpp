// The show's music in the window: the right-click menu's three items, the open dialog, the
// title bar, fitting the frames to the music, sound dropped outside the slots, music that cannot
// play, the AVI export with music and a project that restores it.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QUndoStack>

#include "app/OpenArguments.h"
#include "composition/modDexter.h"
#include "output/XtlExport.h"
#include "tests/app/FrmMainFixture.h"
#include "tests/e2e/ExportMedia.h"
#include "tests/support/MediaInputMedia.h"

namespace frmmaintest {
namespace {

const QString kCaption = QStringLiteral("Reelsmith - slideshow maker");

class MusicTest : public FrmMainTest {
  protected:
    void SetUp() override {
        FrmMainTest::SetUp();
        ASSERT_TRUE(dir_.isValid());
        song_ = dir_.filePath("song.wav");
        ASSERT_TRUE(testmedia::WriteWav(song_, 8000, 2, Tone(37)));
        second_ = dir_.filePath("second.wav");
        ASSERT_TRUE(testmedia::WriteWav(second_, 8000, 2, Tone(3)));
        notes_ = dir_.filePath("notes.txt");
        ASSERT_TRUE(testmedia::WriteBytes(notes_, "not music"));
    }
    static std::vector<std::int16_t> Tone(int seconds) {
        std::vector<std::int16_t> s(std::size_t(8000) * seconds * 2);
        for (std::size_t n = 0; n < s.size(); ++n) s[n] = (n / 8) % 2 ? 8000 : -8000;
        return s;
    }

    // A point of the window with no control under it.
    QPoint FreeArea() const {
        for (int y = form_->height() - 2; y > 0; y -= 3)
            for (int x = 2; x < form_->width(); x += 3)
                if (!form_->childAt(x, y)) return {x, y};
        return {};
    }
    // The window's menu, opened by a right click on the free area.
    QMenu* RightClickFreeArea() {
        QTest::mouseClick(form_->windowHandle(), Qt::RightButton, Qt::NoModifier, FreeArea());
        return OpenMenu();
    }
    // Files dropped at a point of the window, as the window system hands a drop to it.
    bool DropAt(const QPoint& at, const QStringList& files) {
        QMimeData mime;
        QList<QUrl> urls;
        for (const QString& f : files) urls << QUrl::fromLocalFile(f);
        mime.setUrls(urls);
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(form_.get(), &enter);
        QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(form_.get(), &drop);
        return drop.isAccepted();
    }
    static QMenu* OpenMenu() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* menu = qobject_cast<QMenu*>(w); menu && menu->isVisible()) return menu;
        return nullptr;
    }
    static QAction* Action(QMenu* menu, const QString& text) {
        for (QAction* action : menu->actions())
            if (action->text() == text) return action;
        return nullptr;
    }
    void Choose(const QString& item) {
        QMenu* menu = RightClickFreeArea();
        ASSERT_NE(menu, nullptr);
        QAction* action = Action(menu, item);
        ASSERT_NE(action, nullptr) << item.toStdString();
        ASSERT_TRUE(action->isEnabled()) << item.toStdString();
        action->trigger();
        menu->close();
    }
    // Picks the files in the open music dialog, as typed into its name box.
    static void PickInDialog(const QStringList& files) {
        QFileDialog* dialog = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "MusicDialog" && w->isVisible())
                dialog = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->nameFilters().first().contains("*.mp3"));
        EXPECT_TRUE(dialog->nameFilters().first().contains("*.flac"));
        dialog->setDirectory(QFileInfo(files.first()).path());
        QStringList names;
        for (const QString& f : files) names << "\"" + QFileInfo(f).fileName() + "\"";
        dialog->findChild<QLineEdit*>("fileNameEdit")->setText(names.join(' '));
        QMetaObject::invokeMethod(dialog, "accept");
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QTemporaryDir dir_;
    QString song_, second_, notes_;
};

TEST_F(MusicTest, TheMenuChoosesShowsFitsAndRemovesTheMusic) {
    // The slot's own menu offers the same items, after its own.
    Slot(0)->SetMediaFile(Media(0));
    QTest::mouseClick(form_->windowHandle(), Qt::RightButton, Qt::NoModifier,
                      Slot(3)->mapTo(form_.get(), Slot(3)->rect().center()));
    QMenu* slotMenu = OpenMenu();
    ASSERT_NE(slotMenu, nullptr);
    for (const char* item :
         {"Svuota", "Musica di sottofondo…", "Adatta la durata alla musica", "Rimuovi la musica"})
        EXPECT_NE(Action(slotMenu, QString::fromUtf8(item)), nullptr) << item;
    EXPECT_FALSE(Action(slotMenu, "Rimuovi la musica")->isEnabled());  // no music yet
    slotMenu->close();

    Choose(QStringLiteral("Musica di sottofondo…"));
    PickInDialog({song_, second_});
    EXPECT_EQ(form_->Music(), (QStringList{song_, second_}));
    EXPECT_EQ(form_->Caption(), kCaption + QStringLiteral(" – song.wav, second.wav"));

    // Slots filled up to the 10th, fitted to 40 s of music; a slot filled later refits.
    for (int i = 0; i < 10; ++i) Slot(i)->SetMediaFile(Media(i % 3));
    Choose(QStringLiteral("Adatta la durata alla musica"));
    EXPECT_TRUE(form_->FitToMusic());
    EXPECT_EQ(form_->HScroll->Value(), 100);
    EXPECT_EQ(form_->txtMaxMediaLength->Text(), QStringLiteral("100"));
    Choose(QStringLiteral("Musica di sottofondo…"));
    PickInDialog({song_});
    EXPECT_EQ(form_->HScroll->Value(), 93);  // 37 s over 10 slots: 3.72 s a slot
    EXPECT_EQ(form_->txtMaxMediaLength->Text(), QStringLiteral("93"));
    Slot(19)->SetMediaFile(Media(0));
    EXPECT_EQ(form_->HScroll->Value(), 46);
    // Back as the user had it, in one step.
    form_->GridEdits()->undo();
    EXPECT_EQ(form_->HScroll->Value(), 93);

    Choose(QStringLiteral("Rimuovi la musica"));
    EXPECT_TRUE(form_->Music().isEmpty());
    EXPECT_EQ(form_->Caption(), kCaption);
}

TEST_F(MusicTest, SoundDroppedOutsideTheSlotsIsMusicAndWhatCannotPlayIsNamed) {
    EXPECT_TRUE(DropAt(FreeArea(), {song_}));
    EXPECT_FALSE(DropAt(FreeArea(), {notes_}));
    // The slots still refuse it, and hand it on to the window, which does not take it there.
    EXPECT_FALSE(DropFiles(Slot(4), {song_}));
    EXPECT_FALSE(DropAt(Slot(4)->geometry().center(), {song_}));
    EXPECT_TRUE(DropAt(FreeArea(), {notes_, second_}));
    EXPECT_EQ(form_->Music(), (QStringList{song_, second_}));
    EXPECT_EQ(Slot(4)->MediaFile(), QString());

    // Chosen in the dialog, a file without sound is named and the music stays as it was.
    Choose(QStringLiteral("Musica di sottofondo…"));
    PickInDialog({notes_});
    EXPECT_EQ(
        TakeMessageBox(),
        QStringLiteral("La musica \"notes.txt\" non si può riprodurre: non è stata aggiunta."));
    EXPECT_EQ(form_->Music(), (QStringList{song_, second_}));
}

TEST_F(MusicTest, SaveAviWritesTheMusicAndMusicGoneSinceIsNamed) {
    Slot(0)->SetMediaFile(Media(0));
    Slot(1)->SetMediaFile(Media(1));
    form_->SetMusic({song_, second_});
    ScriptedDialog::answer = dir_.filePath("show.avi");
    form_->cmdWriteAVI->click();
    EXPECT_EQ(TakeMessageBox(), QString());
    const std::vector<short> pcm = exportcheck::DecodeSound(dir_.filePath("show.avi"));
    ASSERT_EQ(pcm.size(), std::size_t(2 * 44100) * 2);
    EXPECT_GT(exportcheck::Rms(pcm, 22050, 44100), 5000.0);

    ASSERT_TRUE(QFile::remove(second_));
    ScriptedDialog::answer = dir_.filePath("again.avi");
    form_->cmdWriteAVI->click();
    EXPECT_EQ(TakeMessageBox(),
              QStringLiteral("La musica \"second.wav\" non si può riprodurre: lo spettacolo è "
                             "fatto senza."));
    EXPECT_EQ(testmedia::ReadBytes(dir_.filePath("again.avi")),
              testmedia::ReadBytes(dir_.filePath("show.avi")));  // the second never played
}

TEST_F(MusicTest, AProjectWithMusicOpensWithItsMusic) {
    const QString project = dir_.filePath("show.xtl");
    auto timeline = modDexter::BuildTimeline({}, {Media(0), QString(), Media(2)}, 2.0, {}, {},
                                             {second_, song_});
    ASSERT_EQ(modDexter::SaveTimelineFile(timeline, project), S_OK);
    modGlobalData::OpenArguments(*form_, {project});
    EXPECT_EQ(TakeMessageBox(), QString());
    EXPECT_EQ(form_->Music(), (QStringList{second_, song_}));
    EXPECT_EQ(form_->Caption(), kCaption + QStringLiteral(" – second.wav, song.wav"));
    EXPECT_EQ(form_->HScroll->Value(), 50);
    EXPECT_EQ(Slot(2)->MediaFile(), Media(2));
}

}  // namespace
}  // namespace frmmaintest
