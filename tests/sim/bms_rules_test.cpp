// The simulated BMS's rules: what it puts into its measurement queries from
// what it measured, and that the queries on the wire follow the bank.
#include "bus/bytes.h"
#include "bus/commands.h"
#include "bus/sender.h"
#include "emulator/bank.h"
#include "emulator/responder.h"
#include "sim/loop.h"

#include <gtest/gtest.h>

#include <optional>

using namespace sim;

namespace {

struct RuleCase {
    const char* what;
    BmsView view;
    BmsDecision expected;
};

const RuleCase ruleCases[] = {
    {"nothing measured yet", {}, {bmsIdleSetpointMv, 0, bmsStatusRunning}},
    {"cells that agree keep the idle setpoint", {{{3300, 3310, 3305, 3300}}, false},
     {bmsIdleSetpointMv, 132, bmsStatusRunning}},
    {"a spread of exactly the threshold is not acted on", {{{3300, 3320}}, false},
     {bmsIdleSetpointMv, 66, bmsStatusRunning}},
    {"a wider spread balances down to the lowest cell", {{{3300, 3321, 3290, 3310}}, false},
     {3290, 132, bmsStatusRunning}},
    {"the lowest cell of any battery counts", {{{3400, 3400}, {3400, 3350}}, false},
     {3350, 68, bmsStatusRunning}},
    {"batteries in parallel: the mean of their sums", {{{3300, 3300}, {3310, 3310}}, false},
     {bmsIdleSetpointMv, 66, bmsStatusRunning}},
    {"exactly at the upper limit is no alarm", {{{bmsCellHighMv, bmsCellHighMv}}, false},
     {bmsIdleSetpointMv, 73, bmsStatusRunning}},
    {"one cell over its upper limit", {{{3300, 4250, 3300, 3300}}, false},
     {3300, 142, bmsStatusRunning | bmsStatusCellHigh}},
    {"one cell under its lower limit", {{{3300, 2400}}, false},
     {2400, 57, bmsStatusRunning | bmsStatusCellLow}},
    {"a silent balancer, the others measured", {{{3300, 3300}}, true},
     {bmsIdleSetpointMv, 66, bmsStatusRunning | bmsStatusBalancerSilent}},
    {"a silent battery is no battery of the mean", {{{3300, 3300}, {}}, true},
     {bmsIdleSetpointMv, 66, bmsStatusRunning | bmsStatusBalancerSilent}},
};

TEST(BmsRules, DecideFromWhatWasMeasured)
{
    for (const RuleCase& c : ruleCases) {
        const BmsDecision d = bmsDecide(c.view);
        EXPECT_EQ(d.setpointMv, c.expected.setpointMv) << c.what;
        EXPECT_EQ(d.systemDeciV, c.expected.systemDeciV) << c.what;
        EXPECT_EQ(d.status, c.expected.status) << c.what;
    }
}

// The BMS tester's emulated bank and its responder, served by a BMS-role loop.
struct BankUnderTest {
    struct Sink : bus::FrameSink {
        std::vector<uint8_t> written;
        bool isOpen() const override { return true; }
        void write(std::span<const uint8_t> b) override { written.insert(written.end(), b.begin(), b.end()); }
    } sink;
    bus::BusState state;
    bus::BalancerTables tables;
    emulator::SnapshotStore store;
    emulator::EmulatedBank bank{store};
    bus::BusSender sender{sink, state};
    emulator::BmsResponder responder{sender, state, tables, store};
    Loop loop{[] {
        Config c;
        c.role = Role::Bms;
        c.paced = false;
        c.bmsLearnsBank = true;
        return c;
    }()};
    Micros now = 0;

    // Runs one BMS poll period; returns the measurement query's header fields
    // (setpoint, system voltage, status) if the BMS sent one.
    std::optional<BmsDecision> second()
    {
        std::optional<BmsDecision> seen;
        for (Micros end = now + bmsPollPeriodUs; now < end; now += 100'000) {
            const auto out = loop.poll(now);
            const size_t at = bus::wakeupPreambleSize;
            if (out.size() > at + 12 && out[at + 1] == bus::QUERY_CELL_MEASUREMENTS)
                seen = BmsDecision{bus::getU16(&out[at + 4]), bus::getU16(&out[at + 8]), bus::getU16(&out[at + 10])};
            responder.feed(out);
            loop.feed(sink.written, now);
            sink.written.clear();
        }
        return seen;
    }
};

TEST(BmsRules, QueriesFollowTheEmulatedBank)
{
    BankUnderTest t;
    // Discovery, then a first measurement query before anything was measured.
    t.second();
    ASSERT_EQ(t.second(), (BmsDecision{bmsIdleSetpointMv, 0, bmsStatusRunning}));
    // Four cells of 3300 mV: a 13.2 V battery.
    EXPECT_EQ(t.second(), (BmsDecision{bmsIdleSetpointMv, 132, bmsStatusRunning}));

    // A query carries what the answer to the one before measured.
    t.bank.enterPressed({emulator::Quantity::Voltage, 1}, "3900");
    EXPECT_EQ(t.second(), (BmsDecision{bmsIdleSetpointMv, 132, bmsStatusRunning}));
    EXPECT_EQ(t.second(), (BmsDecision{3300, 138, bmsStatusRunning | bmsStatusCellHigh}));
    t.bank.enterPressed({emulator::Quantity::Voltage, 1}, "3300");
    t.second();
    EXPECT_EQ(t.second(), (BmsDecision{bmsIdleSetpointMv, 132, bmsStatusRunning}));
}

} // namespace
