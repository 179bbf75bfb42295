// Whole exports: slot files in, AVI out, checked with ffprobe and by decoding the file.
#include <gtest/gtest.h>
#include <malloc.h>

#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>

#include "composition/modDexter.h"
#include "output/modGeneral.h"
#include "platform/editing/engine/RenderEngine.h"
#include "platform/editing/media/MediaInput.h"
#include "tests/e2e/ExportMedia.h"
#include "tests/e2e/FittedPicture.h"
#include "tests/support/MediaInputMedia.h"

using namespace exportcheck;
using namespace platform;
using namespace platform::editing;

namespace {

constexpr int kFps = 15;

class Export : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new QTemporaryDir();
        ASSERT_TRUE(dir_->isValid());
        const QString d = dir_->path() + "/media ä'$x";  // odd characters in every path
        ASSERT_TRUE(QDir().mkpath(d));
        wide_ = d + "/wide.jpg";
        ASSERT_TRUE(testmedia::SaveJpeg(testmedia::TwoColour(960, 400, Qt::red, Qt::blue), wide_));
        // Stored sideways; EXIF orientation 6 turns it upright (portrait).
        portrait_ = d + "/portrait.jpg";
        ASSERT_TRUE(testmedia::SaveJpeg(testmedia::TwoColour(800, 600, Qt::green, Qt::white),
                                        portrait_, 6));
        png_ = d + "/square.png";
        ASSERT_TRUE(testmedia::TwoColour(300, 300, Qt::cyan, Qt::magenta).save(png_));
        // 0.3 s yellow, 0.3 s green, a tone: shorter than a 1 s span.
        sound_ = d + "/with sound.mp4";
        ASSERT_TRUE(testmedia::FromFixture("yellow-green-sound.mp4", sound_));
        // 1.5 s white, 1.5 s magenta: longer than its span.
        long_ = d + "/long.mp4";
        ASSERT_TRUE(testmedia::FromFixture("white-magenta-silent.mp4", long_));
        // 0.5 s blue, 0.5 s red, no sound.
        silent_ = d + "/silent.mp4";
        ASSERT_TRUE(testmedia::FromFixture("blue-red-silent.mp4", silent_));
        broken_ = d + "/broken.jpg";
        ASSERT_TRUE(testmedia::WriteBytes(broken_, testmedia::ReadBytes(wide_).left(300)));
        notMedia_ = d + "/notes.txt";
        ASSERT_TRUE(testmedia::WriteBytes(notMedia_, "not a picture\n"));
        empty_ = d + "/empty.jpg";
        ASSERT_TRUE(testmedia::WriteBytes(empty_, ""));
    }
    static void TearDownTestSuite() { delete dir_; }

    void SetUp() override {
        out_ = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(out_->isValid());
    }
    QString Out(const QString& name = "show.avi") const { return out_->path() + "/" + name; }

    // Files left in a folder: nothing half-written may stay behind.
    static QStringList Entries(const QString& folder) {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    static inline QTemporaryDir* dir_ = nullptr;
    static inline QString wide_, portrait_, png_, sound_, long_, silent_, broken_, notMedia_,
        empty_;
    std::unique_ptr<QTemporaryDir> out_;
};

