/*
 * Checks the logic of a poll tick without a port, a thread or a timer. The tick decision is a
 * function of plain inputs, so the tests set a state, call it once and compare the result; where
 * several ticks matter, they carry the changed flags over by hand. The test mode verdict is taken
 * from tables filled in directly, and the query frames are built from a snapshot and a set of
 * parameters. Both therefore depend on the fixture placing balancer k at table index k, counted
 * from 1.
 */
#include "tester/poll_decision.h"

#include "tables_fixture.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using tester::Query;
using tester::TickDecision;
using tester::TickInputs;

// A tester tab with the port open: the usual starting point of the cases.
TickInputs open()
{
    TickInputs in;
    in.testerTabSelected = true;
    in.portOpen = true;
    return in;
}

TEST(DecideTick, PollCycle)
{
    // One tick per case, each starting from open(). The tick counts itself before it judges the
    // silence, so timeoutAfter is the battCommTimeout put in plus one: 2 becomes 3 and still
    // polls, 3 becomes 4 and clears.
    struct Case {
        const char* name;
        TickInputs in;
        Query query;
        bool clear;
        int timeoutAfter;
        bool bootloader;  // bInBootloaderMode after the tick
    };
    auto with = [](auto f) {
        TickInputs in = open();
        f(in);
        return in;
    };
    const Case cases[] = {
        {"nothing known: discovery", open(), Query::BalancerInfo, false, 1, false},
        {"info chain complete: polling",
         with([](TickInputs& i) { i.balancersInfo = true; i.numCells = 8; }), Query::CellMeasurements, false, 1, false},
        {"info chain, no balancer counted",
         with([](TickInputs& i) { i.balancersInfo = true; }), Query::BalancerInfo, false, 1, false},
        {"balancers counted, chain incomplete",
         with([](TickInputs& i) { i.numCells = 8; }), Query::BalancerInfo, false, 1, false},
        {"third silent tick still polls",
         with([](TickInputs& i) { i.balancersInfo = true; i.numCells = 8; i.battCommTimeout = 2; }),
         Query::CellMeasurements, false, 3, false},
        {"fourth silent tick clears and discovers",
         with([](TickInputs& i) { i.balancersInfo = true; i.numCells = 8; i.battCommTimeout = 3; }),
         Query::BalancerInfo, true, 4, false},
        {"later silent ticks clear again",
         with([](TickInputs& i) { i.battCommTimeout = 9; }), Query::BalancerInfo, true, 10, false},
        {"bootloader reported: discovery",
         with([](TickInputs& i) { i.balancersInfo = true; i.numCells = 8; i.anyInBootloader = true; }),
         Query::BalancerInfo, false, 1, true},
        {"bootloader blocks the time-out",
         with([](TickInputs& i) {
             // The mode flag left by the previous tick holds the time-out off, so 5 becomes 6
             // without a clear. With anyInBootloader alone, as in the time-out case further down,
             // the clear happens and the mode ends up false.
             i.balancersInfo = true; i.numCells = 8; i.anyInBootloader = true; i.bInBootloaderMode = true;
             i.battCommTimeout = 5;
         }),
         Query::BalancerInfo, false, 6, true},
        {"bootloader gone: polling again",
         with([](TickInputs& i) { i.balancersInfo = true; i.numCells = 8; i.bInBootloaderMode = true; }),
         Query::CellMeasurements, false, 1, false},
        {"time-out forgets a bootloader flag of the tables",
         with([](TickInputs& i) { i.numCells = 8; i.anyInBootloader = true; i.battCommTimeout = 3; }),
         Query::BalancerInfo, true, 4, false},
        {"firmware update: nothing sent",
         with([](TickInputs& i) { i.balancersInfo = true; i.numCells = 8; i.bUpdaterMode = true; }),
         Query::None, false, 1, false},
    };
    for (const auto& c : cases) {
        const TickDecision d = tester::decideTick(c.in);
        SCOPED_TRACE(c.name);
        // These hold in every case, the firmware update included: that one suppresses the query,
        // but the lists are still refreshed and the bootloader flag is still checked.
        EXPECT_TRUE(d.pollWork);
        EXPECT_TRUE(d.refresh);
        EXPECT_EQ(d.query, c.query);
        EXPECT_EQ(d.timeoutClear, c.clear);
        EXPECT_EQ(d.battCommTimeout, c.timeoutAfter);
        EXPECT_TRUE(d.bootloaderChecked);
        EXPECT_EQ(d.bInBootloaderMode, c.bootloader);
        EXPECT_FALSE(d.runTestModeCheck);
    }
}

