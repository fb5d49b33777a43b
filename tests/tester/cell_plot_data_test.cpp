// What the cell plots draw, without a window: lines for the ticked balancers
// the history knows, no point where a value was not measured, and a view
// that starts over when the history is emptied.
#include "tester/cell_plot_data.h"
#include "tables_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

using testsupport::Balancer;

namespace {

// data reads from h, so h is declared first and outlives it. tick() adds to the history, sync()
// picks the lines and update() then builds their points, in that order.
struct PlotDataTest : ::testing::Test {
    std::unique_ptr<bus::BalancerTables> t = std::make_unique<bus::BalancerTables>();
    tester::CellHistory h{100};
    tester::CellPlotData data{h};
    std::set<int> ticked{1, 3, 9};

    // Balancers 1...mvs.size(); 0 mV is "not measured" (as is its temperature then).
    void tick(int64_t ms, const std::vector<int>& mvs)
    {
        std::vector<Balancer> bs;
        for (int mv : mvs) {
            Balancer b;
            b.mv = mv;
            b.tempWord = static_cast<int16_t>(mv == 0 ? 0 : 250 * 32);
            bs.push_back(b);
        }
        // Clearing first keeps a balancer from an earlier, longer tick from lingering in the
        // tables.
        t->clearData();
        testsupport::putAll(*t, bs);
        h.append(ms, *t, static_cast<int>(mvs.size()));
    }
    bool sync()
    {
        // The return value says whether the set of lines changed, not whether new ticks arrived.
        return data.syncLines([this](int id) { return ticked.count(id) > 0; });
    }
};

TEST_F(PlotDataTest, LinesOfTickedKnownBalancersWithoutUnmeasuredTicks)
{
    tick(10'000, {0, 3310, 3320});
    tick(11'000, {3301, 3311, 3321});
    tick(12'000, {3302, 3312});  // balancer 3 left the list

    EXPECT_TRUE(sync());
    EXPECT_EQ(data.lineIds(), (std::vector<int>{1, 3})) << "9 is ticked but unknown, 2 known but not ticked";
    EXPECT_FALSE(sync()) << "nothing changed";
    data.update(true, 800, 0);

    using P = plotting::Point;
    const auto& lines = data.lines();
    // Points hold the tick number and the raw table unit, millivolts or tenths of a degree.
    // Balancer 1 starts at 1 because tick 0 had no measurement. The axis limits below are in
    // volts.
    EXPECT_EQ(lines.at(1).points[tester::CellPlotData::voltageChart], (std::vector<P>{{1, 3301}, {2, 3302}}));
    EXPECT_EQ(lines.at(1).points[tester::CellPlotData::temperatureChart], (std::vector<P>{{1, 250}, {2, 250}}));
    EXPECT_EQ(lines.at(3).points[tester::CellPlotData::voltageChart], (std::vector<P>{{0, 3320}, {1, 3321}}));
    EXPECT_EQ(data.seconds(2), 2.0f);
    EXPECT_LE(data.axis(tester::CellPlotData::voltageChart).min(), 3.301);
    EXPECT_GE(data.axis(tester::CellPlotData::voltageChart).max(), 3.321);

    ticked.erase(3);
    // The ticked set lives outside data, so a change to it is announced before the next sync.
    data.selectionChanged();
    EXPECT_TRUE(sync());
    EXPECT_EQ(data.lineIds(), (std::vector<int>{1}));
    EXPECT_EQ(data.csv(), h.csv(std::vector<int>{1}));
}

TEST_F(PlotDataTest, ATickABalancerDidNotAnswerBreaksItsLine)
{
    tick(10'000, {3300});
    tick(11'000, {3301});
    tick(12'000, {0});  // no answer
    tick(13'000, {3303});
    EXPECT_TRUE(sync());
    data.update(true, 800, 0);

    const tester::CellPlotData::Line& line = data.lines().at(1);
    using P = plotting::Point;
    EXPECT_EQ(line.points[tester::CellPlotData::voltageChart], (std::vector<P>{{0, 3300}, {1, 3301}, {3, 3303}}));
    // A break is an index into the points, not a tick number: point 2 is the one at tick 3, and no
    // segment may join it to point 1.
    EXPECT_EQ(line.breaks[tester::CellPlotData::voltageChart], (std::vector<size_t>{2}))
        << "the line ends at tick 1 and starts again at tick 3";
    EXPECT_EQ(line.breaks[tester::CellPlotData::temperatureChart], (std::vector<size_t>{2}));
}

TEST_F(PlotDataTest, AnEmptiedHistoryFollowsAgain)
{
    tick(10'000, {3300});
    tick(11'000, {3301});
    sync();
    data.update(true, 800, 0);
    // Panning does two things: it takes the window off the newest tick and switches the chart's
    // axis from automatic to manual. The update after it must not undo either.
    data.pan(tester::CellPlotData::voltageChart, -0.5, 0.1);
    data.update(true, 800, 0);
    EXPECT_FALSE(data.window().following());
    EXPECT_FALSE(data.axis(tester::CellPlotData::voltageChart).automatic());

    h.clear();
    // With no ticks left, the window is placed by the time passed in: it ends at 500000 and the
    // origin lies one span earlier.
    data.update(true, 800, 500'000);
    EXPECT_TRUE(data.window().following());
    EXPECT_EQ(data.window().endMs(), 500'000);
    EXPECT_EQ(data.originMs(), 500'000 - data.window().spanMs());
}

} // namespace
