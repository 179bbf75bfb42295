// Music through reelsmith-render: every click of a numbered-click track on its sample in the
// AVI, a show fitted to its music, and music that cannot play left out with a warning.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <cstdlib>

#include "tests/e2e/ExportMedia.h"
#include "tests/support/MediaInputMedia.h"

using namespace exportcheck;

namespace {

constexpr int kRate = 44100;

class MusicExport : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        photo_ = Path("photo.jpg");
        ASSERT_TRUE(testmedia::SaveJpeg(testmedia::TwoColour(320, 180, Qt::red, Qt::blue), photo_));
        clicks_ = Path("clicks.wav");
        ASSERT_TRUE(testmedia::WriteWav(clicks_, kRate, 2, testmedia::Clicks(kRate, 2, 126)));
        song_ = Path("song.wav");
        ASSERT_TRUE(testmedia::WriteWav(song_, 8000, 2, testmedia::Clicks(8000, 2, 37)));
        notes_ = Path("notes.txt");
        ASSERT_TRUE(testmedia::WriteBytes(notes_, "not music\n"));
    }
    QString Path(const QString& name) const { return dir_.filePath(name); }
    QStringList Photos(int n) const {
        QStringList list;
        for (int i = 0; i < n; ++i) list << photo_;
        return list;
    }

    QTemporaryDir dir_;
    QString photo_, clicks_, song_, notes_;
};

// 25 slots of 5 s: a 125 s show. Each click is at its second to the sample, in the file made
// from the slots and in the one made from their project.
TEST_F(MusicExport, EveryClickIsOnItsSampleAtEveryPointOfALongShow) {
    const RunResult run = RunRender(QStringList{"--frames", "125", "--music", clicks_, "--xtl",
                                                Path("show.xtl"), "-o", Path("show.avi")} +
                                    Photos(25));
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    const RunResult project = RunRender({"-i", Path("show.xtl"), "-o", Path("project.avi")});
    ASSERT_EQ(project.exitCode, 0) << project.errors.toStdString();
    EXPECT_EQ(testmedia::ReadBytes(Path("project.avi")), testmedia::ReadBytes(Path("show.avi")));

    const std::vector<short> pcm = DecodeSound(Path("show.avi"));
    ASSERT_EQ(pcm.size(), std::size_t(125) * kRate * 2);
    int found = 0;
    for (long long n = 0; n < static_cast<long long>(pcm.size() / 2); ++n) {
        if (pcm[2 * n] == 0) continue;
        // Nothing sounds but the clicks, each exactly at its second (before the fade out, at
        // its own value).
        ASSERT_EQ(n % kRate, 0) << "a sound at sample " << n;
        const int k = static_cast<int>(n / kRate);
        if (k < 123) EXPECT_EQ(pcm[2 * n], testmedia::ClickValue(k)) << "click " << k;
        ++found;
    }
    EXPECT_EQ(found, 124);  // clicks 1 to 124: the first is under the fade in
}

// Slots filled up to the 10th (one empty between) and a 37 s track: 93 frames per image, 3.72 s
// a slot, a 37.2 s show.
TEST_F(MusicExport, FitToMusicMakesTheShowAsLongAsItsMusic) {
    const RunResult run = RunRender(QStringList{"--fit-music", "--music", song_, "-o",
                                                Path("show.avi"), "--xtl", Path("show.xtl")} +
                                    Photos(8) + QStringList{"", photo_});
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    EXPECT_NEAR(Probe(Path("show.avi")).duration, 37.2, 1e-6);
    EXPECT_TRUE(testmedia::ReadBytes(Path("show.xtl")).contains("start=\"33.48\" stop=\"37.2\""));
    EXPECT_EQ(RunRender({"--fit-music", "-o", Path("x.avi"), photo_}).exitCode, 2);
    EXPECT_EQ(
        RunRender({"--fit-music", "--music", song_, "--frames", "3", "-o", Path("x.avi"), photo_})
            .exitCode,
        2);
}

// Music that holds no sound or is gone: one warning line each, and the show made without it,
// byte for byte the show without music; a project whose music was deleted renders the same.
TEST_F(MusicExport, MusicThatCannotPlayIsAWarningAndTheShowIsMadeWithoutIt) {
    ASSERT_EQ(RunRender({"--frames", "5", "-o", Path("plain.avi"), photo_, photo_}).exitCode, 0);
    const RunResult run = RunRender({"--frames", "5", "--music", notes_, "--music",
                                     Path("gone.mp3"), "-o", Path("show.avi"), photo_, photo_});
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    EXPECT_EQ(run.errors, "reelsmith-render: warning: " + notes_ +
                              ": holds no picture and no sound; the show is made without it\n"
                              "reelsmith-render: warning: " +
                              Path("gone.mp3") +
                              ": No such file or directory; the show is made without it\n");
    EXPECT_EQ(testmedia::ReadBytes(Path("show.avi")), testmedia::ReadBytes(Path("plain.avi")));

    const QString doomed = Path("doomed.wav");
    ASSERT_TRUE(QFile::copy(song_, doomed));
    ASSERT_EQ(
        RunRender({"--frames", "5", "--music", doomed, "--xtl", Path("show.xtl"), photo_, photo_})
            .exitCode,
        0);
    ASSERT_TRUE(QFile::remove(doomed));
    const RunResult project = RunRender({"-i", Path("show.xtl"), "-o", Path("project.avi")});
    ASSERT_EQ(project.exitCode, 0) << project.errors.toStdString();
    EXPECT_EQ(project.errors, "reelsmith-render: warning: " + Path("show.xtl") +
                                  ": cannot play the music \"" + doomed +
                                  "\"; the show is made without it\n");
    const std::vector<short> pcm = DecodeSound(Path("project.avi"));
    EXPECT_EQ(Rms(pcm, 0, static_cast<long long>(pcm.size() / 2)), 0.0);
}

}  // namespace
