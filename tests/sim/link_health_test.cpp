// Link health counted against the simulated loop's faults: the tool's query,
// the loop's answer, and the counters between them.
#include "bus/frames.h"
#include "sim/loop.h"
#include "tester/link_health.h"

#include <gtest/gtest.h>

using namespace sim;
using Bytes = std::vector<uint8_t>;

namespace {

// The battery tester's side: discovery once, then measurement queries.
struct Tester {
    Loop loop;
    tester::LinkHealth health;
    bus::BalancerTables tables;
    Micros now = 0;

    explicit Tester(Config c) : loop(std::move(c)) {}

    void send(const Bytes& frame, int expected)
    {
        Bytes q(bus::wakeupPreambleSize, 0);
        q.insert(q.end(), frame.begin(), frame.end());
        health.querySent(now, q.size(), expected);
        loop.feed(q, now);
    }
    // Runs the clock in 1 ms steps for `ms`, handing the loop's bytes over.
    void run(int ms)
    {
        for (int i = 0; i < ms; ++i) {
            now += 1000;
            const Bytes b = loop.poll(now);
            if (!b.empty())
                health.feed(b, now);
        }
    }
    void poll(int n, int chains)
    {
        for (int i = 0; i < chains; ++i) {
            send(bus::cellMeasurementChain(3450, 13200, n, tables), n);
            run(loop.config().paced ? 500 : 1);
        }
    }
};

Config bank(bool paced)
{
    Config c;
    c.batteries = 2;  // 2 x 16
    c.paced = paced;
    return c;
}

} // namespace

TEST(LinkHealth, CleanLoopTimesEveryChainAgainstItsLineTime)
{
    Tester t(bank(true));
    t.send(bus::queryBalancerInfo(), 0);
    t.run(500);
    t.poll(32, 20);
    const tester::LoopHealth h = t.health.loop();
    EXPECT_EQ(h.chainsComplete, 21u);
    EXPECT_EQ(h.chainsTimedOut, 0u);
    EXPECT_EQ(h.crcErrors, 0u);
    EXPECT_EQ(h.records, 32u * 21);
    const Micros line = (26 + 32 * 12) * byteTimeUs;
    EXPECT_EQ(h.lastLineTimeUs, line);
    // The answer delay, the line time, and at most one step of the clock.
    EXPECT_GE(h.lastChainUs, answerLatencyUs + line);
    EXPECT_LE(h.lastChainUs, answerLatencyUs + line + 1000);
    for (int id = 1; id <= 32; ++id) {
        EXPECT_EQ(t.health.balancer(id).answered, 20u) << id;
        EXPECT_EQ(t.health.balancer(id).missing, 0u) << id;
    }
}

TEST(LinkHealth, InjectedCrcRateShowsInTheCounters)
{
    Config c = bank(false);
    c.faults.crcRate = 0.05;
    Tester t(c);
    t.poll(32, 400);
    const tester::LoopHealth h = t.health.loop();
    ASSERT_EQ(h.records, 32u * 400);
    EXPECT_EQ(h.crcErrors, t.loop.stats().crcErrors);
    EXPECT_NEAR(static_cast<double>(h.crcErrors) / static_cast<double>(h.records), 0.05, 0.005);
    EXPECT_EQ(h.chainsComplete, 400u);
    uint64_t perBalancer = 0;
    for (int id = 1; id <= 32; ++id)
        perBalancer += t.health.balancer(id).crcErrors;
    EXPECT_EQ(perBalancer, h.crcErrors);
}

TEST(LinkHealth, SilentBalancerIsMissingAndCutChainsTimeOut)
{
    Config c = bank(false);
    c.faults.silentBalancer = 7;
    c.faults.cutRate = 0.1;
    Tester t(c);
    t.poll(32, 200);
    const uint64_t cut = t.loop.stats().chainsCut;
    t.send(bus::queryBalancerInfo(), 0);  // settles the last measurement chain
    const tester::LoopHealth h = t.health.loop();
    EXPECT_EQ(h.chainsTimedOut, cut);
    EXPECT_GT(h.chainsTimedOut, 0u);
    EXPECT_EQ(h.chainsComplete + h.chainsTimedOut, 200u);
    EXPECT_EQ(t.health.balancer(7).answered, 0u);
    EXPECT_EQ(t.health.balancer(7).missing, 200u);
    // A cut chain lost its last records, and now and then all of them.
    EXPECT_LT(t.health.balancer(1).missing, t.health.balancer(32).missing);
    EXPECT_EQ(t.health.balancer(32).missing, cut);

    t.health.reset();
    EXPECT_EQ(t.health.loop().chainsComplete, 0u);
    EXPECT_EQ(t.health.balancer(7).missing, 0u);
}

TEST(LinkHealth, StatusLineAndToolTipTexts)
{
    tester::LoopHealth h;
    EXPECT_EQ(tester::loopStatusLine(h, ','), "Loop: 0 chains, 0 CRC errors, 0 time-outs");
    h.chainsComplete = 1234;
    h.crcErrors = 3;
    h.chainsTimedOut = 1;
    h.lastChainUs = 123'600;
    h.lastLineTimeUs = 122'400;
    EXPECT_EQ(tester::loopStatusLine(h, ','), "Loop: 1,234 chains, 3 CRC errors, 1 time-out; last chain 124 ms, line time 122 ms");
    EXPECT_EQ(tester::balancerToolTip(5, {1200, 3, 1}, '.'), "Balancer 5: answered in 1.200 chains, missing in 3, 1 CRC error");
}
