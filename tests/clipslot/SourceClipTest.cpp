// SourceClip: stored values and their couplings, persistence through the property bag, the
// layout pass, the Import protocol, thumbnails and names, and the drop filter.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QImage>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QtEndian>
#include <memory>

#include <unistd.h>

#include "clipslot/SourceClip.h"
#include "output/modGeneral.h"
#include "platform/toolkit/Form.h"
#include "platform/toolkit/Screen.h"
#include "tests/platform/toolkit/ToolkitTestApplication.h"

using namespace platform;
using namespace platform::toolkit;

namespace {

// Exercises SourceClip on a real host Form: its properties, saved state, layout, Import handler,
// thumbnails and drag handling. SetUp loads and shows the host, then MakeSlot sizes a slot, gives
// it an Import handler and restores it from a bag, in that order. The handler logs each offered
// name in imports_ and cancels while refuse_ is set, which is how tests see what the slot asked.
// Places are compared in twips, at 15 per pixel unless a test overrides that, so most expected
// numbers follow from the slot's 2070 x 1965 and its border.
struct Rect {
    float left, top, width, height;
};

// The checks are not fatal, so a wrong place reports all four of its numbers at once, tagged with
// `what`.
void ExpectPlace(const ControlBase* c, Rect want, const char* what) {
    EXPECT_FLOAT_EQ(c->Left(), want.left) << what;
    EXPECT_FLOAT_EQ(c->Top(), want.top) << what;
    EXPECT_FLOAT_EQ(c->Width(), want.width) << what;
    EXPECT_FLOAT_EQ(c->Height(), want.height) << what;
}

// Counts the moves and resizes a widget goes through: the writes of a layout pass.
class GeometryWrites : public QObject {
  public:
    // Watch only widgets that are shown: Qt holds back the move and resize events of a hidden
    // widget until it appears, and they would be missed here.
    explicit GeometryWrites(QWidget* widget) { widget->installEventFilter(this); }
    int count = 0;

  protected:
    // Returning false passes the event on, so counting does not change how the widget behaves.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Move || event->type() == QEvent::Resize) ++count;
        return false;
    }
};

// The host and slot_ are new for each test, the media folder is shared by the suite. Tests that
// need a slot in another state make their own on host_, usually at 2100 twips, just right of
// slot_.
class SourceClipTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        media_ = new QTemporaryDir;
        // Two stills of different colour and aspect, so each slot's thumbnail is its own.
        QImage red(320, 240, QImage::Format_RGB32);
        red.fill(Qt::red);
        // Capitals and a space in the name let the tests check lower-casing of the label and a
        // filter match that ignores case.
        ASSERT_TRUE(red.save(media_->filePath(QStringLiteral("Red Photo.JPG")), "JPEG"));
        QImage blue(200, 400, QImage::Format_RGB32);
        blue.fill(Qt::blue);
        ASSERT_TRUE(blue.save(media_->filePath(QStringLiteral("blue.png")), "PNG"));
        QFile text(media_->filePath(QStringLiteral("notes.txt")));
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        text.write("not a picture");
        // A picture whose header claims 30000 x 30000: a video stream, but no thumbnail.
        QByteArray huge;
        {
            QBuffer buffer(&huge);
            ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
            ASSERT_TRUE(red.save(&buffer, "PNG"));
        }
        qToBigEndian<quint32>(30000, huge.data() + 16);  // IHDR width
        qToBigEndian<quint32>(30000, huge.data() + 20);  // IHDR height
        QFile hugeFile(media_->filePath(QStringLiteral("Huge.png")));
        ASSERT_TRUE(hugeFile.open(QIODevice::WriteOnly));
        hugeFile.write(huge);
        // Test processes run side by side: each gets a thumbnail folder of its own.
        qputenv("TMPDIR", QFile::encodeName(media_->path()));
    }
    static void TearDownTestSuite() {
        delete media_;
        media_ = nullptr;
    }

    void SetUp() override {
        Load(host_);
        // Wide enough for two slots side by side: the second starts at 2100 and ends at 4170.
        host_.SetClientSize(6000, 3000);
        host_.show();
        slot_ = MakeSlot(0);
    }
    void TearDown() override {
        // The override outlives the test that sets it; left at 12 it would shift the places the
        // later tests expect.
        Screen::OverrideTwipsPerPixel(0.0f);
        Unload(host_);
        // Delivers pending deleteLater calls now, as no event loop runs between tests.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // A slot as the main window makes one: sized, then restored from its saved state.
    SourceClip* MakeSlot(float left, bool allow = true) {
        auto* slot = new SourceClip(&host_);
        slot->Move(left, 0, 2070, 1965);
        // The name is logged before the decision, so refused names show up in imports_ too.
        // `allow` settles it for one slot, refuse_ for all slots made here.
        slot->Import = [this, allow](QString& name, bool& cancel) {
            imports_.push_back(name);
            if (!allow || refuse_) cancel = true;
        };
        PropertyBag saved;
        // Keys are in lower case here and in mixed case in a later test; the bag has to find both.
        saved.WriteProperty(QStringLiteral("bordercolor"), 0x404040, 0);
        saved.WriteProperty(QStringLiteral("bordersize"), 3.0f, 5.0f);
        slot->Load(saved);
        slot->show();
        // Load itself raises Import once with the empty name, so the log is cleared to hold just
        // what the test causes.
        imports_.clear();
        return slot;
    }

    static QString Media(const char* name) { return media_->filePath(QString::fromUtf8(name)); }

    static inline QTemporaryDir* media_ = nullptr;
    Form host_;
    SourceClip* slot_ = nullptr;
    std::vector<QString> imports_;
    bool refuse_ = false;
};

