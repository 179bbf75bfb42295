// Stills that move, frame by frame: smooth to a fraction of a pixel, and the resampler true to
// its picture.
#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>
#include <cmath>

#include "platform/editing/engine/MovingStill.h"
#include "platform/editing/media/StillWarp.h"

using namespace platform;
using namespace platform::editing;

namespace {

// A small bright marker on black, off the picture's centre so that a zoom carries it outward.
QImage Marker(int w, int h, double cx, double cy) {
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double d2 = (x + 0.5 - cx) * (x + 0.5 - cx) + (y + 0.5 - cy) * (y + 0.5 - cy);
            const int v = int(std::lround(255 * std::exp(-d2 / (2 * 4.0 * 4.0))));
            image.setPixel(x, y, qRgb(v, v, v));
        }
    return image;
}

struct Point {
    double x, y;
};

// Centroid of the luma above black.
Point Centroid(const AVFrame& frame) {
    double sum = 0, sx = 0, sy = 0;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            const double v = std::max(0, frame.data[0][y * frame.linesize[0] + x] - 24);
            sum += v;
            sx += v * (x + 0.5);
            sy += v * (y + 0.5);
        }
    return Point{sx / sum, sy / sum};
}

TEST(MovingStill, AZoomCarriesAMarkerSmoothlyAndNeverBack) {
    QTemporaryDir dir;
    const QString path = dir.filePath("marker.png");
    // 1600 x 1200 fitted in 1280 x 720 at 0.6: the marker 300, 150 px right of and below the
    // centre shows at 820, 450, and at 865, 472.5 once the view is 80 % of the frame.
    ASSERT_TRUE(Marker(1600, 1200, 1100, 750).save(path));
    GroupPlan plan;
    plan.motion = StillMotion{MotionMode::ZoomIn, Framing::Fit, 0};
    PlacedSource source;
    source.path = path;
    source.stop = 5;
    source.endFrame = 75;  // 5 s at 15 fps
    plan.sources.push_back(source);
    const ItemMaker maker(VideoOutput::RawFrames, ItemFormat::Of(plan.format));
    MovingStill still(plan, 0, maker);
    ASSERT_TRUE(still.Decoded());
    std::vector<Point> at;
    for (std::int64_t n = 0; n < 75; ++n) {
        ffmpeg::AVFramePtr picture = still.PictureAt(n);
        ASSERT_TRUE(picture);
        at.push_back(Centroid(*picture));
    }
    EXPECT_NEAR(at.front().x, 820, 0.2);
    EXPECT_NEAR(at.front().y, 450, 0.2);
    EXPECT_NEAR(at.back().x, 865, 0.2);
    EXPECT_NEAR(at.back().y, 472.5, 0.2);
    double sum = 0;
    for (std::size_t n = 1; n + 1 < at.size(); ++n) {
        const double ax = at[n + 1].x - 2 * at[n].x + at[n - 1].x;
        const double ay = at[n + 1].y - 2 * at[n].y + at[n - 1].y;
        sum += ax * ax + ay * ay;
        EXPECT_GE(at[n + 1].x - at[n].x, -0.005) << n;
        EXPECT_GE(at[n + 1].y - at[n].y, -0.005) << n;
    }
    // No whole-pixel steps: the path bends only as the ease does (0.03 px/frame² at most here).
    EXPECT_LE(std::sqrt(sum / double(at.size() - 2)), 0.05);
}

TEST(StillWarp, TheWholePictureAtItsOwnSizeComesBackAsItWas) {
    ffmpeg::AVFramePtr picture = MakeBlackPicture(64, 48, AV_PIX_FMT_YUVJ420P);
    ffmpeg::AVFramePtr out = MakeBlackPicture(64, 48, AV_PIX_FMT_YUVJ420P);
    ASSERT_TRUE(picture && out);
    for (int p = 0; p < 3; ++p) {
        const int w = p ? 32 : 64, h = p ? 24 : 48;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                picture->data[p][y * picture->linesize[p] + x] =
                    std::uint8_t((x * 7 + y * 13 + p * 50) % 256);
    }
    media::StillWarp warp;
    ASSERT_EQ(warp.Warp(*picture, 0, 0, 64, 48, out.get()), S_OK);
    for (int p = 0; p < 3; ++p) {
        const int w = p ? 32 : 64, h = p ? 24 : 48;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(out->data[p][y * out->linesize[p] + x],
                          picture->data[p][y * picture->linesize[p] + x])
                    << p << " " << x << "," << y;
    }
    // Moved by half a picture to the right: the left half shows the right half; the rest is
    // outside the picture, black.
    ASSERT_EQ(warp.Warp(*picture, 32, 0, 64, 48, out.get()), S_OK);
    EXPECT_EQ(out->data[0][5 * out->linesize[0] + 3],
              picture->data[0][5 * picture->linesize[0] + 35]);
    EXPECT_EQ(out->data[0][5 * out->linesize[0] + 40], 0);
    EXPECT_EQ(out->data[1][5 * out->linesize[1] + 20], 128);
    // What it cannot resample it refuses.
    EXPECT_EQ(warp.Warp(*picture, 0, 0, 0, 48, out.get()), E_INVALIDARG);
    EXPECT_EQ(warp.Warp(*picture, NAN, 0, 64, 48, out.get()), E_INVALIDARG);
    ffmpeg::AVFramePtr limited = MakeBlackPicture(64, 48, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(warp.Warp(*picture, 0, 0, 64, 48, limited.get()), E_INVALIDARG);
}

}  // namespace
