// The media detector: opening, stream questions and thumbnails written as BMP files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <memory>
#include <random>
#include <tuple>

#include "platform/editing/media/MediaDet.h"
#include "tests/support/MediaInputMedia.h"

using namespace platform;
using namespace platform::editing;
using testmedia::Near;

namespace {

// One temporary folder of small media files is built once and serves every test of the suite, each
// of which opens files through a detector from CreateMediaDet and asks it questions. Some files
// are made from others already written (cut-header.jpg from wide.jpg, cut-header.mp4 from
// clip.mp4), so the order of the steps in the set-up matters. The tests also write their
// thumbnails into this folder, so a new test needs output names that no other one uses or expects
// to be absent.
class MediaDetTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(dir_->isValid());
        ASSERT_TRUE(
            testmedia::SaveJpeg(testmedia::TwoColour(160, 90, Qt::red, Qt::red), Path("wide.jpg")));
        ASSERT_TRUE(testmedia::TwoColour(90, 160, Qt::green, Qt::green).save(Path("tall.png")));
        ASSERT_TRUE(testmedia::TwoColour(100, 100, Qt::blue, Qt::blue).save(Path("square.bmp")));
        ASSERT_TRUE(testmedia::FromFixture("tall.gif", Path("tall.gif")));  // 90 x 160 green
        // Stored 200 x 100, left red and right blue; orientation 6: red on top when shown.
        ASSERT_TRUE(testmedia::SaveJpeg(testmedia::TwoColour(200, 100, Qt::red, Qt::blue),
                                        Path("turned.jpg"), 6));
        // 1 s red then 1 s blue, 64 x 48.
        ASSERT_TRUE(testmedia::FromFixture("clip-64x48.mp4", Path("clip.mp4")));
        ASSERT_TRUE(testmedia::FromFixture("clip-64x48-mjpeg-silent.avi", Path("silent.avi")));
        // Red at 10 fps for 0.5 s, then blue at 25 fps for 1 s marked default; two tones.
        ASSERT_TRUE(testmedia::FromFixture("two-of-each.mp4", Path("two-of-each.mp4")));
        ASSERT_TRUE(testmedia::FromFixture("tone-1s.wav", Path("tone.wav")));
        // The tone with a 90 x 160 green cover picture attached.
        ASSERT_TRUE(testmedia::FromFixture("cover.mp3", Path("cover.mp3")));
        // Two files that exist but hold no media: words, and no bytes at all under a name that
        // promises a clip.
        ASSERT_TRUE(testmedia::WriteBytes(Path("notes.txt"), "nothing to see here\n"));
        ASSERT_TRUE(testmedia::WriteBytes(Path("empty.avi"), {}));
        const QByteArray jpeg = testmedia::ReadBytes(Path("wide.jpg"));
        ASSERT_TRUE(testmedia::WriteBytes(Path("cut-header.jpg"), jpeg.left(100)));
        // Red on top, noise below (so that most of the data is below): cut in the noise.
        QImage noisy = testmedia::TwoColour(320, 480, Qt::red, Qt::red);
        // The fixed seed gives the same noise in each run, so the cut made below falls at the same
        // place in the data.
        std::mt19937 random(7);
        for (int y = 160; y < 480; ++y)
            for (int x = 0; x < 320; ++x) noisy.setPixel(x, y, random() & 0xFFFFFF);
        ASSERT_TRUE(testmedia::SaveJpeg(noisy, Path("noisy.jpg")));
        const QByteArray full = testmedia::ReadBytes(Path("noisy.jpg"));
        // Multiplied before dividing, as these are whole numbers: 2 / 3 alone would be 0 and leave
        // an empty file.
        ASSERT_TRUE(testmedia::WriteBytes(Path("cut-data.jpg"), full.left(full.size() * 2 / 3)));
        const QByteArray mp4 = testmedia::ReadBytes(Path("clip.mp4"));
        ASSERT_TRUE(testmedia::WriteBytes(Path("cut-header.mp4"), mp4.left(40)));
        // A folder named like a clip: the extension must not decide what gets opened.
        ASSERT_TRUE(QDir(dir_->path()).mkdir("holiday.avi"));
        // A named pipe without a writer. An ordinary blocking open for reading would wait on it
        // for ever, so an opener that does not look at the kind of file first would hang the test.
        ASSERT_EQ(::mkfifo(QFile::encodeName(Path("x.avi")).constData(), 0600), 0);
    }
    // Destroying the QTemporaryDir removes the folder with all samples and thumbnails in it.
    static void TearDownTestSuite() { dir_.reset(); }
    static QString Path(const QString& name) { return dir_->filePath(name); }

    // Static, because GoogleTest makes a new fixture object for each test while the folder has to
    // outlive them all. It is null until SetUpTestSuite has run.
    static std::unique_ptr<QTemporaryDir> dir_;
};
std::unique_ptr<QTemporaryDir> MediaDetTest::dir_;

