// One rule forms batteries from the balancers: runs of equal serials. A loop
// whose first battery's serial comes back after another battery (A A B B A A)
// is three batteries to the aggregates, to a test plan and to telemetry alike.
#include "tester/battery_groups.h"
#include "tester/bms_params.h"
#include "tester/link_health.h"
#include "tester/poll_cycle.h"

#include "bus/bus_state.h"
#include "bus/sender.h"
#include "plans/runner.h"
#include "telemetry/tick.h"

#include "tables_fixture.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

struct NullPort : bus::FrameSink {
    bool isOpen() const override { return true; }
    void write(std::span<const uint8_t>) override {}
};

TEST(BatteryGroups, ASerialThatComesBackIsABatteryOfItsOwnEverywhere)
{
    bus::BusState state;
    auto tables = std::make_unique<bus::BalancerTables>();
    testsupport::putAll(*tables, testsupport::bySerials({"A", "A", "B", "B", "A", "A"}));
    state.numCells = 6;
    state.balancersInfo = true;

    const auto runs = tester::batteryRuns(*tables, 6);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].serial, "A");
    EXPECT_EQ(runs[1].serial, "B");
    EXPECT_EQ(runs[2].serial, "A");
    EXPECT_EQ(runs[2].firstId, 5);
    EXPECT_EQ(runs[2].balancers(), 2);

    // The lists' aggregates.
    tester::BmsParams params;
    tester::CalcBMSParams(*tables, 6, 48, tester::defaultSetpointCorrection, params);
    EXPECT_EQ(params.batteries, 3);
    EXPECT_STREQ(params.batteryData[2].serial, "A");

    // A test plan's view of one poll.
    NullPort port;
    bus::BusSender sender(port, state);
    tester::PollCycle poll(state, *tables, sender);
    poll.timerBMS_Tick({.testerTabSelected = true});
    tester::LinkHealth health;
    const plans::LoopView plan = plans::viewOf(poll, health);
    ASSERT_EQ(plan.batteries.size(), 3u);
    EXPECT_EQ(plan.batteries[2].serial, "A");
    EXPECT_EQ(plan.batteries[0].balancers, (std::vector<int>{0, 1}));
    EXPECT_EQ(plan.batteries[2].balancers, (std::vector<int>{4, 5}));
    EXPECT_EQ(plan.balancers[4].battery, 2);

    // Telemetry's batteries.
    const telemetry::TickView tick = telemetry::viewOf(poll.snapshot(), params, nullptr, 0);
    ASSERT_EQ(tick.packs.size(), 3u);
    EXPECT_EQ(tick.packs[2].serial, "A");
    EXPECT_EQ(tick.packs[2].index, 2);
    ASSERT_EQ(tick.packs[2].cells.size(), 2u);
    EXPECT_EQ(tick.packs[2].cells[0].id, 5);
}

TEST(BatteryGroups, EdgesOfTheLoop)
{
    bus::BalancerTables t;
    EXPECT_TRUE(tester::batteryRuns(t, 0).empty());
    testsupport::putAll(t, testsupport::bySerials({"", "", "X"}));
    // Balancers without a serial yet are one battery until one differs.
    const auto runs = tester::batteryRuns(t, 3);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].balancers(), 2);
    EXPECT_EQ(runs[0].serial, "");
    EXPECT_EQ(tester::batteryRuns(t, 1000).back().lastId, bus::maxBalancers) << "ids past the table's end are not read";
}

} // namespace
