// 255 cells published per tick: what the poll's thread spends on a tick, and
// how long a tick takes to reach a subscriber through a real mosquitto on
// loopback (median and p99).
#include "../../tests/telemetry/broker.h"
#include "../../tests/telemetry/packs.h"
#include "telemetry/station.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <ctime>

using namespace telemetry;
using namespace telemetry_test;
using Clock = std::chrono::steady_clock;

namespace {

// 15 batteries of 16 cells and one of 15: 255 balancers.
std::unique_ptr<Loop> fullLoop()
{
    std::vector<PackSpec> packs;
    for (int i = 0; i < 16; ++i)
        packs.push_back({"PACK" + std::to_string(1000 + i), i == 15 ? 15 : 16, 3300, i == 0});
    return makeLoop(packs);
}

double processCpuUs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

StationConfig config(int port, DiscoveryScope scope)
{
    StationConfig c;
    c.station = "bench";
    c.scope = scope;
    c.publisher.broker.host = "127.0.0.1";
    c.publisher.broker.port = port;
    return c;
}

} // namespace

// The messages of one tick, without any network.
static void BM_TickMessages255(benchmark::State& state)
{
    const auto loop = fullLoop();
    const Topics topics("bench");
    size_t bytes = 0;
    for (auto _ : state) {
        const auto msgs = tickMessages(topics, viewOf(loop->snap, loop->params, nullptr, 1));
        bytes = 0;
        for (const auto& m : msgs)
            bytes += m.payload.size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["payload_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_TickMessages255);

// One tick as the poll hands it over to a connected station: view, messages,
// discovery check and the queue. CPU time is the poll thread's.
static void BM_PublishTick255(benchmark::State& state)
{
    TempDir dir;
    Broker broker(dir);
    Station station(config(broker.port(), DiscoveryScope::AggregatesAndCells));
    station.start();
    while (station.status().state != LinkState::Connected)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto loop = fullLoop();
    int64_t t = 0;
    for (auto _ : state) {
        station.publishTick(viewOf(loop->snap, loop->params, nullptr, ++t));
        // At most one tick waiting, as at any real poll rate.
        state.PauseTiming();
        while (station.status().queued > 0)
            std::this_thread::yield();
        state.ResumeTiming();
    }
    state.counters["dropped"] = static_cast<double>(station.status().dropped);
    station.stop();
}
BENCHMARK(BM_PublishTick255)->Unit(benchmark::kMicrosecond);

// Tick handed over → its last message (the link line) at a subscriber.
static void BM_TickToSubscriber255(benchmark::State& state)
{
    TempDir dir;
    Broker broker(dir);
    Subscriber sub(broker.port(), "kvst/bench/link");
    Station station(config(broker.port(), DiscoveryScope::Aggregates));
    station.start();
    while (station.status().state != LinkState::Connected)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto loop = fullLoop();
    std::vector<double> latencies;
    int64_t t = 0;
    const double cpu0 = processCpuUs();
    for (auto _ : state) {
        ++t;
        const auto sent = Clock::now();
        station.publishTick(viewOf(loop->snap, loop->params, nullptr, t));
        if (!sub.waitCount("kvst/bench/link", static_cast<size_t>(t), 5)) {
            state.SkipWithError("tick lost");
            break;
        }
        latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
    }
    const double cpu = processCpuUs() - cpu0;
    station.stop();
    if (latencies.empty())
        return;
    std::sort(latencies.begin(), latencies.end());
    state.counters["median_us"] = latencies[latencies.size() / 2];
    state.counters["p99_us"] = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    // Publisher, its network thread and the subscriber, all in this process.
    state.counters["process_cpu_us_per_tick"] = cpu / static_cast<double>(latencies.size());
}
BENCHMARK(BM_TickToSubscriber255)->Unit(benchmark::kMicrosecond)->Iterations(500)->UseRealTime();
