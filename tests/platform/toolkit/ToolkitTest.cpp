// The window toolkit: twips placement, standard properties, the progress bar, the property
// bag, late binding, object creation by class name, mouse moves, drags and form unloading.
#include <gtest/gtest.h>

#include <algorithm>

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontMetrics>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "platform/toolkit/CommonDialog.h"
#include "platform/toolkit/ControlArray.h"
#include "platform/toolkit/Controls.h"
#include "platform/toolkit/Form.h"
#include "platform/toolkit/LateBinding.h"
#include "platform/toolkit/ObjectRegistry.h"
#include "platform/toolkit/UserControl.h"
#include "tests/platform/toolkit/ToolkitTestApplication.h"

using namespace platform;
using namespace platform::toolkit;

namespace {

// Records what the toolkit asks of a form as it closes, and lets a test steer the answer through
// cancelQuery and onQuery.
class TestForm : public Form {
  public:
    // Reasons in the order the queries began, so a nested unload shows up after the one that
    // caused it.
    std::vector<std::int32_t> queryReasons;
    int unloads = 0;
    // Any nonzero value refuses the unload; it is handed to the toolkit on each query until the
    // test changes it.
    std::int32_t cancelQuery = 0;
    std::function<void(std::int32_t)> onQuery;

  protected:
    void Form_QueryUnload(std::int32_t& cancel, std::int32_t unloadMode) override {
        // The reason is stored before onQuery runs. An onQuery that unloads the form again
        // therefore appends its own reason second, and a change it makes to cancelQuery comes too
        // late for the query in progress.
        queryReasons.push_back(unloadMode);
        cancel = cancelQuery;
        if (onQuery) onQuery(unloadMode);
    }
    void Form_Unload(std::int32_t&) override { ++unloads; }
};

// Gives each test a loaded form that is already on screen, since the mouse and drag tests send
// events to visible controls. Controls made with new and &form_ belong to the form and need no
// delete.
class ToolkitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Load(form_);
        // In twips: at 15 per pixel this is 400 by 300 pixels.
        form_.SetClientSize(6000, 4500);
        form_.show();
        // A failed assertion here keeps the test body from running against a window that never
        // appeared.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form_));
    }
    void TearDown() override {
        if (form_.Loaded()) Unload(form_);
        // No event loop runs between tests, so objects waiting for deleteLater are destroyed here
        // by hand, while form_ still exists.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Sends a drag enter, a move and (optionally) a drop with `mime` at the centre of `target`.
    static bool DragOnto(QWidget* target, QMimeData* mime, bool drop) {
        // The centre matters when the target has children: events go straight to `target`, without
        // Qt's search for the widget under the pointer.
        const QPointF at(target->width() / 2.0, target->height() / 2.0);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        QDragMoveEvent move(at.toPoint(), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &move);
        // Without a drop the drag stays open on the target; a caller that goes on to another drag
        // sends the leave event itself.
        if (!drop) return move.isAccepted();
        // The drop is sent even when the enter and the move were refused, so a false result shows
        // that the target itself turned it down.
        QDropEvent dropEvent(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &dropEvent);
        return dropEvent.isAccepted();
    }

    // A frame on the form that takes file drags (its handlers are the test's).
    Frame* FileDropTarget() {
        auto* target = new Frame(&form_);
        target->Move(0, 0, 3000, 3000);
        target->show();
        // The mode is what makes the frame accept file drags; a frame left without it refuses
        // them.
        target->SetOLEDropMode(vbOLEDropManual);
        return target;
    }

    TestForm form_;
};

