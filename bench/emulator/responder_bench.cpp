// Cost of the emulator's answers for a full bank (10 batteries of 16 cells,
// 160 balancers), from the last request byte to the bytes handed to the port.
#include "bus/bus_state.h"
#include "bus/crc8.h"
#include "bus/frames.h"
#include "bus/records.h"
#include "bus/sender.h"
#include "bus/trace.h"
#include "emulator/bank.h"
#include "emulator/responder.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

class NullSink : public bus::FrameSink {
public:
    bool isOpen() const override { return true; }
    void write(std::span<const uint8_t> bytes) override
    {
        written += bytes.size();
        benchmark::DoNotOptimize(bytes.data());
    }
    size_t written = 0;
};

struct FullBank {
    FullBank()
    {
        bus::Trace::setSink([](std::string_view, bus::TraceColour) {});
        bank.setUpBatteryPreset(11);
        bank.setNumBatText("10");
        bank.setFirmwareSelection(2);
    }
    ~FullBank() { bus::Trace::setSink({}); }

    NullSink sink;
    bus::BusState state;
    bus::BalancerTables tables;
    emulator::SnapshotStore store;
    emulator::EmulatedBank bank{store};
    bus::BusSender sender{sink, state};
    emulator::BmsResponder responder{sender, state, tables, store};
};

// Building the info answer alone: the returned query and 160 records.
void BM_BuildBalancerInfoAnswer160(benchmark::State& st)
{
    FullBank f;
    const bus::Frame query = bus::queryBalancerInfo();
    const emulator::EmulatorSnapshot snapshot = f.store.get();
    std::vector<uint8_t> out;
    out.reserve(8192);
    for (auto _ : st) {
        out.clear();
        emulator::BmsResponder::buildBalancerInfoAnswer(query, snapshot, out);
        benchmark::DoNotOptimize(out.data());
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(out.size()));
}
BENCHMARK(BM_BuildBalancerInfoAnswer160);

// The whole path on the port thread: the 22 query bytes in, the snapshot
// copy, the answer built and handed to the sink with its preamble.
void BM_InfoQueryToAnswer160(benchmark::State& st)
{
    FullBank f;
    const bus::Frame query = bus::queryBalancerInfo();
    for (auto _ : st)
        f.responder.feed(query);
    st.SetBytesProcessed(static_cast<int64_t>(f.sink.written));
}
BENCHMARK(BM_InfoQueryToAnswer160);

// A cell-measurement query with 160 request slots in, 160 records out.
void BM_MeasurementQueryToAnswer160(benchmark::State& st)
{
    FullBank f;
    f.responder.feed(bus::queryBalancerInfo());
    bus::Frame chain;
    {
        std::lock_guard lock(f.tables.mutex);
        for (int id = 1; id <= 160; ++id)
            f.tables.balancer[static_cast<size_t>(id)].packed = bus::packMeasurement(3300, 0);
        chain = bus::cellMeasurementChain(3300, 5280, 160, f.tables);
    }
    for (auto _ : st)
        f.responder.feed(chain);
    st.SetBytesProcessed(static_cast<int64_t>(f.sink.written));
}
BENCHMARK(BM_MeasurementQueryToAnswer160);

} // namespace