TEST_F(SourceClipTest, RestoredFromTheWindowsSavedStateItHasAThreePixelDarkGreyBorder) {
    EXPECT_EQ(slot_->BorderColor(), 0x404040u);
    // The ring is the slot's own background showing around the smaller frame, so BackColor has to
    // follow BorderColor.
    EXPECT_EQ(slot_->BackColor(), 0x404040u);
    EXPECT_FLOAT_EQ(slot_->BorderSize(), 3.0f);
    EXPECT_EQ(slot_->BorderStyle(), 1);
    EXPECT_EQ(slot_->Filter(), QString::fromLatin1(SourceClip::kDefaultFilter));
    EXPECT_EQ(slot_->MediaFile(), QString());
    EXPECT_TRUE(slot_->ShowMediaInfo());
    // 3 pixels are 45 twips, taken off both sides: 2070 - 90 = 1980 and 1965 - 90 = 1875.
    ExpectPlace(slot_->fraFixture, {45, 45, 1980, 1875}, "frame");
    // The image gets three quarters of the height, 1965 x 0.75 = 1473.75. The label starts 60
    // twips lower at 1533.75 and takes the remaining 431.25.
    ExpectPlace(slot_->imgSourceClip, {0, 0, 2070, 1473.75f}, "image");
    ExpectPlace(slot_->lblClipName, {0, 1533.75f, 2070, 431.25f}, "label");
}

TEST_F(SourceClipTest, ReadFromAnEmptyBagAppliesEveryDefaultAndRaisesImportOnce) {
    auto* slot = new SourceClip(&host_);
    slot->Move(2100, 0, 2070, 1965);
    std::vector<QString> names;
    slot->Import = [&](QString& name, bool&) { names.push_back(name); };
    slot->Load(PropertyBag());
    // One call with an empty name, although the bag holds no media file: restoring goes through
    // the Import handler as well.
    EXPECT_EQ(names, std::vector<QString>{QString()});
    EXPECT_EQ(slot->BorderColor(), 0u);
    EXPECT_FLOAT_EQ(slot->BorderSize(), 5.0f);
    EXPECT_EQ(slot->BorderStyle(), 1);
    EXPECT_EQ(slot->Filter(), QString::fromLatin1(SourceClip::kDefaultFilter));
    EXPECT_TRUE(slot->ShowMediaInfo());
    // The default border of 5 pixels is 75 twips, hence 2070 - 150 = 1920 and 1965 - 150 = 1815.
    ExpectPlace(slot->fraFixture, {75, 75, 1920, 1815}, "frame");
}

