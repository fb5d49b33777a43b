// The runner over synthetic polls: sequencing and verdicts of every step
// kind, stop_on_fail, and that the load and test mode end up off however the
// run ends.
#include "plans/evaluate.h"
#include "plans/runner.h"

#include "fake_loop.h"
#include "../service/hex_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

using namespace plans;
using plantest::Control;
using plantest::Listener;

namespace {

// Times fed to the runner are microseconds counted from 0, and the run's results add them to
// wallStart: a step that ends on the ninth poll ends at wallStart + 9 * second.
constexpr int64_t second = 1'000'000;
constexpr int64_t wallStart = 1'800'000'000'000'000;  // 2027-01-15

// Puts the mandatory head in front of the steps, so a test writes only what it is about. `name` is
// the plan's own path and matters where a step names a file relative to it. A plan that does not
// parse marks the test as failed and gives an empty plan, so the caller runs on and can report
// more failures.
Plan planOf(const std::string& steps, const std::string& name = "")
{
    const PlanOrError r = parsePlan("name = \"t\"\nversion = \"1\"\n" + steps, name);
    if (const auto* e = std::get_if<PlanError>(&r)) {
        ADD_FAILURE() << e->text();
        return {};
    }
    return std::get<Plan>(r);
}

// Drives a runner with one poll a second from `view`, changed by `change`
// before each poll, until it is done or `maxPolls` went by.
struct Drive {
    // Control and listener stand before the runner because members are built in this order and the
    // runner's constructor takes both; they are also destroyed after it.
    Control control;
    Listener listener;
    Runner runner;
    // The time of the last poll. Tests that feed the runner by hand must move it forward too, or a
    // later polls() would continue from an older time.
    int64_t now = 0;

    explicit Drive(Plan plan) : runner(std::move(plan), control, listener, RunInfo{"0.1.0", "simulated", "bench", "", wallStart})
    {
        // The first step begins here, before any poll: a plan that opens with a prompt is already
        // waiting when the constructor returns.
        runner.start(now);
    }

    // The view is changed in place, so whatever `change` does adds up from poll to poll; `i`
    // starts at 0 again with each call. The loop also stops at a prompt and during an update, so
    // tests that want polls in those states call onPoll themselves.
    void polls(LoopView& view, int maxPolls, const std::function<void(LoopView&, int)>& change = {})
    {
        for (int i = 0; i < maxPolls && !runner.done() && !runner.waitingForAnswer() && !runner.updating(); ++i) {
            now += second;
            plantest::advance(view);
            // Runs after advance, so the runner sees the values the test set and not the ones
            // advance left.
            if (change)
                change(view, i);
            runner.onPoll(view, now);
        }
    }

    // One poll a second from a loop that answers one query late.
    void polls(plantest::TaggedLoop& loop, int maxPolls)
    {
        for (int i = 0; i < maxPolls && !runner.done() && !runner.waitingForAnswer() && !runner.updating(); ++i) {
            now += second;
            runner.onPoll(loop.next(), now);
        }
    }

    // Steps count from 0 in plan order; at() throws on a wrong index instead of reading past the
    // end.
    const StepResult& step(size_t i) const { return runner.result().steps.at(i); }

    // Gives the first match in step order, or null if nothing of that name was measured. The
    // pointer leads into the runner's result, so use it before feeding more polls, which may add
    // measurements and move them.
    const Measurement* find(const std::string& name) const
    {
        for (const StepResult& s : runner.result().steps)
            for (const Measurement& m : s.measurements)
                if (m.name == name)
                    return &m;
        return nullptr;
    }

    // The last two calls are the end steps.
    void expectEndStepsLast() const
    {
        // Guards the index below: with fewer than two calls, size() - 2 would wrap around. A
        // failed ASSERT leaves just this helper, and the calling test goes on.
        ASSERT_GE(control.calls.size(), 2u);
        EXPECT_EQ(control.calls[control.calls.size() - 2], "load off 0");
        EXPECT_EQ(control.calls.back(), "test off 0");
    }
};

// The tests below refer to these steps by index: 0 discover, 1 settle, 2 cells, 3 link. Inserting
// or moving a step shifts the failingStep column and the expected times.
const std::string checkSteps = R"(
[[step]]
kind = "discover"
batteries = 2
cells = 16
polls = 3
[[step]]
kind = "settle"
polls = 3
[[step]]
kind = "cells"
voltage = { min = 3.0, max = 3.6, marginal_min = 3.1, marginal_max = 3.5 }
spread = { max = 30 }
temperature = { min = 0, max = 45 }
current = { min = -10, max = 10 }
[[step]]
kind = "link"
polls = 5
crc_percent = { max = 1 }
chain_factor = { max = 1.5 }
)";

} // namespace