TEST_F(Export, MixedSlideshowHasEachSlotInItsSpanAndSoundWhereTheClipIs) {
    // S = 1 s: 15 frames a slot. Slot 1 and 7 empty, slot 6 unreadable.
    const QStringList slotFiles{wide_, "", sound_, portrait_, long_, png_, broken_, "", silent_};
    const RunResult run = RunRender(QStringList{"--frames", "25", "-o", Out()} + slotFiles);
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    EXPECT_TRUE(run.errors.isEmpty()) << run.errors.toStdString();  // no bar off a terminal

    const FileInfo info = Probe(Out());
    ASSERT_TRUE(info.ok);
    EXPECT_EQ(info.format, "avi");
    const StreamInfo* video = info.Stream("video");
    const StreamInfo* audio = info.Stream("audio");
    ASSERT_TRUE(video && audio);
    EXPECT_EQ(video->codec, "mjpeg");
    EXPECT_EQ(video->width, 1280);
    EXPECT_EQ(video->height, 720);
    EXPECT_EQ(video->frameRate, "15/1");
    EXPECT_EQ(video->frames, 9 * kFps);  // (last filled slot + 1) x S
    EXPECT_NEAR(info.duration, 9.0, 0.1);
    EXPECT_EQ(audio->codec, "pcm_s16le");
    EXPECT_EQ(audio->sampleRate, 44100);
    EXPECT_EQ(audio->channels, 2);
    EXPECT_EQ(DecodeErrors(Out()), "");

    struct Check {
        int frame;
        QByteArray expected;
        const char* what;
    };
    const std::vector<Check> checks = {
        {7, Fitted(wide_, 0), "wide photo, bars above and below"},
        {22, Black(), "empty slot"},
        {30 + 4, Fitted(sound_, 4.0 / kFps), "clip with sound, its first colour"},
        {30 + 14, Fitted(sound_, 0.55), "short clip holds its last frame"},
        {52, Fitted(portrait_, 0), "portrait turned upright by EXIF"},
        {60 + 14, Fitted(long_, 14.0 / kFps), "long clip cut at its span's end"},
        {82, Fitted(png_, 0), "PNG"},
        {97, Black(), "unreadable file shows black"},
        {112, Black(), "empty slot"},
        {127, Fitted(silent_, 7.0 / kFps), "silent clip"},
    };
    std::vector<int> frames;
    for (auto& c : checks) frames.push_back(c.frame);
    const auto decoded = DecodeFrames(Out(), frames);
    ASSERT_EQ(decoded.size(), checks.size());
    for (std::size_t i = 0; i < checks.size(); ++i) {
        ASSERT_FALSE(checks[i].expected.isEmpty()) << checks[i].what;
        EXPECT_GE(Psnr(decoded[i], checks[i].expected), 30.0) << checks[i].what;
    }
    // The long clip never shows its second half.
    EXPECT_LT(Psnr(decoded[5], Fitted(long_, 2.0)), 20.0);

    const auto pcm = DecodeSound(Out());
    ASSERT_EQ(static_cast<long long>(pcm.size()), 9LL * 44100 * 2);
    EXPECT_EQ(Rms(pcm, 0, 2 * 44100), 0.0);                   // photo, gap
    EXPECT_GT(Rms(pcm, 2 * 44100, 2 * 44100 + 26000), 1000);  // the tone (0.6 s)
    EXPECT_LT(Rms(pcm, 2 * 44100 + 30000, 3 * 44100), 1.0);   // after the tone ended
    EXPECT_EQ(Rms(pcm, 3 * 44100, 9 * 44100), 0.0);
}

TEST_F(Export, StillsAloneGiveVideoWithoutSound) {
    // --keep-going: the file that holds no picture leaves its span black.
    const RunResult run =
        RunRender({"--keep-going", "--frames", "5", "-o", Out(), "", png_, notMedia_, wide_});
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    const FileInfo info = Probe(Out());
    ASSERT_TRUE(info.ok);
    ASSERT_EQ(info.streams.size(), 1u);
    EXPECT_EQ(info.streams[0].frames, 4 * 3);  // S = 0.2 s: 3 frames a slot
    const auto decoded = DecodeFrames(Out(), {1, 4, 7, 10});
    ASSERT_EQ(decoded.size(), 4u);
    EXPECT_GE(Psnr(decoded[0], Black()), 30.0);
    EXPECT_GE(Psnr(decoded[1], Fitted(png_, 0)), 30.0);
    EXPECT_GE(Psnr(decoded[2], Black()), 30.0);
    EXPECT_GE(Psnr(decoded[3], Fitted(wide_, 0)), 30.0);
}

