// The trace never blocks its caller on the console: with standard output on
// a pipe nobody reads, lines beyond the queue are dropped whole and counted.
#include "bus/trace.h"
#include "../support/stdout_pipe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>

using namespace std::chrono_literals;

TEST(Trace, UnreadConsoleDropsWholeLinesAndSaysHowMany)
{
    const std::string payload(99, 'x');
    const uint64_t droppedBefore = bus::Trace::droppedLines();
    std::string got;
    std::chrono::steady_clock::duration spent{};
    {
        testsupport::StdoutPipe out;
        const auto t0 = std::chrono::steady_clock::now();
        // Far more than the pipe and the queue hold; also pieces of lines.
        for (int i = 0; i < 20000; ++i) {
            bus::Trace::write(payload.substr(0, 40));
            bus::Trace::line(payload.substr(40));
        }
        spent = std::chrono::steady_clock::now() - t0;
        got = out.restore([] { return bus::Trace::flush(20ms); });
    }
    const uint64_t dropped = bus::Trace::droppedLines() - droppedBefore;
    // Not a timing test: returning at all shows nothing blocked; the figure
    // only helps when this fails.
    SCOPED_TRACE(std::chrono::duration_cast<std::chrono::milliseconds>(spent).count());
    ASSERT_GT(dropped, 0u);

    // Lines are whole, but for the one a drop cut short, which the note
    // follows at once; the notes name exactly the lines left out.
    std::istringstream lines(got);
    uint64_t kept = 0, noted = 0;
    bool cut = false;
    for (std::string l; std::getline(lines, l);) {
        if (l.rfind("... ", 0) == 0) {
            std::istringstream n(l.substr(4));
            uint64_t count = 0;
            std::string rest;
            n >> count;
            std::getline(n, rest);
            EXPECT_EQ(rest, " trace lines dropped");
            noted += count;
            cut = false;
            continue;
        }
        EXPECT_FALSE(cut) << "a cut line without its note";
        if (l == payload)
            ++kept;
        else if (payload.rfind(l, 0) == 0)
            cut = true;
        else
            ADD_FAILURE() << l;
    }
    EXPECT_EQ(kept + dropped, 20000u);
    EXPECT_EQ(noted, dropped);
}
