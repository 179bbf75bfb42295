// frmMain driven through real Qt events under the offscreen platform: the layout table, Tab,
// the command states, the drop mark and slot-to-slot copies, the frames-per-image control, the
// transition list, shutdown, and the output commands with a scripted save dialog.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <csignal>
#include <cstring>
#include <functional>

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QImage>
#include <QMessageBox>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <set>

#include "app/frmMain.h"
#include "app/modGlobalData.h"
#include "composition/modDexter.h"
#include "platform/system/LocalPath.h"
#include "platform/toolkit/LateBinding.h"
#include "platform/toolkit/ObjectRegistry.h"
#include "tests/app/FrmMainFixture.h"
#include "tests/platform/toolkit/ToolkitTestApplication.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/MediaInputMedia.h"
#include "tests/support/RawName.h"

using namespace platform;
using namespace platform::toolkit;

using namespace frmmaintest;

namespace {

// The file a save is about to replace.
bool WriteEarlierFile(const QString& path, const QByteArray& contents) {
    // Opening for writing truncates, so whatever a save left at this path goes first. The file is
    // closed when the function returns, which puts the contents on disk before the caller starts
    // the next save.
    QFile file(path);
    // A failed open short-circuits to false. A failed or short write gives a count other than
    // contents.size(), so true means the whole content was taken.
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

// Control positions are kept in layout units, 15 to a pixel, while widget geometry is in whole
// pixels, so both are compared. HScroll at left 2760, top 10170, width 1485, height 315 must sit
// at pixel 184, 678 with a size of 99 x 21. A height of 350 gives 23.33 and rounds to 23.
TEST_F(FrmMainTest, EveryControlSitsWhereTheLayoutPutsIt) {
    EXPECT_EQ(form_->size(), QSize(703, 734));
    EXPECT_TRUE(form_->Caption().startsWith(QStringLiteral("Reelsmith")));
    EXPECT_FALSE(form_->windowIcon().pixmap(32, 32).isNull());
    EXPECT_EQ(form_->pos(), QPoint(0, 0));

    struct Row {
        ControlBase* control;
        float left, top, width, height;
        const char* text;
        const char* tip;
        int tabIndex;
        bool visible, enabled;
    };
    // The enabled column is the state with no slot filled: the commands that need a show are off,
    // the exit button is on. A null text means that no text is compared for that control.
    const Row rows[] = {
        {form_->HScroll, 2760, 10170, 1485, 315, nullptr, "", 33, true, true},
        {form_->txtMaxMediaLength, 4290, 10170, 375, 315, "25",
         "Maximum playback time per source clip.", 13, true, false},
        {form_->cmbTransitions, 10170, 10140, 4150, 315, "SMPTE Wipe", "Default Transition", 12,
         false, true},
        {form_->cmdWriteXTL, 11310, 8940, 1215, 350, "Write &XTL", "Export using XTL Format", 1,
         false, false},
        {form_->cmdWriteAVI, 6840, 10170, 1215, 350, "SAVE AVI", "Export using AVI Format", 2, true,
         false},
        {form_->cmdPlay, 4740, 10170, 1215, 350, "Play AVI", "Play", 0, true, false},
        {form_->cmdExit, 8880, 10140, 1215, 350, "ESCI", "Exit", 3, true, true},
        {form_->ctrlProgress, 90, 10650, 10410, 315, nullptr, "Current Progress", 15, true, true},
        {form_->lbltxtMaxMediaLength(0), 120, 10200, 2595, 255,
         "Numero di fotogrammi per immagine:", "", 14, true, true},
    };
    for (const Row& r : rows) {
        // This has to stop the test, because the lines below go through the pointer.
        ASSERT_NE(r.control, nullptr);
        const std::string name = r.control->Name().toStdString();
        EXPECT_FLOAT_EQ(r.control->Left(), r.left) << name;
        EXPECT_FLOAT_EQ(r.control->Top(), r.top) << name;
        EXPECT_FLOAT_EQ(r.control->Width(), r.width) << name;
        EXPECT_FLOAT_EQ(r.control->Height(), r.height) << name;
        EXPECT_EQ(r.control->Widget()->geometry(),
                  QRect(qRound(r.left / 15), qRound(r.top / 15), qRound(r.width / 15),
                        qRound(r.height / 15)))
            << name;
        EXPECT_EQ(r.control->ToolTipText(), QString::fromLatin1(r.tip)) << name;
        EXPECT_EQ(r.control->TabIndex(), r.tabIndex) << name;
        EXPECT_EQ(r.control->Visible(), r.visible) << name;
        EXPECT_EQ(r.control->Enabled(), r.enabled) << name;
        if (r.text) {
            // Text is asked for first and Caption only when that fails, so one table serves edit
            // controls as well as buttons and labels.
            QVariant text;
            const bool isText = SUCCEEDED(GetProperty(r.control->Widget(), "Text", &text));
            if (!isText) GetProperty(r.control->Widget(), "Caption", &text);
            EXPECT_EQ(text.toString(), QString::fromUtf8(r.text)) << name;
        }
    }
    // The range is frames per image. With the starting 25 worth 1 second, it runs from 0.04 s at 1
    // to 5 s at 125.
    EXPECT_EQ(form_->HScroll->Min(), 1);
    EXPECT_EQ(form_->HScroll->Max(), 125);
    EXPECT_EQ(form_->HScroll->Value(), 25);
    EXPECT_FLOAT_EQ(form_->ctrlProgress->Value(), 0.0f);
    EXPECT_EQ(form_->lbltxtMaxMediaLength.UBound(), 0);

    ASSERT_EQ(form_->ctrlSourceClip.LBound(), 0);
    ASSERT_EQ(form_->ctrlSourceClip.UBound(), 24);
    // Columns are 2100 units apart and rows 2010, except the last row, which stands at 8055 and
    // not 8070. The positions are therefore listed and not computed.
    const float lefts[] = {60, 2160, 4260, 6360, 8460};
    const float tops[] = {30, 2040, 4050, 6060, 8055};
    for (int i = 0; i < 25; ++i) {
        SourceClip* slot = Slot(i);
        // Slots run row by row, five to a row: slot 12 is column 2, row 2, so its left is 4260 and
        // its top 4050.
        EXPECT_FLOAT_EQ(slot->Left(), lefts[i % 5]) << i;
        EXPECT_FLOAT_EQ(slot->Top(), tops[i / 5]) << i;
        EXPECT_FLOAT_EQ(slot->Width(), 2070) << i;
        EXPECT_FLOAT_EQ(slot->Height(), 1965) << i;
        // The slots' tab indexes leave a gap. Slots 0 to 7 have 4 to 11, then 12 to 15 belong to
        // the combo box, the text box, the label and the progress bar, and slots 8 to 24 have 16
        // to 32. The scroll bar follows with 33.
        EXPECT_EQ(slot->TabIndex(), i < 8 ? i + 4 : i + 8) << i;
        EXPECT_EQ(slot->ToolTipText(), QStringLiteral("Source Clip"));
        EXPECT_EQ(slot->DragMode(), vbAutomatic);
        EXPECT_EQ(slot->BorderColor(), 0x404040u);
        EXPECT_FLOAT_EQ(slot->BorderSize(), 3.0f);
        EXPECT_EQ(slot->MediaFile(), QString());
    }
}

TEST_F(FrmMainTest, EveryTextIsWhollyVisibleInItsControl) {
    ControlBase* label = form_->lbltxtMaxMediaLength(0);
    // Widths are measured with the font the widget really uses, so the test also notices a font
    // substituted on the machine that is too wide for the fixed layout.
    const QFontMetrics labelFont(label->Widget()->font());
    EXPECT_LE(labelFont.horizontalAdvance(form_->lbltxtMaxMediaLength(0)->Caption()),
              label->Widget()->width());
    EXPECT_LE(labelFont.height(), label->Widget()->height());
    for (CommandButton* button :
         {form_->cmdPlay.data(), form_->cmdWriteAVI.data(), form_->cmdExit.data()}) {
        EXPECT_LE(button->sizeHint().width(), button->width()) << button->Caption().toStdString();
        // The text height must leave 4 pixels of the button's height for its frame.
        EXPECT_LE(QFontMetrics(button->font()).height(), button->height() - 4);
    }
    const QFontMetrics textFont(form_->txtMaxMediaLength->font());
    // 125 is the highest value the scroll bar can put in the text box. The 6 pixels are room for
    // the box's own edges.
    EXPECT_LE(textFont.horizontalAdvance(QStringLiteral("125")) + 6,
              form_->txtMaxMediaLength->width());
}

// Focus is moved with real Tab keys and each widget it lands on is collected. The round is made
// twice, because the Play button may be a stop only while it is enabled.
TEST_F(FrmMainTest, TabNeverLandsOnASlotTheTextBoxTheComboBoxOrTheXtlButton) {
    QApplication::setActiveWindow(form_.get());
    // Without an active window there is no focus widget, and the key clicks below would have no
    // target.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
    for (bool ready : {false, true}) {
        frmMainProbe::SetCommandState(*form_, ready, true, true);
        form_->cmdExit->setFocus();
        std::set<QWidget*> visited;
        for (int i = 0; i < 12; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            // The widget is recorded after the key press, so the exit button, where the round
            // starts, is counted only if the focus comes back to it. Finding it in the set later
            // shows that twelve presses went all the way round.
            visited.insert(QApplication::focusWidget());
        }
        for (int i = 0; i < 25; ++i) {
            for (QWidget* w : visited) {
                // Controls inside a slot count as the slot: the focus must not land on its picture
                // or its name label either.
                EXPECT_FALSE(w == Slot(i) || Slot(i)->isAncestorOf(w)) << "slot " << i;
            }
        }
        EXPECT_FALSE(visited.count(form_->txtMaxMediaLength));
        EXPECT_FALSE(visited.count(form_->cmbTransitions));
        // The combo box's line edit is a widget of its own and could take the focus even when the
        // combo box does not.
        EXPECT_FALSE(visited.count(form_->cmbTransitions->lineEdit()));
        EXPECT_FALSE(visited.count(form_->cmdWriteXTL));
        EXPECT_TRUE(visited.count(form_->cmdExit));
        EXPECT_TRUE(visited.count(form_->HScroll));
        EXPECT_EQ(visited.count(form_->cmdPlay) == 1, ready);
    }
}

TEST_F(FrmMainTest, CommandStatesFollowImportsAndGuardTheSlotsDuringOutput) {
    ExpectCommands(false, true, true);  // Empty
    // The file is dropped on the picture inside the slot, not on the slot, so the drop also has to
    // work through the child control.
    EXPECT_TRUE(DropFiles(Slot(4)->imgSourceClip, {Media(0)}));
    ExpectCommands(true, true, true);  // Ready
    EXPECT_EQ(Slot(4)->MediaFile(), Media(0));
    EXPECT_EQ(Slot(4)->lblClipName->Caption(), QStringLiteral("picture 0.jpg"));
    EXPECT_FALSE(Slot(4)->imgSourceClip->Picture().isNull());

    struct State {
        const char* name;
        bool exit;
    } guarded[] = {{"Previewing", true}, {"Exporting", false}};
    for (const State& s : guarded) {
        // The state is set directly through the probe, with no preview or export running. With the
        // second argument false the slots must refuse files.
        frmMainProbe::SetCommandState(*form_, false, false, s.exit);
        ExpectCommands(false, false, s.exit);
        // Both a filled and an empty slot are tried: the first must keep its file, the second must
        // stay empty.
        DropFiles(Slot(4), {Media(1)});
        DropFiles(Slot(9), {Media(2)});
        EXPECT_EQ(Slot(4)->MediaFile(), Media(0)) << s.name;
        EXPECT_EQ(Slot(9)->MediaFile(), QString()) << s.name;
        // A refused drop must not switch the commands back on, as an accepted one does.
        ExpectCommands(false, false, s.exit);
    }
    // A file without any stream enables the commands all the same.
    frmMainProbe::SetCommandState(*form_, false, true, true);
    Slot(2)->SetMediaFile(QStringLiteral("/nowhere/readme.txt"));
    ExpectCommands(true, true, true);
}

TEST_F(FrmMainTest, TheDropMarkFollowsTheDragAndTheBottomStripClearsIt) {
    for (int i : {0, 1, 2}) {
        // The slots are crossed one after another without a drop. Comparing the whole list shows
        // that the mark moves: the slot left behind must have lost its blue.
        DragOver(Slot(3), Slot(i)->imgSourceClip);
        EXPECT_EQ(BlueSlots(), std::vector<int>{i});
    }
    DragOver(Slot(3), Slot(12));
    EXPECT_EQ(BlueSlots(), std::vector<int>{12});

    // Moves that leave the mark: the window background, the text box, a disabled button.
    QTest::mouseMove(form_.get(), QPoint(700, 690));
    QTest::mouseMove(form_->txtMaxMediaLength, QPoint(5, 5));
    QTest::mouseMove(form_->cmdPlay, QPoint(5, 5));
    QTest::mouseMove(form_->cmdPlay, QPoint(9, 7));
    EXPECT_EQ(BlueSlots(), std::vector<int>{12});

    for (QWidget* strip :
         {static_cast<QWidget*>(form_->cmdExit), static_cast<QWidget*>(form_->ctrlProgress),
          form_->lbltxtMaxMediaLength(0)->Widget()}) {
        // Each strip control clears the mark, so it has to be set again before the next one is
        // tried.
        DragOver(Slot(3), Slot(12));
        QTest::mouseMove(strip, QPoint(6, 6));
        QTest::mouseMove(strip, QPoint(8, 7));
        EXPECT_EQ(BlueSlots(), std::vector<int>{}) << strip->objectName().toStdString();
    }
}

TEST_F(FrmMainTest, MarkAndResetPassesWriteOnlySlotsWhoseColourChanges) {
    // Give slot 5's surface a colour its stored BorderColor does not know: any write of slot 5
    // would paint it back.
    Slot(5)->SetBackColor(0x00FF00);
    // The mark goes to slot 12, moves on to 13 and is then cleared by the exit button. Marking and
    // resetting both go over the grid, while slot 5 has the same border colour all the time and so
    // must not be written.
    DragOver(Slot(3), Slot(12));
    DragOver(Slot(3), Slot(13));
    QTest::mouseMove(form_->cmdExit, QPoint(6, 6));
    QTest::mouseMove(form_->cmdExit, QPoint(8, 6));
    EXPECT_EQ(Slot(12)->BorderColor(), 0x404040u);
    EXPECT_EQ(Slot(5)->BackColor(), 0x00FF00u) << "an unchanged slot was written";
}

// What travels between slots is the file's path. The checks compare paths and captions only, so no
// picture has to exist under this name.
TEST_F(FrmMainTest, DroppingOneSlotOnAnotherCopiesItsFile) {
    const QString three = QStringLiteral("/media/pics/three.jpg");
    Slot(3)->SetMediaFile(three);
    DragDrop(Slot(3), Slot(7)->lblClipName);
    EXPECT_EQ(Slot(7)->MediaFile(), three);
    EXPECT_EQ(Slot(7)->lblClipName->Caption(), QStringLiteral("three.jpg"));
    EXPECT_EQ(Slot(3)->MediaFile(), three);
    EXPECT_EQ(BlueSlots(), std::vector<int>{});

    // Onto itself: the same file assigned again.
    DragDrop(Slot(7), Slot(7));
    EXPECT_EQ(Slot(7)->MediaFile(), three);

    // Refused while previewing: the target keeps its file, the mark is still cleared.
    frmMainProbe::SetCommandState(*form_, false, false, true);
    // The source is an empty slot on purpose: had the drop gone through, slot 7 would now be
    // empty. Dragging a slot with the same file would not show the difference.
    DragDrop(Slot(0), Slot(7));
    EXPECT_EQ(Slot(7)->MediaFile(), three);
    EXPECT_EQ(BlueSlots(), std::vector<int>{});

    // An empty slot dropped on a filled one empties it.
    frmMainProbe::SetCommandState(*form_, true, true, true);
    // The same drag as the refused one above. Only the command state has changed, so the state
    // alone decides whether a drop is taken.
    DragDrop(Slot(0), Slot(7));
    EXPECT_EQ(Slot(7)->MediaFile(), QString());
    EXPECT_EQ(Slot(7)->lblClipName->Caption(), QString());
}

TEST_F(FrmMainTest, AcceptedFilesArePreparedForTheExportAndFreedWithTheirSlot) {
    editing::WorkAhead* ahead = form_->SlotWorkAhead();
    ASSERT_TRUE(ahead);
    ASSERT_TRUE(DropFiles(Slot(2), {Media(0)}));
    DragDrop(Slot(2), Slot(6));  // a copy shares the item
    // Files are prepared in the background after the drop. Reading the items before the work is
    // idle would depend on timing, so the test waits, for up to 60 seconds.
    ASSERT_TRUE(ahead->WaitIdle(60000));
    // The item must exist before the next line reads through it.
    ASSERT_TRUE(ahead->Item(2));
    EXPECT_TRUE(ahead->Item(2)->still);
    EXPECT_EQ(ahead->Item(6), ahead->Item(2));

    // Refused during an output command: nothing is prepared.
    frmMainProbe::SetCommandState(*form_, false, false, true);
    DropFiles(Slot(9), {Media(1)});
    ASSERT_TRUE(ahead->WaitIdle(60000));
    EXPECT_FALSE(ahead->Item(9));

    // An empty slot dropped on a filled one frees its item.
    frmMainProbe::SetCommandState(*form_, true, true, true);
    // Slots 2 and 6 share one item, so both have to be emptied before its memory can go. The zero
    // byte count at the end shows that nothing still holds it.
    DragDrop(Slot(0), Slot(2));
    DragDrop(Slot(0), Slot(6));
    EXPECT_FALSE(ahead->Item(2));
    EXPECT_EQ(ahead->Bytes(), 0u);
}

// The scroll bar, the text box and SecondsPerClip are separate: the first two move together, the
// third changes only when a command handler reads the bar. Value 25 stands for 1 second, so
// seconds are value / 25.
TEST_F(FrmMainTest, TheScrollBarShowsFramesAndOnlyTheNextCommandTakesTheSeconds) {
    EXPECT_EQ(form_->txtMaxMediaLength->Text(), QStringLiteral("25"));
    EXPECT_DOUBLE_EQ(form_->SecondsPerClip, 1.0);

    QTest::keyClick(form_->HScroll, Qt::Key_Home);
    EXPECT_EQ(form_->HScroll->Value(), 1);
    EXPECT_EQ(form_->txtMaxMediaLength->Text(), QStringLiteral("1"));
    EXPECT_DOUBLE_EQ(form_->SecondsPerClip, 1.0);
    // No slot is filled here, which leaves the commands off, so they are switched on by hand.
    frmMainProbe::SetCommandState(*form_, true, true, true);
    QTest::mouseClick(form_->cmdWriteXTL, Qt::LeftButton);  // hidden: clicks reach nothing
    EXPECT_DOUBLE_EQ(form_->SecondsPerClip, 1.0);
    ScriptedDialog::answer.clear();
    form_->cmdWriteXTL->click();  // the handler, cancelled in its dialog
    // 1 frame / 25 = 0.04 s. The handler takes the value before it asks for a file name, so the
    // new length stays although the dialog was cancelled.
    EXPECT_DOUBLE_EQ(form_->SecondsPerClip, 0.04);

    // Dragging the thumb: the text follows every value, not only the release.
    form_->HScroll->setSliderDown(true);
    for (int v : {40, 90, 125}) {
        // With the slider held down this moves it as a drag does, and the text must already be
        // right before the release.
        form_->HScroll->setSliderPosition(v);
        EXPECT_EQ(form_->txtMaxMediaLength->Text(), QString::number(v));
    }
    form_->HScroll->setSliderDown(false);
    form_->cmdWriteXTL->click();
    // 125 frames / 25 = 5 s, taken from the bar's last position.
    EXPECT_DOUBLE_EQ(form_->SecondsPerClip, 5.0);
}

// The list is added to whatever the combo box already holds and selects nothing. A null pointer, a
// text box and a label must be passed over without harm.
TEST_F(FrmMainTest, FillTransitionListAddsTheCatalogueOnlyToComboBoxes) {
    EXPECT_EQ(form_->cmbTransitions->ListCount(), 37);
    EXPECT_EQ(form_->cmbTransitions->Text(), QStringLiteral("SMPTE Wipe"));

    ComboBox combo(form_.get());
    combo.SetText(QStringLiteral("as it was"));
    TextBox text(form_.get());
    Label label(form_.get());
    struct Case {
        QObject* list;
        int calls;
        int items;
    } cases[] = {{nullptr, 1, 0}, {&text, 1, 0}, {&label, 1, 0}, {&combo, 1, 37}, {&combo, 1, 74}};
    for (const Case& c : cases) {
        // The order of the cases matters: the last two fill the same combo box, so the count goes
        // from 37 to 74. A fill that cleared the list first would stay at 37.
        frmMainProbe::FillTransitionList(*form_, c.list);
        if (c.list == &combo) {
            EXPECT_EQ(combo.ListCount(), c.items);
        }
    }
    EXPECT_EQ(text.Text(), QString());
    // Adding items must leave both the typed text and the missing selection as they were.
    EXPECT_EQ(combo.Text(), QStringLiteral("as it was"));
    EXPECT_EQ(combo.currentIndex(), -1);
    const auto& catalogue = modDexter::TransitionCatalogue();
    for (int i = 0; i < 74; ++i) {
        // The second fill repeats the catalogue in the same order: item 40 is entry 3 again.
        EXPECT_EQ(combo.List(i), QString::fromLatin1(catalogue[i % 37].name)) << i;
    }
}

TEST_F(FrmMainTest, ClosingFromTheCaptionBarMovesTheWindowUpAndLeftAndUnloadsIt) {
    // A QPointer turns null when its object is destroyed, which lets the end of the test ask
    // whether the controls are really gone.
    QPointer<CommandButton> play = form_->cmdPlay;
    ASSERT_NE(modGlobalData::gobjTimeline, nullptr);
    ASSERT_NE(modGlobalData::gobjRenderEngine, nullptr);
    EXPECT_TRUE(form_->close());
    EXPECT_FALSE(form_->Loaded());
    EXPECT_FALSE(form_->isVisible());
    // The window started at 0, 0, so a move of eight screens to the left and up gives exactly
    // these values.
    EXPECT_FLOAT_EQ(form_->Left(), -8.0f * Screen::Width());
    EXPECT_FLOAT_EQ(form_->Top(), -8.0f * Screen::Height());
    EXPECT_EQ(modGlobalData::gobjTimeline, nullptr);
    EXPECT_EQ(modGlobalData::gobjRenderEngine, nullptr);
    EXPECT_TRUE(Forms().isEmpty());
    // Controls released with deleteLater live until their deferred delete event is handled. No
    // event loop runs here, so these events are sent by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(play.isNull());
}

// The exit button moves the window the opposite way from the caption bar: eight screens to the
// right and down. The sign of the position tells which of the two paths was taken.
TEST_F(FrmMainTest, EsciMovesTheWindowDownAndRightAndUnloadsIt) {
    QTest::mouseClick(form_->cmdExit, Qt::LeftButton);
    EXPECT_FALSE(form_->Loaded());
    EXPECT_FLOAT_EQ(form_->Left(), 8.0f * Screen::Width());
    EXPECT_FLOAT_EQ(form_->Top(), 8.0f * Screen::Height());
    EXPECT_EQ(modGlobalData::gobjTimeline, nullptr);
    EXPECT_FALSE(Ended()) << "the program ends because no form is left, not by End";
}

// The form is unloaded for each reason in the table. The unloads column decides only whether the
// window is moved away first, and ends whether the program is also ended, which here is the task
// manager's case.
TEST_F(FrmMainTest, EachQueryUnloadReasonTakesItsAction) {
    struct Case {
        std::int32_t reason;
        bool unloads, ends;
    } cases[] = {{vbAppWindows, true, false},
                 {vbAppTaskManager, true, true},
                 {vbFormOwner, true, false},
                 {vbFormMDIForm, false, false},
                 {9, false, false}};
    for (const Case& c : cases) {
        // A form can be unloaded only once, so each further case gets a new window by calling the
        // fixture's SetUp by hand.
        if (!form_->Loaded()) SetUp();
        const float leftBefore = form_->Left();
        frmMainProbe::QueryUnload(*form_, c.reason);
        // A reason whose action is nothing still lets the close go ahead: nothing cancels.
        EXPECT_FALSE(form_->Loaded()) << c.reason;
        EXPECT_EQ(Ended(), c.ends) << c.reason;
        if (c.unloads) {
            EXPECT_FLOAT_EQ(form_->Left(), -8.0f * Screen::Width()) << c.reason;
        } else {
            EXPECT_FLOAT_EQ(form_->Left(), leftBefore) << c.reason;
        }
        // Called by hand to clear the state before the next case. The test framework calls
        // TearDown once more after the last case, so it has to bear being run twice in a row.
        TearDown();
    }
}

TEST_F(FrmMainTest, ClosingDuringAPreviewStopsItAndTouchesNoControlAfterwards) {
    Slot(0)->SetMediaFile(Media(0));
    Slot(1)->SetMediaFile(Media(1));
    QPointer<CommandButton> play = form_->cmdPlay;
    QPointer<CommandButton> exitButton = form_->cmdExit;
    bool closed = false;
    // The click on Play does not return until the preview is over, so the close has to come from a
    // timer that fires while the handler is still processing events.
    QTimer::singleShot(300, form_.get(), [&] { closed = form_->close(); });
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(form_->cmdPlay, Qt::LeftButton);
    EXPECT_TRUE(closed);
    // Two slots at 1 second each make a preview of 2 seconds. Returning before 1.9 s is possible
    // only if the close cut it short.
    EXPECT_LT(clock.elapsed(), 1900) << "the stop request ended the two-second preview";
    EXPECT_FALSE(form_->Loaded());
    // The buttons may already be deleted along with the form. Their state can be checked only
    // while they exist.
    if (play) {
        EXPECT_FALSE(play->isEnabled()) << "Previewing must stay: no control touched";
        EXPECT_TRUE(exitButton->isEnabled());
    }
}

TEST_F(FrmMainTest, APreviewRunsToItsEndAndBringsTheCommandsBack) {
    QTest::keyClick(form_->HScroll, Qt::Key_Home);  // 1 frame: 0.04 s per slot
    Slot(2)->SetMediaFile(Media(2));
    QTest::mouseClick(form_->cmdPlay, Qt::LeftButton);
    // The click returns once the preview has ended, so the commands can be checked without
    // waiting.
    ExpectCommands(true, true, true);
    EXPECT_NE(modGlobalData::gobjTimeline, nullptr);
}

TEST_F(FrmMainTest, CancellingTheAviDialogTouchesNoFileAndNotTheBar) {
    Slot(0)->SetMediaFile(Media(0));
    // Holding a reference keeps the old timeline alive, so a new one cannot be given the same
    // address and pass for it.
    const auto before = modGlobalData::gobjTimeline;
    // 42 is neither the empty nor the full bar, so a reset to 0 as well as a jump to 100 would be
    // noticed.
    form_->ctrlProgress->SetValue(42);
    QTest::mouseClick(form_->cmdWriteAVI, Qt::LeftButton);
    EXPECT_EQ(ScriptedDialog::shown, 1);
    EXPECT_EQ(ScriptedDialog::seenFilter, QStringLiteral("*.avi|*.avi"));
    EXPECT_EQ(ScriptedDialog::seenDefaultExt, QStringLiteral("AVI"));
    ExpectCommands(true, true, true);
    EXPECT_NE(modGlobalData::gobjTimeline, before) << "the timeline was rebuilt all the same";
    EXPECT_FLOAT_EQ(form_->ctrlProgress->Value(), 42.0f);
    EXPECT_TRUE(form_->ctrlProgress->Visible());
}

TEST_F(FrmMainTest, SaveAviWritesTheWholeFileBeforeTheCommandsComeBack) {
    QTest::keyClick(form_->HScroll, Qt::Key_Home);
    // Slots 0, 2 and 4 are filled and 1 and 3 left empty. The gaps still take their time in the
    // show, which the frame count below depends on.
    for (int i = 0; i < 3; ++i) Slot(i * 2)->SetMediaFile(Media(i));
    QTemporaryDir out;
    ScriptedDialog::answer = out.filePath(QStringLiteral("show.avi"));
    QTest::mouseClick(form_->cmdWriteAVI, Qt::LeftButton);
    // Checked straight after the click: the handler returns only when the export is finished, so
    // enabled commands mean a complete file.
    ExpectCommands(true, true, true);
    EXPECT_FLOAT_EQ(form_->ctrlProgress->Value(), 100.0f);
    EXPECT_FALSE(form_->ctrlProgress->Visible());
    EXPECT_EQ(TakeMessageBox(), "") << "a saved show is not a failure";
    ASSERT_TRUE(QFileInfo::exists(ScriptedDialog::answer));

    // Five slots' worth (the last filled is slot 4) at 0.04 s: 0.2 s, 3 frames at 15 fps.
    const auto probe = testsupport::RunChild(
        QStringLiteral("ffprobe"),
        {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
         "stream=nb_read_frames", "-of", "csv=p=0", ScriptedDialog::answer},
        30000);
    // With -count_frames ffprobe reads the stream and counts, so the result does not rest on a
    // number in the file's header.
    EXPECT_EQ(probe.exitCode, 0) << probe.errors.toStdString();
    EXPECT_EQ(QString::fromLatin1(probe.out).trimmed(), QStringLiteral("3"));
}

TEST_F(FrmMainTest, AFailedAviExportSaysWhichFileAndWhyInOneBoxAndLeavesNoFile) {
    QTest::keyClick(form_->HScroll, Qt::Key_Home);
    QTemporaryDir out;
    // The pictures where any user may read them (the last case runs as nobody).
    const QString pictures = out.filePath("pictures");
    ASSERT_TRUE(QDir().mkdir(pictures));
    for (int i = 0; i < 3; ++i) {
        const QString copy = pictures + "/" + QFileInfo(Media(i)).fileName();
        ASSERT_TRUE(QFile::copy(Media(i), copy));
        ASSERT_EQ(::chmod(QFile::encodeName(copy).constData(), 0644), 0);
        Slot(i * 2)->SetMediaFile(copy);
    }
    // Hidden files are listed so that a leftover temporary file would show up. Without
    // QDir::System the list leaves out named pipes, which is why it can be empty while pipe.avi
    // still exists.
    const auto files = [&] { return QDir(out.path()).entryList(QDir::Files | QDir::Hidden); };
    // Clicks SAVE AVI with `target` chosen; the export must end the way every export ends.
    auto exportTo = [&](const QString& target) {
        // The box's text is returned for the caller to compare. What has to be the same after
        // every outcome is checked here: commands back on, bar at 100 and hidden, even when
        // nothing was saved.
        ScriptedDialog::answer = target;
        QTest::mouseClick(form_->cmdWriteAVI, Qt::LeftButton);
        ExpectCommands(true, true, true);
        EXPECT_FLOAT_EQ(form_->ctrlProgress->Value(), 100.0f);
        EXPECT_FALSE(form_->ctrlProgress->Visible());
        return TakeMessageBox();
    };

    // The folder chosen in the dialog is gone by the time the file is written.
    EXPECT_EQ(exportTo(out.filePath("gone/show.avi")),
              "Impossibile salvare show.avi: cartella non trovata");
    EXPECT_TRUE(files().isEmpty());

    // A named pipe chosen as the target is refused before anything is written, and stays.
    const QString pipe = out.filePath("pipe.avi");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0644), 0);
    EXPECT_EQ(exportTo(pipe), "Impossibile salvare pipe.avi: è una pipe con nome, non un file");
    struct stat pipeStat {};
    // lstat looks at the entry itself, so this shows that the pipe is still there and was not
    // replaced by a regular file.
    ASSERT_EQ(::lstat(QFile::encodeName(pipe).constData(), &pipeStat), 0);
    EXPECT_TRUE(S_ISFIFO(pipeStat.st_mode));
    EXPECT_TRUE(files().isEmpty());
    ASSERT_TRUE(QFile::remove(pipe));
    // Links to what is no file: each refused for what it is, as reelsmith-render says it.
    const struct {
        const char* name;
        const char* to;
        const char* reason;
    } links[] = {
        {"null.avi", "/dev/null", "è un dispositivo, non un file"},
        {"dangling.avi", "nowhere/show.avi", "è un collegamento a un file che non esiste"},
    };
    for (const auto& link : links) {
        const QString path = out.filePath(link.name);
        ASSERT_EQ(::symlink(link.to, QFile::encodeName(path).constData()), 0);
        EXPECT_EQ(exportTo(path),
                  QString("Impossibile salvare %1: %2").arg(link.name, link.reason));
        char target[256] = {};
        // readlink does not end its result with a zero. The zeroed buffer, with one byte held
        // back, makes it a proper string.
        ASSERT_GT(::readlink(QFile::encodeName(path).constData(), target, sizeof target - 1), 0);
        EXPECT_STREQ(target, link.to) << "the link stays as it was";
        // Removing the path takes away the link, not what it points to, so /dev/null is not
        // affected.
        ASSERT_TRUE(QFile::remove(path));
    }