TEST_F(Export, AllTwentyFiveSlots) {
    const QStringList cycle{wide_, portrait_, png_, silent_, sound_};
    QStringList slotFiles;
    for (int i = 0; i < 25; ++i) slotFiles << cycle[i % cycle.size()];
    const RunResult run = RunRender(QStringList{"--frames", "5", "-o", Out()} + slotFiles);
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    const FileInfo info = Probe(Out());
    ASSERT_TRUE(info.ok && info.Stream("video") && info.Stream("audio"));
    EXPECT_EQ(info.Stream("video")->frames, 75);
    EXPECT_EQ(DecodeErrors(Out()), "");
    const auto decoded = DecodeFrames(Out(), {1, 3 * 12 + 1, 3 * 24 + 1});
    ASSERT_EQ(decoded.size(), 3u);
    EXPECT_GE(Psnr(decoded[0], Fitted(wide_, 0)), 30.0);
    EXPECT_GE(Psnr(decoded[1], Fitted(png_, 0)), 30.0);
    EXPECT_GE(Psnr(decoded[2], Fitted(sound_, 1.0 / kFps)), 30.0);
}

TEST_F(Export, AnEarlierFileIsReplacedOnlyOnSuccess) {
    const QByteArray earlier = "an earlier export";
    ASSERT_TRUE(testmedia::WriteBytes(Out(), earlier));
    // Failing runs leave it as it was.
    EXPECT_NE(RunRender({"-o", Out(), empty_, notMedia_}).exitCode, 0);
    EXPECT_EQ(testmedia::ReadBytes(Out()), earlier);
    // A good run replaces it with a whole AVI.
    ASSERT_EQ(RunRender({"--frames", "3", "-o", Out(), png_}).exitCode, 0);
    EXPECT_EQ(Probe(Out()).format, "avi");
    EXPECT_EQ(Entries(out_->path()), QStringList{"show.avi"});
}

TEST_F(Export, FailuresGiveOneLineAStatusAndNoFile) {
    QStringList tooMany;
    for (int i = 0; i < 26; ++i) tooMany << png_;
    // A read-only folder holding an earlier export; the source beside it so that an
    // unprivileged run can read it.
    const QString readOnly = out_->path() + "/read-only";
    ASSERT_TRUE(QDir().mkpath(readOnly));
    ASSERT_TRUE(QFile::copy(png_, readOnly + "/square.png"));
    ASSERT_TRUE(testmedia::WriteBytes(readOnly + "/show.avi", "earlier"));
    ASSERT_EQ(::chmod(QFile::encodeName(out_->path()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(readOnly).constData(), 0555), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(readOnly + "/square.png").constData(), 0644), 0);

    struct Case {
        const char* what;
        QStringList arguments;
        QString output;
    };
    const std::vector<Case> cases = {
        {"more than 25 files", QStringList{"-o", Out()} + tooMany, Out()},
        {"no usable file",
         {"-o", Out(), empty_, "", notMedia_, dir_->path() + "/missing.jpg"},
         Out()},
        {"only empty slots", {"-o", Out(), "", ""}, Out()},
        {"output folder missing",
         {"-o", out_->path() + "/nowhere/show.avi", png_},
         out_->path() + "/nowhere/show.avi"},
        {"output is a folder", {"-o", out_->path(), png_}, ""},
        {"the folder refuses new files", {"-o", "/proc/show.avi", png_}, "/proc/show.avi"},
        {"frames out of range", {"--frames", "126", "-o", Out(), png_}, Out()},
        {"no output named", {png_}, ""},
    };
    for (const auto& c : cases) {
        const RunResult run = RunRender(c.arguments);
        EXPECT_NE(run.exitCode, 0) << c.what;
        EXPECT_TRUE(run.errors.startsWith("reelsmith-render: ")) << c.what;
        if (!c.output.isEmpty()) {
            EXPECT_FALSE(QFileInfo::exists(c.output)) << c.what;
        }
    }
    // The missing folder and the read-only one: one line naming the file and the reason.
    const QString nowhere = out_->path() + "/nowhere/show.avi";
    EXPECT_EQ(RunRender({"-o", nowhere, png_}).errors,
              "reelsmith-render: cannot write " + nowhere + ": No such file or directory\n");
    const RunResult run = RunRenderUnprivileged({"-o", readOnly + "/show.avi", png_});
    EXPECT_NE(run.exitCode, 0);
    EXPECT_EQ(run.errors,
              "reelsmith-render: cannot write " + readOnly + "/show.avi: Permission denied\n");
    EXPECT_EQ(testmedia::ReadBytes(readOnly + "/show.avi"), "earlier");
    EXPECT_EQ(Entries(readOnly), (QStringList{"show.avi", "square.png"}));
    ::chmod(QFile::encodeName(readOnly).constData(), 0755);
    EXPECT_EQ(Entries(out_->path()), QStringList{"read-only"});
}

