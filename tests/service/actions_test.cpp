/*
 * Runs the service actions against a sink that records writes, and checks the frame bytes, the
 * trace text and the effect on the shared bus state. Each test builds a Rig, which ties one state
 * and one set of tables to both the sender and the actions. Balancers go into the tables before an
 * action runs, because the gain commands take the serial from there. The last test puts a poll
 * cycle on the same state, tables and sender, to show how an action changes what the next tick
 * does.
 */
#include "service/actions.h"

#include "bus/commands.h"
#include "bus/trace.h"
#include "sink.h"
#include "tester/poll_cycle.h"
#include "../tester/tables_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Every recorded write begins with this many bytes; the frame offsets in the tests count from
// behind them.
constexpr size_t pre = bus::wakeupPreambleSize;

struct Rig {
    bus::BusState state;
    std::unique_ptr<bus::BalancerTables> tables = std::make_unique<bus::BalancerTables>();
    testsupport::RecordingSink sink;
    // Members are built in the order declared, so the state, tables and sink must stand above the
    // sender and actions that refer to them.
    bus::BusSender sender{sink, state};
    service::ServiceActions actions{state, *tables, sender};
    std::vector<std::string> events; // trace lines

    Rig()
    {
        // The trace sink is shared by the whole program and the lambda points to this Rig, so only
        // one Rig may be alive at a time. The destructor takes the sink out again, or later traces
        // would write into a dead vector.
        bus::Trace::setSink([this](std::string_view text, bus::TraceColour) { events.emplace_back(text); });
    }
    ~Rig() { bus::Trace::setSink({}); }
    // The frame of the last write, without its preamble.
    std::vector<uint8_t> lastFrame() const
    {
        // Needs at least one recorded write, since back() on an empty vector is undefined.
        const auto& w = sink.writes.back();
        return {w.begin() + pre, w.end()};
    }
};

TEST(ServiceActions, EachSenderTracesThenSendsItsFrameWithThePreamble)
{
    struct Case {
        const char* trace; // empty: no trace line
        std::function<void(service::ServiceActions&)> click;
        bus::Frame frame;
        bool forgetsInfo;
    };
    const std::array<uint8_t, 11> serial5{'S', 'N', '0', '0', '0', '0', '0', '0', '0', '0', '5'};
    // calibrate and saveCalibration take a position counted from 0, so 6 goes out as 7.
    // currentGain takes the table id itself, so 5 picks the serial ending in 5.
    const Case cases[] = {
        {"TESTER ENABLE", [](auto& a) { a.testControl(bus::TestAction::Enable); }, bus::testControl(bus::TestAction::Enable), true},
        {"TESTER END", [](auto& a) { a.testControl(bus::TestAction::End); }, bus::testControl(bus::TestAction::End), true},
        {"TEST LOAD ON", [](auto& a) { a.testControl(bus::TestAction::LoadOn); }, bus::testControl(bus::TestAction::LoadOn), false},
        {"TEST LOAD OFF", [](auto& a) { a.testControl(bus::TestAction::LoadOff); }, bus::testControl(bus::TestAction::LoadOff), false},
        {"RELOAD_CALIBRATION", [](auto& a) { a.reloadCalibration(); }, bus::reloadCalibration(), false},
        {"Garbage", [](auto& a) { a.garbage(); }, bus::garbageBuffer(), false},
        {"", [](auto& a) { a.calibrate(6, 3300, bus::CalibrationStep::Voltage); }, bus::calibrate(7, 3300, bus::CalibrationStep::Voltage), false},
        {"", [](auto& a) { a.saveCalibration(6); }, bus::saveCalibration(7), false},
        {"ZERO CURRENT CALIBRATION", [](auto& a) { a.currentGain(bus::GainOperation::ZeroCurrent, 5); }, bus::currentGain(bus::GainOperation::ZeroCurrent, serial5), false},
        {"DEFAULT CURRENT CALIBRATION", [](auto& a) { a.currentGain(bus::GainOperation::DefaultGain, 5); }, bus::currentGain(bus::GainOperation::DefaultGain, serial5), false},
        {"INCREMENT CURRENT GAIN", [](auto& a) { a.currentGain(bus::GainOperation::Increment, 5); }, bus::currentGain(bus::GainOperation::Increment, serial5), false},
        {"DECREMENT CURRENT GAIN", [](auto& a) { a.currentGain(bus::GainOperation::Decrement, 5); }, bus::currentGain(bus::GainOperation::Decrement, serial5), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trace);
        // A new Rig for each case, so that the single write and the trace lines can only come from
        // this click.
        Rig rig;
        // The serials differ only in their last digit, so a frame addressed to a neighbour would
        // not match.
        for (int id = 1; id <= 6; ++id) {
            testsupport::Balancer b;
            b.serial = "SN00000000" + std::to_string(id);
            testsupport::put(*rig.tables, id, b);
        }
        // Set beforehand so that a reset shows. Only the enable and end actions may clear it.
        rig.state.balancersInfo = true;
        c.click(rig.actions);
        ASSERT_EQ(rig.sink.writes.size(), 1u);
        EXPECT_EQ(rig.lastFrame(), c.frame);
        EXPECT_TRUE(std::all_of(rig.sink.writes[0].begin(), rig.sink.writes[0].begin() + pre, [](uint8_t b) { return b == 0; }));
        if (std::string_view(c.trace).empty())
            EXPECT_TRUE(rig.events.empty());
        else
            EXPECT_EQ(rig.events, std::vector<std::string>{std::string(c.trace) + "\n"});
        EXPECT_EQ(rig.state.balancersInfo.load(), !c.forgetsInfo);
    }
}

