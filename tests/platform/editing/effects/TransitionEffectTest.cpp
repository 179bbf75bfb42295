#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/editing/effects/TransitionEffect.h"
#include "platform/editing/timeline/TransitionCatalogue.h"

extern "C" {
#include <libavutil/frame.h>
}

using namespace platform::editing;
using namespace platform::editing::effects;

namespace {

using Frame = std::unique_ptr<AVFrame, void (*)(AVFrame*)>;
using Rgb = std::function<void(int x, int y, double rgb[3])>;

// A w x h 4:2:0 picture of `rgb` (BT.601), limited or full range; the buffers are padded, as
// decoders leave them.
Frame MakeFrame(int w, int h, bool full, const Rgb& rgb) {
    Frame frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
    frame->format = full ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
    frame->color_range = full ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    frame->width = w;
    frame->height = h;
    EXPECT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
    const auto byte = [](double v) { return std::uint8_t(std::clamp(std::lround(v), 0L, 255L)); };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double c[3];
            rgb(x, y, c);
            const double luma = 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2];
            const double u = (c[2] - luma) / 1.772, v = (c[0] - luma) / 1.402;
            frame->data[0][y * frame->linesize[0] + x] = byte(full ? 255 * luma : 16 + 219 * luma);
            const int i = (y / 2) * frame->linesize[1] + x / 2;
            frame->data[1][i] = byte(128 + (full ? 255 : 224) * u);
            frame->data[2][i] = byte(128 + (full ? 255 : 224) * v);
        }
    return frame;
}

// A red and yellow checker, darker to the right; and a blue gradient running to cyan.
Frame Checker(int w, int h, bool full = false) {
    return MakeFrame(w, h, full, [w](int x, int y, double c[3]) {
        const bool yellow = (x / 8 + y / 8) % 2;
        const double shade = 1 - 0.4 * x / w;
        c[0] = 0.95 * shade;
        c[1] = (yellow ? 0.9 : 0.15) * shade;
        c[2] = 0.1 * shade;
    });
}
Frame Gradient(int w, int h, bool full = false) {
    return MakeFrame(w, h, full, [w, h](int x, int y, double c[3]) {
        c[0] = 0.05;
        c[1] = 0.1 + 0.7 * y / h;
        c[2] = 0.45 + 0.5 * x / w;
    });
}

// The visible samples of the three planes, row after row.
std::vector<std::uint8_t> Bytes(const AVFrame& f) {
    std::vector<std::uint8_t> bytes;
    for (int p = 0; p < 3; ++p) {
        const int w = p ? (f.width + 1) / 2 : f.width, h = p ? (f.height + 1) / 2 : f.height;
        for (int y = 0; y < h; ++y)
            bytes.insert(bytes.end(), f.data[p] + y * f.linesize[p],
                         f.data[p] + y * f.linesize[p] + w);
    }
    return bytes;
}

std::vector<std::uint8_t> Composed(const TransitionEffect& effect, const AVFrame& from,
                                   const AVFrame& to, double progress) {
    Frame out = MakeFrame(from.width, from.height, from.format == AV_PIX_FMT_YUVJ420P,
                          [](int, int, double c[3]) { c[0] = c[1] = c[2] = 0.5; });
    effect.Compose(from, to, progress, *out);
    return Bytes(*out);
}

// How far each sample went from `from` towards `to`, clamped to [0, 1], over the samples where
// the two pictures differ: the share of a wipe's area, a dissolve's weight.
double TowardsTo(const std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& from,
                 const std::vector<std::uint8_t>& to) {
    double sum = 0;
    int count = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int d = to[i] - from[i];
        if (std::abs(d) < 24) continue;
        sum += std::clamp(double(out[i] - from[i]) / d, 0.0, 1.0);
        ++count;
    }
    return sum / count;
}

// The share of pixels nearer `to` than `from` (luma and the pixel's chroma together): the
// area a moved or bent picture has given up.
double NearerTo(const std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& from,
                const std::vector<std::uint8_t>& to, int w, int h) {
    const int cw = (w + 1) / 2, ch = (h + 1) / 2, u = w * h, v = u + cw * ch;
    int nearer = 0, count = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int c = (y / 2) * cw + x / 2;
            const int at[3] = {y * w + x, u + c, v + c};
            int dFrom = 0, dTo = 0, apart = 0;
            for (int i : at) {
                dFrom += (out[i] - from[i]) * (out[i] - from[i]);
                dTo += (out[i] - to[i]) * (out[i] - to[i]);
                apart += (to[i] - from[i]) * (to[i] - from[i]);
            }
            if (apart < 48 * 48) continue;
            nearer += dTo < dFrom;
            ++count;
        }
    return double(nearer) / count;
}

