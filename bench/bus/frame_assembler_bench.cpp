// Frame assembly throughput over a realistic stream: info and measurement
// chains for 255 balancers with line noise between them. The line delivers
// at most 25 kB/s; the target is 2000 times that on one core, with no heap
// allocation per byte (counted by replacing the global operator new).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "bus/bytes.h"
#include "bus/crc8.h"
#include "bus/frame_assembler.h"
#include "bus/frames.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>

#include "../support/count_allocations.h"

namespace {

// Builds one stream of an info chain and 20 measurement chains, 40 noise bytes after each chain,
// and times an assembler fed the whole stream per iteration. Assembler, state and tables outlive
// the iterations, so each pass starts right after the last one's trailing noise. Frame bytes are
// changed before calcCRC, since the checksum must cover them.
std::vector<uint8_t> loopTraffic()
{
    std::mt19937 rng(7);
    std::vector<uint8_t> out;
    auto noise = [&] {
        for (int i = 0; i < 40; ++i) {
            uint8_t b = static_cast<uint8_t>(rng());
            // A drawn 0xAA becomes 0x55, so noise never contains 0xAA; the fixed seed repeats the
            // same bytes every run.
            out.push_back(b == 0xAA ? 0x55 : b);
        }
    };
    const int n = 255;
    auto info = bus::queryBalancerInfo();
    info[20] = 1;
    bus::calcCRC(info.data(), 21);
    out.insert(out.end(), info.begin(), info.end());
    for (int id = 1; id <= n; ++id) {
        uint8_t r[32] = {1, 1};
        bus::putU16(r + 2, static_cast<uint16_t>(id));
        std::memcpy(r + 4, "ZR2200A6021", 11);
        // 1 while another record follows, 0 only on id 255, which ends the chain.
        r[30] = id == n ? 0 : 1;
        bus::calcCRC(r, 31);
        out.insert(out.end(), r, r + 32);
    }
    noise();
    bus::BalancerTables t;
    for (int round = 0; round < 20; ++round) {
        auto chain = bus::cellMeasurementChain(3400, 13200, n, t);
        for (int id = 1; id <= n; ++id) {
            // Slots are 12 bytes, the first at offset 26: id 255 starts at 26 + 12 * 254 = 3074.
            uint8_t* s = &chain[26 + 12 * static_cast<size_t>(id - 1)];
            s[1] = 0x40;
            bus::putU32(s + 4, static_cast<uint32_t>(bus::packMeasurement(3300 + id % 50, -1500)));
            bus::calcCRC(s, 11);
        }
        out.insert(out.end(), chain.begin(), chain.end());
        noise();
    }
    return out;
}

void BM_FrameAssembly(benchmark::State& s)
{
    const auto stream = loopTraffic();
    bus::BusState state;
    bus::BalancerTables tables;
    bus::FrameAssembler assembler(state, tables);
    long allocs = 0;
    for (auto _ : s) {
        // Read right around feed, so allocations made elsewhere in the loop stay out of the sum.
        const long before = benchsupport::allocations.load();
        assembler.feed(stream);
        allocs += benchsupport::allocations.load() - before;
        benchmark::DoNotOptimize(tables.balancer[255].packed);
    }
    s.SetBytesProcessed(static_cast<int64_t>(s.iterations()) * static_cast<int64_t>(stream.size()));
    // Averaged over all iterations' bytes, so even a single allocation leaves it above zero.
    s.counters["allocs_per_byte"] =
        static_cast<double>(allocs) / (static_cast<double>(s.iterations()) * static_cast<double>(stream.size()));
    s.counters["cells"] = state.numCells.load();
}
BENCHMARK(BM_FrameAssembly);

} // namespace