TEST_F(SourceClipTest, BorderSizeIsRoundedHalfToEvenAndEachValueLaysOut) {
    struct Case {
        float given, stored;
    } cases[] = {{2.5f, 2}, {3.5f, 4}, {-1, -1}, {0.4f, 0}, {7.49f, 7}};
    // 2.5 goes to 2 and 3.5 to 4, the even neighbours. -1 is accepted and puts the frame at -15
    // twips, 30 wider than the slot. 0.4 is stored as 0 but leaves the style at 1, because the
    // coupling looks at the value given, not the rounded one.
    for (const Case& c : cases) {
        slot_->SetBorderSize(c.given);
        EXPECT_FLOAT_EQ(slot_->BorderSize(), c.stored) << c.given;
        const float t = 15.0f * c.stored;
        ExpectPlace(slot_->fraFixture, {t, t, 2070 - 2 * t, 1965 - 2 * t}, "frame");
        EXPECT_EQ(slot_->BorderStyle(), 1) << "only exactly 0 couples: " << c.given;
    }
}

TEST_F(SourceClipTest, BorderSizeBeyondTheIntegerRangeIsRefusedBeforeAnythingHappens) {
    // Hide the label behind the slot's back: a layout pass would give the image its height.
    slot_->lblClipName->SetVisible(false);
    // 3e9 lies beyond the 2147483647 of a 32-bit integer, so the conversion fails before the value
    // is stored.
    for (float huge : {3e9f, -3e9f, std::numeric_limits<float>::infinity()}) {
        slot_->SetBorderSize(huge);
        EXPECT_FLOAT_EQ(slot_->BorderSize(), 3.0f) << huge;
        EXPECT_FLOAT_EQ(slot_->imgSourceClip->Height(), 1473.75f) << "no layout pass";
    }
    // The counter-check: a valid size does run the pass, which finds the label hidden and gives
    // the image the full 1965. Without it the unchanged height above would prove nothing.
    slot_->SetBorderSize(3.0f);
    EXPECT_FLOAT_EQ(slot_->imgSourceClip->Height(), 1965.0f);
}

TEST_F(SourceClipTest, BorderStyleAndBorderSizeZeroEachOther) {
    // Zeroing the style also zeroes the size and lays out again, so the frame covers the whole
    // slot.
    slot_->SetBorderStyle(0);
    EXPECT_EQ(slot_->BorderStyle(), 0);
    EXPECT_FLOAT_EQ(slot_->BorderSize(), 0.0f);
    ExpectPlace(slot_->fraFixture, {0, 0, 2070, 1965}, "no ring left");

    slot_->SetBorderStyle(1);
    slot_->SetBorderSize(3);
    EXPECT_EQ(slot_->BorderStyle(), 1) << "a style other than 0 is only stored";
    slot_->SetBorderSize(0);
    EXPECT_EQ(slot_->BorderStyle(), 0);
    EXPECT_FLOAT_EQ(slot_->BorderSize(), 0.0f);

    // The style is still 0 from the step before and the size goes to 3 regardless; a style of 2
    // then leaves that size alone. Only setting a zero acts on the other property.
    slot_->SetBorderSize(3);
    slot_->SetBorderStyle(2);
    EXPECT_EQ(slot_->BorderStyle(), 2);
    EXPECT_FLOAT_EQ(slot_->BorderSize(), 3.0f);
}

TEST_F(SourceClipTest, BorderColorPaintsTheRingButAFailingPaintKeepsTheStoredValue) {
    slot_->SetBorderColor(0xFF0000);
    EXPECT_EQ(slot_->BackColor(), 0xFF0000u);
    // Colours are stored with blue in the high byte, so 0xFF0000 is pure blue, QColor(0, 0, 255).
    EXPECT_EQ(slot_->palette().color(QPalette::Window), QColor(0, 0, 255));
    // The top bit marks a system colour by index. The value is stored before painting is tried, so
    // after the failure BorderColor and BackColor differ.
    slot_->SetBorderColor(0x80001234u);  // no such system colour
    EXPECT_EQ(slot_->BorderColor(), 0x80001234u);
    EXPECT_EQ(slot_->BackColor(), 0xFF0000u);
}

