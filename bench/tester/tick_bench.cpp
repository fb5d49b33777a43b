// One poll tick's work for a full loop: 255 balancers in 32 batteries.
#include "tester/poll_cycle.h"

#include "bus/trace.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Gives every balancer an entry in the info, measurement and calibration tables, grouped into
// batteries of neighbouring ids. Index 0 stays unused because ids start at 1.
void fillFullLoop(bus::BalancerTables& t)
{
    for (int id = 1; id <= bus::maxBalancers; ++id) {
        // Integer division spreads the ids evenly: with 255 balancers and 32 batteries, ids 1 to 8
        // give 0, id 9 gives 256 / 255 = 1, and id 255 gives 31.
        const int battery = (id - 1) * bus::maxBatteries / bus::maxBalancers;
        // An id is first when its predecessor falls into another battery. Id 1 needs its own test,
        // because -32 / 255 truncates to 0 and would look like the same battery.
        const bool first = id == 1 || (id - 2) * bus::maxBatteries / bus::maxBalancers != battery;
        auto& i = t.balInfo[static_cast<size_t>(id)];
        i.id = static_cast<uint16_t>(id);
        char serial[12];
        std::snprintf(serial, sizeof serial, "SN%09d", battery);
        // Copies the 11 characters without the terminator that snprintf needed the twelfth byte
        // for.
        std::memcpy(i.serial, serial, 11);
        i.status = first ? (battery % 2 ? 0x03 : 0x01) : 0x00;
        i.productId = 0xA602;
        i.capacityAh = 100;
        i.fwVersion = 0x000102FF;
        i.bootVersion = 0x00020006;
        i.hwRevision = 3;
        auto& m = t.balancer[static_cast<size_t>(id)];
        m.id = static_cast<uint16_t>(id);
        m.status = 0x80;
        // Voltages repeat every 17 ids between 3300 and 3700, so id 18 gets 3325. Only a battery's
        // first balancer carries a current.
        m.packed = bus::packMeasurement(3300 + id % 17 * 25, first ? 12000 + battery * 100 : 0);
        m.temperature = static_cast<int16_t>((200 + id % 50) << 5);
        auto& c = t.balCalData[static_cast<size_t>(id)];
        c.id = static_cast<uint16_t>(id);
        c.voltageGain = 1000;
        c.currentGain = 2000;
        c.currentOffset = 5;
    }
}

// UpdateCellData for the three lists plus CalcBMSParams, from a snapshot.
void BM_RenderAndAggregate(benchmark::State& st)
{
    auto t = std::make_unique<bus::BalancerTables>();
    fillFullLoop(*t);
    auto lists = std::make_unique<tester::CellLists>();
    tester::BmsParams params;
    for (auto _ : st) {
        lists->UpdateCellData(*t, bus::maxBalancers, 1);
        tester::CalcBMSParams(*t, bus::maxBalancers, lists->sysv(), 5, params);
        // Together with the next line this keeps the optimiser from dropping the rendering and the
        // sums, whose results nothing else reads.
        benchmark::DoNotOptimize(params.balancerSetpoint);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RenderAndAggregate)->Unit(benchmark::kMicrosecond);

class NullSink : public bus::FrameSink {
public:
    bool isOpen() const override { return true; }
    void write(std::span<const uint8_t> bytes) override { written += bytes.size(); }
    size_t written = 0;
};

// The whole tick as the window runs it: snapshot under the mutex, render,
// aggregate, build the 3086-byte measurement query and hand it to the port.
void BM_PollTick(benchmark::State& st)
{
    bus::BusState state;
    auto t = std::make_unique<bus::BalancerTables>();
    fillFullLoop(*t);
    // Stands in for a completed info chain, since no port thread feeds this state.
    state.numCells = bus::maxBalancers;
    state.balancersInfo = true;
    NullSink sink;
    bus::BusSender sender(sink, state);
    auto cycle = std::make_unique<tester::PollCycle>(state, *t, sender);
    tester::TickControls controls{.testerTabSelected = true, .sysVoltageIndex = 1};
    bus::Trace::setSink([](std::string_view, bus::TraceColour) {});
    for (auto _ : st) {
        state.battCommTimeout = 0;  // the loop answers every tick
        benchmark::DoNotOptimize(cycle->timerBMS_Tick(controls));
    }
    bus::Trace::setSink({});
    st.counters["bytes_per_tick"] = static_cast<double>(sink.written) / static_cast<double>(st.iterations());
}
BENCHMARK(BM_PollTick)->Unit(benchmark::kMicrosecond);

} // namespace
