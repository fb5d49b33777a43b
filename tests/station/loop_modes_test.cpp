// The mode switch without a window, over a real pseudo-terminal: the frames a
// quick series of changes puts on the wire, what leaving a mode empties, and
// a step whose gate closed during the pause.
#include "station/app_context.h"
#include "station/loop_modes.h"
#include "bus/frames.h"
#include "../support/pty_pair.h"
#include "../support/qt_wait.h"
#include "../tester/tables_fixture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

using namespace std::chrono_literals;
using testsupport::PtyPair;
using testsupport::waitFor;
using Mode = LoopModes::Mode;

namespace {

std::vector<uint8_t> withPreamble(const bus::Frame& f)
{
    // The frame builders return the frame alone, while the wire carries ten zero bytes ahead of
    // each one, so expected bytes need them too.
    std::vector<uint8_t> out(10, 0);
    out.insert(out.end(), f.begin(), f.end());
    return out;
}

// Member order matters: modes is built from references into ctx, so ctx has to come first and,
// destroyed in reverse, outlives it.
struct OpenLoop {
    OpenLoop()
    {
        ctx.link.open(QString::fromStdString(pty.slavePath()));
        // The link may not be open yet when open() returns. The result goes into ok because a
        // gtest ASSERT cannot be used in a constructor; each test asserts it first.
        ok = waitFor([&] { return ctx.link.isOpen(); }, 2000);
    }
    PtyPair pty;
    AppContext ctx;
    LoopModes modes{ctx.state, ctx.tables, ctx.sender};
    bool ok = false;
};

TEST(LoopModes, AQuickChangeSendsTheFramesOfSlowOnesAndEmptiesTheTables)
{
    OpenLoop l;
    ASSERT_TRUE(l.ok);
    QSignalSpy settled(&l.modes, &LoopModes::settled);
    QSignalSpy cleared(&l.modes, &LoopModes::cleared);
    l.modes.enter(Mode::Calibration);
    EXPECT_TRUE(l.modes.pending());
    // Filled during the pause, so the zeros checked below can only come from the second enter().
    testsupport::putAll(l.ctx.tables, {testsupport::Balancer{}});
    l.ctx.state.numCells = 1;

    // Within the pause: calibration's step (test mode on) runs first, then
    // this change's own ends test mode again after its pause.
    l.modes.enter(Mode::Connection);
    // Already true with no event loop run in between: enter() carried out the waiting calibration
    // step itself instead of dropping it.
    EXPECT_TRUE(l.ctx.state.bTestMode);
    EXPECT_TRUE(l.ctx.state.bConnectionTab);
    EXPECT_EQ(l.ctx.state.numCells, 0);
    EXPECT_EQ(l.ctx.tables.balInfo[1].id, 0) << "the tables were emptied";
    EXPECT_EQ(cleared.count(), 1);
    EXPECT_FALSE(l.modes.testerSelected());

    ASSERT_TRUE(waitFor([&] { return !l.modes.pending(); }, 2000));
    EXPECT_FALSE(l.ctx.state.bTestMode);
    ASSERT_EQ(settled.count(), 2);
    EXPECT_EQ(settled[0][0].value<Mode>(), Mode::Calibration);
    EXPECT_EQ(settled[1][0].value<Mode>(), Mode::Connection);
    EXPECT_TRUE(l.modes.pollTimer().isActive());
    EXPECT_EQ(l.modes.pollTimer().interval(), 1000);
    l.ctx.link.sync();
    std::vector<uint8_t> want = withPreamble(bus::testControl(bus::TestAction::Enable));
    const std::vector<uint8_t> end = withPreamble(bus::testControl(bus::TestAction::End));
    want.insert(want.end(), end.begin(), end.end());
    // Order counts: Enable, then End. A missing frame lets the read run its full second and the
    // comparison fail.
    EXPECT_EQ(l.pty.read(want.size(), 1000ms), want);
}

TEST(LoopModes, AStepWhoseGateClosedAndAStepAfterHaltAreDropped)
{
    OpenLoop l;
    ASSERT_TRUE(l.ok);
    bool portUsable = true;
    // Captured by reference, so later assignments change what the gate answers.
    l.modes.setStepGate([&] { return portUsable; });
    l.modes.enter(Mode::Tester);
    EXPECT_TRUE(l.modes.testerSelected());
    portUsable = false;  // lost within the pause
    ASSERT_TRUE(waitFor([&] { return !l.modes.pending(); }, 2000));
    EXPECT_FALSE(l.modes.pollTimer().isActive());

    // Open again, so only halt() can explain the steps dropped below.
    portUsable = true;
    l.modes.enter(Mode::Calibration);
    l.modes.halt();
    EXPECT_FALSE(l.modes.pending());
    l.modes.enter(Mode::Tester);
    EXPECT_FALSE(l.modes.pending());
    // Runs the event loop, giving a step left scheduled the time to fire.
    testsupport::pump(700);
    EXPECT_FALSE(l.modes.pollTimer().isActive());
    EXPECT_FALSE(l.ctx.state.bTestMode);
    l.ctx.link.sync();
    // A want of 0 listens for the whole 200 ms. Nothing was read earlier, so this covers the first
    // Tester step as well.
    EXPECT_TRUE(l.pty.read(0, 200ms).empty()) << "no step sent a frame";
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