TEST_F(SourceClipTest, WriteStoresOnlyInDesignModeAndOnlyValuesOffTheirDefaults) {
    PropertyBag runMode;
    // slot_ has a colour and a border off their defaults, so the empty bag is due to run mode
    // alone.
    slot_->Save(runMode);
    EXPECT_EQ(runMode.Count(), 0);

    auto* designed = new SourceClip(&host_);
    // UserMode false is design mode, the state in which Save writes.
    designed->Ambient().UserMode = false;
    designed->Move(2100, 0, 2070, 1965);
    int imports = 0;
    designed->Import = [&](QString&, bool&) { ++imports; };
    designed->InitNew();
    EXPECT_EQ(imports, 1);
    PropertyBag untouched;
    designed->Save(untouched);
    EXPECT_EQ(untouched.Count(), 0);

    designed->SetBorderColor(0x404040);
    designed->SetBorderSize(3);
    designed->SetShowMediaInfo(false);
    PropertyBag changed;
    designed->Save(changed);
    // Colour, size and the hidden name are the three; the style is still at its default of 1 and
    // is not written.
    EXPECT_EQ(changed.Count(), 3);

    // What was written restores the same slot.
    auto* restored = new SourceClip(&host_);
    restored->Move(4200, 0, 2070, 1965);
    restored->Load(changed);
    EXPECT_EQ(restored->BorderColor(), 0x404040u);
    EXPECT_FLOAT_EQ(restored->BorderSize(), 3.0f);
    EXPECT_FALSE(restored->ShowMediaInfo());
    EXPECT_FALSE(restored->lblClipName->Visible());
}

TEST_F(SourceClipTest, ReadStopsAtAValueThatDoesNotConvert) {
    auto* slot = new SourceClip(&host_);
    slot->Move(2100, 0, 2070, 1965);
    PropertyBag bag;
    bag.WriteProperty(QStringLiteral("Filter"), QStringLiteral(".png"), QString());
    bag.WriteProperty(QStringLiteral("BorderColor"), QStringLiteral("dark grey"), 0);
    bag.WriteProperty(QStringLiteral("BorderSize"), 9.0f, 5.0f);
    // Properties are read in a fixed order, Filter before BorderColor before BorderSize, and the
    // text "dark grey" cannot become a colour.
    slot->Load(bag);
    EXPECT_EQ(slot->Filter(), QStringLiteral(".png"));  // before the bad key
    EXPECT_EQ(slot->BorderColor(), 0u);                 // the bad key and all after it
    // Neither the 9 in the bag nor the default of 5: the read ended before this property, which
    // keeps the value it was constructed with.
    EXPECT_FLOAT_EQ(slot->BorderSize(), 0.0f);
}

TEST_F(SourceClipTest, HidingTheNameGivesTheImageTheWholeHeightAndShowingItGivesItBack) {
    slot_->SetShowMediaInfo(false);
    EXPECT_FALSE(slot_->lblClipName->Visible());
    ExpectPlace(slot_->imgSourceClip, {0, 0, 2070, 1965}, "image alone");
    // The pass leaves a hidden label where it was, so showing it again needs no new place for it.
    ExpectPlace(slot_->lblClipName, {0, 1533.75f, 2070, 431.25f}, "hidden label unchanged");
    slot_->SetShowMediaInfo(true);
    ExpectPlace(slot_->imgSourceClip, {0, 0, 2070, 1473.75f}, "image over the name");
    ExpectPlace(slot_->lblClipName, {0, 1533.75f, 2070, 431.25f}, "label 60 twips below");
}

