// The grid's edits beyond single drops: several files in one drop, emptying a slot with Delete
// or its menu, undo and redo of every edit, what the slots say about their files, and the
// preview window's title, icon and Escape.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QCursor>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QMenu>
#include <QUndoStack>

#include "output/PreviewPlayer.h"
#include "tests/app/FrmMainFixture.h"

using namespace frmmaintest;

namespace {

class GridEditTest : public FrmMainTest {
  protected:
    void SetUp() override {
        FrmMainTest::SetUp();
        QApplication::setActiveWindow(form_.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
    }

    // The 25 slots' files.
    QStringList Grid() {
        QStringList files;
        for (int i = 0; i < 25; ++i) files << Slot(i)->MediaFile();
        return files;
    }
    void Undo() { QTest::keyClick(form_.get(), Qt::Key_Z, Qt::ControlModifier); }
    void Redo() {
        QTest::keyClick(form_.get(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    }
    void PointAt(QWidget* w) { QCursor::setPos(w->mapToGlobal(w->rect().center())); }
    // The slot's own menu, opened by a right click as the window system delivers it; null when
    // none opened.
    QMenu* RightClick(SourceClip* slot) {
        QWidget* image = slot->imgSourceClip;
        return RightClickAt(image->mapTo(form_.get(), image->rect().center()));
    }
};

TEST_F(GridEditTest, SeveralFilesInOneDropFillTheNextEmptySlotsAndOneMessageNamesTheRest) {
    const QString notes = media_->filePath(QStringLiteral("notes.txt"));  // no slot takes it
    const QString m0 = Media(0), m1 = Media(1), m2 = Media(2);
    struct Case {
        std::map<int, QString> before;
        int target;
        QStringList files;
        std::map<int, QString> after;
        QString message;
        int leftOver = 0;  // files the message names
        bool importsAllowed = true;
    } cases[] = {
        // A filled slot on the way is passed over; the file with no empty slot left is named.
        {{{23, m0}},
         21,
         {m1, notes, m2, m0, m1},
         {{21, m1}, {22, m2}, {23, m0}, {24, m0}},
         "1 file non è stato aperto: dopo la casella 22 non ci sono altre caselle vuote.",
         1},
        // The slot dropped on takes the first file even when filled, as a single drop does.
        {{{3, m0}, {5, m1}}, 3, {m2, m0}, {{3, m2}, {4, m0}, {5, m1}}, ""},
        {{},
         24,
         {m0, m1, m2},
         {{24, m0}},
         "2 file non sono stati aperti: dopo la casella 25 non ci sono altre caselle vuote.",
         2},
        {{{5, m0}}, 5, {m1}, {{5, m1}}, ""},
        // While a preview or an export runs, the whole drop is refused, without a word.
        {{{1, m0}}, 0, {m1, m2}, {{1, m0}}, "", 0, false},
    };
    for (const Case& c : cases) {
        for (int i = 0; i < 25; ++i)
            Slot(i)->SetMediaFile(c.before.count(i) ? c.before.at(i) : QString());
        const QStringList before = Grid();
        form_->GridEdits()->clear();
        frmMainProbe::SetCommandState(*form_, true, c.importsAllowed, true);

        EXPECT_TRUE(DropFiles(Slot(c.target)->imgSourceClip, c.files));
        QStringList wanted(25);
        for (const auto& [slot, file] : c.after) wanted[slot] = file;
        EXPECT_EQ(Grid(), wanted) << c.target;
        const QString details = [] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
                    return box->detailedText();
            return QString();
        }();
        EXPECT_EQ(TakeMessageBox(), c.message) << c.target;
        if (c.leftOver > 0) {
            EXPECT_EQ(details.split('\n').size(), c.leftOver) << details.toStdString();
            EXPECT_TRUE(details.endsWith(QFileInfo(c.files.last()).fileName()));
        }

        // The whole drop is one step back, and one forward.
        frmMainProbe::SetCommandState(*form_, true, true, true);
        Undo();
        EXPECT_EQ(Grid(), before) << c.target;
        Redo();
        EXPECT_EQ(Grid(), c.importsAllowed ? wanted : before) << c.target;
    }
}

TEST_F(GridEditTest, DeleteOverASlotAndSvuotaInItsMenuEmptyItAndUndoBringsItBack) {
    Slot(2)->SetMediaFile(Media(0));
    Slot(7)->SetMediaFile(Media(1));
    form_->GridEdits()->clear();

    // Delete empties the slot under the pointer, and nothing where no slot is.
    PointAt(form_->cmdExit);
    QTest::keyClick(form_.get(), Qt::Key_Delete);
    EXPECT_EQ(Slot(7)->MediaFile(), Media(1));
    PointAt(Slot(7)->lblClipName);
    QTest::keyClick(form_.get(), Qt::Key_Delete);
    EXPECT_EQ(Slot(7)->MediaFile(), QString());
    EXPECT_EQ(Slot(7)->lblClipName->Caption(), QString());
    EXPECT_TRUE(Slot(7)->imgSourceClip->Picture().isNull());
    EXPECT_EQ(Slot(2)->MediaFile(), Media(0));

    // "Svuota" in the slot's menu; on an empty slot it cannot be chosen.
    QMenu* menu = RightClick(Slot(7));
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(Action(menu, QStringLiteral("Svuota")), nullptr);
    EXPECT_FALSE(Action(menu, QStringLiteral("Svuota"))->isEnabled());
    menu->close();
    menu = RightClick(Slot(2));
    ASSERT_NE(menu, nullptr);
    QAction* empty = Action(menu, QStringLiteral("Svuota"));
    ASSERT_TRUE(empty && empty->isEnabled());
    empty->trigger();
    menu->close();
    EXPECT_EQ(Slot(2)->MediaFile(), QString());

    // Back one step at a time, then forward again.
    Undo();
    EXPECT_EQ(Slot(2)->MediaFile(), Media(0));
    EXPECT_EQ(Slot(2)->lblClipName->Caption(), QStringLiteral("picture 0.jpg"));
    EXPECT_FALSE(Slot(2)->imgSourceClip->Picture().isNull());
    EXPECT_EQ(Slot(7)->MediaFile(), QString());
    Undo();
    EXPECT_EQ(Slot(7)->MediaFile(), Media(1));
    Redo();
    EXPECT_EQ(Slot(7)->MediaFile(), QString());
    EXPECT_EQ(Slot(2)->MediaFile(), Media(0));
}

TEST_F(GridEditTest, CopiesAndTheFramesPerImageUndoAndTheyWaitWhileImportsAreRefused) {
    Slot(3)->SetMediaFile(Media(0));
    Slot(7)->SetMediaFile(Media(1));
    DragDrop(Slot(3), Slot(7));
    ASSERT_EQ(Slot(7)->MediaFile(), Media(0));
    Undo();
    EXPECT_EQ(Slot(7)->MediaFile(), Media(1));
    EXPECT_EQ(Slot(7)->lblClipName->Caption(), QStringLiteral("picture 1.png"));

    // Each step of the keys is an edit; a thumb drag is one, however far it went.
    QTest::keyClick(form_->HScroll, Qt::Key_Right);
    QTest::keyClick(form_->HScroll, Qt::Key_Right);
    form_->HScroll->setSliderDown(true);
    for (int value : {40, 90, 60}) form_->HScroll->setValue(value);
    form_->HScroll->setSliderDown(false);
    ASSERT_EQ(form_->txtMaxMediaLength->Text(), QStringLiteral("60"));
    for (const char* frames : {"27", "26", "25"}) {
        Undo();
        EXPECT_EQ(form_->txtMaxMediaLength->Text(), QString::fromLatin1(frames));
    }
    Redo();
    EXPECT_EQ(form_->HScroll->Value(), 26);

    // While a preview or an export runs, undo and redo do nothing.
    frmMainProbe::SetCommandState(*form_, false, false, true);
    Undo();
    Redo();
    EXPECT_EQ(form_->HScroll->Value(), 26);
    EXPECT_EQ(Slot(7)->MediaFile(), Media(1));
    frmMainProbe::SetCommandState(*form_, true, true, true);
    Undo();
    EXPECT_EQ(form_->HScroll->Value(), 25);
}

TEST_F(GridEditTest, ASlotShowsALongNameShortenedAndTellsItsWholePathAndNumber) {
    const QString longName = media_->filePath(
        QStringLiteral("Holiday at the lake with the whole family, summer 2025, day three.jpeg"));
    ASSERT_TRUE(QFile::copy(Media(0), longName));
    ASSERT_TRUE(DropFiles(Slot(4)->imgSourceClip, {longName}));
    Label* label = Slot(4)->lblClipName;
    EXPECT_EQ(label->Caption(), QFileInfo(longName).fileName().toLower());
    const QString shown = label->ShownText();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("holiday"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral(".jpeg"))) << shown.toStdString();
    EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(shown), label->width());
    EXPECT_EQ(Slot(4)->imgSourceClip->ToolTipText(), longName);
    EXPECT_EQ(label->ToolTipText(), longName);