TEST_F(ToolkitTest, TwipsArePlacedThroughTheScreensLogicalDpi) {
    // The pixel numbers below hold only at 15 twips per pixel, so the test stops here on any other
    // scale.
    ASSERT_FLOAT_EQ(Screen::TwipsPerPixelX(), 15.0f);
    ASSERT_FLOAT_EQ(Screen::TwipsPerPixelY(), 15.0f);
    EXPECT_EQ(form_.size(), QSize(400, 300));
    EXPECT_FLOAT_EQ(Screen::Width(), float(form_.screen()->geometry().width()) * 15.0f);

    auto* button = new CommandButton(&form_);
    ASSERT_EQ(button->Move(60, 30, 2070, 1965), S_OK);
    // Each value is divided by 15: 60 gives 4, 30 gives 2, 2070 gives 138 and 1965 gives 131.
    EXPECT_EQ(button->geometry(), QRect(4, 2, 138, 131));
    // Fractional twips are kept as given; pixels come from rounded edges.
    ASSERT_EQ(button->SetHeight(1473.75f), S_OK);
    EXPECT_FLOAT_EQ(button->Height(), 1473.75f);
    // The top edge is 30 / 15 = 2. The bottom edge is (30 + 1473.75) / 15 = 100.25, rounded to
    // 100, which leaves 98 pixels.
    EXPECT_EQ(button->height(), 98);

    // A refused size must leave the old one in place, so the width is read back after each
    // attempt.
    for (float bad :
         {-1.0f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
        EXPECT_EQ(button->SetWidth(bad), E_INVALIDARG) << bad;
        EXPECT_FLOAT_EQ(button->Width(), 2070.0f);
    }
    EXPECT_EQ(button->SetLeft(-900), S_OK);  // a negative position is a place, not an error
    EXPECT_EQ(button->x(), -60);

    Screen::OverrideTwipsPerPixel(12.0f);
    EXPECT_FLOAT_EQ(Screen::TwipsPerPixelX(), 12.0f);
    // Zero removes the override and brings back the screen's own value. The override is not tied
    // to this form, so leaving 12 in force would shift the pixel results of later tests.
    Screen::OverrideTwipsPerPixel(0.0f);
    EXPECT_FLOAT_EQ(Screen::TwipsPerPixelX(), 15.0f);
}

TEST_F(ToolkitTest, ALabelShortensEachLongLineInItsMiddleAndKeepsTheExtensionWhole) {
    auto* label = new Label(&form_);
    label->Move(0, 0, 2070, 431);  // a clip slot's name: 138 pixels
    label->SetElideMiddle(true);
    // Widths are measured in the label's own font, so the limit holds whichever font the machine
    // supplies.
    const QFontMetrics metrics(label->font());
    // The fourth case has an extension too wide to keep whole, so only its tail, "name", has to
    // survive. The last case shows that lines are judged one by one: the first fits and stays, the
    // second is shortened.
    const struct {
        QString text;
        QStringList ends;  // what each shown line ends with; empty: the line stays as it is
    } cases[] = {
        {"holiday.jpg", {""}},
        {"a very long name of a holiday photograph by the lake.jpeg", {".jpeg"}},
        {"no extension but a name far too long to fit in the label", {"label"}},
        {"x.an-extension-far-too-long-to-stay-whole-beside-any-name", {"name"}},
        {"two lines.png\nthe second of them much too long for the label.png", {"", ".png"}},
    };
    for (const auto& c : cases) {
        label->SetCaption(c.text);
        // Shortening affects only what is shown; the caption keeps the full text.
        EXPECT_EQ(label->Caption(), c.text);
        const QStringList shown = label->ShownText().split('\n');
        const QStringList given = c.text.split('\n');
        // Must be fatal, because the loop below indexes `shown`, `given` and `c.ends` with the
        // same i.
        ASSERT_EQ(shown.size(), c.ends.size()) << c.text.toStdString();
        for (int i = 0; i < shown.size(); ++i) {
            const std::string line = shown[i].toStdString();
            EXPECT_LE(metrics.horizontalAdvance(shown[i]), label->width()) << line;
            if (c.ends[i].isEmpty()) {
                EXPECT_EQ(shown[i], given[i]);
                continue;
            }
            // U+2026 is the single ellipsis character, not three full stops.
            EXPECT_TRUE(shown[i].contains(QChar(0x2026))) << line;
            EXPECT_TRUE(shown[i].endsWith(c.ends[i])) << line;
            // The first three characters have to survive as well, which proves that the cut is in
            // the middle and not at the front.
            EXPECT_TRUE(shown[i].startsWith(given[i].left(3))) << line;
        }
    }
    label->SetElideMiddle(false);
    EXPECT_EQ(label->ShownText(), label->Caption());
}

TEST_F(ToolkitTest, ProgressBarKeepsItsValueWhenOneOutsideItsRangeIsRefused) {
    // A local child of form_ is destroyed at the end of the test, before the form, and takes
    // itself off the form's list of children.
    ProgressBar bar(&form_);
    ASSERT_EQ(bar.SetValue(37.5f), S_OK);
    // The first two values miss the range 0 to 100 by a hundredth. NaN is listed because it
    // compares false with both bounds, so a check for "below 0 or above 100" alone would let it
    // through.
    for (float bad : {-0.01f, 100.01f, 1e9f, std::numeric_limits<float>::quiet_NaN(),
                      std::numeric_limits<float>::infinity()}) {
        EXPECT_EQ(bar.SetValue(bad), E_INVALIDARG) << bad;
        EXPECT_FLOAT_EQ(bar.Value(), 37.5f);
    }
    // Both ends of the range belong to it.
    EXPECT_EQ(bar.SetValue(100.0f), S_OK);
    EXPECT_FLOAT_EQ(bar.Value(), 100.0f);
    EXPECT_EQ(bar.SetValue(0.0f), S_OK);
    EXPECT_EQ(TypeName(&bar), QStringLiteral("ProgressBar"));
}

TEST(ToolkitPropertyBag, KeysIgnoreCaseAndDefaultsAreNotStored) {
    PropertyBag bag;
    bag.WriteProperty(QStringLiteral("BorderColor"), 0x404040, 0);
    bag.WriteProperty(QStringLiteral("BorderSize"), 5.0f, 5.0f);
    // BorderColor differs from its default 0 and is stored; BorderSize equals its default 5.0 and
    // is not, which leaves one entry.
    EXPECT_EQ(bag.Count(), 1);
    EXPECT_FALSE(bag.Contains(QStringLiteral("bordersize")));
    EXPECT_EQ(bag.ReadProperty(QStringLiteral("bordercolor"), 0).toInt(), 0x404040);
    EXPECT_EQ(bag.ReadProperty(QStringLiteral("BORDERCOLOR"), 0).toInt(), 0x404040);
    // A key that was never written yields the default the reader passes in, here 7.
    EXPECT_EQ(bag.ReadProperty(QStringLiteral("Missing"), 7).toInt(), 7);
    // Writing the default again removes an earlier value.
    bag.WriteProperty(QStringLiteral("bordercolor"), 0, 0);
    EXPECT_EQ(bag.Count(), 0);
}

TEST_F(ToolkitTest, LateBindingReachesPropertiesAndMethodsByName) {
    ComboBox combo(&form_);
    EXPECT_EQ(TypeName(&combo), QStringLiteral("ComboBox"));
    EXPECT_EQ(TypeName(nullptr), QString());
    CommandButton button(&form_);
    EXPECT_EQ(TypeName(&button), QStringLiteral("CommandButton"));

    // The text is set before any item exists. Qt's own combo box makes the first item added to an
    // empty list current, which would replace the text; the checks after the two AddItem calls
    // show that this does not happen.
    combo.SetText(QStringLiteral("keep me"));
    EXPECT_EQ(CallByName(&combo, QStringLiteral("AddItem"), {QStringLiteral("Barn")}), S_OK);
    // Method names match without regard to case, as property names do further down.
    EXPECT_EQ(CallByName(&combo, QStringLiteral("additem"), {QStringLiteral("Blinds")}), S_OK);
    EXPECT_EQ(combo.count(), 2);
    EXPECT_EQ(combo.Text(), QStringLiteral("keep me"));
    EXPECT_EQ(combo.currentIndex(), -1);
    QVariant item;
    // List counts from 0, so index 1 is the second item.
    EXPECT_EQ(CallByName(&combo, QStringLiteral("List"), {1}, &item), S_OK);
    EXPECT_EQ(item.toString(), QStringLiteral("Blinds"));
    // The two failures stay distinct: an unknown name is E_INVALIDARG, a null object is E_POINTER.
    EXPECT_EQ(CallByName(&combo, QStringLiteral("NoSuchMethod")), E_INVALIDARG);
    EXPECT_EQ(CallByName(nullptr, QStringLiteral("AddItem"), {QString()}), E_POINTER);

    QVariant value;
    EXPECT_EQ(GetProperty(&combo, QStringLiteral("text"), &value), S_OK);
    EXPECT_EQ(value.toString(), QStringLiteral("keep me"));
    EXPECT_EQ(SetProperty(&button, QStringLiteral("Caption"), QStringLiteral("ESCI")), S_OK);
    // The value set by name must reach the Qt button's own text, not just a stored property.
    EXPECT_EQ(button.text(), QStringLiteral("ESCI"));
    EXPECT_EQ(GetProperty(&button, QStringLiteral("MediaFile"), &value), E_INVALIDARG);
}

TEST(ToolkitObjectRegistry, CreatesTheCommonDialogByEitherNameAndTakesStandIns) {
    for (const char* progId :
         {"MSComDlg.CommonDialog.1", "MSComDlg.CommonDialog", "mscomdlg.commondialog"}) {
        std::unique_ptr<QObject> object;
        ASSERT_EQ(CreateObject(QString::fromLatin1(progId), &object), S_OK) << progId;
        EXPECT_EQ(TypeName(object.get()), QStringLiteral("CommonDialog"));
        // The dialog is known here only as a QObject, so its members are reached by name.
        EXPECT_EQ(SetProperty(object.get(), QStringLiteral("DefaultExt"), QStringLiteral("AVI")),
                  S_OK);
    }
    std::unique_ptr<QObject> object;
    // An unknown class name fails and leaves the pointer null.
    EXPECT_EQ(CreateObject(QStringLiteral("MSComDlg.Nothing"), &object), E_FAIL);
    EXPECT_EQ(object, nullptr);

    // RegisterClass hands back the factory it replaces. It must be kept, because the registry
    // outlives this test and later callers need the real dialog again.
    ObjectFactory previous = RegisterClass(QStringLiteral("MSComDlg.CommonDialog.1"),
                                           [] { return std::make_unique<ComboBox>(nullptr); });
    ASSERT_EQ(CreateObject(QStringLiteral("MSComDlg.CommonDialog.1"), &object), S_OK);
    EXPECT_EQ(TypeName(object.get()), QStringLiteral("ComboBox"));
    // A null factory takes the class out of the registry, so creating it fails until a factory is
    // registered again.
    RegisterClass(QStringLiteral("MSComDlg.CommonDialog.1"), nullptr);
    EXPECT_EQ(CreateObject(QStringLiteral("MSComDlg.CommonDialog.1"), &object), E_FAIL);
    RegisterClass(QStringLiteral("MSComDlg.CommonDialog.1"), previous);
    ASSERT_EQ(CreateObject(QStringLiteral("MSComDlg.CommonDialog.1"), &object), S_OK);
    EXPECT_EQ(TypeName(object.get()), QStringLiteral("CommonDialog"));
}

TEST(ToolkitCommonDialog, FilterAndDefaultExtensionTakeQtsForm) {
    // The input alternates descriptions and patterns, separated by bars. Each pair becomes
    // "description (patterns)", semicolons turn into spaces, and pairs are joined with ";;".
    EXPECT_EQ(CommonDialog::QtFilter(QStringLiteral("*.avi|*.avi")),
              QStringLiteral("*.avi (*.avi)"));
    EXPECT_EQ(CommonDialog::QtFilter(QStringLiteral("Clips|*.avi;*.mpg|All|*")),
              QStringLiteral("Clips (*.avi *.mpg);;All (*)"));
    // The extension is added only when the last part of the path has none. The dot in
    // "/home/u.dir/show" belongs to the folder and does not count, ".mkv" is left alone, and an
    // empty path stays empty.
    struct Case {
        const char* typed;
        const char* result;
    } cases[] = {
        {"/home/u/show", "/home/u/show.AVI"},
        {"/home/u/show.avi", "/home/u/show.avi"},
        {"/home/u/show.mkv", "/home/u/show.mkv"},
        {"/home/u.dir/show", "/home/u.dir/show.AVI"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            CommonDialog::WithDefaultExtension(QString::fromLatin1(c.typed), QStringLiteral("AVI")),
            QString::fromLatin1(c.result))
            << c.typed;
    }
}

TEST_F(ToolkitTest, MouseMovesReachEnabledVisibleControlsOnlyAndOtherwiseTheForm) {
    auto* button = new CommandButton(&form_);
    button->Move(300, 300, 1500, 600);
    // A child created after its parent was shown stays hidden until it is shown itself.
    button->show();
    int buttonMoves = 0, formMoves = 0;
    button->MouseMove = [&](std::int32_t buttons, std::int32_t, float x, float y) {
        ++buttonMoves;
        EXPECT_EQ(buttons, 0);  // no button pressed, yet the move is reported
    };
    form_.MouseMove = [&](std::int32_t, std::int32_t, float, float) { ++formMoves; };

    QTest::mouseMove(button, QPoint(10, 10));
    QTest::mouseMove(button, QPoint(20, 12));
    EXPECT_GT(buttonMoves, 0);
    // A move that the button took must not be reported to the form a second time.
    EXPECT_EQ(formMoves, 0);

    button->SetEnabled(false);
    // The count is cleared because the moves made while the button was enabled are still in it.
    buttonMoves = 0;
    QTest::mouseMove(button, QPoint(12, 10));
    QTest::mouseMove(button, QPoint(22, 14));
    EXPECT_EQ(buttonMoves, 0);
    // Moves over the disabled button's area fall through to the form beneath it.
    EXPECT_GT(formMoves, 0);
}

TEST_F(ToolkitTest, AnExceptionFromAHandlerIsDroppedByTheDispatch) {
    auto* button = new CommandButton(&form_);
    button->Move(0, 0, 1200, 400);
    button->show();
    int clicks = 0;
    button->Click = [&] {
        ++clicks;
        // Qt does not support exceptions thrown through its event delivery, so this one has to be
        // caught before it leaves the toolkit's dispatch.
        throw std::runtime_error("escaped");
    };
    QTest::mouseClick(button, Qt::LeftButton);
    // The second click shows that the handler is still connected and called after the first throw.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicks, 2);
}

TEST_F(ToolkitTest, FileDragListLivesForTheWholeDragAndOnlyLocalFilesAreOffered) {
    Frame* target = FileDropTarget();
    QStringList seenOnEnter, dropped;
    target->OLEDragOver = [&](DataObject& data, std::int32_t& effect, std::int32_t, std::int32_t,
                              float, float, std::int32_t state) {
        QStringList files;
        // Files are numbered from 1 to Count() inclusive.
        for (int i = 1; i <= data.Files().Count(); ++i) {
            QString f;
            EXPECT_EQ(data.Files().Item(i, &f), S_OK);
            files << f;
        }
        // Only the enter is recorded; by the following move the list has already been narrowed to
        // one file.
        if (state == vbEnter) seenOnEnter = files;
        // Narrow the list to its last file.
        effect = vbDropEffectCopy;
        // The last name is copied out before Clear() empties the list it came from.
        const QString keep = files.isEmpty() ? QString() : files.last();
        data.Files().Clear();
        if (!keep.isEmpty()) data.Files().Add(keep);
    };
    target->OLEDragDrop = [&](DataObject& data, std::int32_t&, std::int32_t, std::int32_t, float,
                              float) {
        for (int i = 1; i <= data.Files().Count(); ++i) {
            QString f;
            data.Files().Item(i, &f);
            dropped << f;
        }
    };

    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a b.jpg")),
                  QUrl(QStringLiteral("https://example.org/c.jpg")),
                  QUrl::fromLocalFile(QStringLiteral("/tmp/d.avi"))});
    EXPECT_TRUE(DragOnto(target, &mime, true));
    // The web address is left out of the offered list, so two of the three entries arrive, as
    // plain paths with the space intact.
    EXPECT_EQ(seenOnEnter, QStringList({"/tmp/a b.jpg", "/tmp/d.avi"}));
    // The drop sees the list as the drag-over left it: /tmp/d.avi alone, though the mime data
    // still carries three entries.
    EXPECT_EQ(dropped, QStringList({"/tmp/d.avi"}));

    QString none;
    DataObjectFiles files;
    // An empty list has no item 1, and asking for it is an error, not an empty name.
    EXPECT_EQ(files.Item(1, &none), E_INVALIDARG);
}