    // A disk that fills up: every write past a few kilobytes fails.
    const QString full = out.filePath("full.avi");
    ASSERT_TRUE(WriteEarlierFile(full, "earlier show"));
    QString fullText;
    // The earlier file is written before the limit applies. The message is only stored inside and
    // compared afterwards, to keep the test's own checks and output out of the limited part.
    WithFileSizeLimit(2048, [&] { fullText = exportTo(full); });
    EXPECT_EQ(fullText, "Impossibile salvare full.avi: file troppo grande per il disco");
    QFile kept(full);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "earlier show");
    // The one name left shows that the half-written export was removed and did not take the place
    // of the earlier file.
    EXPECT_EQ(files(), QStringList{"full.avi"});

    // A read-only folder. Root writes anywhere, so as root the window acts as nobody for the
    // export (effective user only; the saved one brings root back).
    const QString locked = out.filePath("locked");
    ASSERT_TRUE(QDir().mkdir(locked));
    const QByteArray lockedName = QFile::encodeName(locked);
    const bool root = ::geteuid() == 0;
    constexpr uid_t kNobody = 65534;
    if (root) {
        // nobody may pass through the folders above (the test's TMPDIR holds `out`).
        for (const QString& folder : {media_->path(), out.path()})
            ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0711), 0);
        // The folder is handed to nobody so that only its mode decides: 0555 lets its owner list
        // and enter it but not create files in it.
        ASSERT_EQ(::chown(lockedName.constData(), kNobody, kNobody), 0);
    }
    ASSERT_EQ(::chmod(lockedName.constData(), 0555), 0);
    if (root) {
        // A value of -1 leaves an id unchanged. Only the effective user becomes nobody; the real
        // and saved ids stay root, which is what allows the switch back below.
        ASSERT_EQ(::setresuid(-1, kNobody, -1), 0);
    }
    // Only the export runs as nobody. Its text is compared after root is back, so that the
    // remaining checks and the clean-up have their rights again.
    const QString lockedText = exportTo(locked + "/show.avi");
    if (root) {
        ASSERT_EQ(::setresuid(-1, 0, -1), 0);
    }
    ::chmod(lockedName.constData(), 0755);
    EXPECT_EQ(lockedText, "Impossibile salvare show.avi: accesso negato");
    EXPECT_TRUE(QDir(locked).isEmpty());
}

