// One hour of a record step over 2 packs of 16 cells at the loop's poll rate
// (one poll a second), voltage, temperature and current, on simulated time:
// how many values stay in memory, how far the resident size grew, and how
// long the run and its reports take. The second case holds every value, as
// a run did before values went to disk, for comparison.
#include "plans/measurement_log.h"
#include "plans/records_run.h"
#include "plans/report.h"
#include "plans/runner.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <unistd.h>

namespace {

constexpr int polls = 3600;

struct Quiet : plans::LoopControl, plans::RunListener {
    void setTestMode(bool, int) override {}
    void setLoad(bool, int) override {}
    bool startUpdate(const std::string&, const std::vector<uint8_t>&, std::string&) override { return false; }
};

plans::LoopView twoPacks()
{
    plans::LoopView v;
    for (int id = 1; id <= 32; ++id) {
        const int battery = (id - 1) / 16;
        if (static_cast<int>(v.batteries.size()) <= battery)
            v.batteries.push_back({"SIM00C1" + std::to_string(battery + 1), 0xC1, {}});
        plans::BalancerView b;
        b.id = id;
        b.battery = battery;
        b.measured = true;
        b.temperature = 22;
        b.measuresCurrent = (id - 1) % 16 == 0;
        b.current = -2.0;
        v.batteries.back().balancers.push_back(static_cast<int>(v.balancers.size()));
        v.balancers.push_back(b);
    }
    return v;
}

// Resident bytes now.
double residentMiB()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void recordHour(benchmark::State& state, size_t held)
{
    const plans::PlanOrError p = plans::parsePlan(
        "name = \"hour\"\nversion = \"1\"\n[[step]]\nkind = \"record\"\nseconds = 3600\n"
        "values = [\"voltage\", \"temperature\", \"current\"]\n",
        "");
    const plans::Plan plan = std::get<plans::Plan>(p);
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kvst-hour-" + std::to_string(::getpid()));
    for (auto _ : state) {
        const double before = residentMiB();
        Quiet q;
        plans::RunInfo info{"bench", "simulated", "bench", "", 1'800'000'000'000'000};
        info.heldMeasurements = held;
        plans::Runner runner(plan, q, q, info);
        plans::LoopView v = twoPacks();
        int64_t now = 0;
        runner.start(now);
        size_t mostHeld = 0;
        for (int i = 0; i <= polls && !runner.done(); ++i) {
            for (plans::BalancerView& b : v.balancers)
                b.voltage = 3.3 + 0.001 * ((i + b.id) % 40);
            runner.onPoll(v, now += 1'000'000);
            mostHeld = std::max(mostHeld, runner.result().steps.front().measurements.size());
            runner.onTime(now);
        }
        const plans::StepResult& s = runner.result().steps.front();
        const auto written = plans::writeReports(runner.result(), dir.string());
        benchmark::DoNotOptimize(written);
        state.counters["values"] = static_cast<double>(plans::measurementCount(s));
        state.counters["held_max"] = static_cast<double>(mostHeld);
        state.counters["on_disk_MiB"] = s.spilled ? static_cast<double>(s.spilled->bytes()) / (1024.0 * 1024.0) : 0.0;
        state.counters["rss_growth_MiB"] = residentMiB() - before;
        std::filesystem::remove_all(dir);
    }
}

void BM_RecordHourWindowed(benchmark::State& state) { recordHour(state, plans::RunInfo{}.heldMeasurements); }
void BM_RecordHourAllHeld(benchmark::State& state) { recordHour(state, std::numeric_limits<size_t>::max()); }

// The windowed case first: freed memory of the other would hide its growth.
BENCHMARK(BM_RecordHourWindowed)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordHourAllHeld)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
