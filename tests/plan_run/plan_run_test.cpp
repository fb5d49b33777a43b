// A plan over the shared loop, end to end: the simulated 2x16 loop behind the
// tool's own port, poll, service actions and updater. A healthy loop passes;
// each injected fault fails the step that looks for it; an old firmware is
// updated by the plan's own update step; an Abort while the load is on leaves
// the balancers out of test mode with the load off, as a loop on a real
// pseudo-terminal sees it.
#include "plan_run_support.h"

#include "bus/trace.h"
#include "sim/balancers.h"
#include "sim/loop.h"
#include "sim/options.h"
#include "loop_peer.h"

#include <QCoreApplication>


using namespace testsupport;

namespace {

const char* const quickPlan = R"(
name = "Quick"
version = "1"

[[step]]
kind = "discover"
name = "discover"
batteries = 2
cells = 16
polls = 10
stop_on_fail = true

[[step]]
kind = "settle"
name = "settle"
polls = 3

[[step]]
kind = "cells"
name = "cells"
voltage = { min = 2.8, max = 3.65 }
spread = { max = 100 }
temperature = { min = 0, max = 50 }

[[step]]
kind = "link"
name = "link"
polls = 5
crc_percent = { max = 1 }
missing = { max = 0 }
)";

const char* const firmwarePlan = R"(
name = "Firmware"
version = "1"

[[step]]
kind = "discover"
name = "discover"
batteries = 2
cells = 16

[[step]]
kind = "firmware"
name = "firmware"
firmware = "v01.04"
update = "fw.hex"
)";

class PlanRun : public ::testing::Test {
protected:
    void SetUp() override { bus::Trace::setSink([](std::string_view, bus::TraceColour) {}); }
    void TearDown() override { bus::Trace::setSink({}); }
};

const plans::StepResult* step(const plans::RunResult& r, const std::string& name)
{
    for (const auto& s : r.steps)
        if (s.name == name)
            return &s;
    return nullptr;
}

} // namespace

TEST_F(PlanRun, QuickPlanPassesOnAHealthyLoopAndFailsOnEachFault)
{
    struct Case {
        const char* faults;
        plans::Outcome outcome;
        const char* failedStep;  // the step whose verdict is fail; null: none
    };
    const Case cases[] = {
        {"", plans::Outcome::Pass, nullptr},
        {"silent=7", plans::Outcome::Fail, "discover"},
        {"crc=0.2", plans::Outcome::Fail, "link"},
        {"cell=5:4300", plans::Outcome::Fail, "cells"},
    };
    TempDir dir;
    const plans::Plan plan = planFrom(dir, quickPlan);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults);
        PlanRig rig(simulated(c.faults));
        const auto r = rig.run(plan);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->outcome, c.outcome) << r->message;
        ASSERT_EQ(r->dutIds.size(), 2u);
        EXPECT_EQ(r->dutIds[0], "SIMA60D0001");
        for (const auto& s : r->steps) {
            std::string found;
            for (const auto& m : s.measurements)
                if (m.verdict != plans::Verdict::Pass)
                    found += " " + m.name + "=" + std::to_string(m.value);
            EXPECT_EQ(s.verdict == plans::Verdict::Fail, c.failedStep && s.name == c.failedStep)
                << s.name << ": " << s.message << found;
        }
        if (std::string(c.faults).starts_with("cell")) {
            const auto* cells = step(*r, "cells");
            ASSERT_TRUE(cells);
            bool named = false;
            for (const auto& m : cells->measurements)
                named = named || (m.verdict == plans::Verdict::Fail && m.balancer == 5);
            EXPECT_TRUE(named) << "the failing cell is balancer 5";
        }
        // Whatever the verdict, the run ends with test mode and the load off.
        EXPECT_FALSE(rig.loop.ctx.state.bTestMode);
    }
}

