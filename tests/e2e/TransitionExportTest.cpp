// Transitions through reelsmith-render: every catalogue entry between two patterned pictures,
// a five-slot show with an empty slot, the project file round trip, and the sound's cross-fade.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <array>
#include <cmath>
#include <functional>
#include <numbers>

#include "platform/editing/effects/TransitionEffect.h"
#include "platform/editing/timeline/TransitionCatalogue.h"
#include "tests/e2e/ExportMedia.h"
#include "tests/support/MediaInputMedia.h"

using namespace exportcheck;

namespace {

constexpr int kW = 1280, kH = 720;
constexpr long long kSamplesPerSecond = 44100;

bool Drawn(const char* name) {
    return platform::editing::effects::MakeTransitionEffect(name) != nullptr;
}

// Two pictures that differ everywhere and in their shapes: a bright one in vertical bands and a
// dark one in squares, so that a picture moved, cut or blended shows as such.
QImage Pattern(bool bright) {
    QImage image(kW, kH, QImage::Format_RGB32);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const int band = bright ? ((x / 80) % 2) * 40 : (((x / 90) + (y / 90)) % 2) * 50;
            image.setPixel(x, y,
                           bright ? qRgb(215 + band / 2, 150 + band, 60 + y * 80 / kH)
                                  : qRgb(20 + band, 40 + x * 60 / kW, 110 + band / 2));
        }
    return image;
}

// How much of the way from a to b a picture is, over all its planes: 0 at a, 1 at b.
double Share(const QByteArray& f, const QByteArray& a, const QByteArray& b) {
    double along = 0, length = 0;
    for (qsizetype i = 0; i < f.size() && i < a.size() && i < b.size(); ++i) {
        const double d = double(uchar(b[i])) - uchar(a[i]);
        along += (double(uchar(f[i])) - uchar(a[i])) * d;
        length += d * d;
    }
    return length > 0 ? along / length : 0;
}

// Y, U, V of the picture's pixel.
std::array<int, 3> Pixel(const QByteArray& f, int x, int y) {
    const qsizetype chroma = qsizetype(kW) * kH;
    const qsizetype c = qsizetype(y / 2) * (kW / 2) + x / 2;
    return {uchar(f[qsizetype(y) * kW + x]), uchar(f[chroma + c]), uchar(f[chroma * 5 / 4 + c])};
}
bool Near(const std::array<int, 3>& a, const std::array<int, 3>& b, int tolerance = 12) {
    for (int i = 0; i < 3; ++i)
        if (std::abs(a[i] - b[i]) > tolerance) return false;
    return true;
}

std::vector<int> Range(int first, int end) {
    std::vector<int> frames;
    for (int n = first; n < end; ++n) frames.push_back(n);
    return frames;
}

