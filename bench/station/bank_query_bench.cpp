// How soon a script waiting in BankSession::waitQuery has the BMS's query:
// from the moment the port thread read the query's last byte (and wrote the
// answer) to the moment waitQuery returns it, on the simulated loop.
#include "station/bank_session.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

void BM_WaitQueryAfterLastByte(benchmark::State& state)
{
    station::BankSession bank({0xA60D, 10});  // 160 balancers
    sim::Config cfg;
    cfg.bmsPeriodUs = 20'000;
    bank.openSimulated(cfg);
    // Discovery first: from then on every query is a measurement query.
    if (!bank.waitQuery(std::chrono::seconds(5))) {
        state.SkipWithError("no query from the simulated BMS");
        return;
    }
    std::vector<double> us;
    for (auto _ : state) {
        const auto q = bank.waitQuery(std::chrono::seconds(5));
        const auto back = std::chrono::steady_clock::now();
        if (!q) {
            state.SkipWithError("the simulated BMS stopped polling");
            return;
        }
        us.push_back(std::chrono::duration<double, std::micro>(back - q->received).count());
    }
    std::sort(us.begin(), us.end());
    const auto at = [&us](double share) { return us[std::min(us.size() - 1, static_cast<size_t>(share * static_cast<double>(us.size())))]; };
    state.counters["median_us"] = at(0.5);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = us.back();
    state.counters["within_1ms"] = static_cast<double>(std::count_if(us.begin(), us.end(), [](double v) { return v <= 1000; })) /
                                   static_cast<double>(us.size());
}
BENCHMARK(BM_WaitQueryAfterLastByte)->Iterations(200)->Unit(benchmark::kMillisecond);

} // namespace