TEST_F(PlanRun, FirmwareStepUpdatesAnOldBalancerAndChecksAgain)
{
    TempDir dir;
    // The image carries v01.04 (the version word at 1029, little-endian).
    auto bin = firmwareBytes(3 * 2048 + 100, 7);
    const uint8_t version[4] = {0xFF, 0x04, 0x01, 0x00};
    std::copy(version, version + 4, bin.begin() + 1029);
    writeBytes(dir.path / "fw.hex", srecHex(dir, bin));
    const plans::Plan plan = planFrom(dir, firmwarePlan);
    // What is flashed is what the plan read and hashed: a file changed
    // after that is never read again.
    writeBytes(dir.path / "fw.hex", ":00000001FF\n");

    PtyLoop line(simulated("oldfw=6").sim);
    PlanRig rig(portOf(line));
    bool updateRan = false;
    QObject::connect(&rig.loop.updater, &UpdaterDriver::finished, &rig.driver, [&](bool ok) { updateRan = ok; });
    ASSERT_TRUE(openOn(rig, line));
    QString why;
    ASSERT_TRUE(rig.driver.start(plan, {}, why)) << why.toStdString();
    waitFor([&] { return rig.result.has_value(); }, 90000);
    const auto& r = rig.result;
    ASSERT_TRUE(r);
    // The updater has the line to itself from the bootloader's entry to the
    // end of the update: a poll's answer in between takes the place of an
    // acknowledgement the updater waits for.
    const size_t entered = line.peer.after("ENTER_BOOTLOADER"), ended = line.peer.after("END_UPDATE");
    ASSERT_GT(entered, 0u) << line.logText();
    ASSERT_GT(ended, entered) << line.logText();
    EXPECT_EQ(line.peer.pollsBetween(entered, ended - 1), 0u) << line.logText();
    EXPECT_TRUE(updateRan);
    EXPECT_EQ(r->outcome, plans::Outcome::Pass) << r->message;
    const auto* fw = step(*r, "firmware");
    ASSERT_TRUE(fw);
    EXPECT_EQ(fw->verdict, plans::Verdict::Pass) << fw->message;
    EXPECT_EQ(r->metadata.firmwareSha256.size(), 1u);
    ASSERT_EQ(r->updates.size(), 1u);
    EXPECT_EQ(r->updates[0].sha256, std::get<plans::FirmwareStep>(plan.steps[1].params).updateSha256);
    ASSERT_EQ(r->updates[0].balancers.size(), 32u);
    EXPECT_EQ(r->updates[0].balancers[5].before, sim::simOldFirmwareVersion);
    EXPECT_EQ(r->updates[0].balancers[5].after, sim::simFirmwareVersion);
    ASSERT_EQ(r->batteries.size(), 2u);
    EXPECT_EQ(r->batteries[0].firmware[5], sim::simFirmwareVersion) << "versions after the update";
    EXPECT_EQ(r->batteries[0].bootloader[5], sim::simBootloaderVersion);
}

TEST_F(PlanRun, AbortWhileTheLoadIsOnLeavesTestModeAndLoadOffOnTheWire)
{
    TempDir dir;
    const plans::Plan plan = planFrom(dir, R"(
name = "Load"
version = "1"

[[step]]
kind = "discover"
batteries = 1
cells = 8

[[step]]
kind = "load"
seconds = 60
)");
    PtyLoop line(onePack(8));
    PlanRig rig(portOf(line));
    ASSERT_TRUE(openOn(rig, line));
    QString why;
    ASSERT_TRUE(rig.driver.start(plan, {}, why)) << why.toStdString();

    ASSERT_TRUE(waitFor([&] { return line.peer.allTestModeAndLoad() == std::pair(true, true); }, 20000))
        << "the load step switched every balancer's load on";
    ASSERT_TRUE(rig.driver.running());
    rig.driver.abort();
    ASSERT_TRUE(rig.result);
    EXPECT_EQ(rig.result->outcome, plans::Outcome::Aborted);
    EXPECT_TRUE(waitFor([&] { return line.peer.anyTestModeAndLoad() == std::pair(false, false); }, 5000))
        << "after the abort no balancer is in test mode or under load";
}

// A short load is judged on chains the poll asked for after the load frame
// went out, and the cells step after it on a chain asked for after the load
// went off; a balancer that ignores test control fails by name.
TEST_F(PlanRun, LoadIsJudgedOnChainsUnderItAndConfirmedByEachBalancer)
{
    TempDir dir;
    const plans::Plan plan = planFrom(dir, R"(
name = "Load"
version = "1"

[[step]]
kind = "discover"
name = "discover"
batteries = 1
cells = 16
polls = 2

[[step]]
kind = "cells"
name = "before"
voltage = { min = 1 }

[[step]]
kind = "load"
name = "load"
seconds = 1
drop = { min = 5, max = 150 }

[[step]]
kind = "cells"
name = "after"
voltage = { min = 1 }
)");
    {
        SCOPED_TRACE("healthy");
        const auto r = runOverPty(plan, onePack(16));
        ASSERT_TRUE(r);
        for (const auto& st : r->steps)
            EXPECT_EQ(st.verdict, plans::Verdict::Pass) << st.name << ": " << st.message;
        for (const auto& m : step(*r, "load")->measurements)
            EXPECT_GE(m.value, 15) << m.name << ": the loaded chain, not one from before the load";
        const auto& before = step(*r, "before")->measurements;
        const auto& after = step(*r, "after")->measurements;
        ASSERT_EQ(before.size(), after.size());
        for (size_t i = 0; i < before.size(); ++i)
            EXPECT_NEAR(after[i].value, before[i].value, 0.008) << after[i].name << ": a chain asked after the load went off";
    }
    {
        SCOPED_TRACE("notest=12");
        const auto r = runOverPty(plan, onePack(16, "notest=12"));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->outcome, plans::Outcome::Fail);
        const auto* load = step(*r, "load");
        ASSERT_TRUE(load);
        EXPECT_EQ(load->message, "load not confirmed by balancer 12");
        for (const auto& m : load->measurements)
            EXPECT_EQ(m.verdict == plans::Verdict::Fail, m.balancer == 12) << m.name;
    }
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