TEST(PlanRunner, HealthyLoopPasses)
{
    Drive d(planOf(checkSteps));
    LoopView v = plantest::healthyView();
    // Fifty is just a bound that keeps a runner that never ends from hanging the test; the healthy
    // run needs nine polls.
    d.polls(v, 50);

    ASSERT_TRUE(d.runner.done());
    const RunResult& r = d.runner.result();
    EXPECT_EQ(r.outcome, Outcome::Pass) << r.message;
    ASSERT_EQ(r.steps.size(), 4u);
    for (const StepResult& s : r.steps)
        EXPECT_EQ(s.verdict, Verdict::Pass) << s.name << ": " << s.message;
    EXPECT_EQ(r.dutIds, (std::vector<std::string>{"PACK1", "PACK2"}));
    ASSERT_EQ(r.batteries.size(), 2u);
    // Balancer ids run on through the whole loop: with 16 cells per pack the first pack holds 1 to
    // 16 and the second begins at 17.
    EXPECT_EQ(r.batteries[1].balancers.front(), 17);
    EXPECT_EQ(r.startUs, wallStart);
    // discover passes on the first poll (every balancer answered, none ever
    // missing), settle and cells take the first poll they see; link opens its
    // window on one and counts five more.
    EXPECT_EQ(r.endUs, wallStart + 9 * second);
    EXPECT_EQ(r.metadata.planName, "t");
    EXPECT_EQ(r.metadata.port, "simulated");

    // 32 voltages and temperatures, one current per pack, one spread per pack.
    EXPECT_EQ(d.step(2).measurements.size(), 32u + 32u + 2u + 2u);
    const Measurement* v5 = d.find("voltage 5");
    ASSERT_NE(v5, nullptr);
    EXPECT_EQ(v5->battery, "PACK1");
    EXPECT_EQ(v5->balancer, 5);
    EXPECT_EQ(v5->unit, "V");
    // Poll 1 ends discover, poll 2 ends settle and poll 3 is the one cells judges, so its
    // measurements carry 3 s. Link then opens on poll 4 and counts polls 5 to 9.
    EXPECT_EQ(v5->timeUs, wallStart + 3 * second);
    // Each measurement kept in the result must have reached the listener once, so a live display
    // and the stored run agree.
    EXPECT_EQ(d.listener.measurements.size(), [&] {
        size_t n = 0;
        for (const StepResult& s : r.steps)
            n += s.measurements.size();
        return n;
    }());
    EXPECT_EQ(d.listener.finishedCount, 1);
    // This plan has no load step, yet both end steps are sent: the runner does not depend on
    // having switched anything on itself.
    EXPECT_EQ(d.control.calls, (std::vector<std::string>{"load off 0", "test off 0"}));
}

// Right after the port opened: a poll with nothing, then the balancers'
// info without a measurement, then the first measurement chain.
TEST(PlanRunner, DiscoverWithTwoPollsPassesOnAFreshLoop)
{
    Drive d(planOf("[[step]]\nkind = \"discover\"\nbatteries = 1\ncells = 4\npolls = 2\n"));
    LoopView empty;
    d.runner.onPoll(empty, d.now += second);
    LoopView v = plantest::healthyView(1, 4);
    for (BalancerView& b : v.balancers)
        b.measured = false;
    d.runner.onPoll(v, d.now += second);
    // Two polls have gone by and the step allows two, yet it must still be open: one showed no
    // balancers and the other no measurement, so neither is a reason to fail a loop that is just
    // starting.
    ASSERT_FALSE(d.runner.done());
    for (BalancerView& b : v.balancers)
        b.measured = true;
    d.polls(v, 1);
    ASSERT_TRUE(d.runner.done());
    EXPECT_EQ(d.runner.result().outcome, Outcome::Pass) << d.step(0).message;
}