class TransitionExport : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new QTemporaryDir;
        ASSERT_TRUE(dir_->isValid());
        ASSERT_TRUE(testmedia::SaveJpeg(Pattern(true), Media("a.jpg")));
        ASSERT_TRUE(testmedia::SaveJpeg(Pattern(false), Media("b.jpg")));
        const struct {
            const char* name;
            QColor colour;
        } flats[] = {{"red.jpg", Qt::red},
                     {"green.jpg", Qt::green},
                     {"blue.jpg", Qt::blue},
                     {"yellow.jpg", Qt::yellow}};
        for (const auto& flat : flats)
            ASSERT_TRUE(testmedia::SaveJpeg(
                testmedia::TwoColour(640, 360, flat.colour, flat.colour), Media(flat.name)));
        // 0.6 s of a steady 440 Hz tone.
        ASSERT_TRUE(testmedia::FromFixture("yellow-green-sound.mp4", Media("tone.mp4")));
        // 0.5 s blue, 0.5 s red.
        ASSERT_TRUE(testmedia::FromFixture("blue-red-silent.mp4", Media("blue-red.mp4")));
    }
    static void TearDownTestSuite() { delete dir_; }
    static QString Media(const QString& name) { return dir_->filePath(name); }
    void SetUp() override { ASSERT_TRUE(out_.isValid()); }
    QString Out(const QString& name) const { return out_.filePath(name); }

    // Renders the slots at `frames` per image, with the transition when one is named.
    QString Render(const QString& name, const QStringList& files, int frames,
                   const QString& transition = {}, const QString& seconds = {},
                   const QStringList& more = {}) {
        QStringList arguments{"--frames", QString::number(frames), "-o", Out(name)};
        if (!transition.isEmpty()) arguments << "--transition" << transition;
        if (!seconds.isEmpty()) arguments << "--transition-seconds" << seconds;
        const RunResult run = RunRender(arguments + more + QStringList{"--"} + files);
        EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
        return Out(name);
    }

    void CheckFiveSlotShow(
        const QString& transition,
        const std::function<void(const std::array<int, 3>&, const std::array<int, 3>&,
                                 const std::array<int, 3>&, const std::array<int, 3>&)>& middle);

    static inline QTemporaryDir* dir_ = nullptr;
    QTemporaryDir out_;
};

// Two files of 1 s (15 frames) and T = 0.8 s: frames 9 .. 20 are the transition's, frame n at
// progress (n / 15 - 0.6) / 0.8, so 12, 15 and 18 are at 25 %, 50 % and 75 %.
TEST_F(TransitionExport, EveryCatalogueEntryBlendsTheTwoPicturesAndLeavesTheirMiddlesAlone) {
    const QStringList files{Media("a.jpg"), Media("b.jpg")};
    const std::vector<int> all = Range(0, 30);
    const QString cut = Render("cut.avi", files, 25);
    const std::vector<QByteArray> plain = DecodeFrames(cut, all);
    ASSERT_EQ(plain.size(), all.size());
    const QByteArray a = plain[0], b = plain[29];
    std::vector<std::pair<QString, QByteArray>> middles;
    for (const auto& entry : platform::editing::TransitionCatalogue()) {
        SCOPED_TRACE(entry.name);
        const QString file = Render(QString("%1.avi").arg(middles.size() + 1000), files, 25,
                                    QString(entry.name).toLower(), "0.8");
        ASSERT_TRUE(Drawn(entry.name)) << "an effect draws every catalogue entry";
        const std::vector<QByteArray> frames = DecodeFrames(file, all);
        ASSERT_EQ(frames.size(), all.size());
        const bool dip = QString(entry.name) == "FadeWhite" || QString(entry.name) == "ColorFade";
        for (int n = 0; n < 30; ++n) {
            if (n >= 9 && n <= 20) continue;  // the transition's
            EXPECT_EQ(frames[n], plain[n]) << "frame " << n << " is its slot's";
        }
        double before = -1;
        for (const int n : {12, 15, 18}) {
            EXPECT_LT(Psnr(frames[n], a), 40) << "frame " << n << " is not the first picture alone";
            EXPECT_LT(Psnr(frames[n], b), 40) << "frame " << n << " is not the second alone";
            const double share = Share(frames[n], a, b);
            if (!dip)
                EXPECT_GT(share, before) << "frame " << n << ": the second picture's share rises";
            before = share;
        }
        if (dip) {
            // The dips through white and black go from the first picture to their colour, the
            // middle frame, and from there to the second: no incoming picture before it.
            const double out = Share(frames[12], a, frames[15]),
                         in = Share(frames[18], frames[15], b);
            EXPECT_TRUE(out > 0 && out < 1) << "frame 12 on its way to the colour: " << out;
            EXPECT_TRUE(in > 0 && in < 1) << "frame 18 on its way to the second picture: " << in;
        }
        middles.emplace_back(entry.name, frames[15]);
    }
    for (std::size_t i = 0; i < middles.size(); ++i)
        for (std::size_t j = i + 1; j < middles.size(); ++j)
            EXPECT_NE(middles[i].second, middles[j].second)
                << middles[i].first.toStdString() << " and " << middles[j].first.toStdString();
}