// Walks each file's streams by index and compares their types in order. The attached cover of
// cover.mp3 is not counted as a video stream, and a photo counts as one.
TEST_F(MediaDetTest, CountsAudioAndVideoStreamsInOrder) {
    const QString video = kMediaTypeVideo;
    const QString audio = kMediaTypeAudio;
    const struct {
        const char* name;
        QStringList types;
    } cases[] = {
        {"wide.jpg", {video}},
        {"tall.png", {video}},
        {"square.bmp", {video}},
        {"tall.gif", {video}},
        {"clip.mp4", {video, audio}},
        {"silent.avi", {video}},
        {"tone.wav", {audio}},
        {"cover.mp3", {audio}},
        {"cut-data.jpg", {video}},
        {"turned.jpg", {video}},
        {"two-of-each.mp4", {video, video, audio, audio}},
    };
    for (const auto& c : cases) {
        auto det = CreateMediaDet();
        ASSERT_EQ(det->put_Filename(Path(c.name)), S_OK) << c.name;
        std::int32_t count = -1;
        ASSERT_EQ(det->get_OutputStreams(&count), S_OK);
        // Fatal on purpose: the loop below indexes c.types up to count, so a larger count would
        // read past the list.
        ASSERT_EQ(count, c.types.size()) << c.name;
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(det->put_CurrentStream(i), S_OK);
            QString type;
            ASSERT_EQ(det->get_StreamTypeB(&type), S_OK);
            EXPECT_EQ(type, c.types[i]) << c.name << " stream " << i;
        }
        // Valid indices run from 0 to count - 1. For clip.mp4, with 2 streams, 0 and 1 are
        // accepted while 2 and -1 are refused.
        EXPECT_TRUE(FAILED(det->put_CurrentStream(count))) << c.name;
        EXPECT_TRUE(FAILED(det->put_CurrentStream(-1))) << c.name;
    }
}

TEST_F(MediaDetTest, RefusesWhatCannotBeOpenedAsMedia) {
    for (const char* name : {"missing.avi", "empty.avi", "notes.txt", "cut-header.jpg",
                             "cut-header.mp4", "holiday.avi", "x.avi", ""}) {
        auto det = CreateMediaDet();
        // A file first, so that a failed opening is seen to leave nothing behind.
        ASSERT_EQ(det->put_Filename(Path("clip.mp4")), S_OK);
        // The empty name is passed as a null QString, since Path would put the folder in front of
        // it and so make it a name that is not empty.
        EXPECT_TRUE(FAILED(det->put_Filename(name[0] ? Path(name) : QString()))) << name;
        std::int32_t count = -1;
        // After a failed opening the count is still answered, with 0, while questions about a
        // stream fail. Starting from -1 shows that the call wrote the value.
        EXPECT_EQ(det->get_OutputStreams(&count), S_OK);
        EXPECT_EQ(count, 0) << name;
        QString type;
        EXPECT_TRUE(FAILED(det->get_StreamTypeB(&type))) << name;
        EXPECT_TRUE(FAILED(det->WriteBitmapBits(0.0, 16, 16, Path("never.bmp")))) << name;
    }
    // One check after the loop is enough, as each case aimed at the same output name.
    EXPECT_FALSE(QFileInfo::exists(Path("never.bmp")));
}

