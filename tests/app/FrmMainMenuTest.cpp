// The window's context menu: a right-click on its free area or a slot, the transition and its
// length chosen there, kept across runs, and what the exports make of the choice.
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

#include "app/frmMain.h"
#include "composition/modDexter.h"
#include "tests/app/FrmMainFixture.h"
#include "tests/e2e/ExportMedia.h"
#include "tests/support/MediaInputMedia.h"

using namespace frmmaintest;

namespace {

// The menu a right-click at `at` of `widget` opens (null when none), as the platform sends it.
QMenu* RightClick(QWidget* widget, QPoint at) {
    QTest::mouseClick(widget, Qt::RightButton, Qt::NoModifier, at);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, widget->mapToGlobal(at));
    if (!qobject_cast<QMenu*>(QApplication::activePopupWidget()))
        QCoreApplication::sendEvent(widget, &event);
    QCoreApplication::processEvents();
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

QStringList Labels(QMenu* menu) {
    QStringList labels;
    for (QAction* action : menu->actions()) labels << action->text();
    return labels;
}

QAction* Checked(QMenu* menu) {
    for (QAction* action : menu->actions())
        if (action->isChecked()) return action;
    return nullptr;
}

QAction* Item(QMenu* menu, const QString& label) {
    for (QAction* action : menu->actions())
        if (action->text() == label) return action;
    return nullptr;
}

class FrmMainMenu : public FrmMainTest {
  protected:
    // The submenu of that title of the menu a right-click on the window's free area opens.
    QMenu* Submenu(const QString& title) {
        // Below the grid, right of the buttons: nothing but the window there.
        const QPoint free(form_->width() - 4, form_->height() / 2);
        QMenu* menu = RightClick(form_.get(), free);
        EXPECT_TRUE(menu);
        if (!menu) return nullptr;
        for (QAction* action : menu->actions())
            if (action->text() == title) return action->menu();
        return nullptr;
    }
    void Choose(const QString& submenu, const QString& label) {
        QMenu* menu = Submenu(submenu);
        ASSERT_TRUE(menu);
        QAction* item = Item(menu, label);
        ASSERT_TRUE(item) << label.toStdString();
        item->trigger();
        if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    }
    QString SaveAvi(const QString& name) {
        const QString path = out_.filePath(name);
        ScriptedDialog::answer = path;
        QTest::mouseClick(form_->cmdWriteAVI, Qt::LeftButton);
        return path;
    }
    QTemporaryDir out_;
};

TEST_F(FrmMainMenu, ARightClickOnTheFreeAreaOrASlotOpensTheOneMenuTransitionsFirst) {
    QMenu* kinds = Submenu("Transizione");
    ASSERT_TRUE(kinds);
    QStringList expected{"Nessuna"};
    for (const auto& entry : modDexter::TransitionCatalogue()) expected << entry.name;
    EXPECT_EQ(Labels(kinds), expected);
    ASSERT_TRUE(Checked(kinds));
    EXPECT_EQ(Checked(kinds)->text(), "Nessuna") << "plain cuts by default";
    QApplication::activePopupWidget()->close();

    QMenu* lengths = Submenu("Durata transizione");
    ASSERT_TRUE(lengths);
    EXPECT_EQ(Labels(lengths), (QStringList{"0,25 s", "0,5 s", "1 s", "2 s"}));
    ASSERT_TRUE(Checked(lengths));
    EXPECT_EQ(Checked(lengths)->text(), "0,5 s");
    QApplication::activePopupWidget()->close();

    // One menu: the transition's submenus first, then the music's items, then the stills'
    // motion and framing; a slot's menu holds the same under its own "Svuota".
    const QPoint free(form_->width() - 4, form_->height() / 2);
    QMenu* window = RightClick(form_.get(), free);
    ASSERT_TRUE(window);
    const QStringList windowLabels = Labels(window);
    EXPECT_EQ(windowLabels,
              (QStringList{"Transizione", "Durata transizione", "", "Musica di sottofondo…",
                           "Adatta la durata alla musica", "Rimuovi la musica", "", "Movimento",
                           "Inquadratura"}));
    window->close();
    QWidget* slot = Slot(12);
    QMenu* fromSlot = RightClick(slot, QPoint(slot->width() / 2, slot->height() / 2));
    ASSERT_TRUE(fromSlot);
    EXPECT_EQ(Labels(fromSlot), QStringList({"Svuota", ""}) + windowLabels);
    fromSlot->close();
    // The layout is as it was: the combo box and the XTL button stay hidden.
    EXPECT_FALSE(form_->cmbTransitions->isVisible());
    EXPECT_FALSE(form_->cmdWriteXTL->isVisible());
}

TEST_F(FrmMainMenu, TheChoiceSetsTheComboBoxIsKeptAcrossRunsAndNessunaTurnsItOff) {
    Choose("Transizione", "Iris");
    Choose("Durata transizione", "1 s");
    EXPECT_EQ(form_->cmbTransitions->Text(), "Iris");
    EXPECT_TRUE(form_->TransitionPlaced());
    EXPECT_EQ(form_->TransitionSeconds(), 1.0);
    QMenu* kinds = Submenu("Transizione");
    ASSERT_TRUE(kinds && Checked(kinds));
    EXPECT_EQ(Checked(kinds)->text(), "Iris") << "one check mark, on the choice";
    QApplication::activePopupWidget()->close();

    // The next run starts with it.
    Unload(*form_);
    form_ = std::make_unique<frmMain>();
    Load(*form_);
    EXPECT_EQ(form_->cmbTransitions->Text(), "Iris");
    EXPECT_TRUE(form_->TransitionPlaced());
    EXPECT_EQ(form_->TransitionSeconds(), 1.0);

    Choose("Transizione", "Nessuna");
    EXPECT_FALSE(form_->TransitionPlaced());
    EXPECT_EQ(form_->cmbTransitions->Text(), "SMPTE Wipe") << "the default's name, as at load";
    Unload(*form_);
    form_ = std::make_unique<frmMain>();
    Load(*form_);
    EXPECT_FALSE(form_->TransitionPlaced());
    EXPECT_EQ(form_->TransitionSeconds(), 1.0) << "the length stays chosen";
}

TEST_F(FrmMainMenu, SaveAviMakesTheShowTheToolMakesWithTheSameChoice) {
    form_->SetVisible(true);
    for (int i = 0; i < 3; ++i) Slot(i)->SetMediaFile(Media(i));
    const QStringList slotFiles{Media(0), Media(1), Media(2)};
    Choose("Transizione", "Fade");
    Choose("Durata transizione", "0,25 s");
    const QString faded = SaveAvi("fade.avi");
    auto run = exportcheck::RunRender(QStringList{"--transition", "fade", "--transition-seconds",
                                                  "0.25", "-o", out_.filePath("tool-fade.avi")} +
                                      slotFiles);
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    EXPECT_EQ(testmedia::ReadBytes(faded), testmedia::ReadBytes(out_.filePath("tool-fade.avi")));

    Choose("Transizione", "Nessuna");
    const QString cut = SaveAvi("cut.avi");
    run = exportcheck::RunRender(QStringList{"-o", out_.filePath("tool-cut.avi")} + slotFiles);
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    EXPECT_EQ(testmedia::ReadBytes(cut), testmedia::ReadBytes(out_.filePath("tool-cut.avi")));
    EXPECT_NE(testmedia::ReadBytes(cut), testmedia::ReadBytes(faded));
}

}  // namespace
