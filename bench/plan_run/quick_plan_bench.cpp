// The quick incoming check on the simulated 2x16 loop, unpaced, through the
// tool's own port, poll and PlanDriver on the real clock: the run's wall time
// beside the plan's own waits (the polls it took, one a second, plus any
// waits in seconds). What is left over is the cost of running the plan.
#include "../../tests/support/qt_wait.h"
#include "station/headless_loop.h"
#include "station/plan_driver.h"
#include "plans/plan.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <optional>

using testsupport::waitFor;

void BM_QuickPlanUnpaced(benchmark::State& state)
{
    plans::PlanOrError loaded = plans::loadPlan(KVST_EXAMPLES "/plans/quick.toml");
    if (std::holds_alternative<plans::PlanError>(loaded)) {
        state.SkipWithError(std::get<plans::PlanError>(loaded).text().c_str());
        return;
    }
    plans::Plan plan = std::get<plans::Plan>(loaded);
    // Unpaced, a chain is back before its query would have left the line:
    // there is no chain time to hold against the line time.
    for (auto& s : plan.steps)
        if (auto* p = std::get_if<plans::LinkStep>(&s.params))
            p->chainFactor = {};
    double secondsWaits = 0;
    for (const auto& s : plan.steps)
        if (const auto* p = std::get_if<plans::SettleStep>(&s.params); p && p->seconds && !p->polls)
            secondsWaits += *p->seconds;

    linkargs::LoopArgs args;
    args.simulated = true;
    args.sim.batteries = 2;
    args.sim.presetRow = 11;
    args.sim.paced = false;
    HeadlessLoop loop(args);
    // Counted ahead of the driver, which sees each poll after this: the
    // poll that ends the run is one of the run's.
    int polls = 0;
    bool counting = false;
    QObject::connect(&loop.loop, &LoopMaster::refreshed, &loop, [&] {
        if (counting)
            ++polls;
    });
    PlanDriver driver(loop.ctx.state, loop.ctx.tables, loop.ctx.sender, loop.ctx.link, loop.loop, loop.updater);
    bool polling = false;
    QObject::connect(&loop, &HeadlessLoop::polling, &driver, [&] { polling = true; });
    loop.open();
    if (!waitFor([&] { return polling; }, 10000)) {
        state.SkipWithError("the simulated loop did not start");
        return;
    }
    std::optional<plans::RunResult> result;
    QObject::connect(&driver, &PlanDriver::runFinished, &driver, [&](const plans::RunResult& r) {
        result = r;
        counting = false;
    });

    double wall = 0, waits = 0;
    for (auto _ : state) {
        result.reset();
        polls = 0;
        // Start just after a poll, as the window's button would at any moment.
        bool ticked = false;
        auto c = QObject::connect(&loop.loop, &LoopMaster::refreshed, &driver, [&] { ticked = true; });
        waitFor([&] { return ticked; }, 3000);
        QObject::disconnect(c);
        QElapsedTimer t;
        t.start();
        QString why;
        counting = true;
        driver.start(plan, {}, why);
        if (!waitFor([&] { return result.has_value(); }, 120000)) {
            state.SkipWithError("the plan did not finish");
            return;
        }
        wall = static_cast<double>(t.nsecsElapsed()) / 1e9;
        waits = polls * (LoopMaster::pollIntervalMs / 1000.0) + secondsWaits;
        if (result->outcome != plans::Outcome::Pass && result->outcome != plans::Outcome::Marginal)
        {
            std::string why = std::string(plans::outcomeName(result->outcome)) + " " + result->message;
            for (const auto& s : result->steps)
            {
                why += "; " + s.name + ": " + std::string(plans::verdictName(s.verdict)) + " " + s.message;
                for (const auto& m : s.measurements)
                    if (m.verdict == plans::Verdict::Fail)
                        why += " " + m.name + "=" + std::to_string(m.value);
            }
            state.SkipWithError(why.c_str());
        }
    }
    state.counters["wall_s"] = wall;
    state.counters["plan_waits_s"] = waits;
    state.counters["polls"] = polls;
    state.counters["overhead_pct"] = waits > 0 ? 100.0 * (wall - waits) / waits : 0;
    loop.shutdown();
}
BENCHMARK(BM_QuickPlanUnpaced)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
