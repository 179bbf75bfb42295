// `reelsmith FILE...` and `reelsmith show.xtl`: the real frmMain under the offscreen platform,
// opened with the arguments main() hands over.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>

#include "app/OpenArguments.h"
#include "app/frmMain.h"
#include "composition/modDexter.h"
#include "platform/editing/timeline/XtlWriter.h"
#include "platform/system/LocalPath.h"
#include "tests/platform/toolkit/ToolkitTestApplication.h"
#include "tests/support/RawName.h"

using namespace platform;
using namespace platform::toolkit;

namespace {

// Opens command-line arguments in a live frmMain and reads the result back from the window: its 25
// slots, its commands and the box named OpenArgumentsMessage. The media files are written once per
// suite into one temporary folder, while SetUp loads and shows a fresh window for each test.
// Projects come from BuildTimeline and the XTL writer, or are typed as XML where the timeline must
// be one the grid cannot show. A test that opens arguments in a loop closes the box and flushes
// deferred deletes between rounds, because the box is looked up among the form's children.
class OpenArguments : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        media_ = new QTemporaryDir;
        // Test processes run side by side: each gets a thumbnail and a settings folder of its own.
        qputenv("TMPDIR", QFile::encodeName(media_->path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(media_->path()));
        const struct {
            const char* name;
            QColor colour;
        } pictures[] = {{"red.jpg", Qt::red}, {"green.png", Qt::green}, {"blue.bmp", Qt::blue}};
        for (const auto& p : pictures) {
            QImage image(160, 120, QImage::Format_RGB32);
            image.fill(p.colour);
            ASSERT_TRUE(image.save(Media(p.name)));
        }
        // A Latin-1 name, as an old disk has it: the bytes on disk are not UTF-8.
        QImage grey(160, 120, QImage::Format_RGB32);
        grey.fill(Qt::gray);
        QByteArray jpeg;
        // Encoded into memory because QImage::save takes its file name as a QString; the finished
        // bytes then go to disk under the raw name.
        QBuffer buffer(&jpeg);
        ASSERT_TRUE(grey.save(&buffer, "JPEG"));
        ASSERT_TRUE(testsupport::WriteRawName(Latin1Name(), jpeg));
        QFile notes(Media("notes.txt"));
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
        notes.write("not a picture\n");
    }
    static void TearDownTestSuite() {
        // QTemporaryDir cannot name the Latin-1 file to remove it.
        testsupport::RemoveRawName(Latin1Name());
        // Goes last, since Latin1Name() still reads media_ and the folder must exist while the raw
        // file is removed.
        delete media_;
    }
    static QString Media(const QString& name) { return media_->filePath(name); }
    // The escape ends at the dot, which is no hex digit. Byte E9 is é in Latin-1, but followed by
    // a dot it is an incomplete UTF-8 sequence.
    static QByteArray Latin1Name() { return QFile::encodeName(media_->path()) + "/caf\xe9.jpg"; }

