#include "plotting/time_ticks.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(TimeTicks, RoundStepsAboutEightAcross)
{
    struct Case {
        double spanS;
        int step;
    };
    for (const Case c : {Case{8, 1}, {9, 2}, {60, 10}, {300, 60}, {3600, 600}, {10 * 3600, 7200}, {30 * 86400, 43200}})
        EXPECT_EQ(plotting::timeStepSeconds(c.spanS * 1000), c.step) << c.spanS;
}

TEST(TimeTicks, OnMultiplesFromTheBaseBothEndsIncluded)
{
    // One minute from 12.5 s after the base: ten-second steps from 20 s to 70 s.
    EXPECT_EQ(plotting::timeTicks(12'500, 72'500, 0), (std::vector<double>{20'000, 30'000, 40'000, 50'000, 60'000, 70'000}));
    EXPECT_EQ(plotting::timeTicks(1000, 61'000, 1000).front(), 1000);
    EXPECT_EQ(plotting::timeTicks(1000, 61'000, 1000).back(), 61'000);
    // Far from the base (clock times counted from 1970) no error piles up.
    const double day = 1'765'000'000'000.0 - std::fmod(1'765'000'000'000.0, 86'400'000.0);
    const auto ticks = plotting::timeTicks(day + 1, day + 3'600'000, 0);
    ASSERT_EQ(ticks.size(), 6u);
    EXPECT_EQ(ticks.front(), day + 600'000);
    EXPECT_TRUE(plotting::timeTicks(10, 5, 0).empty());
}

TEST(TimeTicks, SecondsLabels)
{
    EXPECT_EQ(plotting::secondsLabel(61'000, 1000), "60");
    EXPECT_EQ(plotting::secondsLabel(1000, 1000), "0");
    EXPECT_EQ(plotting::secondsLabel(-9'000, 1000), "-10");
}

TEST(TimeTicks, AxisColumnIsTheNearestPixelInsideThePlot)
{
    struct Case {
        double value;
        int column;
    };
    // An axis from 100 to 200 over 50 pixels: two units a pixel.
    const Case cases[] = {
        {100, 0}, {200, 50}, {150, 25},
        {100.9, 0}, {101.1, 1},   // rounded to the nearest column
        {99.2, 0}, {200.8, 50},   // within half a pixel of either edge
        {98.9, -1}, {201.1, -1},  // outside
    };
    for (const Case& c : cases)
        EXPECT_EQ(plotting::axisColumn(c.value, 100, 200, 50), c.column) << c.value;
    EXPECT_EQ(plotting::axisColumn(5, 5, 5, 50), -1) << "an empty axis";
    EXPECT_EQ(plotting::axisColumn(5, 0, 10, 0), -1) << "no pixels";
    EXPECT_EQ(plotting::axisColumn(std::nan(""), 0, 10, 50), -1);
}

TEST(ValueAxis, RoundStepsCoverTheValues)
{
    struct Case {
        double lo, hi;
        plotting::NiceRange want;
    };
    const Case cases[] = {
        {3.284, 3.416, {3.25, 3.45, 5}},   // a loop of cells: 0.05 V steps
        {-1.5, 41.5, {-10, 50, 7}},        // temperatures: steps of 10
        {0.0, 1.0, {0.0, 1.0, 6}},
    };
    for (const Case& c : cases) {
        const auto r = plotting::niceRange(c.lo, c.hi);
        EXPECT_NEAR(r.min, c.want.min, 1e-9) << c.lo;
        EXPECT_NEAR(r.max, c.want.max, 1e-9) << c.lo;
        EXPECT_EQ(r.ticks, c.want.ticks) << c.lo;
        EXPECT_LE(r.min, c.lo);
        EXPECT_GE(r.max, c.hi);
    }
    EXPECT_EQ(plotting::niceRange(2, 2).ticks, 5) << "an empty range is left alone";
}

} // namespace