TEST_F(Export, ADiskThatFillsUpSaysWhichFileAndWhyAndKeepsTheEarlierFile) {
    ASSERT_TRUE(testmedia::WriteBytes(Out(), "an earlier export"));
    // Two seconds of pictures are well over 300 KiB of MJPEG.
    const RunResult run =
        RunRenderWithFileLimit({"--frames", "25", "-o", Out(), wide_, portrait_}, 300 * 1024);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.errors, "reelsmith-render: cannot write " + Out() + ": File too large\n");
    EXPECT_EQ(testmedia::ReadBytes(Out()), "an earlier export");
    EXPECT_EQ(Entries(out_->path()), QStringList{"show.avi"});
}

TEST_F(Export, AFullTmpfsSaysNoSpaceLeftOnDevice) {
    // A real full disk: a small tmpfs in a mount namespace of the test's own, checked from inside
    // it (the mount goes with the namespace).
    const QString script = R"(mount -t tmpfs -o size=256k reelsmith-test "$2" 2>/dev/null || exit 99
printf 'an earlier export' > "$2/show.avi"
target=$2; tool=$1; shift 2
"$tool" --frames 25 -o "$target/show.avi" "$@"
echo "status $?"
cat "$target/show.avi"; echo
ls -A "$target")";
    const QString mountPoint = out_->path() + "/small";
    ASSERT_TRUE(QDir().mkpath(mountPoint));
    QString printed;
    const RunResult run =
        RunShell("exec unshare -m sh -c '" + QString(script).replace("'", "'\\''") + "' sh \"$@\"",
                 {mountPoint, wide_, portrait_}, &printed);
    if (!printed.startsWith("status"))
        GTEST_SKIP() << "no tmpfs can be mounted here: " << run.errors.toStdString();
    EXPECT_EQ(printed, "status 1\nan earlier export\nshow.avi\n");
    EXPECT_EQ(run.errors, "reelsmith-render: cannot write " + mountPoint +
                              "/show.avi: No space left on device\n");
}