// The other kinds' encoders take a transition's frames as the AVI's MJPEG does, each a new
// picture: at the AVI's rate the same blend, within the encoders' loss.
TEST_F(TransitionExport, EveryKindEncodesTheTransitionsFrames) {
    const QStringList files{Media("a.jpg"), Media("b.jpg")};
    const std::vector<int> all = Range(0, 30);
    const std::vector<QByteArray> avi =
        DecodeFrames(Render("fade.avi", files, 25, "Fade", "0.8"), all);
    ASSERT_EQ(avi.size(), all.size());
    for (const char* kind : {"mp4", "webm", "mkv"}) {
        SCOPED_TRACE(kind);
        const std::vector<QByteArray> frames = DecodeFrames(
            Render(QString("fade.%1").arg(kind), files, 25, "Fade", "0.8", {"--fps", "15"}), all);
        ASSERT_EQ(frames.size(), all.size());
        for (int n = 9; n <= 20; ++n) EXPECT_GT(Psnr(frames[n], avi[n]), 35) << "frame " << n;
    }
}

// Red, green, an empty slot, blue, yellow at 1 s each, T = 0.5 s: the boundary at k s has the
// transition's frames 15k - 3 .. 15k + 3, frame 15k at its middle. `middle` checks what that
// frame of the first boundary shows at the picture's centre and corner, from red to green.
using MiddleCheck =
    std::function<void(const std::array<int, 3>& centre, const std::array<int, 3>& corner,
                       const std::array<int, 3>& red, const std::array<int, 3>& green)>;

void TransitionExport::CheckFiveSlotShow(const QString& transition, const MiddleCheck& middle) {
    const QStringList files{Media("red.jpg"), Media("green.jpg"), "", Media("blue.jpg"),
                            Media("yellow.jpg")};
    const std::vector<QByteArray> cut = DecodeFrames(Render("cut.avi", files, 25), Range(0, 75));
    ASSERT_EQ(cut.size(), 75u);
    const QString file = Render("show.avi", files, 25, transition);
    const FileInfo info = Probe(file);
    ASSERT_TRUE(info.ok);
    const StreamInfo* video = info.Stream("video");
    ASSERT_TRUE(video);
    EXPECT_EQ(video->codec, "mjpeg");
    EXPECT_EQ(video->width, kW);
    EXPECT_EQ(video->height, kH);
    EXPECT_EQ(video->frameRate, "15/1");
    EXPECT_EQ(video->frames, 75) << "the slots keep their spans";
    const std::vector<QByteArray> frames = DecodeFrames(file, Range(0, 75));
    ASSERT_EQ(frames.size(), 75u);
    const auto at = [&](int n, int x = kW / 2, int y = kH / 2) { return Pixel(frames[n], x, y); };
    const auto red = Pixel(cut[7], kW / 2, kH / 2), green = Pixel(cut[22], kW / 2, kH / 2);
    const auto blue = Pixel(cut[52], kW / 2, kH / 2), black = Pixel(cut[37], kW / 2, kH / 2);
    // The middles are the slots' own.
    for (const int n : {0, 7, 11, 19, 22, 26, 34, 37, 41, 49, 52, 56, 64, 67, 74})
        EXPECT_EQ(frames[n], cut[n]) << "frame " << n;
    middle(at(15), at(15, 8, 8), red, green);
    // Into the empty slot: from green to black; out of it: from black to blue.
    // The corner, which a shape from the centre reaches last, at each run's start; the centre
    // at its end.
    EXPECT_TRUE(Near(at(27, 8, 8), green, 60)) << "the run begins on green";
    EXPECT_TRUE(Near(at(33), black, 60)) << "and ends near black";
    EXPECT_TRUE(Near(at(42, 8, 8), black, 60)) << "out of the gap from black";
    EXPECT_TRUE(Near(at(48), blue, 60)) << "to blue";
    for (const int n : {27, 33, 42, 48}) EXPECT_NE(frames[n], cut[n]) << "frame " << n;
}

