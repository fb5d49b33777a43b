// The simulated loop's own cost and its pacing on the real clock.
#include "bus/frames.h"
#include "sim/loop.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

using namespace sim;

namespace {

constexpr int fullLoop = 255;

Config fullBank(bool paced)
{
    Config c;
    c.batteries = 16;  // 256 cells, cut off at the 255 ids there are
    c.paced = paced;
    return c;
}

std::vector<uint8_t> measurementQuery(int n)
{
    bus::BalancerTables tables;
    std::vector<uint8_t> q(bus::wakeupPreambleSize, 0);
    const bus::Frame chain = bus::cellMeasurementChain(3450, 13200, n, tables);
    q.insert(q.end(), chain.begin(), chain.end());
    return q;
}

} // namespace

// Producing one measurement chain of 255 balancers, against its line time
// (255 records of 12 bytes at 40 us: 122.4 ms).
void BM_MeasurementChain255(benchmark::State& state)
{
    Loop loop(fullBank(false));
    const std::vector<uint8_t> query = measurementQuery(fullLoop);
    std::vector<uint8_t> out;
    Micros now = 0;
    for (auto _ : state) {
        loop.feed(query, ++now);
        out.clear();
        loop.poll(now, out);
        benchmark::DoNotOptimize(out.data());
    }
    const double lineTimeUs = fullLoop * 12 * static_cast<double>(byteTimeUs);
    state.counters["line_time_ms"] = lineTimeUs / 1000;
    // Per-iteration time as a share of the line time, in percent.
    state.counters["pct_of_line_time"] = benchmark::Counter(
        lineTimeUs * 1e-6 / 100.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(out.size()));
}
BENCHMARK(BM_MeasurementChain255)->Unit(benchmark::kMicrosecond);

// Paced output on the real clock for 10 s with the line kept busy: bytes per
// second against the line's 25,000.
void BM_PacedOutput10s(benchmark::State& state)
{
    using clock = std::chrono::steady_clock;
    for (auto _ : state) {
        Loop loop(fullBank(true));
        const std::vector<uint8_t> query = measurementQuery(fullLoop);
        const auto start = clock::now();
        auto now = [&] { return std::chrono::duration_cast<std::chrono::microseconds>(clock::now() - start).count(); };
        std::vector<uint8_t> out;
        uint64_t bytes = 0;
        Micros firstByteAt = -1;
        const Micros span = 10'000'000;
        while (true) {
            const Micros t = now();
            // Keep answers queued back to back so the line never idles.
            if (loop.lineFreeAt() < t + 200'000)
                loop.feed(query, t);
            out.clear();
            loop.poll(t, out);
            if (!out.empty() && firstByteAt < 0)
                firstByteAt = t;
            if (firstByteAt >= 0 && t - firstByteAt >= span)
                break;
            bytes += out.size();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const double rate = static_cast<double>(bytes) / (static_cast<double>(span) / 1e6);
        state.counters["bytes_per_s"] = rate;
        state.counters["deviation_pct"] = (rate - 25000.0) / 25000.0 * 100.0;
    }
}
BENCHMARK(BM_PacedOutput10s)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
