#pragma once
// A plan run over the shared loop for tests: the headless loop (the window's
// port, poll, actions and updater) with a PlanDriver on it, polling once a
// second as the tool does.
#include "station/headless_loop.h"
#include "station/plan_driver.h"
#include "plans/plan.h"
#include "sim/options.h"

#include "../service/hex_files.h"
#include "../support/qt_wait.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace testsupport {

struct PlanRig {
    explicit PlanRig(const linkargs::LoopArgs& args) : loop(args)
    {
        QObject::connect(&driver, &PlanDriver::runFinished, &driver, [this](const plans::RunResult& r) { result = r; });
        QObject::connect(&loop, &HeadlessLoop::polling, &driver, [this] { polling = true; });
    }
    ~PlanRig() { loop.shutdown(); }

    // Opens the loop, runs the plan to its end and returns what it found.
    std::optional<plans::RunResult> run(const plans::Plan& plan, int timeoutMs = 60000)
    {
        loop.open();
        if (!waitFor([this] { return polling; }, 10000))
            return std::nullopt;
        QString why;
        if (!driver.start(plan, {}, why))
            return std::nullopt;
        waitFor([this] { return result.has_value(); }, timeoutMs);
        return result;
    }

    HeadlessLoop loop;
    PlanDriver driver{loop.ctx.state, loop.ctx.tables, loop.ctx.sender, loop.ctx.link, loop.loop, loop.updater};
    std::optional<plans::RunResult> result;
    bool polling = false;
};

inline plans::Plan planFrom(const TempDir& dir, const std::string& text)
{
    const auto path = dir.path / "plan.toml";
    writeBytes(path, text);
    plans::PlanOrError p = plans::loadPlan(path.string());
    if (const auto* e = std::get_if<plans::PlanError>(&p))
        ADD_FAILURE() << e->text();
    return std::get<plans::Plan>(std::move(p));
}

inline linkargs::LoopArgs simulated(const std::string& faults = {})
{
    linkargs::LoopArgs a;
    a.simulated = true;
    a.sim.batteries = 2;
    a.sim.presetRow = 11;  // 16 cells
    a.sim.paced = false;
    if (!faults.empty()) {
        EXPECT_EQ(sim::applyFaults(faults, a.sim.faults), "");
    }
    return a;
}

} // namespace testsupport
