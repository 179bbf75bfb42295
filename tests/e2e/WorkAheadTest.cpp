// Exports after the work-ahead: the same file as a cold export, items found by the file's
// identity and checked again at export, items freed with their slots.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include "composition/modDexter.h"
#include "platform/editing/engine/PreparedStore.h"
#include "platform/editing/engine/WorkAhead.h"
#include "platform/graph/Graph.h"
#include "tests/e2e/ExportMedia.h"
#include "tests/support/MediaInputMedia.h"

using namespace exportcheck;
using namespace platform;
using namespace platform::editing;

namespace {

// Exports a grid of media files twice over, once from the files alone and once with what a
// WorkAhead prepared beforehand, and compares the results. The fixture makes the source media once
// for the suite, while each test writes its exports to its own folder. A test gives files to
// slots, waits until the work is idle, then hands the WorkAhead's store to ExportWithEngine, which
// may draw on the items in it. The later tests change files between preparing and exporting, and
// follow the bytes held as slots are emptied, replaced or refused for lack of budget.
class WorkAheadExport : public ::testing::Test {
  protected:
    // Runs once before the first test. The files are shared, so a test that rewrites its input
    // makes its own picture in out_ instead.
    static void SetUpTestSuite() {
        dir_ = new QTemporaryDir();
        ASSERT_TRUE(dir_->isValid());
        photo_ = dir_->filePath("photo.jpg");
        ASSERT_TRUE(testmedia::SaveJpeg(testmedia::TwoColour(800, 600, Qt::red, Qt::blue), photo_));
        png_ = dir_->filePath("square.png");
        ASSERT_TRUE(testmedia::TwoColour(300, 300, Qt::cyan, Qt::magenta).save(png_));
        // 3 s, longer than any span; 0.6 s with sound, held on its last frame.
        long_ = dir_->filePath("long.mp4");
        ASSERT_TRUE(testmedia::FromFixture("white-magenta-silent.mp4", long_));
        short_ = dir_->filePath("short.mp4");
        ASSERT_TRUE(testmedia::FromFixture("yellow-green-sound.mp4", short_));
    }
    static void TearDownTestSuite() { delete dir_; }

    void SetUp() override { ASSERT_TRUE(out_.isValid()); }
    QString Out(const QString& name) const { return out_.filePath(name); }

    static WorkAhead::Settings Settings() {
        WorkAhead::Settings settings;
        return settings;
    }
    // Fills the list up to 25 entries with empty names, so two files are followed by 23 empty
    // slots. A file's place in the list is its slot number, the same one Prepare uses.
    static QVariantList Grid(const QStringList& files) {
        QVariantList clipList;
        for (const QString& f : files) clipList.append(f);
        while (clipList.size() < 25) clipList.append(QString());
        return clipList;
    }
    // Puts files[i] in slot i, empty names included, then waits up to two minutes. A failed ASSERT
    // here leaves this helper and not the test, so the tests check the items themselves
    // afterwards.
    static void Prepare(WorkAhead& ahead, const QStringList& files) {
        for (int i = 0; i < files.size(); ++i) ahead.Prepare(i, files[i]);
        ASSERT_TRUE(ahead.WaitIdle(120000));
    }
    // The colour in the middle of an export's frame.
    static QColor Middle(const QString& avi, int frame) {
        const auto pictures = DecodeFrames(avi, {frame});
        // An invalid colour comes back when the frame could not be decoded.
        if (pictures.size() != 1) return {};
        const auto* y = reinterpret_cast<const unsigned char*>(pictures[0].constData());
        // The picture is planar with half-size chroma: 921600 bytes of Y for 1280x720, then 230400
        // bytes each of U and V for 640x360.
        const auto* u = y + 1280 * 720;
        const auto* v = u + 640 * 360;
        // Both indexes name the same point: row 360, column 640 in Y is row 180, column 320 in the
        // chroma planes.
        const int at = 360 * 1280 + 640, c = 180 * 640 + 320;
        // 128 means no colour difference, so it comes off before the conversion to RGB.
        const double cb = u[c] - 128.0, cr = v[c] - 128.0;
        auto clamp = [](double x) { return std::clamp(static_cast<int>(x), 0, 255); };
        return QColor(clamp(y[at] + 1.402 * cr), clamp(y[at] - 0.344 * cb - 0.714 * cr),
                      clamp(y[at] + 1.772 * cb));
    }

