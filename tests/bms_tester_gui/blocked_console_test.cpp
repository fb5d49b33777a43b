// Standard output on a pipe that nobody reads must not stop the port
// thread: the emulator goes on answering the BMS over a pseudo-terminal.
#include "bms_peer.h"
#include "bms_tester/bms_tester_page.h"
#include "../support/stdout_pipe.h"

#include "bus/trace.h"

#include <QWidget>

using namespace bmstest;

TEST(BlockedConsole, EmulatorKeepsAnsweringWhileNobodyReadsStandardOutput)
{
    testsupport::PtyPair pty;
    AppContext ctx;
    ctx.state.bConnectionTab = false;
    ctx.state.bBatteryMode = true;
    QWidget host;
    auto* page = new BmsTesterPage(ctx, &host);
    page->firstShown();
    ASSERT_TRUE(openOn(ctx, pty.slavePath()));
    BmsPeer bms{pty, ctx};
    const int balancers = 4; // preset 0: one battery of four cells

    size_t answered = 0;
    const int rounds = 50;
    {
        testsupport::StdoutPipe out;
        // Fill the pipe and the trace queue, so that every trace line the
        // port thread writes from here on meets a full console.
        const std::string filler(200, '#');
        for (int i = 0; i < 5000; ++i)
            bus::Trace::line(filler);
        for (int i = 0; i < rounds; ++i) {
            answered += bms.askInfo(balancers).size() == BmsPeer::infoAnswerSize(balancers);
            answered += bms.askMeasurements(balancers).size() == BmsPeer::measurementAnswerSize(balancers);
        }
        out.restore([] { return bus::Trace::flush(std::chrono::milliseconds(20)); });
    }
    EXPECT_EQ(answered, 2u * rounds);
    EXPECT_GT(bus::Trace::droppedLines(), 0u);
}
