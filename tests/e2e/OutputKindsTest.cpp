// The export kinds through reelsmith-render: the kind by the output's extension, --size, --fps,
// --preset and --crf for every kind, checked with ffprobe and by decoding pictures at the file's
// own size; the options that are refused; the kind kept out of the project file.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>

#include "tests/e2e/ExportMedia.h"
#include "tests/support/MediaInputMedia.h"

using namespace exportcheck;

namespace {

// The --frames option counts in 25ths of a second, whatever --fps says, so 10 frames make 0.4 s
// both at 15 and at 60 fps.
constexpr int kFramesPerImage = 10;  // 0.4 s a slot
constexpr int kSlots = 4;
// The divisor has to be a floating one: 10 / 25 in whole numbers would be 0, and every expected
// time below would collapse to the start.
constexpr double kSlotSeconds = kFramesPerImage / 25.0;

// Output frame n, decoded at the file's size (ffmpeg's own decoder), or a null image.
QImage FrameOf(const QString& path, int n) {
    // The frame number n counts from 0. QProcess starts ffmpeg without a shell, so the backslash
    // before the comma reaches ffmpeg itself: there a bare comma would end the select filter and
    // begin another one.
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-v", "error", "-i", path, "-map", "0:v:0", "-vf",
                            QString("select=eq(n\\,%1)").arg(n), "-frames:v", "1", "-f",
                            "image2pipe", "-vcodec", "png", "-"});
    // A timeout, an ffmpeg that does not start and a failing exit all give the null image. An n
    // past the last frame ends the same way, since output that holds no PNG decodes to nothing;
    // callers must test isNull() before they read pixels.
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) return {};
    return QImage::fromData(ffmpeg.readAllStandardOutput(), "PNG");
}

// The times of the video's packets the file marks as key frames, where a player may start.
std::vector<double> KeyFrameTimes(const QString& path) {
    // Each output line is a time and its flags. The list stays empty when ffprobe cannot be
    // started or runs past a minute, so callers check for that before they use front().
    QProcess ffprobe;
    ffprobe.start("ffprobe", {"-v", "error", "-select_streams", "v", "-show_entries",
                              "packet=pts_time,flags", "-of", "csv=p=0", path});
    std::vector<double> times;
    if (!ffprobe.waitForFinished(60000)) return times;
    for (const QByteArray& line : ffprobe.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(',');
        // A line such as "0.400000,K__" adds 0.4. The empty piece after the last newline has a
        // single field and is passed over, as are packets whose flags do not begin with K.
        if (fields.size() >= 2 && fields[1].startsWith('K')) times.push_back(fields[0].toDouble());
    }
    // Packets come in the order the file stores them, which need not be the order of showing.
    // Sorting makes front() the earliest key frame, from which the slot starts are measured.
    std::sort(times.begin(), times.end());
    return times;
}

// Turns ffprobe's fraction into a number: "30/1" gives 30 and "30000/1001" about 29.97. Text
// without exactly one slash, or with a zero divisor, gives 0, a rate that no case expects.
double Rate(const QString& fraction) {
    const QStringList parts = fraction.split('/');
    return parts.size() == 2 && parts[1].toDouble() > 0 ? parts[0].toDouble() / parts[1].toDouble()
                                                        : 0;
}