TEST_F(Export, AShowThatCannotFitOnItsDiskIsRefusedBeforeAnythingIsWritten) {
    // A 16 MB tmpfs in a mount namespace of the test's own; each case's status, the start of
    // the file left and what the folder holds are printed from inside it.
    const QString script =
        R"sh(mount -t tmpfs -o size=16m reelsmith-test "$2" 2>/dev/null || exit 99
target=$2; tool=$1; shift 2
for project in "$@"; do
  printf 'an earlier export' > "$target/show.avi"
  "$tool" -i "$project" -o "$target/show.avi"
  echo "status $? $(head -c 4 "$target/show.avi") $(ls -A "$target")"
done)sh";
    const struct {
        const char* name;
        const char* stop;  // seconds of the show, one photo for all of it
        const char* printed;
        const char* said;  // the tool's line after the file's name; "" for none
    } cases[] = {
        // 15 frames a second, each at least a black picture's packet.
        {"a day", "86400", "status 1 an e show.avi",
         ": it needs at least 7.2 GB and its disk has 17 MB free"},
        {"an hour", "3600", "status 1 an e show.avi",
         ": it needs at least 300 MB and its disk has 17 MB free"},
        {"a second", "1", "status 0 RIFF show.avi", ""},
    };
    const QString mountPoint = out_->path() + "/small";
    ASSERT_TRUE(QDir().mkpath(mountPoint));
    QStringList arguments{mountPoint};
    for (const auto& c : cases) {
        arguments << out_->path() + "/" + c.name + ".xtl";
        ASSERT_TRUE(testmedia::WriteBytes(
            arguments.back(), QString("<timeline><group><track><clip start='0' stop='%1' "
                                      "src=\"%2\"/></track></group></timeline>")
                                  .arg(c.stop, wide_.toHtmlEscaped())
                                  .toUtf8()));
    }
    QString printed;
    const RunResult run =
        RunShell("exec unshare -m sh -c '" + QString(script).replace("'", "'\\''") + "' sh \"$@\"",
                 arguments, &printed);
    if (!printed.startsWith("status"))
        GTEST_SKIP() << "no tmpfs can be mounted here: " << run.errors.toStdString();
    const QStringList lines = printed.split('\n', Qt::SkipEmptyParts);
    QStringList said = run.errors.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), static_cast<qsizetype>(std::size(cases))) << printed.toStdString();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(lines[i], cases[i].printed);
        if (!*cases[i].said) continue;
        ASSERT_FALSE(said.isEmpty());
        EXPECT_EQ(said.takeFirst(),
                  "reelsmith-render: cannot write " + mountPoint + "/show.avi" + cases[i].said);
    }
    EXPECT_TRUE(said.isEmpty()) << run.errors.toStdString();
}

TEST_F(Export, ACutMp4AmongTheInputsSaysSoOnce) {
    // The header is at the end: cut short, the file has no moov atom. It sits in two slots and
    // is opened by the probe, the engine and the decoder each time.
    const QString cut = out_->path() + "/cut.mp4";
    const QByteArray whole = testmedia::ReadBytes(long_);
    ASSERT_TRUE(testmedia::WriteBytes(cut, whole.left(whole.size() / 2)));
    const RunResult run = RunRender({"--keep-going", "--frames", "5", "-o", Out(), png_, cut, cut});
    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
    EXPECT_EQ(run.errors, "reelsmith-render: warning: " + cut +
                              ": holds no picture and no sound (moov atom not found); its span "
                              "stays empty\n");
    // Named by a project file, it is one warning line too.
    const QString project = out_->path() + "/cut.xtl";
    ASSERT_TRUE(testmedia::WriteBytes(
        project, QString("<timeline><group><track><clip start='0' stop='1' src='cut.mp4'/>"
                         "<clip start='1' stop='2' src=\"%1\"/></track></group></timeline>")
                     .arg(png_.toHtmlEscaped())
                     .toUtf8()));
    const RunResult fromProject = RunRender({"-i", project, "-o", Out()});
    EXPECT_EQ(fromProject.exitCode, 0) << fromProject.errors.toStdString();
    EXPECT_EQ(fromProject.errors, "reelsmith-render: warning: " + project + ": cannot read \"" +
                                      cut + "\" (moov atom not found); its span stays empty\n");
    // The repeats are not lost: they are debug messages, there when asked for.
    qputenv("QT_LOGGING_RULES", "reelsmith.media.debug=true");
    const RunResult verbose =
        RunRender({"--keep-going", "--frames", "5", "-o", Out(), png_, cut, cut});
    qunsetenv("QT_LOGGING_RULES");
    EXPECT_GT(verbose.errors.count(cut + ": moov atom not found"), 1)
        << verbose.errors.toStdString();
}