TEST(DecideTick, PortClosedStillRefreshes)
{
    TickInputs in = open();
    // With the port open, these inputs would clear and send a discovery query. Closed, the count
    // still goes from 3 to 4 and clears, but no query is chosen and the bootloader mode is passed
    // through unchecked.
    in.portOpen = false;
    in.balancersInfo = true;
    in.numCells = 8;
    in.anyInBootloader = true;
    in.battCommTimeout = 3;
    in.bInBootloaderMode = false;
    const TickDecision d = tester::decideTick(in);
    EXPECT_TRUE(d.refresh);
    EXPECT_TRUE(d.timeoutClear);  // silence is counted with the port closed too
    EXPECT_EQ(d.query, Query::None);
    EXPECT_FALSE(d.bootloaderChecked);
    EXPECT_FALSE(d.bInBootloaderMode);
}

TEST(DecideTick, OtherTabsLeaveThePollAlone)
{
    TickInputs in = open();
    in.testerTabSelected = false;
    in.balancersInfo = true;
    in.numCells = 8;
    // Far enough to clear on the tester tab. On another tab the count is neither raised nor
    // judged, so 7 comes back as 7 and polling resumes from there.
    in.battCommTimeout = 7;
    const TickDecision d = tester::decideTick(in);
    EXPECT_FALSE(d.pollWork);
    EXPECT_FALSE(d.refresh);
    EXPECT_FALSE(d.timeoutClear);
    EXPECT_EQ(d.battCommTimeout, 7);
    EXPECT_EQ(d.query, Query::None);
}

TEST(DecideTick, CalibrationModeAlternatesQueries)
{
    TickInputs in = open();
    in.bTestMode = true;
    in.balancersInfo = true;
    in.numCells = 8;
    std::vector<Query> sent;
    // Each tick copies the toggle into getCalData and then flips it. Starting from false, the
    // first tick polls measurements and leaves the toggle true; the second asks for calibration
    // data and leaves it false, and so on. Both flags are carried over by hand, since decideTick()
    // only returns the new values.
    for (int tick = 0; tick < 4; ++tick) {
        const TickDecision d = tester::decideTick(in);
        EXPECT_TRUE(d.runTestModeCheck);
        EXPECT_FALSE(d.getCalData);  // a calibration query consumes it
        sent.push_back(d.query);
        in.bToggleDataCal = d.bToggleDataCal;
        in.getCalData = d.getCalData;
    }
    EXPECT_EQ(sent, (std::vector<Query>{Query::CellMeasurements, Query::CalibrationData, Query::CellMeasurements,
                                        Query::CalibrationData}));

    // While discovering, the flag is left for step 1 of the next tick to overwrite.
    in.balancersInfo = false;
    // The toggle is copied and flipped during discovery as well, but no calibration query goes out
    // to consume the flag, so getCalData stays true.
    in.bToggleDataCal = true;
    const TickDecision d = tester::decideTick(in);
    EXPECT_EQ(d.query, Query::BalancerInfo);
    EXPECT_TRUE(d.getCalData);
    EXPECT_FALSE(d.bToggleDataCal);
}

TEST(QueryTrace, Texts)
{
    EXPECT_EQ(tester::queryTrace(Query::BalancerInfo), "QUERY_BALANCER_INFO");
    EXPECT_EQ(tester::queryTrace(Query::CellMeasurements), "QUERY_CELL_MEASUREMENTS");
    EXPECT_EQ(tester::queryTrace(Query::CalibrationData), "QUERY_CALIBRATION_DATA");
    EXPECT_EQ(tester::queryTrace(Query::None), "");
}