TEST_F(FrmMainTest, ASaveAviThatCannotFitOnItsDiskSaysHowMuchItNeedsAndWritesNothing) {
    // A 512 KiB tmpfs, mounted in a mount namespace of this thread's own: the window's thread
    // looks at the target and its room before anything streams.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "no mount namespace here: " << std::strerror(errno);
    // From here on mounts are private to this thread's namespace, so the small disk is not seen by
    // the rest of the system.
    QTemporaryDir point;
    const QByteArray pointName = QFile::encodeName(point.path());
    if (::mount("reelsmith-test", pointName.constData(), "tmpfs", 0, "size=512k") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
    // 3 slots of 5 s: 225 frames, each at least a black picture.
    QTest::keyClick(form_->HScroll, Qt::Key_End);
    // Three filled slots at the bar's highest value of 125 frames make a show of 3 x 5 = 15
    // seconds, and 15 x 15 frames a second gives the 225 frames.
    for (int i = 0; i < 3; ++i) Slot(i)->SetMediaFile(Media(i));
    const QString target = point.filePath("show.avi");
    ASSERT_TRUE(WriteEarlierFile(target, "earlier show"));
    ScriptedDialog::answer = target;
    QTest::mouseClick(form_->cmdWriteAVI, Qt::LeftButton);
    ExpectCommands(true, true, true);
    EXPECT_FLOAT_EQ(form_->ctrlProgress->Value(), 100.0f);
    EXPECT_FALSE(form_->ctrlProgress->Visible());
    const QString text = TakeMessageBox();
    // The 512 KiB disk appears as 0,5 MB, with a decimal comma. The need of at least 1,3 MB has to
    // be worked out before writing starts, and the earlier file must survive.
    EXPECT_EQ(text,
              "Impossibile salvare show.avi: servono almeno 1,3 MB, sul disco ne restano "
              "0,5 MB");
    QFile kept(target);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "earlier show");
    EXPECT_EQ(QDir(point.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"show.avi"});
    ::umount(pointName.constData());
}