    EXPECT_EQ(form_->HScroll->accessibleName(),
              QStringLiteral("Numero di fotogrammi per immagine"));
    EXPECT_EQ(Slot(4)->accessibleName(), QStringLiteral("Clip 5: ") + label->Caption());
    EXPECT_EQ(Slot(0)->accessibleName(), QStringLiteral("Clip 1: vuota"));
    QAccessibleInterface* slot = QAccessible::queryAccessibleInterface(Slot(4));
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->text(QAccessible::Name), Slot(4)->accessibleName());
}

TEST_F(GridEditTest, ThePreviewWindowHasTheProgramsTitleAndIconAndEscapeClosesIt) {
    for (int i = 0; i < 5; ++i) Slot(i)->SetMediaFile(Media(i % 3));  // five seconds
    QString title;
    bool icon = false;
    QTimer::singleShot(300, form_.get(), [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w == form_.get() || !w->isVisible() || qobject_cast<QMenu*>(w)) continue;
            title = w->windowTitle();
            icon = !w->windowIcon().pixmap(32, 32).isNull();
            QTest::keyClick(w, Qt::Key_Escape);
        }
    });
    QElapsedTimer played;
    played.start();
    QTest::mouseClick(form_->cmdPlay, Qt::LeftButton);
    EXPECT_LT(played.elapsed(), 3000) << "Escape did not end the preview";
    EXPECT_EQ(title, QString::fromUtf16(modDexter::kPreviewCaption));
    EXPECT_EQ(title, QStringLiteral("Reelsmith \u2013 anteprima"));
    EXPECT_TRUE(icon);
    ExpectCommands(true, true, true);
}

}  // namespace