    static inline QTemporaryDir* dir_ = nullptr;
    static inline QString photo_, png_, long_, short_;
    QTemporaryDir out_;
};

TEST_F(WorkAheadExport, WarmExportsAreTheColdExports) {
    // The empty name leaves a gap at slot 2, and long_ stands in both slot 1 and slot 5 to show
    // that the two share one item.
    const QStringList files{photo_, long_, "", short_, png_, long_};
    struct {
        double seconds;
        std::size_t clipBudget;  // 0: the default
        const char* what;
    } cases[] = {
        {1.0, 0, "1 s a slot"},
        {5.0, 0, "the longest span"},
        {0.2, 0, "3 frames a slot"},
        {1.0, 20000, "clips cut short by the budget, the rest made at export"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cold export gets no store, so it is the reference made wholly from the files.
        ASSERT_EQ(ExportWithEngine(Grid(files), c.seconds, Out("cold.avi")), graph::EC_COMPLETE);
        WorkAhead::Settings settings = Settings();
        if (c.clipBudget) settings.clipBudgetBytes = c.clipBudget;
        WorkAhead ahead(settings);
        Prepare(ahead, files);
        // Slot 2 has no file and slot 5 repeats slot 1, so neither is looked at here.
        for (int slot : {0, 1, 3, 4}) {
            auto item = ahead.Item(slot);
            ASSERT_TRUE(item) << "slot " << slot;
            if (item->still) continue;
            if (c.clipBudget) {
                // A 1 s slot takes 15 frames. With fewer than 15 prepared, the export must make
                // the rest itself, which is the join this case is there to test.
                EXPECT_LT(item->frames, 15) << "slot " << slot;
            } else {
                // 75 frames are 5 s at 15 frames a second. The work-ahead does not know the span
                // to come, so it prepares the longest one even when the case exports 0.2 s, or 3
                // frames.
                EXPECT_EQ(item->frames, 75) << "slot " << slot;
            }
        }
        EXPECT_EQ(ahead.Item(1), ahead.Item(5));  // one file, one item
        ASSERT_EQ(ExportWithEngine(Grid(files), c.seconds, Out("warm.avi"), {}, {}, ahead.Store()),
                  graph::EC_COMPLETE);
        // Compared byte for byte, so a difference in a single frame, in the sound or in the
        // headers fails the test.
        EXPECT_EQ(testmedia::ReadBytes(Out("warm.avi")), testmedia::ReadBytes(Out("cold.avi")));
    }
}

TEST_F(WorkAheadExport, TheExportTakesTheFileAsItIsThen) {
    // Two BMPs of one size: rewriting one with the other keeps the file's size.
    const QString path = Out("picture.bmp");
    // Both halves have one colour, so the middle of the exported frame tells clearly which picture
    // was used.
    const QImage red = testmedia::TwoColour(320, 240, Qt::red, Qt::red);
    const QImage blue = testmedia::TwoColour(320, 240, Qt::blue, Qt::blue);
    ASSERT_TRUE(red.save(path));
    WorkAhead ahead(Settings());
    Prepare(ahead, {path});
    ASSERT_TRUE(ahead.Item(0));
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);

    // Rewritten in place with its size and modification time set back (touch -r): the inode's
    // change time tells it, and the export takes the new picture.
    ASSERT_TRUE(blue.save(path));
    // The old times are put back with their nanoseconds. The inode's change time cannot be set
    // this way and moves on by itself.
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    struct stat rewritten {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &rewritten), 0);
    // Same inode and same size: the test is void if either of them could give the rewrite away.
    ASSERT_EQ(rewritten.st_ino, before.st_ino);
    ASSERT_EQ(rewritten.st_size, before.st_size);
    ASSERT_EQ(ExportWithEngine(Grid({path}), 1.0, Out("same.avi"), {}, {}, ahead.Store()),
              graph::EC_COMPLETE);
    // Frame 7 is the middle one of the 15 in a 1 s export.
    EXPECT_TRUE(testmedia::Near(Middle(Out("same.avi"), 7), Qt::blue));