// A slot's picture that opens but cannot be decoded (a PNG whose header claims 30000 x 30000
// and fails its check) stops the export: the box names that picture, no file is written and an
// earlier one stays, whether or not the window had prepared the slot ahead.
TEST_F(FrmMainTest, AnExportStoppedByAPictureThatCannotBeDecodedNamesItInTheBox) {
    QTemporaryDir out;
    QFile source(Media(1));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    QByteArray png = source.readAll();
    // In a PNG the width stands at bytes 16 to 19 and the height at 20 to 23, after the signature
    // and the header chunk's length and type. The file must be long enough for both to be replaced
    // in place.
    ASSERT_GT(png.size(), 24);
    const char side[4] = {0x00, 0x00, 0x75, 0x30};  // 30000, big-endian
    // The length is given explicitly because the number begins with zero bytes, which would end a
    // C string at once.
    png.replace(16, 4, QByteArray(side, 4));
    png.replace(20, 4, QByteArray(side, 4));
    const QString broken = out.filePath("rotta.png");
    ASSERT_TRUE(WriteEarlierFile(broken, png));
    Slot(0)->SetMediaFile(Media(0));
    Slot(1)->SetMediaFile(broken);
    const QString target = out.filePath("show.avi");
    ASSERT_TRUE(WriteEarlierFile(target, "earlier show"));
    // Nothing waits for the background preparation, so the first click may come before it is done
    // and the second one later. Both must end with the same message and the same earlier file.
    for (int attempt = 0; attempt < 2; ++attempt) {
        ScriptedDialog::answer = target;
        QTest::mouseClick(form_->cmdWriteAVI, Qt::LeftButton);
        ExpectCommands(true, true, true);
        EXPECT_EQ(TakeMessageBox(), "Impossibile salvare show.avi: impossibile leggere rotta.png")
            << "attempt " << attempt;
        QFile kept(target);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), "earlier show");
    }
}