TEST_F(SourceClipTest, ALayoutPassThatFindsEverythingInPlaceWritesNothing) {
    GeometryWrites frame(slot_->fraFixture), image(slot_->imgSourceClip), label(slot_->lblClipName);
    slot_->LayoutPass();
    slot_->SetBorderSize(3);  // the same value: a pass, nothing to move
    // Delivers events still queued, so a late move or resize would be counted as well.
    QCoreApplication::processEvents();
    EXPECT_EQ(frame.count + image.count + label.count, 0);
    // Shows that the watchers work: 4 pixels move the frame from 45 to 60 twips, and the count
    // must rise.
    slot_->SetBorderSize(4);
    QCoreApplication::processEvents();
    EXPECT_GT(frame.count, 0);
}

TEST_F(SourceClipTest, ABorderWiderThanTheSlotStopsThePassAtTheFailingWrite) {
    // The frame's width would be 2070 - 3000 = -930, which cannot be written. Top and left are
    // written earlier and stay at 1500; the width and height stay as the 3 pixel border left them,
    // and the image's turn does not come.
    slot_->SetBorderSize(100);  // 2t = 3000 twips > 2070
    EXPECT_FLOAT_EQ(slot_->BorderSize(), 100.0f);
    ExpectPlace(slot_->fraFixture, {1500, 1500, 1980, 1875}, "top and left moved only");
    ExpectPlace(slot_->imgSourceClip, {0, 0, 2070, 1473.75f}, "image untouched");
}

TEST_F(SourceClipTest, TheInsetFollowsTheScreensTwipsPerPixel) {
    // Set before the border, because a pass uses the value in force when it runs. Border 3 is
    // already stored, but setting it again still lays out: 3 x 12 = 36.
    Screen::OverrideTwipsPerPixel(12.0f);
    slot_->SetBorderSize(3);
    ExpectPlace(slot_->fraFixture, {36, 36, 2070 - 72, 1965 - 72}, "36 twips each side");
}

TEST_F(SourceClipTest, DispatchIdentifiersReachTheSixProperties) {
    ASSERT_EQ(slot_->PutByDispId(0x68030005, 0xFF0000), S_OK);
    EXPECT_EQ(slot_->BorderColor(), 0xFF0000u);
    // A value put by identifier goes through the same rules as the setter: 2.5 is stored as 2, and
    // false below hides the label.
    ASSERT_EQ(slot_->PutByDispId(0x68030003, 2.5f), S_OK);
    EXPECT_FLOAT_EQ(slot_->BorderSize(), 2.0f);
    ASSERT_EQ(slot_->PutByDispId(0x68030004, 1), S_OK);
    ASSERT_EQ(slot_->PutByDispId(0x68030002, QStringLiteral(".avi")), S_OK);
    ASSERT_EQ(slot_->PutByDispId(0x68030000, false), S_OK);
    EXPECT_FALSE(slot_->lblClipName->Visible());
    ASSERT_EQ(slot_->PutByDispId(0x68030001, QStringLiteral("/x/a.avi")), S_OK);

    struct Case {
        std::int32_t id;
        QVariant value;
    } cases[] = {{0x68030005, 0xFF0000u},
                 {0x68030004, 1},
                 {0x68030003, 2.0f},
                 {0x68030002, QStringLiteral(".avi")},
                 {0x68030001, QStringLiteral("/x/a.avi")},
                 {0x68030000, false}};
    for (const Case& c : cases) {
        QVariant value;
        ASSERT_EQ(slot_->GetByDispId(c.id, &value), S_OK) << std::hex << c.id;
        // Compared as text, so a signed and an unsigned variant of the same number count as equal.
        EXPECT_EQ(value.toString(), c.value.toString()) << std::hex << c.id;
    }
    QVariant value;
    // One past the last of the six identifiers, 0x68030000 to 0x68030005.
    EXPECT_EQ(slot_->GetByDispId(0x68030006, &value), E_INVALIDARG);
    EXPECT_EQ(slot_->PutByDispId(0x68030005, QStringLiteral("blue")), E_INVALIDARG);
    // A value that does not convert is refused before anything is stored.
    EXPECT_EQ(slot_->BorderColor(), 0xFF0000u);
}