    // Changed after the work was done: exported as it is now.
    const struct timespec later[2] = {before.st_atim, {before.st_mtim.tv_sec + 1, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), later, 0), 0);
    ASSERT_EQ(ExportWithEngine(Grid({path}), 1.0, Out("changed.avi"), {}, {}, ahead.Store()),
              graph::EC_COMPLETE);
    EXPECT_TRUE(testmedia::Near(Middle(Out("changed.avi"), 7), Qt::blue));
    // Replaced by another file under the name.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(red.save(path));
    ASSERT_EQ(ExportWithEngine(Grid({path}), 1.0, Out("replaced.avi"), {}, {}, ahead.Store()),
              graph::EC_COMPLETE);
    EXPECT_TRUE(testmedia::Near(Middle(Out("replaced.avi"), 7), Qt::red));

    // Revalidating prepares the changed file anew, and the export takes that.
    FileIdentity now;
    ASSERT_TRUE(FileIdentity::Of(path, &now));
    // The exports left the prepared item alone: it still carries the identity of the file as first
    // prepared.
    EXPECT_FALSE(ahead.Item(0)->identity == now);
    ahead.Revalidate();
    ASSERT_TRUE(ahead.WaitIdle(60000));
    ASSERT_TRUE(ahead.Item(0));
    EXPECT_TRUE(ahead.Item(0)->identity == now);
    EXPECT_TRUE(ahead.Store()->Find(path, ahead.Format()));
    // No wait follows, so the item must be there straight after the call.
    ahead.Revalidate();  // nothing changed: the item stays
    EXPECT_TRUE(ahead.Item(0));
}

TEST_F(WorkAheadExport, SlotsFreeTheirItems) {
    // The store is held here as well, so it outlives the WorkAhead and can be examined after that
    // is gone.
    const auto shared = std::make_shared<PreparedStore>();
    PreparedStore& store = *shared;
    const ItemFormat format = ItemFormat::Of(OutputFormat{});
    {
        WorkAhead ahead(Settings(), shared);
        Prepare(ahead, {photo_, photo_, png_});
        auto photo = ahead.Item(0), png = ahead.Item(2);
        ASSERT_TRUE(photo && png);
        EXPECT_EQ(ahead.Item(1), photo);
        // The photo fills two slots but is counted once.
        const std::size_t both = photo->bytes + png->bytes;
        EXPECT_EQ(ahead.Bytes(), both);
        EXPECT_EQ(store.Bytes(), both);
        // The test lets go of its own references, so from here on it keeps no item alive.
        photo.reset();
        png.reset();

        ahead.Prepare(0, QString());  // emptied; slot 1 still holds the photo
        EXPECT_EQ(ahead.Bytes(), both);
        ahead.Prepare(1, long_);  // replaced, then replaced again before it is done
        // There is no wait between the two calls, so the work on long_ may be unfinished. Its
        // result must not turn up in the store later.
        ahead.Prepare(1, png_);
        ASSERT_TRUE(ahead.WaitIdle(120000));
        EXPECT_FALSE(ahead.Item(0));
        EXPECT_EQ(ahead.Item(1), ahead.Item(2));
        EXPECT_FALSE(store.Find(photo_, format));
        EXPECT_FALSE(store.Find(long_, format));
        EXPECT_EQ(store.Bytes(), ahead.Bytes());
    }
    // Destroying the WorkAhead takes its items out of the store, although the store itself lives
    // on.
    EXPECT_EQ(store.Bytes(), 0u);
    EXPECT_FALSE(store.Find(png_, format));
}

TEST_F(WorkAheadExport, EverythingMadeStaysWithinTheTotalBudget) {
    std::size_t photo = 0, png = 0;
    {
        WorkAhead ahead(Settings());
        Prepare(ahead, {photo_, png_});
        ASSERT_TRUE(ahead.Item(0) && ahead.Item(1));
        photo = ahead.Item(0)->bytes;
        png = ahead.Item(1)->bytes;
    }
    WorkAhead::Settings settings = Settings();
    // The sizes are measured in a first run, not assumed. The larger of the two lets either item
    // fit alone but not both: sizes of 300 and 100 would give a budget of 300 against the 400
    // needed.
    settings.totalBudgetBytes = std::max(photo, png);
    WorkAhead ahead(settings);
    // The photo is finished before the second file is asked for, so it is certain which of the two
    // finds the budget used up.
    Prepare(ahead, {photo_});
    ASSERT_TRUE(ahead.Item(0));
    ahead.Prepare(1, png_);
    ASSERT_TRUE(ahead.WaitIdle(60000));
    EXPECT_FALSE(ahead.Item(1));  // both would not fit
    ahead.Prepare(0, QString());  // what the photo held is free again
    // The refused file is asked for again once slot 0 has been emptied.
    ahead.Prepare(1, png_);
    ASSERT_TRUE(ahead.WaitIdle(60000));
    EXPECT_TRUE(ahead.Item(1));
}

}  // namespace