TEST(PlanRunner, EachFaultFailsTheStepThatWatchesIt)
{
    // One row per fault: how it changes each poll, which step of checkSteps must fail, and which
    // measurement must carry the failure. Values are picked to hit one check alone: 3.250 V lies
    // inside the voltage limits of 3.0 to 3.6 and the marginal ones of 3.1 to 3.5, so just the
    // spread fails. The slow chains leave one of link's five counted polls at 110 ms and four at
    // 200 ms, so the median is 200 ms.
    struct Case {
        const char* fault;
        std::function<void(LoopView&, int)> change;
        size_t failingStep;
        const char* measurement;
    } cases[] = {
        {"silent balancer 7",
         [](LoopView& v, int) {
             // Ids start at 1 and the vector at 0, so index 6 is balancer 7; the other rows are
             // offset the same way.
             --v.balancers[6].answered;
             ++v.balancers[6].missing;
         },
         0, "answering"},
        {"cell 20 over voltage", [](LoopView& v, int) { v.balancers[19].voltage = 3.9; }, 2, "voltage 20"},
        {"hot cell 3", [](LoopView& v, int) { v.balancers[2].temperature = 60; }, 2, "temperature 3"},
        {"spread in pack 2", [](LoopView& v, int) { v.balancers[30].voltage = 3.250; }, 2, "spread 2"},
        {"CRC errors", [](LoopView& v, int) { v.link.crcErrors += 2; }, 3, "crc errors"},
        {"slow chains", [](LoopView& v, int i) { v.link.lastChainUs = i % 3 == 0 ? 110'000 : 200'000; }, 3, "chain time"},
        {"one pack short",
         [](LoopView& v, int) {
             // The view persists between polls, so without this check another balancer would
             // vanish on every poll. It must leave both the loop's list and its pack's list to
             // keep the two consistent.
             if (v.balancers.size() == 32) {
                 v.balancers.pop_back();
                 v.batteries[1].balancers.pop_back();
             }
         },
         0, "balancers"},
        {"balancer 9 drops out during the link check",
         [](LoopView& v, int i) {
             // Link opens its window on the poll with i = 3 and counts i = 4 to 8. Starting at 5
             // leaves the earlier steps untouched and puts four misses inside the window, so the
             // failure belongs to link and not to discover.
             if (i >= 5)
                 ++v.balancers[8].missing;
         },
         3, "missing balancers"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        // A new runner and a new view for each row, since both keep what the previous fault did to
        // them.
        Drive d(planOf(checkSteps));
        LoopView v = plantest::healthyView();
        d.polls(v, 50, c.change);
        ASSERT_TRUE(d.runner.done());
        EXPECT_EQ(d.runner.result().outcome, Outcome::Fail);
        EXPECT_EQ(d.step(c.failingStep).verdict, Verdict::Fail) << d.step(c.failingStep).message;
        const Measurement* m = d.find(c.measurement);
        ASSERT_NE(m, nullptr);
        // The step's verdict alone could come from some other check, so the named measurement must
        // have failed as well.
        EXPECT_EQ(m->verdict, Verdict::Fail) << m->value;
        d.expectEndStepsLast();
    }
}

// A busy host stretches one chain now and then: the typical chain is
// judged, and the worst is shown beside it.
TEST(PlanRunner, ChainTimeJudgesTheMedianAndShowsTheWorst)
{
    Drive d(planOf("[[step]]\nkind = \"link\"\npolls = 5\nchain_factor = { max = 1.5 }\n"));
    LoopView v = plantest::healthyView(1, 4);
    // The poll with i = 0 opens the window and i = 1 to 5 are counted: four chains of 110 ms and
    // one of 1200 ms. The median is 110 ms, a factor of 1.1 that passes the limit of 1.5, while
    // the worst gives 12.0.
    d.polls(v, 10, [](LoopView& view, int i) { view.link.lastChainUs = i == 3 ? 1'200'000 : 110'000; });
    ASSERT_TRUE(d.runner.done());
    EXPECT_EQ(d.step(0).verdict, Verdict::Pass) << d.step(0).message;
    EXPECT_DOUBLE_EQ(d.find("chain time")->value, 1.1);
    EXPECT_DOUBLE_EQ(d.find("chain time worst")->value, 12.0);
    // The worst value carries no limit, so it can inform the reader but cannot fail the step.
    EXPECT_FALSE(d.find("chain time worst")->limit.any());
}

// While a balancer sits in its bootloader the loop is not measured: that
// balancer is named, not every one that therefore shows no answer.
TEST(PlanRunner, DiscoverNamesTheBalancerStuckInItsBootloader)
{
    Drive d(planOf("[[step]]\nkind = \"discover\"\nbatteries = 1\ncells = 4\npolls = 3\n"));
    LoopView v = plantest::healthyView(1, 4);
    for (BalancerView& b : v.balancers)
        b.measured = false;
    v.balancers[2].inBootloader = true;
    d.polls(v, 10);
    ASSERT_TRUE(d.runner.done());
    EXPECT_EQ(d.step(0).message, "balancer 3 is in its bootloader (the loop is not measured while a balancer is)");
}

// A plan that starts with cells, right after the port opened: the first
// polls show nothing yet. The step judges the pack once it shows, so the run
// knows its serials; a loop that never shows one says what the plan lacks.
TEST(PlanRunner, CellsBeforeAnyDiscoverWaitsForThePackOrSaysWhatIsMissing)
{
    const std::string steps = "[[step]]\nkind = \"cells\"\nvoltage = { min = 3, max = 3.6 }\n";
    {
        Drive d(planOf(steps));
        LoopView empty;
        // Two empty polls must not end the step, or a plan that starts with cells would fail on
        // every freshly opened port.
        d.runner.onPoll(empty, d.now += second);
        d.runner.onPoll(empty, d.now += second);
        LoopView v = plantest::healthyView(1, 4);
        d.polls(v, 1);
        ASSERT_TRUE(d.runner.done());
        EXPECT_EQ(d.runner.result().outcome, Outcome::Pass) << d.step(0).message;
        // The serial is normally learned in discover; here the cells step has to supply it.
        EXPECT_EQ(d.runner.result().dutIds, std::vector<std::string>{"PACK1"});
    }
    {
        Drive d(planOf(steps));
        LoopView empty;
        // The case above shows that two empty polls are too few to give up on; here the step must
        // have given up by the fifth.
        for (int i = 0; i < 5 && !d.runner.done(); ++i)
            d.runner.onPoll(empty, d.now += second);
        ASSERT_TRUE(d.runner.done());
        EXPECT_EQ(d.step(0).message, "no balancers: a 'discover' step must come first");
    }
}

TEST(PlanRunner, MarginalValueMakesAMarginalRun)
{
    Drive d(planOf(checkSteps));
    // 3.520 V lies above marginal_max (3.5) but below max (3.6), so the cells are marginal and not
    // failed. That one marginal step is enough to turn the whole run marginal.
    LoopView v = plantest::healthyView(2, 16, 3.520);
    d.polls(v, 50);
    EXPECT_EQ(d.runner.result().outcome, Outcome::Marginal);
    EXPECT_EQ(d.step(2).verdict, Verdict::Marginal);
    EXPECT_EQ(d.find("voltage 1")->verdict, Verdict::Marginal);
}

TEST(PlanRunner, StopOnFailEndsTheRunAndSkipsTheRest)
{
    const std::string steps = R"(
[[step]]
kind = "discover"
batteries = 2
cells = 16
polls = 2
stop_on_fail = true
[[step]]
kind = "load"
seconds = 2
drop = { max = 50 }
)";
    Drive d(planOf(steps));
    LoopView v = plantest::healthyView(1, 16);  // one pack instead of two
    d.polls(v, 20);
    ASSERT_TRUE(d.runner.done());
    const RunResult& r = d.runner.result();
    EXPECT_EQ(r.outcome, Outcome::Fail);
    EXPECT_EQ(d.step(0).verdict, Verdict::Fail);
    EXPECT_EQ(d.step(1).verdict, Verdict::Skipped);
    // A skipped step has a verdict in the result but sends the listener neither a start nor an
    // end.
    EXPECT_EQ(d.listener.events, (std::vector<std::string>{"start 0 discover", "end 0 fail"}));
    // The load never went on, but the end steps run all the same.
    EXPECT_EQ(d.control.calls, (std::vector<std::string>{"load off 0", "test off 0"}));
}

TEST(PlanRunner, LoadMeasuresDropAndCurrentThenSwitchesOff)
{
    const std::string steps = R"(
[[step]]
kind = "load"
seconds = 3
drop = { min = 5, max = 50 }
current = { min = -5, max = 5 }
)";
    Drive d(planOf(steps));
    LoopView v = plantest::healthyView(1, 4);
    // Under load the cells sag: 3.300 -> 3.290 -> 3.280; balancer 2 not at
    // all, though it reports test mode.
    d.polls(v, 10, [](LoopView& view, int i) {
        // The poll with i = 0 is the unloaded reference at 3.300 V. Then i = 1 gives 3.290 V, and
        // std::min holds it at 3.280 V from i = 2 on, so the settled drop is 20 mV. Balancer 2
        // keeps its voltage and so stays below the minimum drop of 5 mV.
        for (BalancerView& b : view.balancers) {
            b.testMode = i > 0;
            if (b.id != 2)
                b.voltage = 3.300 - 0.010 * std::min(i, 2);
        }
    });
    ASSERT_TRUE(d.runner.done());
    // The off calls appear twice: once from the load step as it finishes and once from the end
    // steps, which do not check whether the load is already off.
    EXPECT_EQ(d.control.calls,
              (std::vector<std::string>{"test on 0", "load on 0", "load off 0", "test off 0", "load off 0", "test off 0"}));
    EXPECT_EQ(d.find("drop 1")->value, 20);
    EXPECT_EQ(d.find("drop 1")->unit, "mV");
    EXPECT_EQ(d.find("drop 1")->verdict, Verdict::Pass);
    EXPECT_EQ(d.find("drop 2")->verdict, Verdict::Fail) << "a load that does nothing fails";
    EXPECT_EQ(d.find("load current 1")->value, 1.5);
    EXPECT_EQ(d.find("load current 2"), nullptr) << "only balancers that measure current";
    EXPECT_EQ(d.runner.result().outcome, Outcome::Fail);
}

// The loop answers one query late and the load frame follows the query of
// the poll that switched it on: the first poll after it still shows the
// cells unloaded, and so does the first one after the load went off.
TEST(PlanRunner, LoadJudgesOnlyChainsQueriedUnderIt)
{
    // The limits expose a chain taken at the wrong moment. A loaded cell reads 3.28 V, below the
    // 3.29 V minimum of the cells step, and an unloaded one shows no drop, below the 5 mV minimum
    // of the load step.
    const std::string steps = R"(
[[step]]
kind = "load"
seconds = 1
drop = { min = 5, max = 50 }
[[step]]
kind = "cells"
voltage = { min = 3.29, max = 3.4 }
)";
    Drive d(planOf(steps));
    // The loop is given the control so that its answers can follow the load and test mode commands
    // the runner sends.
    plantest::TaggedLoop loop(plantest::healthyView(1, 4), d.control);
    d.polls(loop, 20);
    ASSERT_TRUE(d.runner.done());
    EXPECT_EQ(d.runner.result().outcome, Outcome::Pass) << d.step(0).message << d.step(1).message;
    EXPECT_EQ(d.find("drop 3")->value, 20);
    EXPECT_EQ(d.find("voltage 3")->value, 3.3) << "the cells step judges a chain asked after the load went off";
}