TEST_F(Export, TurnedOrMirroredPicturesOfAnOddFittedWidthExportTheSameBytesEveryTime) {
    // Each is fitted 405 pixels wide.
    const QString clip = out_->path() + "/rotated.mp4";
    ASSERT_TRUE(testmedia::FromFixture("rotated-odd-width.mp4", clip));
    const QString mirrored = out_->path() + "/mirrored.jpg";
    ASSERT_TRUE(testmedia::SaveJpeg(testmedia::TwoColour(81, 144, Qt::red, Qt::blue), mirrored, 2));
    const QString turned = out_->path() + "/turned.jpg";
    ASSERT_TRUE(
        testmedia::SaveJpeg(testmedia::TwoColour(144, 81, Qt::green, Qt::white), turned, 5));
    // Every buffer from one heap that keeps what was freed, left full of other bytes before
    // each export: whatever an export reads before it writes shows as a difference.
    // (A sanitizer's allocator ignores these; it litters freed memory of its own accord.)
    ::mallopt(M_ARENA_MAX, 1);
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 1 << 30);
    const auto litter = [](unsigned seed) {
        std::vector<std::unique_ptr<char[]>> blocks;
        for (int i = 0; i < 128; ++i) {
            blocks.emplace_back(new char[1 << 20]);
            for (int at = 0; at < (1 << 20); ++at)
                blocks.back()[at] = static_cast<char>((seed = seed * 1103515245 + 12345) >> 16);
        }
    };
    for (const QString& file : {clip, mirrored, turned}) {
        SCOPED_TRACE(file.toStdString());
        QVariantList clipList{file};
        while (clipList.size() < 25) clipList.append(QString());
        QByteArray first;
        for (unsigned run = 0; run < 4; ++run) {
            litter(run + 1);
            ASSERT_EQ(ExportWithEngine(clipList, 0.4, Out()), graph::EC_COMPLETE);
            const QByteArray bytes = testmedia::ReadBytes(Out());
            if (run == 0) first = bytes;
            EXPECT_TRUE(bytes == first) << "export " << run + 1 << " differs from the first";
        }
    }
    EXPECT_GE(Psnr(DecodeFrames(Out(), {3})[0], Fitted(turned, 0)), 30.0);
}

// Zero crossings of the left channel between two sample frames, as a pitch in Hz.
double Pitch(const std::vector<short>& pcm, long long firstSample, long long endSample) {
    long long crossings = 0;
    for (long long i = firstSample + 1; i < endSample && 2 * i < (long long)pcm.size(); ++i)
        crossings += (pcm[2 * i - 2] < 0) != (pcm[2 * i] < 0);
    return crossings / 2.0 / ((endSample - firstSample) / 44100.0);
}

TEST_F(Export, OfTwoPicturesAndTwoSoundsTheThumbnailAndTheExportTakeTheDefaultOnes) {
    // Red at 10 fps and a 220 Hz tone first; blue at 25 fps and a 1760 Hz tone marked default.
    const QString two = out_->path() + "/two-of-each.mp4";
    ASSERT_TRUE(testmedia::FromFixture("two-of-each.mp4", two));
    const RunResult run = RunRender({"--frames", "25", "-o", Out(), two});  // 1 s, 15 frames
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    const auto decoded = DecodeFrames(Out(), {7});
    ASSERT_EQ(decoded.size(), 1u);
    // The thumbnail's picture is the export's, and it is the blue one.
    const QByteArray thumbnail = Fitted(two, 7.0 / kFps);
    EXPECT_GE(Psnr(decoded[0], thumbnail), 30.0);
    const int centreU = 1280 * 720 + 180 * 640 + 320;
    ASSERT_GT(thumbnail.size(), centreU);
    EXPECT_GT(static_cast<unsigned char>(thumbnail[centreU]), 200) << "blue: Cb high";
    const std::vector<short> pcm = DecodeSound(Out());
    EXPECT_NEAR(Pitch(pcm, 4410, 39690), 1760.0, 20.0);
}