TEST_F(MediaDetTest, ReportsLengthAndFrameRate) {
    auto det = CreateMediaDet();
    ASSERT_EQ(det->put_Filename(Path("clip.mp4")), S_OK);
    double length = 0, fps = 0;
    ASSERT_EQ(det->put_CurrentStream(0), S_OK);
    ASSERT_EQ(det->get_StreamLength(&length), S_OK);
    ASSERT_EQ(det->get_FrameRate(&fps), S_OK);
    // The margin of 0.15 s is one and a half frames at this clip's 10 fps, for containers and
    // sound that do not end exactly on the second.
    EXPECT_NEAR(length, 2.0, 0.15);
    EXPECT_NEAR(fps, 10.0, 0.01);
    ASSERT_EQ(det->put_CurrentStream(1), S_OK);
    ASSERT_EQ(det->get_StreamLength(&length), S_OK);
    ASSERT_EQ(det->get_FrameRate(&fps), S_OK);
    EXPECT_NEAR(length, 2.0, 0.15);
    // A sound stream has a length but no frame rate: the question succeeds and gives 0.
    EXPECT_EQ(fps, 0.0);

    // Of two video streams, the one the slot shows and the export plays comes first.
    ASSERT_EQ(det->put_Filename(Path("two-of-each.mp4")), S_OK);
    // The blue stream is second in the file but marked default, so it is stream 0 here (1 s at 25
    // fps) and the red one is stream 1 (0.5 s at 10 fps). The first element names the tuple type,
    // to which the bare braces after it convert.
    for (const auto& [stream, seconds, rate] : {std::tuple{0, 1.0, 25.0}, {1, 0.5, 10.0}}) {
        ASSERT_EQ(det->put_CurrentStream(stream), S_OK);
        ASSERT_EQ(det->get_StreamLength(&length), S_OK);
        ASSERT_EQ(det->get_FrameRate(&fps), S_OK);
        EXPECT_NEAR(length, seconds, 0.05) << "stream " << stream;
        EXPECT_NEAR(fps, rate, 0.01) << "stream " << stream;
    }

    // No stream is chosen after this opening, and the last choice was stream 1, which a photo does
    // not have. The answers must therefore come from the new file's own stream.
    ASSERT_EQ(det->put_Filename(Path("wide.jpg")), S_OK);
    ASSERT_EQ(det->get_StreamLength(&length), S_OK);
    ASSERT_EQ(det->get_FrameRate(&fps), S_OK);
    // A length of 0 with S_OK is how a still is told from a clip; it is not an error.
    EXPECT_EQ(length, 0.0);
    EXPECT_EQ(fps, 0.0);
}

// The box is filled by the largest upright picture of the right shape, centred on black. For
// wide.jpg, 160 x 90 in 138 x 98 is scaled by 138 / 160 to 138 x 78, leaving 10 black rows above
// and below, so row 5 is black and row 49 is red.
TEST_F(MediaDetTest, WritesFittedUprightThumbnails) {
    const struct {
        const char* name;
        double time;
        int w, h;
        // A point inside the picture and its colour; a point in the black bars.
        int px, py;
        QColor colour;
        int bx, by;
    } cases[] = {
        {"wide.jpg", 0.0, 138, 98, 69, 49, Qt::red, 69, 5},     // 138 x 78 band
        {"tall.png", 0.0, 138, 98, 69, 49, Qt::green, 10, 49},  // 55 x 98 band
        {"square.bmp", 0.0, 98, 138, 49, 69, Qt::blue, 49, 5},  // 98 x 98 band
        {"tall.gif", 0.0, 138, 98, 69, 49, Qt::green, 128, 49},
        {"turned.jpg", 0.0, 100, 100, 50, 20, Qt::red, 10, 50},  // 50 x 100, red on top
        {"turned.jpg", 0.0, 100, 100, 50, 80, Qt::blue, 90, 50},
        {"clip.mp4", 0.0, 80, 80, 40, 40, Qt::red, 40, 5},  // 4:3 gives 80 x 60
        {"clip.mp4", 1.5, 80, 80, 40, 40, Qt::blue, 40, 75},
        {"silent.avi", 1.5, 80, 80, 40, 40, Qt::blue, 40, 5},
        {"two-of-each.mp4", 0.0, 80, 80, 40, 40, Qt::blue, 40, 5},  // the default stream
    };
    int n = 0;
    for (const auto& c : cases) {
        auto det = CreateMediaDet();
        ASSERT_EQ(det->put_Filename(Path(c.name)), S_OK) << c.name;
        // Numbered, because some sources appear twice and each case must read back its own file.
        const QString bmp = Path(QString("thumb%1.bmp").arg(n++));
        ASSERT_EQ(det->WriteBitmapBits(c.time, c.w, c.h, bmp), S_OK) << c.name;
        const QByteArray bytes = testmedia::ReadBytes(bmp);
        // A BMP starts with a 14-byte file header and a 40-byte info header; the bytes looked at
        // below lie within these 54.
        ASSERT_GE(bytes.size(), 54);
        EXPECT_EQ(bytes.left(2), "BM");
        EXPECT_EQ(static_cast<unsigned char>(bytes[28]), 24) << "24 bits per pixel";
        // The height is a little-endian 32-bit number at offset 22, so byte 25 holds its sign. A
        // negative height would mean rows stored from the top down.
        EXPECT_GT(static_cast<signed char>(bytes[25]), -1) << "positive height: bottom-up";
        QImage image(bmp);
        ASSERT_FALSE(image.isNull()) << c.name;
        EXPECT_EQ(image.size(), QSize(c.w, c.h)) << c.name;
        EXPECT_TRUE(Near(image.pixelColor(c.px, c.py), c.colour)) << c.name << " at " << c.time;
        EXPECT_TRUE(Near(image.pixelColor(c.bx, c.by), Qt::black, 8)) << c.name;
    }
}