// Inputs and outputs live in two separate temporary folders, so what Entries() lists is only what
// a test or the tool put into the output folder. Both folders are new for each test, and no test
// depends on files from another.
class OutputKinds : public ::testing::Test {
  protected:
    // A failed ASSERT in here also keeps the test body from running, so the bodies can use the
    // three inputs without checking them again.
    void SetUp() override {
        ASSERT_TRUE(media_.isValid() && out_.isValid());
        photo_ = media_.filePath("wide.jpg");
        ASSERT_TRUE(testmedia::SaveJpeg(testmedia::TwoColour(640, 360, Qt::red, Qt::blue), photo_));
        square_ = media_.filePath("square.png");
        ASSERT_TRUE(testmedia::TwoColour(300, 300, Qt::cyan, Qt::magenta).save(square_));
        // The clip is the one input not made here: it is the one with sound, and it comes from the
        // media step that ctest runs first.
        clip_ = testmedia::FixtureFile("yellow-green-sound.mp4");
        ASSERT_FALSE(clip_.isEmpty()) << "run through ctest (the media fixture)";
    }
    QString Out(const QString& name) const { return out_.filePath(name); }
    // Hidden entries are listed too, so a temporary file left under a dotted name would show up.
    // QDir sorts by name unless told otherwise, so the result can be compared with a list written
    // in that order.
    QStringList Entries() const {
        return QDir(out_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    QTemporaryDir media_, out_;
    QString photo_, square_, clip_;
};

// Renders one show of four slots (photo, empty slot, clip with sound, square) once per row and
// checks streams, length, pictures and key frames. The rows without options pin the defaults,
// 1280x720 at 30 fps, or 15 fps for AVI. The rows that add --fps or --size to a preset pin that
// the explicit option wins and the rest of the preset stays.
TEST_F(OutputKinds, EveryKindIsMadeAtTheSizeAndRateAsked) {
    const struct {
        QStringList options;
        const char* extension;
        const char* video;
        const char* audio;
        int width, height;
        double rate;
    } cases[] = {
        {{}, "mp4", "h264", "aac", 1280, 720, 30},
        {{}, "webm", "vp9", "opus", 1280, 720, 30},
        {{}, "mkv", "h264", "aac", 1280, 720, 30},
        {{}, "avi", "mjpeg", "pcm_s16le", 1280, 720, 15},
        {{"--size", "1080x1920", "--fps", "24"}, "mp4", "h264", "aac", 1080, 1920, 24},
        {{"--size", "1080x1080", "--fps", "60"}, "webm", "vp9", "opus", 1080, 1080, 60},
        {{"--fps", "25", "--size", "1920x1080"}, "mkv", "h264", "aac", 1920, 1080, 25},
        {{"--size", "640x480", "--fps", "50"}, "avi", "mjpeg", "pcm_s16le", 640, 480, 50},
        {{"--preset", "phone"}, "mp4", "h264", "aac", 1080, 1920, 30},
        {{"--preset", "web-1080p", "--fps", "50"}, "mp4", "h264", "aac", 1920, 1080, 50},
        {{"--preset", "web-720p", "--size", "960x540"}, "mp4", "h264", "aac", 960, 540, 30},
        {{"--preset", "archive"}, "avi", "mjpeg", "pcm_s16le", 1280, 720, 15},
    };
    for (const auto& c : cases) {
        const QString label = c.options.join(' ') + " ." + c.extension;
        SCOPED_TRACE(label.toStdString());
        const QString out = Out(QString("show.%1").arg(c.extension));
        // The empty string among the files is an empty slot. It takes its 0.4 s like the others,
        // which is why the square is looked for in the fourth slot and not in the third.
        const RunResult run =
            RunRender(QStringList{"--frames", QString::number(kFramesPerImage), "-o", out} +
                      c.options + QStringList{photo_, "", clip_, square_});
        ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
        // Compared as text and not just for emptiness, so that a failure prints what the decoder
        // complained about.
        EXPECT_EQ(DecodeErrors(out).toStdString(), "");
        const FileInfo info = Probe(out);
        ASSERT_TRUE(info.ok);
        const StreamInfo* video = info.Stream("video");
        const StreamInfo* audio = info.Stream("audio");
        // Both pointers are read in the lines below, so a missing stream has to end the test here.
        ASSERT_TRUE(video && audio);
        EXPECT_EQ(video->codec, c.video);
        EXPECT_EQ(audio->codec, c.audio);
        // The sound rate goes with the kind and not with the options: 44100 Hz for the PCM in an
        // AVI, 48000 Hz for the AAC and Opus of the others.
        EXPECT_EQ(audio->sampleRate, QString(c.extension) == "avi" ? 44100 : 48000);
        EXPECT_EQ(video->width, c.width);
        EXPECT_EQ(video->height, c.height);
        EXPECT_DOUBLE_EQ(Rate(video->frameRate), c.rate);
        // Each slot keeps its seconds at any rate: its frames start on the rate's grid.
        const double show = kSlots * kSlotSeconds;
        // The length is rounded up to whole frames: 1.6 s at 24 fps is 38.4, so 39 frames, while
        // at 30 fps it is exactly 48. Taking 1e-6 off first keeps a product that binary rounding
        // left a hair above 48 from counting as 49.
        EXPECT_EQ(video->frames, static_cast<long long>(std::ceil(show * c.rate - 1e-6)));
        // The slack is one frame for that rounding up plus 25 ms for sound that ends on its own
        // block size. At 24 fps, 39 frames last 1.625 s, within 0.067 s of 1.6 s.
        EXPECT_NEAR(info.duration, show, 1.0 / c.rate + 0.025);

        // The photo (16:9, red | blue) in the middle of slot 1 and the square (cyan | magenta)
        // in slot 4, each fitted with its aspect kept on black.
        const auto middle = [&](int slot) {
            // Gives the frame in the middle of a slot counted from 0, well away from both cuts. At
            // 30 fps slot 0 gives 0.5 * 0.4 * 30 = frame 6 and slot 3 gives frame 42 of 48.
            return static_cast<int>(std::floor((slot + 0.5) * kSlotSeconds * c.rate));
        };
        const QImage wide = FrameOf(out, middle(0));
        const QImage square = FrameOf(out, middle(3));
        ASSERT_FALSE(wide.isNull() || square.isNull());
        const int w = c.width, h = c.height;
        // Every size in the table is 16:9 or taller, so the photo fills the whole width, and a
        // quarter and three quarters of the way across fall in the middle of its red and blue
        // halves. A row wider than 16:9 would need other points.
        EXPECT_TRUE(testmedia::Near(wide.pixelColor(w / 4, h / 2), Qt::red));
        EXPECT_TRUE(testmedia::Near(wide.pixelColor(3 * w / 4, h / 2), Qt::blue));
        // Multiplying crosswise avoids a division, and the 16 is a margin of one row. 640x480
        // gives 7680 > 5776: the photo is 360 high, with bars of 60 rows. 1280x720 gives 11520 >
        // 11536, which is false, so no bar is looked for.
        if (h * 16 > w * 9 + 16)  // taller than 16:9: bars above and below
            EXPECT_TRUE(testmedia::Near(wide.pixelColor(w / 2, 2), Qt::black));
        // Fitted, the square is as wide as the shorter side of the frame. A quarter of that to
        // either side of the centre is the middle of each colour: in 1080x1920 the points are x =
        // 270 and x = 810.
        const int side = std::min(w, h);
        EXPECT_TRUE(testmedia::Near(square.pixelColor(w / 2 - side / 4, h / 2), Qt::cyan));
        EXPECT_TRUE(testmedia::Near(square.pixelColor(w / 2 + side / 4, h / 2), Qt::magenta));
        // Only a frame clearly wider than high leaves bars beside the square. At 1280x720 they are
        // 280 pixels wide each, so column 2 lies well inside the left one.
        if (w > h + 16) EXPECT_TRUE(testmedia::Near(square.pixelColor(2, h / 2), Qt::black));

        // A player can start at every slot.
        // (Matroska may start the picture a few milliseconds late, behind the sound's priming.)
        const std::vector<double> keys = KeyFrameTimes(out);
        ASSERT_FALSE(keys.empty());
        for (int slot = 0; slot < kSlots; ++slot) {
            // A slot begins on the first frame at or after its time, counted from the first key
            // frame. At 24 fps the second slot's 0.4 s is 9.6 frames, so frame 10, at about 0.417
            // s.
            const double start =
                keys.front() + std::ceil(slot * kSlotSeconds * c.rate - 1e-6) / c.rate;
            // The 2 ms allow for times stored in whole milliseconds and are still far below one
            // frame, which is 16.7 ms at 60 fps, so a key frame one frame off does not pass.
            EXPECT_TRUE(std::any_of(keys.begin(), keys.end(),
                                    [&](double t) { return std::abs(t - start) < 0.002; }))
                << "no key frame at slot " << slot + 1 << " (" << start << " s)";
        }
        // Rows of the same kind write to the same name. Removing the file makes sure the next row
        // is judged on what it wrote itself.
        QFile::remove(out);
    }
}

// Both slots hold still pictures, so nothing in the show has sound, and the file must have no
// audio stream at all rather than a silent one.
TEST_F(OutputKinds, ASilentShowHasNoSoundStreamAndTheRateFactorTradesSizeForQuality) {
    qint64 previous = 0;
    // The order matters: a lower rate factor means finer quality and more bytes, so each file has
    // to be larger than the one before. The first is compared with 0 and only has to hold
    // something.
    for (const char* crf : {"40", "20", "5"}) {
        const QString out = Out(QString("crf%1.mp4").arg(crf));
        const RunResult run =
            RunRender({"--frames", "25", "--crf", crf, "-o", out, photo_, square_});
        ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
        const FileInfo info = Probe(out);
        EXPECT_TRUE(info.Stream("video"));
        EXPECT_FALSE(info.Stream("audio")) << "crf " << crf;
        const qint64 size = QFileInfo(out).size();
        EXPECT_GT(size, previous) << "crf " << crf;
        previous = size;
    }
}

TEST_F(OutputKinds, AHeldPictureIsTheSameEveryFrameUntilTheNextSlot) {
    // A detailed, noisy photo: an encoder left to itself refines it frame after frame.
    QImage noisy(800, 450, QImage::Format_RGB32);
    // A fixed start value makes the same noise on every run, so a failure can be repeated.
    std::uint32_t seed = 12345;
    for (int y = 0; y < noisy.height(); ++y)
        for (int x = 0; x < noisy.width(); ++x) {
            // The unsigned 32-bit product wraps round, which the language defines, and the
            // generator relies on it. The pixels take bits from 16 upwards, because the lowest
            // bits of such a generator repeat after a few steps.
            seed = seed * 1664525u + 1013904223u;
            noisy.setPixel(x, y,
                           qRgb((x * 3) & 255, (seed >> 24) & 255, (y * 5 + (seed >> 16)) & 255));
        }
    const QString photo = media_.filePath("noisy.jpg");
    ASSERT_TRUE(testmedia::SaveJpeg(noisy, photo, 0, 95));
    for (const char* kind : {"mp4", "mkv", "webm"}) {
        const QString out = Out(QString("held.%1").arg(kind));
        // 2.4 s a slot at 30 fps: 72 frames, a key frame again after two seconds.
        const RunResult run = RunRender({"--frames", "60", "-o", out, photo, square_});
        ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
        // The checks below use positions in this list: 0 to 5 are the frames before the key frame
        // at 2 s (frame 59 is the last of them), 6 is that key frame and 7 is the slot's last
        // frame. A change here has to be carried over to those indexes.
        const std::vector<int> frames{0, 1, 2, 5, 30, 59, 60, 71};
        const std::vector<QByteArray> pictures = DecodeFrames(out, frames);
        ASSERT_EQ(pictures.size(), frames.size()) << kind;
        // Up to the key frame at 2 s the very picture of the slot's first frame; from there on
        // the same photo coded again, and again the same picture to the slot's end.
        for (std::size_t i = 1; i < 6; ++i)
            EXPECT_TRUE(pictures[i] == pictures[0])
                << kind << ": frame " << frames[i] << " differs from frame 0";
        EXPECT_TRUE(pictures[7] == pictures[6]) << kind << ": frame 71 differs from frame 60";
        // The key frame at 2 s is coded afresh, so its bytes may differ from frame 0. More than 40
        // dB asks that it still looks the same, so that the picture does not jump in the middle of
        // a slot.
        EXPECT_GT(Psnr(pictures[6], pictures[0]), 40.0) << kind;
        // The count is exact, so a key frame too many fails as well as one too few: frames 0 and
        // 60 in the first slot, 72 and 132 in the second.
        EXPECT_EQ(KeyFrameTimes(out).size(), 4u) << kind << ": at 0 s, 2 s, 2.4 s and 4.4 s";
    }
}

// Every row pairs one bad option with a good photo, so only the option can be at fault. 52 is the
// first value past the range, 721 is odd, and "nan" parses as a number in many readers yet is
// neither below 1 nor above 120, so a test that only looks for values outside the limits would let
// it through.
TEST_F(OutputKinds, OptionsThatCannotBeMetFailInOneLineBeforeAnyWork) {
    const struct {
        QStringList arguments;
        QString line;
    } cases[] = {
        {{"-o", Out("show.mov")},
         Out("show.mov") + ": unknown kind of file; the kinds are .avi, .mp4, .webm, .mkv"},
        {{"-o", Out("show.mp4"), "--preset", "archive"},
         "--preset archive writes .avi, not " + Out("show.mp4")},
        {{"-o", Out("show.webm"), "--preset", "phone"},
         "--preset phone writes .mp4, not " + Out("show.webm")},
        {{"-o", Out("show.mp4"), "--preset", "tv"},
         "unknown preset \"tv\"; the presets are web-720p, web-1080p, phone, archive"},
        {{"-o", Out("show.avi"), "--crf", "20"},
         "--crf does not go with an AVI: its MJPEG has a fixed quality"},
        {{"-o", Out("show.mp4"), "--crf", "52"}, "--crf must be 1 to 51, not \"52\""},
        {{"-o", Out("show.mp4"), "--size", "1280x721"},
         "--size must be WxH, even numbers from 16 to 4096, not \"1280x721\""},
        {{"-o", Out("show.mp4"), "--size", "wide"},
         "--size must be WxH, even numbers from 16 to 4096, not \"wide\""},
        {{"-o", Out("show.webm"), "--fps", "0"}, "--fps must be 1 to 120, not \"0\""},
        {{"-o", Out("show.mkv"), "--fps", "nan"}, "--fps must be 1 to 120, not \"nan\""},
        {{"-o", Out("show.mp4"), "--crf", "high"}, "--crf must be 1 to 51, not \"high\""},
    };
    for (const auto& c : cases) {
        const RunResult run = RunRender(c.arguments + QStringList{photo_});
        EXPECT_EQ(run.exitCode, 2) << c.line.toStdString();
        // Only the first line is compared, as the usage text may follow it.
        EXPECT_EQ(run.errors.section('\n', 0, 0).toStdString(),
                  ("reelsmith-render: " + c.line).toStdString());
    }
    // Checked once after all rows, since one file left by any of them would show here.
    EXPECT_EQ(Entries(), QStringList());
}

TEST_F(OutputKinds, TheKindStaysOutOfTheProjectFile) {
    // The same two files go into both runs. Were the kind or the 50 fps written into the project,
    // the two files would differ in the comparison below.
    ASSERT_EQ(RunRender({"--xtl", Out("plain.xtl"), photo_, clip_}).exitCode, 0);
    const RunResult both =
        RunRender({"--xtl", Out("both.xtl"), "-o", Out("show.webm"), "--fps", "50", photo_, clip_});
    ASSERT_EQ(both.exitCode, 0) << both.errors.toStdString();
    EXPECT_EQ(testmedia::ReadBytes(Out("both.xtl")), testmedia::ReadBytes(Out("plain.xtl")));
    // The project renders to any kind, at the kind's own rate unless one is asked.
    for (const char* kind : {"mp4", "avi"}) {
        const QString out = Out(QString("again.%1").arg(kind));
        ASSERT_EQ(RunRender({"-i", Out("plain.xtl"), "-o", out}).exitCode, 0);
        const FileInfo probed = Probe(out);
        const StreamInfo* video = probed.Stream("video");
        ASSERT_TRUE(video);
        // The fraction is compared as text, so the rate has to be stored exactly and not merely
        // come close.
        EXPECT_EQ(video->frameRate, QString(kind) == "avi" ? "15/1" : "30/1");
    }
}

TEST_F(OutputKinds, AFailedWriteLeavesTheEarlierFileForEveryKind) {
    for (const char* kind : {"mp4", "webm", "mkv"}) {
        const QString out = Out(QString("show.%1").arg(kind));
        // The tool must not touch this content until the new export is complete, or the check
        // after the failed run finds it gone.
        ASSERT_TRUE(testmedia::WriteBytes(out, "an earlier export"));
        // Fifty frames a slot at the finest rate factor make far more data than the limit allows,
        // so the write fails part of the way through for every kind. The exit code is 1, for work
        // that failed, where a refused option gives 2.
        const RunResult run = RunRenderWithFileLimit(
            {"--frames", "50", "--crf", "1", "-o", out, photo_, square_, clip_}, 16 * 1024);
        EXPECT_EQ(run.exitCode, 1) << kind;
        EXPECT_EQ(run.errors.toStdString(),
                  ("reelsmith-render: cannot write " + out + ": File too large\n").toStdString());
        EXPECT_EQ(testmedia::ReadBytes(out), "an earlier export");
    }
    // Three names and no more: the unfinished export has been removed as well.
    EXPECT_EQ(Entries(), (QStringList{"show.mkv", "show.mp4", "show.webm"}));
}

}  // namespace
