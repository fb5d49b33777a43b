// What a runner sees of one poll: the poll's snapshot grouped by pack serial,
// in the units the plans use, with the link health's counters.
#include "plans/runner.h"

#include "bus/bus_state.h"
#include "bus/sender.h"
#include "tester/link_health.h"
#include "tester/poll_cycle.h"

#include "../tester/tables_fixture.h"

#include <gtest/gtest.h>

namespace {

struct NullPort : bus::FrameSink {
    bool isOpen() const override { return true; }
    void write(std::span<const uint8_t>) override {}
};

} // namespace

TEST(PlanView, GroupsThePollByPackSerialInPlanUnits)
{
    bus::BusState state;
    auto tables = std::make_unique<bus::BalancerTables>();
    NullPort port;
    bus::BusSender sender(port, state);
    tester::PollCycle poll(state, *tables, sender);

    using testsupport::Balancer;
    Balancer a{.serial = "PACK-A", .status = 0x01, .mv = 3312, .ma = -1500, .tempWord = 225 << 5};
    Balancer a2{.serial = "PACK-A", .mv = 3290, .measStatus = 0x80};
    Balancer b{.serial = "PACK-B", .mv = 0, .productId = 0xC1, .fwVersion = 0x000104FF, .inBootloader = 1};
    Balancer a3{.serial = "PACK-A", .status = 0x00, .mv = 3301, .ma = 700};  // no sensor: its current is not the pack's
    testsupport::putAll(*tables, {a, a2, b, a3});
    state.numCells = 4;
    state.balancersInfo = true;
    poll.timerBMS_Tick({.testerTabSelected = true});

    tester::LinkHealth health;
    health.querySent(0, 100, 4);

    const plans::LoopView v = plans::viewOf(poll, health);
    ASSERT_EQ(v.balancers.size(), 4u);
    // Batteries are runs of equal serials, as the aggregates count them: the
    // serial that comes back after PACK-B is a battery of its own.
    ASSERT_EQ(v.batteries.size(), 3u);
    EXPECT_EQ(v.batteries[0].serial, "PACK-A");
    EXPECT_EQ(v.batteries[0].balancers, (std::vector<int>{0, 1}));
    EXPECT_EQ(v.batteries[1].serial, "PACK-B");
    EXPECT_EQ(v.batteries[1].productId, 0xC1);
    EXPECT_EQ(v.batteries[2].serial, "PACK-A");
    EXPECT_EQ(v.batteries[2].balancers, (std::vector<int>{3}));

    const plans::BalancerView& first = v.balancers[0];
    EXPECT_EQ(first.id, 1);
    EXPECT_TRUE(first.measured);
    EXPECT_DOUBLE_EQ(first.voltage, 3.312);
    EXPECT_DOUBLE_EQ(first.temperature, 22.5);
    EXPECT_TRUE(first.measuresCurrent);
    EXPECT_DOUBLE_EQ(first.current, -1.5);
    EXPECT_FALSE(first.testMode);
    EXPECT_TRUE(v.balancers[1].testMode);
    EXPECT_FALSE(v.balancers[2].measured);
    EXPECT_TRUE(v.balancers[2].inBootloader);
    EXPECT_EQ(v.balancers[2].firmware, 0x000104FFu);
    EXPECT_EQ(v.balancers[2].battery, 1);
    EXPECT_FALSE(v.balancers[3].measuresCurrent);
    EXPECT_EQ(v.balancers[3].current, 0);
    EXPECT_EQ(v.link.lastChainUs, -1);
}
