// The view a plot's user chooses: how the time window follows a young and an
// old history, the zoom's limits, and value axes that fit until panned.
#include "plotting/plot_view.h"
#include "plotting/time_ticks.h"

#include <gtest/gtest.h>

namespace {

using plotting::TimeWindow;
using plotting::ValueAxis;

TEST(PlotView, TheTimeWindowFollowsUntilZoomedOrPanned)
{
    TimeWindow w;
    w.setSpan(60'000);
    // A history younger than the span grows from the left edge.
    w.follow(1'000'000, 1'020'000);
    EXPECT_EQ(w.startMs(), 1'000'000);
    EXPECT_EQ(w.endMs(), 1'060'000);
    w.follow(1'000'000, 1'100'000);
    EXPECT_EQ(w.startMs(), 1'040'000);
    EXPECT_EQ(w.endMs(), 1'100'000);

    // In by half about the middle; stopped below 2 s and above 48 h.
    EXPECT_TRUE(w.zoom(0.5, 1'070'000));
    EXPECT_FALSE(w.following());
    EXPECT_EQ(w.startMs(), 1'055'000);
    EXPECT_EQ(w.endMs(), 1'085'000);
    TimeWindow narrow;
    narrow.setSpan(3000);
    narrow.followNow(10'000);
    EXPECT_FALSE(narrow.zoom(0.5, 9000));
    EXPECT_TRUE(narrow.following()) << "a refused zoom changes nothing";
    EXPECT_EQ(narrow.startMs(), 7000);

    w.pan(-0.5);
    EXPECT_EQ(w.startMs(), 1'040'000);
    EXPECT_EQ(w.endMs(), 1'070'000);
    w.setSpan(120'000);
    EXPECT_TRUE(w.following());
}

TEST(PlotView, AValueAxisFitsWhatIsDrawnUntilPanned)
{
    ValueAxis a(2.5, 4.0, 0.02);
    a.fit(3.3, 3.32);
    EXPECT_LE(a.min(), 3.3);
    EXPECT_GE(a.max(), 3.32);
    EXPECT_LT(a.max() - a.min(), 0.1) << "a narrow range is shown narrow";

    // Nothing drawn: the axis' usual range, not one around 0.
    a.fit(1, 0);
    EXPECT_LE(a.min(), 2.5);
    EXPECT_GE(a.min(), 2.0);
    EXPECT_GE(a.max(), 4.0);

    const double min = a.min(), max = a.max();
    a.pan(0.25);
    EXPECT_FALSE(a.automatic());
    EXPECT_DOUBLE_EQ(a.min(), min + 0.25 * (max - min));
    a.fit(3.3, 3.32);
    EXPECT_DOUBLE_EQ(a.min(), min + 0.25 * (max - min)) << "a panned axis stays";
    a.fitAgain();
    a.fit(3.3, 3.32);
    EXPECT_LT(a.max() - a.min(), 0.1);
}

} // namespace
