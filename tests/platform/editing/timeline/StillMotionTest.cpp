// The stills' motion rule: the draw of "random" and the ease of the way.
#include <gtest/gtest.h>

#include <set>

#include "platform/editing/timeline/StillMotion.h"

using namespace platform::editing;

namespace {

// The lists of 25 draws are compared whole, so one seed must repeat slot by slot, while seeds 7
// and 8 need differ in only one slot. The set then asks for all three moving modes and for neither
// None nor Random itself.
TEST(StillMotion, RandomDrawsEveryMotionFromTheSeedAlone) {
    const auto draws = [](std::uint32_t seed) {
        std::vector<MotionMode> modes;
        for (int slot = 0; slot < 25; ++slot)
            modes.push_back(MotionOfSource({MotionMode::Random, Framing::Fit, seed}, slot));
        return modes;
    };
    const std::vector<MotionMode> first = draws(7);
    EXPECT_EQ(draws(7), first);
    EXPECT_NE(draws(8), first);
    const std::set<MotionMode> drawn(first.begin(), first.end());
    EXPECT_EQ(drawn, (std::set<MotionMode>{MotionMode::ZoomIn, MotionMode::ZoomOut,
                                           MotionMode::Pan}));
    // A chosen motion is every slot's.
    for (int slot = 0; slot < 25; ++slot)
        EXPECT_EQ(MotionOfSource({MotionMode::Pan, Framing::Fill, 3}, slot), MotionMode::Pan);
}

TEST(StillMotion, TheWayStartsAndStopsGently) {
    EXPECT_EQ(MotionEase(-1), 0);
    EXPECT_EQ(MotionEase(0), 0);
    EXPECT_DOUBLE_EQ(MotionEase(0.5), 0.5);
    EXPECT_EQ(MotionEase(1), 1);
    EXPECT_EQ(MotionEase(2), 1);
    // Slow at both ends, fastest in the middle, never back.
    const double step = 0.01;
    // At 0.01 of the time less than 0.001 of the way may be done, a tenth of what an even pace
    // gives.
    EXPECT_LT(MotionEase(step), step / 10);
    EXPECT_GT(1 - MotionEase(1 - step), 0);
    EXPECT_LT(1 - MotionEase(1 - step), step / 10);
    for (double t = 0; t < 1; t += step) EXPECT_GE(MotionEase(t + step), MotionEase(t));
    const ViewRect first{0, 0, 100, 50}, last{20, 10, 80, 40};
    // The ease of 0.5 is 0.5, so x is 0 + 20 / 2 = 10 and w is 100 - 20 / 2 = 90.
    const ViewRect middle = ViewAt(first, last, 0.5);
    EXPECT_DOUBLE_EQ(middle.x, 10);
    EXPECT_DOUBLE_EQ(middle.w, 90);
}

}  // namespace
