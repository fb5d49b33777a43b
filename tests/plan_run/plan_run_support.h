#pragma once
// A plan run over the shared loop for tests: the headless loop (the window's
// port, poll, actions and updater) with a PlanDriver on it, polling once a
// second as the tool does.
#include "station/headless_loop.h"
#include "station/plan_driver.h"
#include "plans/plan.h"
#include "sim/options.h"
#include "pty_loop.h"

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

// The tool's side of `line` as its port.
inline linkargs::LoopArgs portOf(const PtyLoop& line)
{
    linkargs::LoopArgs a;
    a.port = line.port();
    return a;
}

// Opens the rig's loop and waits for its first poll; the test's own hold on
// the tool's side of the line goes then, so a hang-up reaches the tool.
inline bool openOn(PlanRig& rig, PtyLoop& line)
{
    rig.loop.open();
    if (!waitFor([&] { return rig.polling; }, 10000))
        return false;
    line.pty.closeSlave();
    return true;
}

// Runs `plan` with the simulated loop of `cfg` behind a pseudo-terminal.
inline std::optional<plans::RunResult> runOverPty(const plans::Plan& plan, const sim::Config& cfg)
{
    PtyLoop line(cfg);
    PlanRig rig(portOf(line));
    if (!openOn(rig, line))
        return std::nullopt;
    QString why;
    if (!rig.driver.start(plan, {}, why))
        return std::nullopt;
    waitFor([&] { return rig.result.has_value(); }, 60000);
    return rig.result;
}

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