TEST(PlanRunner, BalancerThatNeverReportsTestModeFailsTheLoad)
{
    // `deaf` lists the balancers that do not confirm test mode, and `dropMv` is how far the cells
    // sag under load. The message must name the deaf ones, or say "any balancer" when none
    // confirmed.
    struct Case {
        const char* what;
        std::vector<int> deaf;
        double dropMv;
        std::string message;
    } cases[] = {
        {"one deaf balancer", {3}, 20, "load not confirmed by balancer 3"},
        {"two", {2, 4}, 20, "load not confirmed by balancers 2, 4"},
        // A peer that ignores test control shows no drop either; even a
        // plan without a minimum drop must not pass it.
        {"a loop without test mode", {1, 2, 3, 4}, 0, "load not confirmed by any balancer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // No minimum drop on purpose: in the last row the drop of 0 mV would satisfy the maximum
        // of 50, so the missing confirmation alone must fail the step.
        Drive d(planOf("[[step]]\nkind = \"load\"\nseconds = 2\ndrop = { max = 50 }\n"));
        plantest::TaggedLoop loop(plantest::healthyView(1, 4), d.control);
        loop.deaf = c.deaf;
        loop.dropMv = c.dropMv;
        d.polls(loop, 20);
        ASSERT_TRUE(d.runner.done());
        EXPECT_EQ(d.step(0).verdict, Verdict::Fail);
        EXPECT_EQ(d.step(0).message, c.message);
        // An unconfirmed balancer gets NaN rather than a number, so a report cannot show a drop
        // that was not measured under load.
        for (int id : c.deaf)
            EXPECT_TRUE(std::isnan(d.find("drop " + std::to_string(id))->value)) << "no value under load for " << id;
        d.expectEndStepsLast();
    }
}

TEST(PlanRunner, LoadWithoutAChainUnderItEndsAndFails)
{
    // Polls keep coming, but all answer queries sent before the load frame.
    Drive d(planOf("[[step]]\nkind = \"load\"\nseconds = 1\ndrop = { max = 50 }\n"));
    plantest::TaggedLoop loop(plantest::healthyView(1, 2), d.control);
    d.polls(loop, 1);
    // A copy of one answer, fed again and again, so no chain queried under the load ever arrives.
    LoopView stuck = loop.next();
    // Thirty rounds of half a second give the step 15 fed seconds to give up. onPoll and onTime
    // are both called because either may be the one that ends it.
    for (int i = 0; i < 30 && !d.runner.done(); ++i) {
        d.now += second / 2;
        d.runner.onPoll(stuck, d.now);
        d.runner.onTime(d.now);
    }
    ASSERT_TRUE(d.runner.done());
    EXPECT_EQ(d.step(0).message, "no chain was measured under load: load not confirmed by any balancer");
    d.expectEndStepsLast();
}

TEST(PlanRunner, AbortAndLostPortSwitchLoadAndTestModeOff)
{
    // The load lasts 30 seconds and three polls are fed, so the run is cut off while the load is
    // on.
    const std::string steps = "[[step]]\nkind = \"load\"\nseconds = 30\ndrop = { max = 50 }\n[[step]]\nkind = \"settle\"\npolls = 1\n";
    struct Case {
        const char* what;
        std::function<void(Runner&, int64_t)> end;
        Outcome outcome;
        Verdict stepVerdict;
    } cases[] = {
        {"abort", [](Runner& r, int64_t now) { r.abort(now); }, Outcome::Aborted, Verdict::Aborted},
        {"port lost", [](Runner& r, int64_t now) { r.portLost(now); }, Outcome::Error, Verdict::Error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Drive d(planOf(steps));
        LoopView v = plantest::healthyView(1, 4);
        d.polls(v, 3);
        ASSERT_FALSE(d.runner.done());
        c.end(d.runner, d.now);
        ASSERT_TRUE(d.runner.done());
        // Four calls, not the six of a load step that finishes: the step was cut short, so the off
        // calls come once, from the end steps.
        EXPECT_EQ(d.control.calls, (std::vector<std::string>{"test on 0", "load on 0", "load off 0", "test off 0"}));
        EXPECT_EQ(d.runner.result().outcome, c.outcome);
        EXPECT_EQ(d.step(0).verdict, c.stepVerdict);
        EXPECT_EQ(d.step(1).verdict, Verdict::Skipped);
        EXPECT_EQ(d.listener.finishedCount, 1);
        // Later calls change nothing.
        d.runner.abort(d.now);
        // A poll that arrives after the end must not restart a step or send further commands; the
        // call count below checks that.
        d.runner.onPoll(v, d.now + second);
        EXPECT_EQ(d.listener.finishedCount, 1);
        EXPECT_EQ(d.control.calls.size(), 4u);
    }
}

TEST(PlanRunner, PromptWaitsForTheOperator)
{
    const std::string steps = "[[step]]\nkind = \"prompt\"\ntext = \"Connect the load\"\n[[step]]\nkind = \"settle\"\npolls = 1\n";
    for (const bool proceed : {true, false}) {
        Drive d(planOf(steps));
        // No poll has been fed yet: start() alone reaches the prompt.
        ASSERT_TRUE(d.runner.waitingForAnswer());
        EXPECT_EQ(d.listener.prompts, std::vector<std::string>{"Connect the load"});
        EXPECT_FALSE(d.runner.nextDeadlineUs()) << "no time-out while the operator thinks";
        LoopView v = plantest::healthyView(1, 2);
        d.runner.onPoll(v, d.now + second);  // polls go on meanwhile and change nothing
        EXPECT_TRUE(d.runner.waitingForAnswer());
        // One second after the poll above, so the time fed to the runner keeps moving forward;
        // d.now is then brought level for the polls that follow.
        d.runner.answer(proceed, d.now + 2 * second);
        d.now += 2 * second;
        // Needed for the settle step after a yes. After a no the runner is already done and this
        // feeds nothing.
        d.polls(v, 3);
        ASSERT_TRUE(d.runner.done());
        EXPECT_EQ(d.runner.result().outcome, proceed ? Outcome::Pass : Outcome::Aborted);
        EXPECT_EQ(d.step(0).verdict, proceed ? Verdict::Pass : Verdict::Aborted);
        d.expectEndStepsLast();
    }
}

TEST(PlanRunner, FirmwareUpdateRunsWhenTheCheckFailsAndIsCheckedAgain)
{
    testsupport::TempDir work;
    const auto& dir = work.path;
    auto bin = testsupport::firmwareBytes(2 * 2048, 5);
    // Least significant byte first, these read 0x000105FF, the same value the balancers report
    // further down once the update has worked.
    const uint8_t version[4] = {0xFF, 0x05, 0x01, 0x00};  // v01.05
    std::copy(version, version + 4, bin.begin() + 1029);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // runner reads it.
    std::ofstream(dir / "new.hex") << testsupport::srecHex(work, bin);
    // No plan file is written; its path alone makes "new.hex" resolve to the image in the same
    // directory.
    const std::string plan = (dir / "p.toml").string();
    const std::string steps = "[[step]]\nkind = \"firmware\"\nfirmware = \"1.05\"\nupdate = \"new.hex\"\n";
    const std::string image = (dir / "new.hex").string();

    struct Case {
        const char* what;
        bool starts;
        bool ok;
        bool newVersion;
        Verdict verdict;
    } cases[] = {
        {"update brings the version", true, true, true, Verdict::Pass},
        {"update ends well but the version stays", true, true, false, Verdict::Fail},
        {"update fails", true, false, false, Verdict::Fail},
        {"update refuses to start", false, false, false, Verdict::Fail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Drive d(planOf(steps, plan));
        d.control.updateStarts = c.starts;
        LoopView v = plantest::healthyView(1, 4);  // runs v01.04
        // One poll is enough: the balancers run v01.04, the check against 1.05 fails, and the
        // update is requested at once.
        d.polls(v, 1);
        // The request is recorded even when the control refuses it, so this holds for all four
        // rows. The size is the 2 * 2048 bytes built above.
        EXPECT_EQ(d.control.calls.at(0), "update " + image + " (4096 bytes)");
        // Only an update that ran is named in the run.
        EXPECT_EQ(d.runner.result().metadata.firmwareSha256.count(image), c.starts ? 1u : 0u);
        EXPECT_EQ(d.runner.result().updates.size(), c.starts ? 1u : 0u);
        if (c.starts) {
            ASSERT_TRUE(d.runner.updating());
            for (int i = 0; i < 5; ++i)  // polls during the update are not judged
                d.runner.onPoll(v, d.now += second);
            EXPECT_TRUE(d.runner.updating());
            d.runner.onUpdateFinished(c.ok, c.ok ? "done" : "no answer from balancer 3", d.now);
        }
        // The first polls after the update still show the old version.
        d.polls(v, 30, [&c](LoopView& view, int i) {
            // The view shows the old version for two more polls. A step that judged the first poll
            // after the update would wrongly fail the first row.
            if (c.newVersion && i >= 2)
                for (BalancerView& b : view.balancers)
                    b.firmware = 0x000105FF;
        });
        ASSERT_TRUE(d.runner.done());
        EXPECT_EQ(d.step(0).verdict, c.verdict) << d.step(0).message;
        if (c.ok) {
            // After a successful update the loop has to be discovered again before its versions
            // can be trusted for the second check.
            EXPECT_EQ(d.control.calls.at(1), "rediscover");
        }
        if (!c.starts) {
            EXPECT_NE(d.step(0).message.find("busy"), std::string::npos) << d.step(0).message;
        }
        if (c.starts && !c.ok) {
            EXPECT_NE(d.step(0).message.find("no answer from balancer 3"), std::string::npos) << d.step(0).message;
        }
        const Measurement* m = d.find("firmware 1");
        ASSERT_NE(m, nullptr);
        // find() returns the first match, so this also shows that the failing values from before
        // the update are not left in the step.
        EXPECT_EQ(m->text, c.newVersion ? "v01.05" : "v01.04");
        EXPECT_EQ(m->limitText, "= v01.05");
        if (c.starts) {
            const FirmwareUpdate& u = d.runner.result().updates.at(0);
            EXPECT_EQ(u.sha256, *fileSha256Hex(image));
            EXPECT_EQ(u.ok, c.ok);
            ASSERT_EQ(u.balancers.size(), 4u);
            EXPECT_EQ(u.balancers[2].before, 0x000104FFu);
            // Filled in for a failed update as well, where it equals `before`; the record then
            // shows that nothing changed.
            EXPECT_EQ(u.balancers[2].after, c.newVersion ? 0x000105FFu : 0x000104FFu);
        }
    }
}

// The updater cannot change a bootloader: an old one is reported, and
// firmware that passes is not flashed again.
TEST(PlanRunner, OldBootloaderIsReportedNotReflashed)
{
    testsupport::TempDir work;
    auto bin = testsupport::firmwareBytes(2 * 2048, 5);
    const uint8_t version[4] = {0xFF, 0x04, 0x01, 0x00};  // v01.04, what the balancers run
    std::copy(version, version + 4, bin.begin() + 1029);
    std::ofstream(work.path / "fw.hex") << testsupport::srecHex(work, bin);
    // With at_least, firmware 1.04 against 1.04 passes while bootloader 2.01 against 2.02 fails.
    // The image exists and could be flashed, so the absence of an update is a decision and not a
    // missing file.
    Drive d(planOf("[[step]]\nkind = \"firmware\"\nfirmware = \"1.04\"\nbootloader = \"2.02\"\nmatch = \"at_least\"\n"
                   "update = \"fw.hex\"\n",
                   (work.path / "p.toml").string()));
    LoopView v = plantest::healthyView(1, 4);  // bootloader v02.01
    d.polls(v, 5);
    ASSERT_TRUE(d.runner.done());
    EXPECT_EQ(d.step(0).verdict, Verdict::Fail);
    EXPECT_EQ(d.find("bootloader 1")->verdict, Verdict::Fail);
    EXPECT_EQ(d.find("firmware 1")->verdict, Verdict::Pass);
    EXPECT_EQ(d.control.calls, (std::vector<std::string>{"load off 0", "test off 0"})) << "no update";
    EXPECT_TRUE(d.runner.result().updates.empty());
    EXPECT_TRUE(d.runner.result().metadata.firmwareSha256.empty());
    // Versions of every balancer are in the run, with or without an update.
    ASSERT_EQ(d.runner.result().batteries.size(), 1u);
    EXPECT_EQ(d.runner.result().batteries[0].bootloader, std::vector<uint32_t>(4, 0x000201FFu));
}

TEST(PlanRunner, WaitsCountFedTimeAndASilentLoopEndsTheRun)
{
    // Seconds are counted on the time the runner is fed, not on any clock of its own.
    Drive d(planOf("[[step]]\nkind = \"record\"\nseconds = 2\nvalues = [\"voltage\"]\n"));
    LoopView v = plantest::healthyView(1, 2);
    // Polls at 0.5, 1.0, 1.5 and 2.0 s: the one that reaches two seconds is still recorded. Four
    // polls of two cells give 8 values, and "#4" marks the fourth, 3.3 + 0.004.
    for (int i = 1; i <= 4; ++i) {
        v.balancers[0].voltage = 3.3 + 0.001 * i;
        d.runner.onPoll(v, i * second / 2);
    }
    ASSERT_TRUE(d.runner.done());
    EXPECT_EQ(d.step(0).measurements.size(), 8u);
    EXPECT_DOUBLE_EQ(d.find("voltage 1 #4")->value, 3.304);

    // A settle step on a loop that shows nothing: onTime ends it at its deadline...
    Drive s(planOf("[[step]]\nkind = \"settle\"\nseconds = 3\n"));
    // The step began at time 0, so its deadline is its own length. The caller uses this value to
    // know when to call onTime on a loop that stays silent.
    ASSERT_EQ(s.runner.nextDeadlineUs(), 3 * second);
    s.runner.onTime(3 * second);
    EXPECT_EQ(s.step(0).verdict, Verdict::Fail);

    // ... and one that waits for polls gives up after ten silent seconds.
    Drive q(planOf("[[step]]\nkind = \"discover\"\npolls = 5\n"));
    q.runner.onTime(9 * second);
    EXPECT_FALSE(q.runner.done());
    // The call at 9 s brought no poll, so it must not push the deadline back.
    EXPECT_EQ(q.runner.nextDeadlineUs(), 10 * second);
    q.runner.onTime(10 * second);
    ASSERT_TRUE(q.runner.done());
    // Silence is an error of the setup and not a failed check, so the outcome is Error, unlike the
    // settle step above, whose verdict is Fail.
    EXPECT_EQ(q.runner.result().outcome, Outcome::Error);
    EXPECT_EQ(q.control.calls, (std::vector<std::string>{"load off 0", "test off 0"}));
}

TEST(PlanRunner, CellsWithoutMeasurementFail)
{
    // Limits are set for voltage and spread alone, so the output is three voltages followed by one
    // spread; quantities without a limit add no measurement.
    CellsStep step;
    step.voltage.low = 3.0;
    step.spread.high = 30;
    LoopView v = plantest::healthyView(1, 3);
    v.balancers[1].measured = false;
    std::vector<Measurement> out;
    evaluateCells(step, v, 0, out);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[1].name, "voltage 2");
    EXPECT_TRUE(std::isnan(out[1].value));
    // Comparisons with NaN are false, so a plain test against the limits would find nothing wrong;
    // a missing value has to be failed explicitly.
    EXPECT_EQ(out[1].verdict, Verdict::Fail);
    EXPECT_EQ(out[3].name, "spread 1");
    EXPECT_EQ(out[3].verdict, Verdict::Fail) << "a spread over a missing cell is no spread";
}

TEST(PlanRunner, ListenerMayAnswerOrAbortFromInsideItsCallbacks)
{
    // Answers every prompt at once, as a run with --yes does, and aborts on
    // the first failing value, as an impatient operator does.
    struct Eager : Listener {
        Runner* runner = nullptr;
        int64_t now = 0;
        void prompt(std::string_view text) override
        {
            Listener::prompt(text);
            // Re-enters the runner while it is still inside the call that raised the prompt, here
            // start().
            runner->answer(true, now);
        }
        void measured(const Measurement& m) override
        {
            // Recorded before the abort, so the failing value itself is still counted.
            Listener::measured(m);
            if (m.verdict == Verdict::Fail)
                runner->abort(now);
        }
    };
    const std::string steps = R"(
[[step]]
kind = "prompt"
text = "Go"
[[step]]
kind = "cells"
voltage = { max = 3.6 }
[[step]]
kind = "settle"
polls = 1
)";
    Control control;
    Eager listener;
    Runner runner(planOf(steps), control, listener, RunInfo{"", "", "", "", wallStart});
    // The runner's constructor needs the listener, so the pointer back can be set only now. It
    // must be set before start(), which already raises the prompt.
    listener.runner = &runner;
    runner.start(0);
    EXPECT_FALSE(runner.waitingForAnswer()) << "answered from inside the prompt";
    LoopView v = plantest::healthyView(1, 4);
    v.balancers[1].voltage = 3.9;
    runner.onPoll(v, second);
    ASSERT_TRUE(runner.done());
    EXPECT_EQ(runner.result().outcome, Outcome::Aborted);
    // Cell 1 passes, cell 2 at 3.9 V fails and aborts; cells 3 and 4 of the same poll must not be
    // reported, though the step was still going through them.
    EXPECT_EQ(listener.measurements.size(), 2u) << "nothing measured after the abort";
    EXPECT_EQ(runner.result().steps[1].measurements.size(), 2u);
    EXPECT_EQ(runner.result().steps[2].verdict, Verdict::Skipped);
    EXPECT_EQ(listener.events, (std::vector<std::string>{"start 0 prompt", "end 0 pass", "start 1 cells", "end 1 aborted"}));
    EXPECT_EQ(listener.finishedCount, 1);
    EXPECT_EQ(control.calls, (std::vector<std::string>{"load off 0", "test off 0"}));
}

TEST(PlanRunner, ExamplePlansPassOnAHealthyLoopAndFailOnAHotCell)
{
    const std::filesystem::path dir = std::filesystem::path(std::getenv("KVST_TEST_DATA")) / ".." / "examples" / "plans";
    for (const char* name : {"quick.toml", "end_of_line.toml"}) {
        for (const bool hot : {false, true}) {
            SCOPED_TRACE(std::string(name) + (hot ? " hot" : " healthy"));
            const PlanOrError read = loadPlan((dir / name).string());
            // The message is evaluated only when the check fails, which is when the variant holds
            // a PlanError; otherwise std::get would throw.
            ASSERT_TRUE(std::holds_alternative<Plan>(read)) << std::get<PlanError>(read).text();
            Drive d(std::get<Plan>(read));
            plantest::TaggedLoop loop(plantest::healthyView(2, 16), d.control);
            // Index 9 is balancer 10, the one whose temperature is checked below.
            if (hot)
                loop.view.balancers[9].temperature = 55;
            // polls() returns at a prompt without feeding anything, so prompts are answered here
            // and the polls go in one at a time. The bound of 100 rounds stops a plan that does
            // not end.
            for (int i = 0; i < 100 && !d.runner.done(); ++i) {
                if (d.runner.waitingForAnswer())
                    d.runner.answer(true, d.now);
                d.polls(loop, 1);
            }
            ASSERT_TRUE(d.runner.done());
            EXPECT_EQ(d.runner.result().outcome, hot ? Outcome::Fail : Outcome::Pass) << d.runner.result().message;
            if (hot) {
                EXPECT_EQ(d.find("temperature 10")->verdict, Verdict::Fail);
            }
            d.expectEndStepsLast();
        }
    }
}