TEST_F(MediaDetTest, BitmapIsWrittenSafely) {
    auto det = CreateMediaDet();
    ASSERT_EQ(det->put_Filename(Path("wide.jpg")), S_OK);
    // A symlink at the thumbnail path is replaced, never written through.
    ASSERT_TRUE(testmedia::WriteBytes(Path("victim.txt"), "keep me"));
    // The link stands where the thumbnail will go and points to victim.txt, whose contents show
    // whether the writing followed it.
    ASSERT_TRUE(QFile::link(Path("victim.txt"), Path("planted.bmp")));
    ASSERT_EQ(det->WriteBitmapBits(0.0, 32, 24, Path("planted.bmp")), S_OK);
    EXPECT_EQ(testmedia::ReadBytes(Path("victim.txt")), "keep me");
    EXPECT_FALSE(QFileInfo(Path("planted.bmp")).isSymLink());
    EXPECT_EQ(QImage(Path("planted.bmp")).size(), QSize(32, 24));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(Path("planted.bmp")).constData(), &st), 0);
    // The mask drops the file-type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A folder that does not exist, and sizes that make no picture, fail without a file.
    EXPECT_TRUE(FAILED(det->WriteBitmapBits(0.0, 32, 24, Path("no/such/folder/t.bmp"))));
    // A width of 0 and a height below 0 share one name, so the single check below covers both.
    EXPECT_TRUE(FAILED(det->WriteBitmapBits(0.0, 0, 24, Path("zero.bmp"))));
    EXPECT_TRUE(FAILED(det->WriteBitmapBits(0.0, 32, -1, Path("zero.bmp"))));
    EXPECT_FALSE(QFileInfo::exists(Path("zero.bmp")));
    // No temporary file is left beside the thumbnails.
    EXPECT_TRUE(QDir(dir_->path()).entryList({"*.bmp.*"}, QDir::Files).isEmpty());

    // Sound only: no picture to write.
    ASSERT_EQ(det->put_Filename(Path("cover.mp3")), S_OK);
    EXPECT_TRUE(FAILED(det->WriteBitmapBits(0.0, 32, 24, Path("sound.bmp"))));
}

// The 320 x 480 photo fits 64 x 96 exactly at one fifth, without bars. Its red rows 0 to 159
// become rows 0 to 31, so row 2 is well inside them. Nothing is asserted about the lower part,
// where the data stops.
TEST_F(MediaDetTest, CutPhotoStillGivesAThumbnail) {
    auto det = CreateMediaDet();
    ASSERT_EQ(det->put_Filename(Path("cut-data.jpg")), S_OK);
    ASSERT_EQ(det->WriteBitmapBits(0.0, 64, 96, Path("cut.bmp")), S_OK);
    const QImage image(Path("cut.bmp"));
    EXPECT_EQ(image.size(), QSize(64, 96));
    // The top, decoded before the data ends, is the photo's red.
    EXPECT_TRUE(Near(image.pixelColor(32, 2), Qt::red));
}

}  // namespace