TEST_F(TransitionExport, AFiveSlotShowWithAFadeGoesThroughBlackAtTheEmptySlot) {
    CheckFiveSlotShow("Fade", [](auto centre, auto corner, auto red, auto green) {
        std::array<int, 3> mean;
        for (int i = 0; i < 3; ++i) mean[i] = (red[i] + green[i]) / 2;
        EXPECT_TRUE(Near(centre, mean)) << "half of each, everywhere";
        EXPECT_TRUE(Near(corner, mean));
    });
}

TEST_F(TransitionExport, AFiveSlotShowWithAnIrisOpensOnTheIncomingPictureFromTheCentre) {
    CheckFiveSlotShow("Iris", [](auto centre, auto corner, auto red, auto green) {
        EXPECT_TRUE(Near(centre, green, 24)) << "the centre is open";
        EXPECT_TRUE(Near(corner, red, 24)) << "the corner not yet";
    });
}

// A clip plays on into the transition out of it and shows its first frame through the one into
// it. S = T = 0.4 s: the clip's span is frames 6 .. 11; the transition into it has frames 3 .. 8,
// the one out of it frames 9 .. 14, frame n of it at progress (n / 15 - 0.6) / 0.4 and the clip
// at media time (n - 6) / 15 there: blue up to frame 13, red from frame 14 (0.533 s).
TEST_F(TransitionExport, AClipPlaysOnIntoTheTransitionOutOfItAndHoldsItsFirstFrameBeforeIt) {
    const QStringList files{Media("green.jpg"), Media("blue-red.mp4"), Media("green.jpg")};
    const std::vector<QByteArray> frames =
        DecodeFrames(Render("clip.avi", files, 10, "Fade", "0.4"), Range(0, 18));
    ASSERT_EQ(frames.size(), 18u);
    // Which of the clip's colours frame n blends with green, by U and V at the centre (full
    // range: green 44, 21; blue 255, 107; red 85, 255), the clip's share `clip`.
    const auto blends = [&](int n, double clip, std::array<int, 2> colour) {
        const std::array<int, 2> green{44, 21};
        const auto p = Pixel(frames[n], kW / 2, kH / 2);
        double distance = 0;
        for (int i = 0; i < 2; ++i) {
            const double expected = clip * colour[i] + (1 - clip) * green[i];
            distance += std::abs(p[i + 1] - expected);
        }
        return distance;
    };
    const std::array<int, 2> blue{255, 107}, red{85, 255};
    const auto progress = [](int n) { return (n / 15.0 - (n < 9 ? 0.2 : 0.6)) / 0.4; };
    for (const int n : {4, 5, 6, 7}) {
        const double clip = progress(n);
        EXPECT_LT(blends(n, clip, blue), blends(n, clip, red))
            << "frame " << n << ": the clip's first frame, blue, comes in";
    }
    for (const int n : {10, 12, 13}) {
        const double clip = 1 - progress(n);
        EXPECT_LT(blends(n, clip, blue), blends(n, clip, red))
            << "frame " << n << ": the clip's blue goes out";
    }
    EXPECT_LT(blends(14, 1 - progress(14), red), blends(14, 1 - progress(14), blue))
        << "frame 14: the clip played on to its red";
}