// For the dissolves through a colour: out - colour fitted as a * (from - colour) +
// b * (to - colour) over the whole picture; the share of `to` is b / (a + b).
double ThroughColour(const std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& from,
                     const std::vector<std::uint8_t>& to, const std::uint8_t colour[3],
                     int lumaSamples) {
    double aa = 0, ab = 0, bb = 0, ar = 0, br = 0;
    const int chroma = int(out.size() - lumaSamples) / 2;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int plane = int(i) < lumaSamples ? 0 : int(i) < lumaSamples + chroma ? 1 : 2;
        const double a = from[i] - colour[plane], b = to[i] - colour[plane],
                     r = out[i] - colour[plane];
        aa += a * a;
        ab += a * b;
        bb += b * b;
        ar += a * r;
        br += b * r;
    }
    const double det = aa * bb - ab * ab;
    const double wa = (ar * bb - br * ab) / det, wb = (br * aa - ar * ab) / det;
    return wa + wb > 1e-6 ? wb / (wa + wb) : 0.5;
}

// How a transition's share of `to` is measured: the dissolves by their blend (through their
// colour), everything else, moved or bent pictures included, by the pixels nearer `to`.
double ShareOfTo(std::string_view name, const std::vector<std::uint8_t>& out,
                 const std::vector<std::uint8_t>& from, const std::vector<std::uint8_t>& to, int w,
                 int h) {
    static const std::uint8_t black[3] = {16, 128, 128}, white[3] = {235, 128, 128};
    if (name == "Fade") return TowardsTo(out, from, to);
    if (name == "FadeWhite") return ThroughColour(out, from, to, white, w * h);
    if (name == "ColorFade") return ThroughColour(out, from, to, black, w * h);
    return NearerTo(out, from, to, w, h);
}

// With these two pictures no transition shows either picture alone at a quarter, half or three
// quarters of its run: none is let off that check.
TEST(TransitionEffect, EveryCatalogueTransitionRunsFromOnePictureToTheOther) {
    constexpr int w = 192, h = 108;
    const Frame from = Checker(w, h), to = Gradient(w, h);
    const auto a = Bytes(*from), b = Bytes(*to);
    std::vector<std::vector<std::uint8_t>> middles;
    for (const TransitionEntry& entry : TransitionCatalogue()) {
        SCOPED_TRACE(entry.name);
        const auto effect = MakeTransitionEffect(entry.name);
        ASSERT_TRUE(effect);
        EXPECT_EQ(Composed(*effect, *from, *to, 0), a);
        EXPECT_EQ(Composed(*effect, *from, *to, 1), b);
        double share[3];
        const double points[3] = {0.25, 0.5, 0.75};
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(points[k]);
            const auto out = Composed(*effect, *from, *to, points[k]);
            EXPECT_NE(out, a);
            EXPECT_NE(out, b);
            share[k] = ShareOfTo(entry.name, out, a, b, w, h);
            if (k == 1) middles.push_back(out);
        }
        EXPECT_LE(share[0], share[1]);
        EXPECT_LE(share[1], share[2]);
        EXPECT_LT(share[0], share[2]);
        EXPECT_GT(share[2], 0.0);
        EXPECT_LT(share[0], 1.0);
    }
    for (std::size_t i = 0; i < middles.size(); ++i)
        for (std::size_t j = i + 1; j < middles.size(); ++j)
            EXPECT_NE(middles[i], middles[j])
                << TransitionCatalogue()[i].name << " and " << TransitionCatalogue()[j].name;
}

TEST(TransitionEffect, LooksNamesUpInAnyLetterCase) {
    EXPECT_TRUE(MakeTransitionEffect("smpte wipe"));
    EXPECT_TRUE(MakeTransitionEffect("PAGECURL"));
    for (const char* unknown : {"", "Fades", "Page Curl", "SMPTE", "Iris "})
        EXPECT_FALSE(MakeTransitionEffect(unknown)) << unknown;
}