TEST(CheckTestMode, FollowsBit7OfEveryBalancer)
{
    auto t = std::make_unique<bus::BalancerTables>();
    struct Case {
        const char* name;
        std::vector<uint8_t> measStatus;
        std::vector<uint8_t> infoStatus;
        int currentRow;
        bool enabled;
        bool currentButtons;
        int selected;
    };
    // Rows count from 0 and balancers from 1, so row 1 looks at balancer 2. One balancer without
    // bit 7 disables everything and keeps the old selection, even though its row is valid. The
    // current buttons also need info bit 0 or 1 on the selected balancer; row 255 has none to look
    // up, so they stay off while the selection still moves.
    const Case cases[] = {
        {"one lacks bit 7", {0x80, 0x00, 0x80}, {1, 1, 1}, 1, false, false, 7},
        {"all in test mode", {0x80, 0x80, 0xC0}, {0, 1, 0}, 1, true, true, 1},
        {"selected measures no current", {0x80, 0x80, 0x80}, {0, 1, 0}, 2, true, false, 2},
        {"high-range bit alone counts", {0x80, 0x80, 0x80}, {0, 0, 2}, 2, true, true, 2},
        {"no current row keeps the selection", {0x80, 0x80, 0x80}, {0, 0, 0}, -1, true, false, 7},
        {"row beyond the tables", {0x80, 0x80, 0x80}, {1, 1, 1}, 255, true, false, 255},
    };
    for (const auto& c : cases) {
        // The tables are shared by all cases, so what the previous one stored has to go first.
        t->clearData();
        for (size_t k = 0; k < c.measStatus.size(); ++k) {
            t->balancer[k + 1].status = c.measStatus[k];
            t->balInfo[k + 1].status = c.infoStatus[k];
        }
        // The 7 is the selection before the call. No case uses it as a row, so a 7 in the result
        // proves that the selection was kept.
        const auto v = tester::checkTestMode(*t, static_cast<int>(c.measStatus.size()), c.currentRow, 7);
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(v->enabled, c.enabled);
        EXPECT_EQ(v->label, c.enabled ? "Test mode: enabled" : "Test mode: disabled");
        EXPECT_EQ(v->labelRed, !c.enabled);
        EXPECT_EQ(v->calibrateVoltage, c.enabled);
        EXPECT_EQ(v->setBatteryParameters, c.enabled);
        EXPECT_EQ(v->calibrateOffset, c.currentButtons);
        EXPECT_EQ(v->calibrateGain, c.currentButtons);
        EXPECT_EQ(v->SelectedCellID, c.selected);
    }
    // The tables still hold the last case, but with a count of zero there is no balancer to judge
    // and no verdict at all.
    EXPECT_FALSE(tester::checkTestMode(*t, 0, 0, 7).has_value());
}

} // namespace

#include "bus/bytes.h"
#include "tester/poll_cycle.h"

namespace {

TEST(BuildQuery, FramesOfEachQuery)
{
    auto snap = std::make_unique<tester::TablesSnapshot>();
    testsupport::putAll(snap->tables, testsupport::bySerials({"A", "A", "A"}, 3300));
    snap->numCells = 3;
    tester::BmsParams p;
    p.balancerSetpoint = 3550;
    p.batVoltage = 9900;

    EXPECT_TRUE(tester::buildQuery(Query::None, p, *snap).empty());
    EXPECT_EQ(tester::buildQuery(Query::BalancerInfo, p, *snap), bus::queryBalancerInfo());
    // An 18-byte header and one 12-byte slot per balancer, 54 bytes for three; the measurement
    // query below has a 26-byte header and comes to 62. The ten zero bytes that precede a query on
    // the line are not part of the frame.
    EXPECT_EQ(tester::buildQuery(Query::CalibrationData, p, *snap).size(), 18u + 3 * 12);

    const bus::Frame m = tester::buildQuery(Query::CellMeasurements, p, *snap);
    ASSERT_EQ(m.size(), 26u + 3 * 12);
    EXPECT_EQ(bus::getU16(&m[4]), 3550);
    EXPECT_EQ(bus::getU16(&m[8]), 9900);

    // Sixteen cells at the top of the range on one 48 V battery exceed the
    // u16 field: the field saturates rather than wrapping to a small voltage.
    p.batVoltage = 16 * 5095;
    const bus::Frame big = tester::buildQuery(Query::CellMeasurements, p, *snap);
    EXPECT_EQ(bus::getU16(&big[8]), 0xFFFF);
}

} // namespace