TEST_F(FrmMainTest, SaveAviWithEveryRowEmptyStillEndsWithTheBarAtOneHundred) {
    QTemporaryDir out;
    ScriptedDialog::answer = out.filePath(QStringLiteral("empty.avi"));
    // Filled once and emptied again: the commands are on, every slot is empty.
    Slot(6)->SetMediaFile(Media(0));
    // Assigning an empty name empties the slot but does not turn the commands off again, which is
    // what makes the click below possible.
    Slot(6)->SetMediaFile(QString());
    QTest::mouseClick(form_->cmdWriteAVI, Qt::LeftButton);
    EXPECT_FLOAT_EQ(form_->ctrlProgress->Value(), 100.0f);
    EXPECT_FALSE(form_->ctrlProgress->Visible());
    ExpectCommands(true, true, true);
}

// The name's extension is enough for a slot to take a file, so a show can turn out to have nothing
// to write only during the export. That must end with a message, not with an empty file in place
// of the earlier one.
TEST_F(FrmMainTest, SaveAviOfAShowWithNoPictureAndNoSoundSaysSoAndWritesNoFile) {
    QTemporaryDir out;
    // A name the slots take, with nothing inside that any decoder reads.
    const QString noise = out.filePath("noise.jpg");
    ASSERT_TRUE(WriteEarlierFile(noise, QByteArray(4000, 'x')));
    const QString target = out.filePath("show.avi");
    struct Case {
        const char* what;
        QStringList files;
    } cases[] = {
        {"every slot empty", {}},
        {"only files without picture or sound", {noise, QString(), noise}},
    };
    // Each round sets all 25 slots, so nothing is left from the round before. In the first round
    // the slots get only empty names, and even that has to enable the commands, or the click would
    // bring no message.
    for (const Case& c : cases) {
        for (int i = 0; i < 25; ++i)
            Slot(i)->SetMediaFile(i < c.files.size() ? c.files[i] : QString());
        ASSERT_TRUE(WriteEarlierFile(target, "earlier show"));
        ScriptedDialog::answer = target;
        QTest::mouseClick(form_->cmdWriteAVI, Qt::LeftButton);
        ExpectCommands(true, true, true);
        EXPECT_FALSE(form_->ctrlProgress->Visible()) << c.what;
        EXPECT_EQ(TakeMessageBox(),
                  "Impossibile salvare show.avi: nessun file contiene immagini o suoni")
            << c.what;
        QFile kept(target);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), "earlier show") << c.what;
        // The folder is listed by name, so noise.jpg comes before show.avi. A third entry would be
        // a leftover of the export.
        EXPECT_EQ(QDir(out.path()).entryList(QDir::Files | QDir::Hidden),
                  (QStringList{"noise.jpg", "show.avi"}))
            << c.what;
    }
}