TEST_F(ToolkitTest, EachDragGetsADataObjectOfItsOwnThoughQtHandsOverTheSameMimeData) {
    // Qt's X11 backend brings every drag in one QMimeData object; a refused or abandoned drag
    // ends with a leave, not a drop.
    Frame* target = FileDropTarget();
    QStringList seen, dropped;
    target->OLEDragOver = [&](DataObject& data, std::int32_t& effect, std::int32_t, std::int32_t,
                              float, float, std::int32_t state) {
        // A leave is reported through the same handler and would otherwise add an entry to `seen`.
        if (state == vbLeave) return;
        QString first;
        data.Files().Item(1, &first);
        seen << first;
        // Text files are refused and everything else is accepted, which gives the test one refused
        // drag and two welcome ones.
        effect = first.endsWith(".txt") ? vbDropEffectNone : vbDropEffectCopy;
        data.Files().Clear();  // what the drop may read is up to the drag-over
        if (effect == vbDropEffectCopy) data.Files().Add(first);
    };
    target->OLEDragDrop = [&](DataObject& data, std::int32_t&, std::int32_t, std::int32_t, float,
                              float) {
        QString f;
        data.Files().Item(1, &f);
        dropped << f;
    };
    QMimeData mime;
    const auto offer = [&](const char* file) {
        // The same object gets new URLs for every drag, so its address cannot tell one drag from
        // the next. A file list kept from the drag before would show up in `seen`.
        mime.setUrls({QUrl::fromLocalFile(QString::fromLatin1(file))});
    };
    QDragLeaveEvent leave;

    offer("/tmp/notes.txt");  // refused, then released
    EXPECT_FALSE(DragOnto(target, &mime, false));
    // Closes the refused drag; without it the next enter would arrive while this one still counts
    // as open.
    QCoreApplication::sendEvent(target, &leave);
    offer("/tmp/a.jpg");  // abandoned
    EXPECT_TRUE(DragOnto(target, &mime, false));
    QCoreApplication::sendEvent(target, &leave);
    offer("/tmp/b.jpg");
    EXPECT_TRUE(DragOnto(target, &mime, true));
    // What each drag's notifications saw, once for each run of equal lists.
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    EXPECT_EQ(seen, QStringList({"/tmp/notes.txt", "/tmp/a.jpg", "/tmp/b.jpg"}));
    // Only the third drag ends in a drop, and it must bring its own file, not one left from the
    // abandoned drag.
    EXPECT_EQ(dropped, QStringList({"/tmp/b.jpg"}));
}