TEST_F(SourceClipTest, TheNameTextIsWhatFollowsTheLastSlashLowerCasedAndTrimmed) {
    struct Case {
        const char* path;
        const char* text;
    } cases[] = {
        {"/media/Holiday Trip.AVI", "holiday trip.avi"},
        {"/media/x/  Spaced Name.JPG  ", "spaced name.jpg"},
        {"/media/clips/", ""},
        {"clip.avi", ""},
        {"", ""},
    };
    // The stored path stays as given, with its capitals and spaces; only the shown text is
    // changed. A path without a slash, such as clip.avi, gives no text at all, just like one that
    // ends in a slash.
    for (const Case& c : cases) {
        slot_->SetMediaFile(QString::fromUtf8(c.path));
        EXPECT_EQ(slot_->MediaFile(), QString::fromUtf8(c.path));
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(slot_->lblClipName->Caption(), text) << c.path;
        EXPECT_EQ(slot_->lblClipName->ToolTipText(), text) << c.path;
        EXPECT_EQ(slot_->imgSourceClip->ToolTipText(), text) << c.path;
        EXPECT_TRUE(slot_->imgSourceClip->Picture().isNull()) << "no video stream: " << c.path;
    }
}

TEST_F(SourceClipTest, ARefusedImportChangesNothingAndTheHandlerMayReplaceTheName) {
    slot_->SetMediaFile(Media("Red Photo.JPG"));
    const QPixmap before = slot_->imgSourceClip->Picture();
    refuse_ = true;
    slot_->SetMediaFile(QStringLiteral("/elsewhere/other.avi"));
    EXPECT_EQ(imports_.back(), QStringLiteral("/elsewhere/other.avi"));
    EXPECT_EQ(slot_->MediaFile(), Media("Red Photo.JPG"));
    EXPECT_EQ(slot_->lblClipName->Caption(), QStringLiteral("red photo.jpg"));
    // An equal cache key means the very same pixmap: the old thumbnail was kept, not made again.
    EXPECT_EQ(slot_->imgSourceClip->Picture().cacheKey(), before.cacheKey());

    refuse_ = false;
    // The name is passed by reference, so what the handler leaves in it is what the slot stores
    // and shows.
    slot_->Import = [](QString& name, bool&) { name = QStringLiteral("/replaced/By Host.avi"); };
    slot_->SetMediaFile(QStringLiteral("/x/y.avi"));
    EXPECT_EQ(slot_->MediaFile(), QStringLiteral("/replaced/By Host.avi"));
    EXPECT_EQ(slot_->lblClipName->Caption(), QStringLiteral("by host.avi"));
}

TEST_F(SourceClipTest, EachSlotShowsItsOwnThumbnailMadeAtTheImagesSize) {
    const QString thumbnail = SourceClip::NewThumbnailFile();
    ASSERT_FALSE(thumbnail.isEmpty());
    EXPECT_TRUE(QFileInfo(thumbnail).fileName().startsWith(App::EXEName() + "-"));
    EXPECT_TRUE(thumbnail.endsWith(".bmp"));
    EXPECT_TRUE(thumbnail.startsWith(modGeneral::GetTempDirectory()));
    EXPECT_NE(SourceClip::NewThumbnailFile(), thumbnail) << "each thumbnail a file of its own";
    // Clears the files made by the calls above, so the later check for an empty folder sees only
    // what the two slots leave behind. GetTempDirectory ends in a slash, hence the plain
    // concatenation.
    for (const QString& f : QDir(modGeneral::GetTempDirectory()).entryList(QDir::Files))
        QFile::remove(modGeneral::GetTempDirectory() + f);

    SourceClip* second = MakeSlot(2100);
    slot_->SetMediaFile(Media("Red Photo.JPG"));
    second->SetMediaFile(Media("blue.png"));
    EXPECT_EQ(QDir(modGeneral::GetTempDirectory()).entryList(QDir::Files), QStringList())
        << "each thumbnail file is removed once it is shown";

    const QImage red = slot_->imgSourceClip->Picture().toImage();
    const QImage blue = second->imgSourceClip->Picture().toImage();
    ASSERT_FALSE(red.isNull());
    ASSERT_FALSE(blue.isNull());
    // 2070 x 1473.75 twips at 15 twips per pixel.
    EXPECT_EQ(red.size(), QSize(138, 98));
    EXPECT_EQ(blue.size(), QSize(138, 98));
    // The middle of the image. The limits are loose because JPEG coding and scaling shift the
    // colours slightly. The 200 x 400 picture is scaled to 49 x 98, leaving about 44 black columns
    // on each side, so column 3 lies well inside a bar.
    const QColor r = red.pixelColor(69, 49), b = blue.pixelColor(69, 49);
    EXPECT_GT(r.red(), 200);
    EXPECT_LT(r.blue(), 60);
    EXPECT_GT(b.blue(), 200);
    EXPECT_LT(b.red(), 60);
    // The tall blue picture is letterboxed: black at the sides.
    EXPECT_LT(blue.pixelColor(3, 49).blue(), 40);
    EXPECT_EQ(second->lblClipName->Caption(), QStringLiteral("blue.png"));

    // A file that is not media: stored and named, with an empty image.
    slot_->SetMediaFile(Media("notes.txt"));
    // The red thumbnail shown before must go, so the slot does not pair an old picture with a new
    // name.
    EXPECT_TRUE(slot_->imgSourceClip->Picture().isNull());
    EXPECT_EQ(slot_->lblClipName->Caption(), QStringLiteral("notes.txt"));
}