TEST_F(FrmMainTest, ClosingDuringAnExportStopsItAtOnceKeepsTheEarlierFileAndSkipsThePause) {
    // A moving clip in every slot at 125 frames per image: an export of many seconds.
    QTemporaryDir clips, out;
    for (int i = 0; i < 25; ++i) {
        // Copies, not links: each slot's file is a file of its own, prepared on its own.
        const QString clip = clips.filePath(QString("clip%1.mp4").arg(i));
        ASSERT_TRUE(testmedia::FromFixture("testsrc-640x480-5s.mp4", clip));
        Slot(i)->SetMediaFile(clip);
    }
    // 125 frames are 5 seconds for each of the 25 slots, a show of 125 seconds, so the export is
    // still running when the timer fires.
    QTest::keyClick(form_->HScroll, Qt::Key_End);
    // The pause after an export is set longer than the 1000 ms allowed below, so a handler that
    // still took it after the close would fail the time check.
    form_->ExportPauseMilliseconds = 3000;
    const QString target = out.filePath("show.avi");
    ASSERT_TRUE(WriteEarlierFile(target, "earlier show"));
    ScriptedDialog::answer = target;

    // Started only inside the timer's callback. If the export ended before the close, the clock is
    // still invalid, and the assertion on isValid reports that instead of a meaningless time.
    QElapsedTimer sinceClose;
    float progressAtClose = -1;
    QTimer::singleShot(300, form_.get(), [&] {
        progressAtClose = form_->ctrlProgress->Value();
        sinceClose.start();
        form_->close();
    });
    QTest::mouseClick(form_->cmdWriteAVI, Qt::LeftButton);
    const qint64 afterClose = sinceClose.elapsed();
    ASSERT_TRUE(sinceClose.isValid()) << "the export ended before the close";
    // A bar below 100 shows that the close came during the export itself and not in the pause
    // after it.
    EXPECT_LT(progressAtClose, 100.0f) << "closed during the export";
    EXPECT_FALSE(form_->Loaded());
    EXPECT_LT(afterClose, 1000) << "the handler went on for " << afterClose << " ms";
    QFile kept(target);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "earlier show");
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"show.avi"});
}