TEST_F(ToolkitTest, NoDropIsDeliveredAfterADragOverThatAnsweredNone) {
    Frame* target = FileDropTarget();
    int drops = 0;
    target->OLEDragOver = [](DataObject&, std::int32_t& effect, std::int32_t, std::int32_t, float,
                             float, std::int32_t) { effect = vbDropEffectNone; };
    target->OLEDragDrop = [&](DataObject&, std::int32_t&, std::int32_t, std::int32_t, float,
                              float) { ++drops; };
    QMimeData mime;
    mime.setText(QStringLiteral("plain text"));
    // DragOnto sends the drop regardless, so the target has to remember that the drag-over
    // answered none and withhold OLEDragDrop.
    EXPECT_FALSE(DragOnto(target, &mime, true));
    EXPECT_EQ(drops, 0);

    // A control without OLE drops refuses file drags outright.
    auto* other = new Frame(&form_);
    other->Move(3000, 0, 3000, 3000);
    other->show();
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a.jpg"))});
    EXPECT_FALSE(DragOnto(other, &files, false));
}

// Adds only the inherited constructors, as a user control type of the test's own to put in a
// ControlArray.
class TestUserControl : public UserControl {
  public:
    using UserControl::UserControl;
};

TEST_F(ToolkitTest, ControlDragsReportTheDraggedControlAndAddressTheUserControl) {
    auto* source = new TestUserControl(&form_);
    source->Move(0, 0, 1500, 1500);
    auto* target = new TestUserControl(&form_);
    target->Move(1500, 0, 1500, 1500);
    // The events are sent to this frame, but the handlers sit on `target`. They fire only if the
    // toolkit passes the drag from a constituent control up to the user control around it.
    auto* inner = new Frame(target);  // a constituent control under the pointer
    inner->Move(150, 150, 1200, 1200);
    ControlArray<TestUserControl> array;
    // Indexes may have gaps: with 3 and 7 filled the bounds are 3 and 7, and reading 5 gives null.
    array.Add(3, source);
    array.Add(7, target);
    EXPECT_EQ(array.LBound(), 3);
    EXPECT_EQ(array.UBound(), 7);
    EXPECT_EQ(array(7), target);
    EXPECT_EQ(array(5), nullptr);

    std::vector<std::int32_t> states;
    ControlBase* overSource = nullptr;
    ControlBase* dropSource = nullptr;
    target->DragOver = [&](ControlBase* s, float, float, std::int32_t state) {
        overSource = s;
        states.push_back(state);
    };
    target->DragDrop = [&](ControlBase* s, float, float) { dropSource = s; };

    // Nothing here passes the mime data on to Qt's drag machinery, so the test owns it and frees
    // it.
    std::unique_ptr<QMimeData> mime(CreateControlDragData(source));
    EXPECT_TRUE(DragOnto(inner, mime.get(), true));
    EXPECT_EQ(overSource, source);
    EXPECT_EQ(dropSource, source);
    // The enter and the move each report a state; the drop goes to DragDrop and adds none.
    EXPECT_EQ(states, (std::vector<std::int32_t>{vbEnter, vbOver}));
    // Adding a control to the array also tells the control its index.
    EXPECT_EQ(array(3)->Index(), 3);

    // Drag data naming a control that is gone is refused.
    delete source;
    // The mime data outlives the control it names, so the lookup must notice the deletion and give
    // null instead of a dangling pointer.
    EXPECT_EQ(ControlDragSource(mime.get()), nullptr);
    // Cleared because the first drop set it; otherwise the check below could not tell whether a
    // second one was delivered.
    dropSource = nullptr;
    EXPECT_FALSE(DragOnto(inner, mime.get(), true));
    EXPECT_EQ(dropSource, nullptr);
    // The array notices the deletion too: slot 3 now reads as empty.
    EXPECT_EQ(array(3), nullptr);
}