TEST_F(SourceClipTest, APrivateFolderSomeoneElseMadeFirstIsPassedOverNotLeftEmpty) {
    // A temp folder whose private folder is open to others: nothing goes into it, and the
    // thumbnail is made in a fresh folder of the program's own.
    QTemporaryDir other;
    // The private folder's name ends in the effective user id, so the test has to build it in the
    // same way to get there first.
    const QString unsafe =
        other.filePath(QStringLiteral("reelsmith-%1").arg(static_cast<qulonglong>(::geteuid())));
    ASSERT_TRUE(QDir().mkdir(unsafe));
    // Owner everything, others read and enter: mode 0705, where a private folder gives others
    // nothing.
    QFile::setPermissions(unsafe, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                      QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                      QFileDevice::ExeOther);
    const QByteArray previous = qgetenv("TMPDIR");
    const QByteArray previousRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", QFile::encodeName(other.path()));
    // Taken away so that the folder under TMPDIR is the one considered first.
    qunsetenv("XDG_RUNTIME_DIR");
    const QString thumbnail = SourceClip::NewThumbnailFile();
    // NewThumbnailFile leaves a file behind; it is removed here so that the checks at the end see
    // only the slot's doing.
    QFile::remove(thumbnail);
    slot_->SetMediaFile(Media("Red Photo.JPG"));
    qputenv("TMPDIR", previous);
    qputenv("XDG_RUNTIME_DIR", previousRuntime);
    EXPECT_FALSE(thumbnail.isEmpty());
    EXPECT_FALSE(thumbnail.startsWith(unsafe + "/")) << thumbnail.toStdString();
    EXPECT_EQ(slot_->MediaFile(), Media("Red Photo.JPG"));
    EXPECT_FALSE(slot_->imgSourceClip->Picture().isNull());
    EXPECT_EQ(slot_->lblClipName->Caption(), QStringLiteral("red photo.jpg"));
    EXPECT_TRUE(QDir(unsafe).isEmpty());
    // Lists plain files only, so the fresh private folder itself may stand in there.
    EXPECT_TRUE(QDir(other.path()).entryList(QDir::Files).isEmpty());
}