TEST_F(Export, AnMp3SoundsInTheExport) {
    // Its header states no channels nor rate: the decoder finds them.
    const QString mp3 = out_->path() + "/tone.mp3";
    ASSERT_TRUE(testmedia::FromFixture("cover.mp3", mp3));  // 1 s of 440 Hz
    const RunResult run = RunRender({"--frames", "25", "-o", Out(), mp3});
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    const std::vector<short> pcm = DecodeSound(Out());
    EXPECT_GT(Rms(pcm, 4410, 39690), 1000.0);
    EXPECT_NEAR(Pitch(pcm, 4410, 39690), 440.0, 10.0);
}

// The window's export path without the tool: timeline, smart engine, writer, group pins, and the
// completion wait.
TEST_F(Export, EngineAndOutputHelpersWriteTheSlideshow) {
    QVariantList clipList{wide_, sound_, png_};
    while (clipList.size() < 25) clipList.append(QString());
    double last = 0;
    ASSERT_EQ(ExportWithEngine(clipList, 0.4, Out(),  // 6 frames a slot
                               [&](double now) {
                                   EXPECT_GE(now, last);  // the position never goes back
                                   last = now;
                               }),
              graph::EC_COMPLETE);

    const FileInfo info = Probe(Out());
    ASSERT_TRUE(info.ok);
    ASSERT_EQ(info.streams.size(), 2u);
    const StreamInfo* video = info.Stream("video");
    const StreamInfo* audio = info.Stream("audio");
    ASSERT_TRUE(video && audio);
    EXPECT_EQ(video->codec, "mjpeg");
    EXPECT_EQ(video->frames, 3 * 6);
    EXPECT_EQ(audio->codec, "pcm_s16le");
    EXPECT_EQ(audio->sampleRate, 44100);
    const auto decoded = DecodeFrames(Out(), {3, 9, 15});
    ASSERT_EQ(decoded.size(), 3u);
    EXPECT_GE(Psnr(decoded[0], Fitted(wide_, 0)), 30.0);
    EXPECT_GE(Psnr(decoded[1], Fitted(sound_, 3.0 / kFps)), 30.0);
    EXPECT_GE(Psnr(decoded[2], Fitted(png_, 0)), 30.0);
    EXPECT_EQ(Entries(out_->path()), QStringList{"show.avi"});
}

}  // namespace

namespace {

// The output format the caller hands to timeline construction is the one the file is made to.
TEST_F(Export, TheFileIsMadeToTheOutputFormatTheCallerHandsOver) {
    QVariantList clipList{wide_, sound_, png_};
    while (clipList.size() < 25) clipList.append(QString());
    struct Case {
        int width, height;
        double fps;
        const char* rate;
        int sampleRate, channels;
    } cases[] = {{640, 360, 25.0, "25/1", 48000, 1}, {320, 480, 30.0, "30/1", 22050, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        OutputFormat format;
        format.width = c.width;
        format.height = c.height;
        format.frameRate = c.fps;
        format.sampleRate = c.sampleRate;
        format.channels = c.channels;
        ASSERT_EQ(ExportWithEngine(clipList, 0.4, Out(), {}, format), graph::EC_COMPLETE);
        const FileInfo info = Probe(Out());
        ASSERT_TRUE(info.ok);
        const StreamInfo* video = info.Stream("video");
        const StreamInfo* audio = info.Stream("audio");
        ASSERT_TRUE(video && audio);
        EXPECT_EQ(video->width, c.width);
        EXPECT_EQ(video->height, c.height);
        EXPECT_EQ(video->frameRate, c.rate);
        EXPECT_EQ(video->frames, std::lround(3 * 0.4 * c.fps));  // spans stay 0.4 s at any rate
        EXPECT_EQ(audio->sampleRate, c.sampleRate);
        EXPECT_EQ(audio->channels, c.channels);
        EXPECT_TRUE(DecodeErrors(Out()).isEmpty()) << DecodeErrors(Out()).toStdString();
    }
}

}  // namespace