TEST(ToolkitForms, UnloadRaisesQueryUnloadWithItsReasonAndLeavesTheOpenForms) {
    struct Case {
        const char* how;
        std::int32_t reason;
    } cases[] = {{"code", vbFormCode},
                 {"caption bar", vbFormControlMenu},
                 {"session end", vbAppWindows},
                 {"task manager", vbAppTaskManager},
                 {"owner", vbFormOwner}};
    for (const Case& c : cases) {
        TestForm form;
        Load(form);
        form.show();
        auto* button = new CommandButton(&form);
        // A QPointer turns null when its object is destroyed, so it can be tested safely after the
        // button is gone.
        QPointer<CommandButton> guard(button);
        ASSERT_TRUE(Forms().contains(&form));
        // Each reason takes its own route: Unload for code, the window's close() for the caption
        // bar, and CloseForm with an explicit reason for the rest.
        if (c.reason == vbFormCode) {
            EXPECT_TRUE(Unload(form));
        } else if (c.reason == vbFormControlMenu) {
            EXPECT_TRUE(form.close());
        } else {
            EXPECT_TRUE(CloseForm(form, c.reason));
        }
        EXPECT_EQ(form.queryReasons, std::vector<std::int32_t>{c.reason}) << c.how;
        EXPECT_EQ(form.unloads, 1) << c.how;
        EXPECT_FALSE(form.Loaded());
        EXPECT_FALSE(Forms().contains(&form));
        // Controls may be waiting for deleteLater, and no event loop runs here to carry it out.
        // The form is still in scope, so their end is due to the unload and not to its destructor.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(guard.isNull()) << "an unloaded form keeps no controls";
    }
}

