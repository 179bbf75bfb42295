// Stills that move, through the window's export path: the views the motion rule gives at the
// first and last frame of each slot, for every motion and framing; the plain show unchanged to
// the byte; the random draw fixed by its seed.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTransform>
#include <cmath>

#include "composition/modDexter.h"
#include "tests/e2e/ExportMedia.h"
#include "tests/support/MediaInputMedia.h"

using namespace exportcheck;
using namespace platform::editing;

namespace {

constexpr int kFrameW = 1280, kFrameH = 720;
// 10 frames per image: 0.4 s, six frames of 15 fps a slot.
constexpr double kSpan = 0.4;
constexpr int kSlotFrames = 6;

// Smooth waves across the picture: any view off by a few pixels shows as a loss of PSNR.
QImage Waves(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y,
                           qRgb(int(128 + 90 * std::sin(2 * M_PI * x / 400)),
                                int(128 + 90 * std::sin(2 * M_PI * y / 300)),
                                int(128 + 60 * std::sin(2 * M_PI * (x + y) / 500))));
    return image;
}

struct View {
    double x, y, w, h;  // in the upright picture's pixels
};

// How close `decoded` (a frame's luma) is to the picture's luma seen through `view` at output
// size, resampled straight from the source: bilinear at each output pixel's centre, black
// outside the picture. The pixels within two and a half of the picture's edges are left out:
// MJPEG rings there, wherever the edge falls in its blocks.
double ViewPsnr(const QByteArray& decoded, const QImage& upright, const View& view) {
    const auto luma = [&](int x, int y) {
        const QRgb p = upright.pixel(std::clamp(x, 0, upright.width() - 1),
                                     std::clamp(y, 0, upright.height() - 1));
        return 0.299 * qRed(p) + 0.587 * qGreen(p) + 0.114 * qBlue(p);
    };
    const double pixelW = view.w / kFrameW, pixelH = view.h / kFrameH;
    const auto nearEdge = [](double at, double size, double pixel) {
        return std::abs(at) < 2.5 * pixel || std::abs(at - size) < 2.5 * pixel;
    };
    double sum = 0;
    long long count = 0;
    for (int j = 0; j < kFrameH; ++j) {
        for (int i = 0; i < kFrameW; ++i) {
            const double px = view.x + (i + 0.5) * pixelW;
            const double py = view.y + (j + 0.5) * pixelH;
            if (nearEdge(px, upright.width(), pixelW) || nearEdge(py, upright.height(), pixelH))
                continue;
            double value = 0;
            if (px > 0 && py > 0 && px < upright.width() && py < upright.height()) {
                const double u = px - 0.5, v = py - 0.5;
                const int x0 = int(std::floor(u)), y0 = int(std::floor(v));
                const double fx = u - x0, fy = v - y0;
                value = (1 - fy) * ((1 - fx) * luma(x0, y0) + fx * luma(x0 + 1, y0)) +
                        fy * ((1 - fx) * luma(x0, y0 + 1) + fx * luma(x0 + 1, y0 + 1));
            }
            const double d = static_cast<unsigned char>(decoded[j * kFrameW + i]) - value;
            sum += d * d;
            ++count;
        }
    }
    return 10 * std::log10(255.0 * 255.0 * count / std::max(sum, 1e-9));
}

class MotionExport : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new QTemporaryDir();
        ASSERT_TRUE(dir_->isValid());
        landscape_ = new QImage(Waves(1600, 1200));
        wide_ = dir_->path() + "/landscape.png";
        ASSERT_TRUE(landscape_->save(wide_));
        // A portrait photo stored sideways, turned upright by its EXIF orientation (6).
        portrait_ = new QImage(Waves(900, 1600));
        tall_ = dir_->path() + "/portrait.jpg";
        ASSERT_TRUE(
            testmedia::SaveJpeg(portrait_->transformed(QTransform().rotate(-90)), tall_, 6, 97));
        upright_ = dir_->path() + "/upright.jpg";
        ASSERT_TRUE(testmedia::SaveJpeg(*portrait_, upright_, 0, 97));
    }
    static void TearDownTestSuite() {
        delete landscape_;
        delete portrait_;
        delete dir_;
    }
    void SetUp() override { ASSERT_TRUE(out_.isValid()); }

    // The landscape still in slot 0, a portrait one in slot 1 (by default the one turned
    // upright), a clip in slot 2.
    QString Export(const std::optional<StillMotion>& motion, const QString& name,
                   const QString& portrait = tall_) {
        const QString path = out_.path() + "/" + name;
        auto timeline =
            modDexter::BuildTimeline(kDefaultTransition, {wide_, portrait, Clip()}, kSpan);
        if (motion) modDexter::SetStillMotion(timeline, *motion);
        EXPECT_EQ(ExportTimelineWithEngine(timeline, path), 1) << name.toStdString();
        return path;
    }
    static QString Clip() { return testmedia::FixtureFile("blue-red-silent.mp4"); }

    static inline QTemporaryDir* dir_ = nullptr;
    static inline QImage *landscape_ = nullptr, *portrait_ = nullptr;
    static inline QString wide_, tall_, upright_;
    QTemporaryDir out_;
};

