// One poll of a full loop (255 balancers) judged against a cells step with
// every limit set, as the runner does it on each poll of a cells step.
// Goal: at most 100 us.
#include "plans/evaluate.h"

#include <benchmark/benchmark.h>

namespace {

plans::LoopView fullLoop()
{
    plans::LoopView v;
    for (int id = 1; id <= 255; ++id) {
        const int battery = (id - 1) / 16;
        if (static_cast<int>(v.batteries.size()) <= battery)
            v.batteries.push_back({"SIM00C1" + std::to_string(battery + 1), 0xC1, {}});
        plans::BalancerView b;
        b.id = id;
        b.battery = battery;
        b.measured = true;
        b.voltage = 3.280 + 0.001 * (id % 50);
        b.temperature = 20 + id % 10;
        b.measuresCurrent = (id - 1) % 16 == 0;
        b.current = -2.0;
        v.batteries.back().balancers.push_back(static_cast<int>(v.balancers.size()));
        v.balancers.push_back(b);
    }
    return v;
}

void BM_CellsStep255Balancers(benchmark::State& state)
{
    const plans::LoopView view = fullLoop();
    plans::CellsStep step;
    step.voltage = {2.8, 3.65, 3.0, 3.5};
    step.spread = {std::nullopt, 100.0, std::nullopt, 70.0};
    step.temperature = {0.0, 50.0, std::nullopt, 40.0};
    step.current = {-30.0, 30.0, std::nullopt, std::nullopt};
    std::vector<plans::Measurement> out;
    for (auto _ : state) {
        out.clear();
        plans::evaluateCells(step, view, 0, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["measurements"] = static_cast<double>(out.size());
}
BENCHMARK(BM_CellsStep255Balancers)->Unit(benchmark::kMicrosecond);

} // namespace