TEST_F(FrmMainTest, WriteXtlReplacesAnExistingFile) {
    Slot(0)->SetMediaFile(Media(0));
    QTemporaryDir out;
    const QString path = out.filePath(QStringLiteral("project.xtl"));
    ASSERT_TRUE(WriteEarlierFile(path, "old contents that must go"));
    ScriptedDialog::answer = path;
    // The button is hidden, so a mouse click would not reach it. click() runs its handler
    // directly, provided that it is enabled.
    form_->cmdWriteXTL->click();
    EXPECT_EQ(ScriptedDialog::seenDefaultExt, QStringLiteral("XTL"));
    ExpectCommands(true, true, true);
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray xml = written.readAll();
    EXPECT_TRUE(xml.contains("<timeline"));
    EXPECT_FALSE(xml.contains("old contents"));
    std::shared_ptr<editing::IAMTimeline> attached;
    // Writing a project renders nothing, yet the engine must already hold the same timeline object
    // that was saved.
    ASSERT_EQ(modGlobalData::gobjRenderEngine->GetTimelineObject(&attached), S_OK);
    EXPECT_EQ(attached, modGlobalData::gobjTimeline);
}

TEST_F(FrmMainTest, WriteXtlThatFailsKeepsTheEarlierFile) {
    Slot(0)->SetMediaFile(Media(0));
    QTemporaryDir out;
    const QString path = out.filePath(QStringLiteral("project.xtl"));
    const QByteArray earlier = "earlier project";
    ASSERT_TRUE(WriteEarlierFile(path, earlier));
    // A disk that fills up after a few bytes.
    ScriptedDialog::answer = path;
    // 64 bytes are more than the earlier file but less than any project with a clip needs, so the
    // save fails after it has begun to write.
    WithFileSizeLimit(64, [&] { form_->cmdWriteXTL->click(); });

    ExpectCommands(true, true, true);
    EXPECT_EQ(TakeMessageBox(), "Impossibile salvare project.xtl: file troppo grande per il disco");
    QFile kept(path);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), earlier);
    // Hidden files are counted too, so a temporary file with a leading dot would make it two.
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files | QDir::Hidden).size(), 1)
        << "no temporary file left behind";
}