TEST_F(TransitionExport, AProjectFileKeepsTheTransitionAndRendersTheSameFile) {
    const QStringList files{Media("red.jpg"), "", Media("a.jpg"), Media("tone.mp4")};
    const QString direct =
        Render("direct.avi", files, 10, "FADE", "0.25", {"--xtl", Out("show.xtl")});
    const QByteArray project = testmedia::ReadBytes(Out("show.xtl"));
    EXPECT_TRUE(
        project.contains("<transition clsid=\"{16B280C5-EE70-11D1-9066-00C04FD9189D}\" "
                         "start=\"0.275\" stop=\"0.525\""))
        << project.constData();
    RunResult run = RunRender({"-i", Out("show.xtl"), "-o", Out("again.avi")});
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    EXPECT_TRUE(run.errors.isEmpty()) << run.errors.toStdString();
    EXPECT_EQ(testmedia::ReadBytes(Out("again.avi")), testmedia::ReadBytes(direct));

    // A kind the catalogue does not have: a warning naming it, and cuts there.
    QByteArray unknown = project;
    unknown.replace("{16B280C5-EE70-11D1-9066-00C04FD9189D}",
                    "{00000000-1111-2222-3333-444444444444}");
    ASSERT_TRUE(testmedia::WriteBytes(Out("unknown.xtl"), unknown));
    run = RunRender({"-i", Out("unknown.xtl"), "-o", Out("unknown.avi")});
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    EXPECT_EQ(run.errors.count('\n'), 1) << run.errors.toStdString();
    EXPECT_TRUE(
        run.errors.contains("unknown transition \"{00000000-1111-2222-3333-444444444444}\""))
        << run.errors.toStdString();
    EXPECT_EQ(DecodeFrames(Out("unknown.avi"), Range(0, 24)),
              DecodeFrames(Render("cut.avi", files, 10), Range(0, 24)));
}

// The sound at a boundary: the outgoing clip's plays on past its span and fades out, the
// incoming one's fades in from its span's start, the two gains cos and sin of a quarter turn.
TEST_F(TransitionExport, TheSoundCrossFadesWithEqualPowerOverTheTransition) {
    // S = 0.4 s, T = 0.2 s: the transition runs from 0.3 s to 0.5 s.
    const auto gain = [](double t, bool in) {
        const double angle = std::clamp((t - 0.3) / 0.2, 0.0, 1.0) * std::numbers::pi / 2;
        return in ? std::sin(angle) : std::cos(angle);
    };
    const auto slice = [](double t) {
        return std::pair<long long, long long>(std::llround((t - 0.01) * kSamplesPerSecond),
                                               std::llround((t + 0.01) * kSamplesPerSecond));
    };
    const struct {
        const char* what;
        QStringList files, reference;  // the reference plays the tone uncut over the same times
        bool in;
        std::vector<double> times;
    } cases[] = {
        {"out of the tone",
         {Media("tone.mp4"), Media("red.jpg")},
         {Media("tone.mp4"), Media("tone.mp4")},
         false,
         {0.36, 0.4, 0.45}},
        {"into the tone",
         {Media("red.jpg"), Media("tone.mp4")},
         {Media("red.jpg"), Media("tone.mp4")},
         true,
         {0.42, 0.46}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<short> faded =
            DecodeSound(Render("faded.avi", c.files, 10, "Fade", "0.2"));
        // The outgoing tone unfaded past its span: the same file at 20 frames per image.
        const std::vector<short> plain = DecodeSound(c.in ? Render("plain.avi", c.reference, 10)
                                                          : Render("plain.avi", {c.files[0]}, 20));
        for (const double t : c.times) {
            const auto [first, end] = slice(t);
            const double reference = Rms(plain, first, end);
            ASSERT_GT(reference, 1000) << t;
            EXPECT_NEAR(Rms(faded, first, end) / reference, gain(t, c.in), 0.08) << "at " << t;
        }
        // Before the transition, and after it for the incoming sound, it is the sound itself.
        const auto [first, end] = slice(c.in ? 0.55 : 0.2);
        EXPECT_NEAR(Rms(faded, first, end), Rms(plain, first, end), 1.0);
    }
}

}  // namespace