// A filter is a list of fragments separated by semicolons, looked for anywhere in the path without
// regard to case. The order of the files decides, not that of the fragments: .mpg;.jpg and
// .jpg;.mpg both keep a.jpg. "avi" matches inside Travis, an empty filter takes any file, and one
// of semicolons alone takes none.
TEST_F(SourceClipTest, TheDropFilterTakesTheFirstFileHoldingAFragmentAnywhereInItsPath) {
    struct Case {
        const char* filter;  // nullptr: the slot's default list
        QStringList files;
        std::int32_t effect;
        QString kept;
    } cases[] = {
        {nullptr, {"/c/clip.AVI"}, 1, "/c/clip.AVI"},
        {nullptr, {"/c/clips.avi/notes.txt"}, 1, "/c/clips.avi/notes.txt"},
        {nullptr, {"/x/a.txt", "/x/b.jpg", "/x/c.doc"}, 1, "/x/b.jpg"},
        {nullptr, {"/x/a.jpg", "/x/b.mov"}, 1, "/x/a.jpg"},
        {nullptr, {"/PICS/A.JPG"}, 1, "/PICS/A.JPG"},
        {nullptr, {}, 0, {}},
        {".avi", {"/x/a.mpg"}, 0, {}},
        {"", {"/x/a.gif"}, 1, "/x/a.gif"},
        {";;;", {"/x/a.avi"}, 0, {}},
        {"avi", {"/Travis/x.doc"}, 1, "/Travis/x.doc"},
        {".mpg;.jpg", {"/x/a.jpg", "/x/b.mpg"}, 1, "/x/a.jpg"},
        {".jpg;.mpg", {"/x/a.jpg", "/x/b.mpg"}, 1, "/x/a.jpg"},
    };
    for (const Case& c : cases) {
        slot_->SetFilter(c.filter ? QString::fromLatin1(c.filter)
                                  : QString::fromLatin1(SourceClip::kDefaultFilter));
        DataObject data;
        for (const QString& f : c.files) data.Files().Add(f);
        // Neither 0 nor 1, so a handler that left the effect alone would fail the check.
        std::int32_t effect = 7;
        slot_->HandleFileDragOver(data, effect);
        EXPECT_EQ(effect, c.effect) << c.files.join(',').toStdString();
        if (c.effect == 1) {
            ASSERT_EQ(data.Files().Count(), 1);
            QString kept;
            // Item counts from 1, so this is the only entry left after narrowing.
            data.Files().Item(1, &kept);
            EXPECT_EQ(kept, c.kept);
        } else {
            EXPECT_EQ(data.Files().Count(), c.files.size()) << "a refused list stays whole";
        }
    }
}

TEST_F(SourceClipTest, AFileDraggedOntoAnyPartOfTheSlotIsDroppedThroughItsNarrowedList) {
    // Sends the three events of a drag straight to the target and reports whether the move was
    // accepted. The drop is sent even after a refusal, so the refused cases also prove that a drop
    // then changes nothing.
    const auto drag = [](QWidget* target, QMimeData* mime) {
        const QPoint at(target->width() / 2, target->height() / 2);
        QDragEnterEvent enter(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        QDragMoveEvent move(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &move);
        QDropEvent drop(QPointF(at), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &drop);
        return move.isAccepted();
    };
    QMimeData three;
    three.setUrls({QUrl::fromLocalFile(Media("notes.txt")),
                   QUrl::fromLocalFile(Media("Red Photo.JPG")),
                   QUrl::fromLocalFile(Media("blue.png"))});
    slot_->SetFilter(QStringLiteral(".jpg"));
    // With .jpg as the filter notes.txt is passed over and blue.png falls away. The drag lands on
    // the image, a child of the slot, and still has to reach the slot.
    EXPECT_TRUE(drag(slot_->imgSourceClip, &three));
    EXPECT_EQ(slot_->MediaFile(), Media("Red Photo.JPG"));

    slot_->SetFilter(QString::fromLatin1(SourceClip::kDefaultFilter));
    QMimeData text;
    // A path as plain text is not a file list, and the address below is not a local file; both
    // must be refused.
    text.setText(QStringLiteral("/tmp/a.jpg"));
    EXPECT_FALSE(drag(slot_->lblClipName, &text));
    QMimeData remote;
    remote.setUrls({QUrl(QStringLiteral("https://example.org/a.jpg"))});
    EXPECT_FALSE(drag(slot_, &remote));
    EXPECT_EQ(slot_->MediaFile(), Media("Red Photo.JPG")) << "refused drags drop nothing";
}

}  // namespace