TEST(ServiceActions, IncGainOnRow4AddressesTheBatteryOfBalancer5)
{
    Rig rig;
    for (int id = 1; id <= 8; ++id) {
        testsupport::Balancer b;
        b.serial = "BATTERY-00" + std::to_string(id);
        testsupport::put(*rig.tables, id, b);
    }
    // Rows count from 0 and table ids from 1, so row 4 is balancer 5.
    const int row = 4;
    ASSERT_TRUE(rig.actions.currentGain(bus::GainOperation::Increment, row + 1));
    const auto f = rig.lastFrame();
    // The serial fills the eleven bytes 12 to 22 of the frame.
    EXPECT_EQ(std::string(f.begin() + 12, f.begin() + 23), "BATTERY-005");
    EXPECT_EQ(f[8], 5);
    EXPECT_EQ(f[10], 2);
    // An id equal to the table size is the first one outside it. The call returns false and sends
    // nothing, so the write count stays at 1.
    EXPECT_FALSE(rig.actions.currentGain(bus::GainOperation::Increment, bus::tableSize));
    EXPECT_EQ(rig.sink.writes.size(), 1u);
}

TEST(ServiceActions, SetBatteryParametersThenTheNextTickForgetsAndRediscovers)
{
    Rig rig;
    for (int id = 1; id <= 3; ++id)
        testsupport::put(*rig.tables, id, {});
    // Plays a finished discovery with three cells; the first tick then takes them into the poll's
    // snapshot, so the later reset has something to clear.
    rig.state.numCells = 3;
    rig.state.balancersInfo = true;
    tester::PollCycle poll(rig.state, *rig.tables, rig.sender);
    tester::TickControls controls;
    controls.testerTabSelected = true;
    controls.sysVoltageIndex = 0;
    poll.timerBMS_Tick(controls);
    ASSERT_EQ(poll.snapshot().numCells, 3);

    const auto check = service::checkBatteryParameters(u"SN123456789", u"1500", u"A602");
    ASSERT_TRUE(check.params);
    rig.actions.setBatteryParameters(*check.params);
    const auto f = rig.lastFrame();
    EXPECT_EQ(f[1], bus::SET_BATTERY_PARAMETERS);
    // Numbers go out low byte first: 0x03 * 256 + 0xE8 = 768 + 232 = 1000, although 1500 was
    // typed. A602 likewise leaves as 02, A6.
    EXPECT_EQ(f[4], 0xE8); // 1000 Ah
    EXPECT_EQ(f[5], 0x03);
    EXPECT_EQ(f[6], 0x02); // A602
    EXPECT_EQ(f[7], 0xA6);
    EXPECT_EQ(std::string(f.begin() + 8, f.begin() + 19), "SN123456789");
    // The action itself drops the flag and the table entries at once, before any tick.
    EXPECT_FALSE(rig.state.balancersInfo);
    EXPECT_EQ(rig.tables->balInfo[1].id, 0);

    // With the same controls, this tick finds the information gone, resets the cell count from 3
    // to 0 and starts again by asking for balancer info.
    const auto out = poll.timerBMS_Tick(controls);
    EXPECT_TRUE(out.decision.timeoutClear);
    EXPECT_EQ(rig.state.numCells, 0);
    EXPECT_EQ(out.sent, tester::Query::BalancerInfo);
}

} // namespace
