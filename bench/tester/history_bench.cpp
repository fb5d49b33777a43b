// Appending one tick of a full loop (255 balancers) to the cell history, and
// the CSV of an hour of 32 cells. Appending must not touch the heap: the
// allocations are counted by replacing the global operator new.
#include "tester/cell_history.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <numeric>
#include <vector>

#include "../support/count_allocations.h"

namespace {

std::unique_ptr<bus::BalancerTables> fullLoop()
{
    auto t = std::make_unique<bus::BalancerTables>();
    for (int id = 1; id <= 255; ++id) {
        auto& i = t->balInfo[static_cast<size_t>(id)];
        i.id = static_cast<uint16_t>(id);
        i.status = id % 8 == 1 ? 0x01 : 0x00;
        char serial[12];
        std::snprintf(serial, sizeof serial, "SER%08d", (id - 1) / 8);
        std::memcpy(i.serial, serial, sizeof i.serial);
        t->balancer[static_cast<size_t>(id)].packed = bus::packMeasurement(3300 + id, -1500);
        t->balancer[static_cast<size_t>(id)].temperature = static_cast<int16_t>(250 << 5);
    }
    return t;
}

void BM_HistoryAppendFullLoop(benchmark::State& s)
{
    auto t = fullLoop();
    tester::CellHistory h;
    int64_t now = 0;
    for (int i = 0; i < h.capacity(); ++i)  // full: every append drops the oldest tick
        h.append(now += 1000, *t, 255);
    const long before = benchsupport::allocations.load();
    for (auto _ : s)
        h.append(now += 1000, *t, 255);
    s.counters["allocs_per_append"] =
        benchmark::Counter(static_cast<double>(benchsupport::allocations.load() - before), benchmark::Counter::kAvgIterations);
    s.counters["storage_MB"] = static_cast<double>(tester::CellHistory::storageBytes(h.capacity())) / (1024 * 1024);
}
BENCHMARK(BM_HistoryAppendFullLoop);

void BM_HistoryCsvHourOf32Cells(benchmark::State& s)
{
    auto t = fullLoop();
    tester::CellHistory h;
    int64_t now = 0;
    for (int i = 0; i < h.capacity(); ++i)
        h.append(now += 1000, *t, 255);
    std::vector<int> ids(32);
    std::iota(ids.begin(), ids.end(), 1);
    for (auto _ : s)
        benchmark::DoNotOptimize(h.csv(ids));
}
BENCHMARK(BM_HistoryCsvHourOf32Cells)->Unit(benchmark::kMillisecond);

} // namespace