TEST_F(MotionExport, FirstAndLastFramesShowTheViewsOfTheRule) {
    // Landscape 1600 x 1200 and portrait 900 x 1600 in 16:9. Fit: the frame-shaped box around
    // the whole picture; fill: the one inside it (a portrait fills by its width); zooms go to
    // 80 % about the centre; a pan, at 80 % of the filling view, runs along the longer side.
    const View fitL{-266.667, 0, 2133.333, 1200}, fitL8{-53.333, 120, 1706.667, 960};
    const View fillL{0, 150, 1600, 900}, fillL8{160, 240, 1280, 720};
    const View fitP{-972.222, 0, 2844.444, 1600}, fitP8{-687.778, 160, 2275.556, 1280};
    const View fillP{0, 546.875, 900, 506.25}, fillP8{90, 597.5, 720, 405};
    const View panL0{0, 240, 1280, 720}, panL1{320, 240, 1280, 720};
    const View panP0{90, 0, 720, 405}, panP1{90, 1195, 720, 405};
    // A still held and fitted is placed as it always was: on an even column, 1.5 px left of
    // the centre for the portrait.
    const View heldP{-436 / 0.45, 0, 2844.444, 1600};
    const struct {
        MotionMode mode;
        Framing framing;
        View landscapeFirst, landscapeLast, portraitFirst, portraitLast;
    } cases[] = {
        {MotionMode::None, Framing::Fit, fitL, fitL, heldP, heldP},
        {MotionMode::None, Framing::Fill, fillL, fillL, fillP, fillP},
        {MotionMode::ZoomIn, Framing::Fit, fitL, fitL8, fitP, fitP8},
        {MotionMode::ZoomIn, Framing::Fill, fillL, fillL8, fillP, fillP8},
        {MotionMode::ZoomOut, Framing::Fit, fitL8, fitL, fitP8, fitP},
        {MotionMode::ZoomOut, Framing::Fill, fillL8, fillL, fillP8, fillP},
        {MotionMode::Pan, Framing::Fit, panL0, panL1, panP0, panP1},
        {MotionMode::Pan, Framing::Fill, panL0, panL1, panP0, panP1},
    };
    for (const auto& c : cases) {
        const std::string what = std::string(MotionModeName(c.mode)) + " " + FramingName(c.framing);
        const QString path =
            Export(StillMotion{c.mode, c.framing, 0}, QString::fromStdString(what) + ".avi");
        const std::vector<QByteArray> frames =
            DecodeFrames(path, {0, kSlotFrames - 1, kSlotFrames, 2 * kSlotFrames - 1});
        ASSERT_EQ(frames.size(), 4u) << what;
        const std::pair<const QImage*, View> expected[] = {{landscape_, c.landscapeFirst},
                                                           {landscape_, c.landscapeLast},
                                                           {portrait_, c.portraitFirst},
                                                           {portrait_, c.portraitLast}};
        for (int k = 0; k < 4; ++k)
            EXPECT_GE(ViewPsnr(frames[k], *expected[k].first, expected[k].second), 35.0)
                << what << " frame " << k;
        // A still that moves is a new picture every frame.
        const std::vector<QByteArray> middle = DecodeFrames(path, {2, 3});
        ASSERT_EQ(middle.size(), 2u);
        EXPECT_EQ(middle[0] == middle[1], c.mode == MotionMode::None) << what;
    }
}

// The files are compared to the byte with pictures that need no turn: FFmpeg's swscale sets its
// packed-RGB converters anew whenever any scaler is made, so a turned picture converted while
// another thread makes a scaler may differ in its last bit now and then.
TEST_F(MotionExport, StillsThatNeitherMoveNorFillAreTheShowAsItWas) {
    const QString plain = Export(std::nullopt, "plain.avi", upright_);
    const QString still =
        Export(StillMotion{MotionMode::None, Framing::Fit, 99}, "still.avi", upright_);
    EXPECT_EQ(testmedia::ReadBytes(plain), testmedia::ReadBytes(still));
}

TEST_F(MotionExport, RandomMotionIsTheSameFilmForTheSameSeed) {
    const QString a = Export(StillMotion{MotionMode::Random, Framing::Fill, 1}, "a.avi", upright_);
    const QString again =
        Export(StillMotion{MotionMode::Random, Framing::Fill, 1}, "again.avi", upright_);
    // Another seed that draws another motion for one of the two stills.
    std::uint32_t seed = 2;
    const auto draw = [](std::uint32_t s, int slot) {
        return MotionOfSource({MotionMode::Random, Framing::Fill, s}, slot);
    };
    while (draw(seed, 0) == draw(1, 0) && draw(seed, 1) == draw(1, 1)) ++seed;
    const QString other =
        Export(StillMotion{MotionMode::Random, Framing::Fill, seed}, "other.avi", upright_);
    EXPECT_EQ(testmedia::ReadBytes(a), testmedia::ReadBytes(again));
    EXPECT_NE(testmedia::ReadBytes(a), testmedia::ReadBytes(other));
}

}  // namespace