// Odd sizes (chroma of (w + 1) / 2 x (h + 1) / 2, padded rows) in both ranges: the ends are the
// pictures, the middle neither, and the dissolves through white and black reach the range's
// own white and black.
TEST(TransitionEffect, OddSizesInBothRanges) {
    for (const bool full : {false, true})
        for (const auto& [w, h] : {std::pair{37, 23}, std::pair{5, 3}, std::pair{1, 1}}) {
            SCOPED_TRACE(testing::Message() << w << " x " << h << (full ? " full" : " limited"));
            const Frame from = Checker(w, h, full), to = Gradient(w, h, full);
            const auto a = Bytes(*from), b = Bytes(*to);
            for (const TransitionEntry& entry : TransitionCatalogue()) {
                SCOPED_TRACE(entry.name);
                const auto effect = MakeTransitionEffect(entry.name);
                EXPECT_EQ(Composed(*effect, *from, *to, 0), a);
                EXPECT_EQ(Composed(*effect, *from, *to, 1), b);
                const auto middle = Composed(*effect, *from, *to, 0.5);
                // At 5 x 3 and less a shape may already cover every pixel half-way (Vacuum has
                // drawn the whole outgoing picture in): there only the ends are checked.
                if (w > 5) {
                    EXPECT_NE(middle, a);
                    EXPECT_NE(middle, b);
                }
            }
            const int luma = w * h;
            for (const auto& [name, level] : {std::pair{"FadeWhite", full ? 255 : 235},
                                              std::pair{"ColorFade", full ? 0 : 16}}) {
                const auto middle = Composed(*MakeTransitionEffect(name), *from, *to, 0.5);
                std::vector<std::uint8_t> flat(middle.size(), 128);
                std::fill(flat.begin(), flat.begin() + luma, std::uint8_t(level));
                EXPECT_EQ(middle, flat) << name;
            }
        }
}

// The SMPTE wipe draws the standard patterns by number: 1, the default and the fallback for
// a number it does not know, is the left-to-right bar.
TEST(TransitionEffect, SmpteWipeDrawsPatternsByNumber) {
    constexpr int w = 192, h = 108;
    const Frame from = Checker(w, h), to = Gradient(w, h);
    const auto Pattern = [&](int number, double progress) {
        return Composed(*MakeTransitionEffect("SMPTE Wipe", TransitionSettings{number}), *from, *to,
                        progress);
    };
    const auto bar = Composed(*MakeTransitionEffect("SMPTE Wipe"), *from, *to, 0.5);
    const auto a = Bytes(*from), b = Bytes(*to);
    for (int y = 0; y < h; ++y)
        for (int x : {0, w / 2 - 3, w / 2 + 3, w - 1})
            EXPECT_EQ(bar[y * w + x], (x < w / 2 ? b : a)[y * w + x]) << x << ", " << y;
    for (int unknown : {0, -1, 8, 9999}) EXPECT_EQ(Pattern(unknown, 0.5), bar) << unknown;
    const int numbers[] = {1,  2,  3,  4,  5,  6,   7,   21,  22,  23,  24,  25,
                           26, 41, 42, 45, 46, 101, 102, 119, 201, 202, 203, 204};
    std::vector<std::vector<std::uint8_t>> middles;
    for (int n : numbers) {
        middles.push_back(Pattern(n, 0.4));
        EXPECT_EQ(Pattern(n, 0), a) << n;
        EXPECT_EQ(Pattern(n, 1), b) << n;
    }
    for (std::size_t i = 0; i < middles.size(); ++i)
        for (std::size_t j = i + 1; j < middles.size(); ++j)
            EXPECT_NE(middles[i], middles[j]) << numbers[i] << " and " << numbers[j];
}

// One effect composing from several threads at once, at two sizes in turn (its tables are
// kept per size), draws what it draws alone.
TEST(TransitionEffect, ComposesAlikeFromSeveralThreads) {
    const Frame small = Checker(64, 36), smallTo = Gradient(64, 36);
    const Frame odd = Checker(37, 23), oddTo = Gradient(37, 23);
    for (const char* name : {"Iris", "Ripple", "BurnFilm", "PageCurl"}) {
        SCOPED_TRACE(name);
        const auto effect = MakeTransitionEffect(name);
        const auto alone = Composed(*MakeTransitionEffect(name), *small, *smallTo, 0.4);
        const auto aloneOdd = Composed(*MakeTransitionEffect(name), *odd, *oddTo, 0.4);
        std::vector<int> wrong(4, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < 20; ++i) {
                    const bool useOdd = (i + t) % 2;
                    const auto out = useOdd ? Composed(*effect, *odd, *oddTo, 0.4)
                                            : Composed(*effect, *small, *smallTo, 0.4);
                    wrong[t] += out != (useOdd ? aloneOdd : alone);
                }
            });
        for (auto& thread : threads) thread.join();
        for (int t = 0; t < 4; ++t) EXPECT_EQ(wrong[t], 0);
    }
}

}  // namespace