    void SetUp() override {
        form_ = std::make_unique<frmMain>();
        Load(*form_);
        form_->SetVisible(true);
        // Exposure arrives through events, so this runs the event loop until the window is up; the
        // tests then check a visible box on a visible window.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    }
    void TearDown() override {
        if (form_->Loaded()) Unload(*form_);
        // Objects handed to deleteLater go only when their event is delivered, and no event loop
        // runs between tests. form_ itself goes afterwards, with the fixture.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // An empty slot gives an empty string, so comparing the whole list also proves that the other
    // slots stayed empty.
    QStringList Slots() const {
        QStringList files;
        for (int i = 0; i < 25; ++i) files << form_->ctrlSourceClip(i)->MediaFile();
        return files;
    }
    // Pads to the 25 entries Slots() returns: three names become those three and 22 empty strings.
    static QStringList Expected(const QStringList& first) {
        QStringList files = first;
        while (files.size() < 25) files << QString();
        return files;
    }
    // Null when no such box exists, which is how the tests check that nothing was reported.
    QMessageBox* Message() const {
        return form_->findChild<QMessageBox*>(QStringLiteral("OpenArgumentsMessage"));
    }
    // The project file of those slots, as the window's XTL export writes it.
    static QString Project(const QString& name, const QStringList& files, double secondsPerClip) {
        QVariantList clipList;
        // Empty strings hold the places of gaps and of the unused end, so entry 5 of the list
        // stays slot 5.
        for (int i = 0; i < 25; ++i) clipList << (i < files.size() ? files[i] : QString());
        const QString path = Media(name);
        auto timeline = modDexter::BuildTimeline(QString(), clipList, secondsPerClip);
        // EXPECT rather than ASSERT: a fatal assertion returns without a value, which a function
        // returning QString cannot do.
        EXPECT_EQ(editing::CreateXml2Dex()->WriteXMLFile(timeline, path), S_OK);
        return path;
    }

    static inline QTemporaryDir* media_ = nullptr;
    std::unique_ptr<frmMain> form_;
};

TEST_F(OpenArguments, FilesFillTheSlotsInOrderAndARefusedFileLeavesItsSlotEmpty) {
    // notes.txt is refused by the slots' filter: slot 1 stays empty and blue.bmp still goes to
    // slot 3, after the empty argument of slot 2. A name without a folder is the current one's,
    // its bytes kept when they are not UTF-8; a file URL of this machine is its path.
    QDir::setCurrent(media_->path());
    const QString latin1 = sys::LocalPathFromBytes("caf\xe9.jpg");
    // The expected folder goes through the same byte conversion as the name, so the comparison
    // holds however bytes that are not UTF-8 are represented in a QString.
    const QString here = sys::LocalPathFromBytes(QFile::encodeName(QDir::currentPath()));
    modGlobalData::OpenArguments(*form_, {Media("red.jpg"), Media("notes.txt"), "", "blue.bmp",
                                          latin1, "file://localhost" + Media("red.jpg")});
    EXPECT_EQ(Slots(), Expected({Media("red.jpg"), "", "", Media("blue.bmp"), here + "/" + latin1,
                                 Media("red.jpg")}));
    EXPECT_EQ(form_->ctrlSourceClip(0)->lblClipName->Caption(), "red.jpg");
    // These slots got a bare name, a Latin-1 name and a URL. A picture shows that the resolved
    // path really opens, not merely that it reads right.
    for (const int slot : {3, 4, 5}) {
        EXPECT_FALSE(form_->ctrlSourceClip(slot)->imgSourceClip->Picture().isNull())
            << "a thumbnail in slot " << slot;
    }
    EXPECT_TRUE(form_->cmdWriteAVI->Enabled()) << "an accepted file makes the commands ready";
    ASSERT_TRUE(Message()) << "the refused file is named";
    EXPECT_EQ(Message()->text(),
              QString::fromUtf8("Il file \"notes.txt\" non è stato aperto: le caselle non lo "
                                "accettano."));
}

TEST_F(OpenArguments, OneMessageSaysWhatWasRefusedAndWhatWasLeftOut) {
    const QString red = Media("red.jpg");
    // Builds `count` copies of red.jpg with one entry replaced. many(26, 1, notes.txt) offers 25
    // files to the slots, of which one is refused, so 24 are filled and 1 is left out; many(27, 3,
    // "") fills 24 as well and leaves out 2.
    const auto many = [&](int count, int at, const QString& other) {
        QStringList files;
        for (int i = 0; i < count; ++i) files << (i == at ? other : red);
        return files;
    };
    const struct {
        const char* what;
        QStringList arguments;
        // saysNot keeps the wordings apart: "primi 25" would be untrue when only 24 slots were
        // filled, and an empty argument is not a refused file.
        QStringList says, saysNot;
    } cases[] = {
        {"a refused file among the first 25",
         many(26, 1, Media("notes.txt")),
         {"ne sono state riempite 24", "l'ultimo file è rimasto fuori",
          "Il file \"notes.txt\" non è stato aperto"},
         {"primi 25"}},
        {"an empty slot among the first 25",
         many(27, 3, ""),
         {"ne sono state riempite 24", "gli altri 2 file sono rimasti fuori"},
         {"primi 25", "non è stato aperto"}},
        {"two refused files",
         {red, Media("notes.txt"), Media("slides.pdf")},
         {"2 file non sono stati aperti", "\"notes.txt\", \"slides.pdf\""},
         {"Le caselle sono"}},
        {"a file of another machine",
         {"file://server/share/a.jpg", red},
         {"Il file \"file://server/share/a.jpg\" non è stato aperto"},
         {}},
    };
    for (const auto& c : cases) {
        // The same window serves all the cases, so the slots are emptied of what the previous case
        // left.
        for (int i = 0; i < 25; ++i) form_->ctrlSourceClip(i)->SetMediaFile(QString());
        modGlobalData::OpenArguments(*form_, c.arguments);
        // Refused and left-out files have to share one box; a second one would show up in this
        // count.
        EXPECT_EQ(form_->findChildren<QMessageBox*>().size(), 1) << c.what;
        QMessageBox* box = Message();
        ASSERT_TRUE(box) << c.what;
        for (const QString& text : c.says)
            EXPECT_TRUE(box->text().contains(text)) << c.what << ": " << box->text().toStdString();
        for (const QString& text : c.saysNot)
            EXPECT_FALSE(box->text().contains(text)) << c.what << ": " << box->text().toStdString();
        box->close();
        // The closed box stays a child of the form until its deferred delete is delivered; without
        // this the next round would count two.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(OpenArguments, FilesPastTheLastSlotAreLeftOutWithAMessage) {
    QStringList files;
    for (int i = 0; i < 27; ++i) files << Media("red.jpg");
    modGlobalData::OpenArguments(*form_, files);
    // 27 files for 25 slots: entries 0 to 24 are kept in order and the last two are dropped.
    EXPECT_EQ(Slots(), files.mid(0, 25));
    ASSERT_TRUE(Message());
    EXPECT_TRUE(Message()->text().contains("primi 25 file")) << Message()->text().toStdString();
    EXPECT_TRUE(Message()->isVisible());
    // Fails only for a box that blocks the whole application; a modeless one or one modal to its
    // window passes. Reaching this line also shows that OpenArguments did not wait for an answer.
    EXPECT_FALSE(Message()->isModal() && Message()->windowModality() == Qt::ApplicationModal);
}

TEST_F(OpenArguments, AProjectRestoresItsSlotsAndFrameCount) {
    // 0.4 s a slot is 10 frames per image; green.png goes back although the drag filter of the
    // slots may not take it; a clip with sound stands in both groups and fills one slot.
    const QString clip = QString::fromUtf8(REELSMITH_FIXTURE_DIR "/media ä'$x/c.mp4");
    ASSERT_TRUE(QFileInfo::exists(clip)) << "no fixture media: run through ctest";
    const QStringList files{Media("red.jpg"), "", Media("green.png"), clip, "", Media("blue.bmp")};
    // The second one is named in Latin-1 and given relative to the current folder.
    QDir::setCurrent(media_->path());
    const QString latin1 = sys::LocalPathFromBytes("caf\xe9.xtl");
    // The upper-case extension checks that a project is recognised whatever the case of its
    // suffix.
    for (const QString& name : {QStringLiteral("show.XTL"), latin1}) {
        const QString path = Project(name, files, 10 / 25.0);
        for (int i = 0; i < 25; ++i) form_->ctrlSourceClip(i)->SetMediaFile(QString());
        // Moved away from 10 first, so the 10 read below can only come from the project.
        form_->HScroll->SetValue(25);
        modGlobalData::OpenArguments(*form_, {name == latin1 ? latin1 : path});
        EXPECT_EQ(Slots(), Expected(files));
        EXPECT_EQ(form_->HScroll->Value(), 10);
        EXPECT_EQ(form_->txtMaxMediaLength->Text(), "10");
        EXPECT_FALSE(Message()) << (Message() ? Message()->text().toStdString() : "");
        EXPECT_TRUE(form_->cmdPlay->Enabled());
    }
    // This test's own raw-named file; the suite's teardown removes just the picture.
    testsupport::RemoveRawName(QFile::encodeName(media_->path()) + "/caf\xe9.xtl");
}

TEST_F(OpenArguments, AProjectRestoresItsTransitionAndOneWithoutTurnsItOff) {
    const QStringList files{Media("red.jpg"), Media("green.png"), Media("blue.bmp")};
    QVariantList clipList;
    for (int i = 0; i < 25; ++i) clipList << (i < files.size() ? files[i] : QString());
    modDexter::TransitionPlacement placement;
    placement.placed = true;
    // A quarter is exact in binary, so the value read back can be compared with EXPECT_EQ.
    placement.seconds = 0.25;
    auto timeline = modDexter::BuildTimeline("{3F69F351-0379-11D2-A484-00C04F8EFB69}", clipList,
                                             1.0, {}, placement);
    const QString path = Media("iris.xtl");
    ASSERT_EQ(editing::CreateXml2Dex()->WriteXMLFile(timeline, path), S_OK);
    modGlobalData::OpenArguments(*form_, {path});
    EXPECT_EQ(Slots(), Expected(files));
    EXPECT_TRUE(form_->TransitionPlaced());
    EXPECT_EQ(form_->cmbTransitions->Text(), "Iris");
    EXPECT_EQ(form_->TransitionSeconds(), 0.25);

    // A project of plain cuts plays as one; the length chosen stays.
    modGlobalData::OpenArguments(*form_, {Project("cuts.xtl", files, 1.0)});
    // The window still had the iris from the first project, so this shows the transition being
    // switched off, not merely absent.
    EXPECT_FALSE(form_->TransitionPlaced());
    EXPECT_EQ(form_->TransitionSeconds(), 0.25);
}

TEST_F(OpenArguments, AProjectTheGridCannotShowLeavesItEmptyAndSaysWhy) {
    const QString red = Media("red.jpg");
    // The fragment lands inside an open track of a 15 frames per second group. It may therefore
    // close the track or group and open another, as two.xtl and fast.xtl do.
    const auto write = [](const QString& name, const QString& clips) {
        QFile f(Media(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QString("<timeline><group type='video' framerate='15'><track>%1</track></group>"
                        "</timeline>")
                    .arg(clips)
                    .toUtf8());
        return Media(name);
    };
    // Clip length sets the slot length. In between.xtl a 1 s clip starts at 0.5 s, half a slot in;
    // in past.xtl a start of 25 s is index 25, one beyond the last. In long.xtl 6 s at 25 frames
    // per second is 150 frames, over the limit of 125.
    const struct {
        QString path;
        const char* says;
    } cases[] = {
        {Media("missing.xtl"), "non si trova"},
        {write("broken.xtl", "<clip start='1' stop='0' src='a'/>"), "non è un file XTL valido"},
        {write("uneven.xtl", QString("<clip start='0' stop='1' src='%1'/>"
                                     "<clip start='1' stop='3' src='%1'/>")
                                 .arg(red)),
         "non durano tutte uguale"},
        {write("between.xtl", QString("<clip start='0.5' stop='1.5' src='%1'/>").arg(red)),
         "non comincia all'inizio di una casella"},
        {write("past.xtl", QString("<clip start='25' stop='26' src='%1'/>").arg(red)),
         "oltre la venticinquesima casella"},
        {write("long.xtl", QString("<clip start='0' stop='6' src='%1'/>").arg(red)), "da 1 a 125"},
        {write("two.xtl", QString("<clip start='0' stop='1' src='%1'/></track><track>"
                                  "<clip start='0' stop='1' src='%2'/>")
                              .arg(red, Media("blue.bmp"))),
         "due file diversi"},
        {write("fast.xtl", QString("<clip start='0' stop='1' src='%1'/></track></group>"
                                   "<group framerate='30'><track>"
                                   "<clip start='0' stop='1' src='%1'/>")
                               .arg(red)),
         "15 fotogrammi al secondo"},
        {write("cut.xtl", QString("<clip start='0' stop='1' src='%1' mstart='2'/>").arg(red)),
         "non parte dall'inizio del suo file"},
    };
    for (const auto& c : cases) {
        modGlobalData::OpenArguments(*form_, {c.path});
        EXPECT_EQ(Slots(), Expected({})) << c.says;
        // 25 is what the fresh window had, so a refused project has not touched the frame count
        // either.
        EXPECT_EQ(form_->HScroll->Value(), 25) << c.says;
        QMessageBox* box = Message();
        ASSERT_TRUE(box) << c.says;
        EXPECT_TRUE(box->text().contains(QString::fromUtf8(c.says))) << box->text().toStdString();
        EXPECT_TRUE(box->isVisible());
        box->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Proves the box is gone, so the one found in the next round belongs to that round.
        EXPECT_FALSE(Message());
    }
    // The window is still usable: a file goes into a slot afterwards.
    form_->ctrlSourceClip(4)->SetMediaFile(red);
    EXPECT_EQ(form_->ctrlSourceClip(4)->MediaFile(), red);
}

}  // namespace