TEST(ToolkitForms, CancelKeepsTheFormAndANestedUnloadIsNotRepeated) {
    TestForm form;
    Load(form);
    form.cancelQuery = 1;
    EXPECT_FALSE(Unload(form));
    EXPECT_TRUE(form.Loaded());
    // A cancelled query stops before Form_Unload.
    EXPECT_EQ(form.unloads, 0);

    // A query-unload handler that unloads the form itself (as the main window's does).
    form.cancelQuery = 0;
    // The cancelled attempt left its reason in the list, which would spoil the comparison below.
    form.queryReasons.clear();
    // close() asks with vbFormControlMenu, and the handler's Unload asks again with vbFormCode.
    // The test on the reason keeps the second query from starting a third.
    form.onQuery = [&](std::int32_t reason) {
        if (reason == vbFormControlMenu) Unload(form);
    };
    EXPECT_TRUE(form.close());
    EXPECT_EQ(form.queryReasons, (std::vector<std::int32_t>{vbFormControlMenu, vbFormCode}));
    // The inner Unload finishes the job, so the outer close must see that the form is gone and not
    // raise Form_Unload again.
    EXPECT_EQ(form.unloads, 1);
    EXPECT_FALSE(form.Loaded());
}

TEST(ToolkitProgram, EndStopsEveryFurtherHandler) {
    int runs = 0;
    Raise([&] { ++runs; });
    End();
    EXPECT_TRUE(Ended());
    // After End, Raise returns without calling the handler, so `runs` stays at 1.
    Raise([&] { ++runs; });
    // The ended state is shared by the whole process; left set, it would silence the handlers of
    // any test that runs afterwards.
    ResetEndedForTesting();
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(App::EXEName().isEmpty());
    EXPECT_FALSE(App::EXEName().contains(QLatin1Char('/')));
}

}  // namespace