TEST_F(FrmMainTest, WriteXtlToWhatIsNoFileSaysWhatItIs) {
    Slot(0)->SetMediaFile(Media(0));
    QTemporaryDir out;
    const QByteArray pipe = QFile::encodeName(out.filePath("pipe.xtl"));
    ASSERT_EQ(::mkfifo(pipe.constData(), 0644), 0);
    const QByteArray null = QFile::encodeName(out.filePath("null.xtl"));
    ASSERT_EQ(::symlink("/dev/null", null.constData()), 0);
    const QByteArray dangling = QFile::encodeName(out.filePath("dangling.xtl"));
    ASSERT_EQ(::symlink("gone/project.xtl", dangling.constData()), 0);
    const struct {
        QByteArray path;
        const char* says;
    } cases[] = {
        {pipe, "Impossibile salvare pipe.xtl: è una pipe con nome, non un file"},
        {null, "Impossibile salvare null.xtl: è un dispositivo, non un file"},
        {dangling, "Impossibile salvare dangling.xtl: è un collegamento a un file che non esiste"},
    };
    for (const auto& c : cases) {
        // decodeName reverses the encodeName used above, so the dialog answers with the path that
        // was created.
        ScriptedDialog::answer = QFile::decodeName(c.path);
        form_->cmdWriteXTL->click();
        ExpectCommands(true, true, true);
        EXPECT_EQ(TakeMessageBox(), QString::fromUtf8(c.says));
    }
    // QDir::System is needed here: pipes, devices and dangling links are left out of a plain file
    // list. The three entries are the ones the test made.
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files | QDir::System | QDir::Hidden).size(), 3)
        << "nothing else written";
}

TEST_F(FrmMainTest, WriteXtlOfANameXmlCannotCarrySaysSoAndKeepsTheEarlierFile) {
    QTemporaryDir out;
    // The paths are put together as bytes, because a name that is not valid UTF-8 might not
    // survive the way through a QString and back.
    const QByteArray folder = QFile::encodeName(out.path());
    const struct {
        QByteArray name;  // on disk
        const char* says;
    } cases[] = {
        {"odd\x01name.jpg",
         "Impossibile salvare project.xtl: il nome di un file contiene un carattere di "
         "controllo"},
        // Latin-1: written as UTF-8 it would name another file.
        {"caf\xe9.jpg",
         "Impossibile salvare project.xtl: il nome di un file contiene byte che non sono UTF-8"},
    };
    for (const auto& c : cases) {
        QFile picture(Media(0));
        ASSERT_TRUE(picture.open(QIODevice::ReadOnly));
        ASSERT_TRUE(testsupport::WriteRawName(folder + "/" + c.name, picture.readAll()));
        // The slot gets the path through the program's own conversion from bytes, which is how the
        // export can later tell what the name on disk really contains.
        Slot(0)->SetMediaFile(platform::sys::LocalPathFromBytes(folder + "/" + c.name));
        const QString path = out.filePath(QStringLiteral("project.xtl"));
        ASSERT_TRUE(WriteEarlierFile(path, "earlier project"));
        ScriptedDialog::answer = path;
        form_->cmdWriteXTL->click();
        ExpectCommands(true, true, true);
        EXPECT_EQ(TakeMessageBox(), c.says);
        QFile kept(path);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), "earlier project");
        // Removed by its raw bytes, the way it was made, so that the next case and the folder's
        // clean-up do not meet it.
        testsupport::RemoveRawName(folder + "/" + c.name);
    }
}

}  // namespace
