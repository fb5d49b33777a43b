// LoopMaster's link health with a loop that answers before the poll tick has
// returned (an unpaced simulation does; a fast adapter may): the answer must
// count for the query it answers, never as a chain missing at the next one.
#include "bus/frame_assembler.h"
#include "bus/receive_dispatcher.h"
#include "bus/sender.h"
#include "bus/trace.h"
#include "station/loop_master.h"
#include "link/serial_link.h"
#include "sim/loop.h"
#include "sim/options.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <utility>

namespace {

// Every other write is answered at once, on the writer's own call; the rest
// after the tick, as a slower answer would come: the race of a real port.
struct InstantLoop : bus::FrameSink {
    explicit InstantLoop(sim::Config c) : loop(c) {}
    bool isOpen() const override { return true; }
    void write(std::span<const uint8_t> bytes) override
    {
        loop.feed(bytes, now);
        now += 100'000;
        std::vector<uint8_t> out = loop.poll(now);
        instant = !instant;
        if (instant)
            deliver(out);
        else
            late = std::move(out);
    }
    void deliverLate() { deliver(std::exchange(late, {})); }
    void deliver(const std::vector<uint8_t>& out)
    {
        if (dispatcher && !out.empty())
            dispatcher->serialPort1_DataReceived(out);
    }
    bool instant = false;
    std::vector<uint8_t> late;
    sim::Loop loop;
    sim::Micros now = 0;
    bus::ReceiveDispatcher* dispatcher = nullptr;
};

} // namespace

TEST(LoopMaster, AnAnswerBeforeTheTickReturnsCountsForItsQuery)
{
    bus::Trace::setSink([](std::string_view, bus::TraceColour) {});
    sim::Config cfg;
    cfg.batteries = 1;
    cfg.presetRow = sim::firstPresetRowWithCells(8);
    cfg.paced = false;
    InstantLoop sink(cfg);
    bus::BusState state;
    bus::BalancerTables tables;
    bus::BusSender sender(sink, state);
    bus::FrameAssembler assembler(state, tables);
    bus::ReceiveDispatcher dispatcher(state, assembler, sink);
    sink.dispatcher = &dispatcher;
    state.bConnectionTab = false;
    SerialLink link;
    tester::PollCycle poll(state, tables, sender);
    LoopMaster master(link, dispatcher, poll);

    tester::TickControls controls;
    controls.testerTabSelected = true;
    for (int i = 0; i < 12; ++i) {
        master.tick(controls);
        sink.deliverLate();
    }
    ASSERT_EQ(poll.snapshot().numCells, 8);
    const tester::LoopHealth h = master.health().loop();
    EXPECT_GE(h.chainsComplete, 10u);
    EXPECT_EQ(h.chainsTimedOut, 0u);
    for (int id = 1; id <= 8; ++id)
        EXPECT_EQ(master.health().balancer(id).missing, 0u) << id;
    bus::Trace::setSink({});
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
