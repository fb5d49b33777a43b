// Received characters through the splitter, the hex reader and the text block
// handling, as one table; the character queue's limits; the sequencer's
// bookkeeping that needs no wire.
#include "textproto/hex_line.h"
#include "textproto/settings.h"
#include "textproto/text_protocol.h"
#include "tests/textproto/host_log.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <thread>
#include <vector>

namespace {

using textproto::TextProtocol;
using textproto_test::ClosedPort;
using textproto_test::HostLog;
using namespace std::string_literals;

// Outside the uint8_t range that SendHex takes, so a row can say that nothing was sent without
// giving up command 0.
constexpr int noSend = -1;

// One row of the table: what was sent, what arrives, and the state a fresh protocol object must
// show after a single queue run.
struct RxCase {
    const char* name;
    // Matters because a product id line counts only after its own request: ":102A6AC" sets the id
    // when command 4 went out last and is ignored after command 1.
    int sentBefore;                  // command sent just before the input arrives
    std::string rx;
    std::vector<std::string> textQ;  // text lines left waiting after the run
    // Blocks accepted, blocks refused and value lines that did not read as integers. A bad value
    // does not refuse its block, so ok and issue can both rise.
    int ok, error, issue;
    // 0xFFFF stands for no known id. It is the state at the start and also what an unreadable PID
    // falls back to, even after a valid one.
    uint16_t deviceId;
    std::string rxLeft = "";        // whether characters stay queued (no line end)
};

// The command digit, the data bytes and the checksum byte of a hex line add up to 0x55 modulo 256:
// ":102A6AC" gives 0x01 + 0x02 + 0xA6 + 0xAC = 0x155, while ":102A6AD" is one too many and stays
// as text. Id bytes come low byte first, so 02 A6 reads as 0xA602. A block empties the text queue
// whether it is accepted or refused, so those rows expect no waiting lines.
const RxCase rxCases[] = {
    // hex lines taken, by command
    {"pong", 1, ":550\n", {}, 0, 0, 0, 0xFFFF},
    {"product id after command 4", 4, ":102A6AC\r\n", {}, 0, 0, 0, 0xA602},
    {"product id after another command", 1, ":102A6AC\n", {}, 0, 0, 0, 0xFFFF},
    {"product id line without its second byte", 4, ":10252\n", {}, 0, 0, 0, 0xFFFF},
    {"register answer", 7, ":7000200014B\n", {}, 0, 0, 0, 0xFFFF},
    {"register answer without flags byte", 7, ":700024C\n", {}, 0, 0, 0, 0xFFFF},
    {"unknown command with a valid checksum", noSend, ":F46\n", {}, 0, 0, 0, 0xFFFF},
    {"noise before the colon", 1, "xx:550\n", {}, 0, 0, 0, 0xFFFF},
    // hex lines refused, queued as text
    {"lower-case digit", 4, ":102a6ac\n", {":102a6ac"}, 0, 0, 0, 0xFFFF},
    {"wrong checksum", 4, ":102A6AD\n", {":102A6AD"}, 0, 0, 0, 0xFFFF},
    {"three characters", noSend, ":55\n", {":55"}, 0, 0, 0, 0xFFFF},
    {"colon alone", noSend, ":\n", {":"}, 0, 0, 0, 0xFFFF},
    {"unpaired digit", noSend, ":5505\n", {":5505"}, 0, 0, 0, 0xFFFF},
    {"not a hex digit", noSend, ":G0E\n", {":G0E"}, 0, 0, 0, 0xFFFF},
    // text blocks
    {"block accepted", noSend, "CS\t12\nERR\t0\nChecksum\t01\n", {}, 1, 0, 0, 0xFFFF},
    {"block refused", noSend, "PID\t0x1234\nChecksum\t00\n", {}, 0, 1, 0, 0xFFFF},
    {"checksum line too short", noSend, "PID\t0x1234\nChecksum\t0\n", {"PID\t0x1234"}, 0, 0, 0, 0xFFFF},
    {"checksum line empty after TAB", noSend, "A\tB\nChecksum\t\n", {"A\tB"}, 0, 0, 0, 0xFFFF},
    {"checksum without TAB is text", noSend, "Checksum 01\n", {"Checksum 01"}, 0, 0, 0, 0xFFFF},
    {"PID hexadecimal", noSend, "PID\t0xA602\nChecksum\t01\n", {}, 1, 0, 0, 0xA602},
    {"PID decimal", noSend, "PID\t42506\nChecksum\t01\n", {}, 1, 0, 0, 0xA60A},
    {"label compared upper-cased", noSend, "pid\t0x12\nChecksum\t01\n", {}, 1, 0, 0, 0x0012},
    {"PID out of 16 bits", noSend, "PID\t0x1234\nChecksum\t01\nPID\t0x10000\nChecksum\t01\n", {}, 2, 0, 0, 0xFFFF},
    {"PID not an expression", noSend, "PID\t0x1234\nChecksum\t01\nPID\t(1+\nChecksum\t01\n", {}, 2, 0, 0, 0xFFFF},
    {"ZKT known model", noSend, "ZKT\tZKT-24V\nChecksum\t01\n", {}, 1, 0, 0, 0x0810},
    {"ZKT unknown model keeps the id", noSend, "PID\t7\nZKT\tNOPE\nChecksum\t01\n", {}, 1, 0, 0, 0x0007},
    {"measurements must be integers", noSend, "V1\t13200\nV2\t-5\nIL\t 7 \nIH\t1.5\nT\tx\nChecksum\t01\n", {}, 1, 0, 2, 0xFFFF},
    {"value lines in one pass", noSend, "V1\t+-1\nIL\t99999999999999999999\nChecksum\t01\n", {}, 1, 0, 2, 0xFFFF},
    {"lines without a label are harmless", noSend, "\tx\nnoTab\nChecksum\t11\n", {}, 1, 0, 0, 0xFFFF},
    // splitting
    {"CR LF and blank lines", noSend, "\r\n\rA\tB\r\n\n", {"A\tB"}, 0, 0, 0, 0xFFFF},
    {"zero byte drops everything queued", noSend, "A\tB\n\0C\tD\nE\tF\n"s, {"A\tB"}, 0, 0, 0, 0xFFFF},
    {"partial line waits", noSend, "A\tB\nC\t", {"A\tB"}, 0, 0, 0, 0xFFFF, "C\t"},
};

class RxTable : public ::testing::TestWithParam<RxCase> {};

// Each row builds its own protocol object, so no counter, id or queued line carries over to the
// next row.
TEST_P(RxTable, ReadsLikeTheDevice)
{
    const RxCase& c = GetParam();
    ClosedPort port;
    HostLog host;
    TextProtocol proto(port, host);
    if (c.sentBefore != noSend)
        proto.SendHex(static_cast<uint8_t>(c.sentBefore));

    proto.pushRx(c.rx);
    // Every row needs a line end in its input; without one there is nothing to split and the row
    // stops here.
    ASSERT_TRUE(proto.rxHoldsLineEnd());
    proto.handleUserMessage(TextProtocol::msgQueueRunner);

    EXPECT_EQ(std::vector<std::string>(proto.textQ().begin(), proto.textQ().end()), c.textQ);
    EXPECT_EQ(proto.textFrameCountOk(), c.ok);
    EXPECT_EQ(proto.textFrameCountError(), c.error);
    EXPECT_EQ(proto.textFrameCountIssue(), c.issue);
    EXPECT_EQ(proto.deviceId(), c.deviceId);
    EXPECT_FALSE(proto.rxHoldsLineEnd());
    // What stays queued is completed by the next characters.
    proto.pushRx("\n"s);
    // Where nothing was left over, the extra line end only makes a blank line, which the splitter
    // drops.
    proto.queueRunner();
    // back() needs a non-empty queue, so only rows that announce a leftover get there. "C\t"
    // completed by the new line end must then be the newest text line.
    if (!c.rxLeft.empty()) {
        EXPECT_EQ(proto.textQ().back(), c.rxLeft);
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, RxTable, ::testing::ValuesIn(rxCases),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             // GoogleTest takes only letters, digits and underscores here and
                             // wants unique names, so two rows must not differ in punctuation or
                             // spaces alone.
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

TEST(HexLine, ReadsBackWhatItWrites)
{
    const std::vector<uint8_t> data{0x00, 0xFF, 0x55, 0xAA, 0x12};
    // The command takes a single hex digit on the line, so 0 to 15 is its whole range.
    for (uint8_t cmd = 0; cmd < 16; ++cmd) {
        const auto line = textproto::parseHexLine(textproto::buildHexLine(cmd, data));
        // Stops before a refused line is dereferenced; the cast prints the command as a number,
        // not as a character.
        ASSERT_TRUE(line) << int(cmd);
        EXPECT_EQ(line->cmd, cmd);
        EXPECT_EQ(line->data, data);
    }
}

TEST(RxQueue, OverlongPartialLineIsDroppedToItsEnd)
{
    ClosedPort port;
    HostLog host;
    TextProtocol proto(port, host);
    // With "A\t" in front and "Z" behind, this makes 2 + (maxLineLength - 3) + 1 = maxLineLength
    // characters, the longest line that is still kept.
    const std::string longest(TextProtocol::maxLineLength - 3, 'x');
    proto.pushRx("A\t" + longest); // 4094 characters: still a line
    proto.pushRx("Z\n"s);
    proto.pushRx("B\t"s);
    // Arriving in pieces, a line that never ends is cut at the limit, and
    // what follows up to its line end belongs to it.
    for (int i = 0; i < 5; ++i)
        proto.pushRx(std::string(1000, 'y'));
    // Four pieces make 2 + 4000 = 4002 characters and the fifth passes the limit. The CR ends the
    // skipping, so "C\tD" is a line of its own again.
    proto.pushRx("tail of the dropped line\rC\tD\n"s);
    proto.queueRunner();

    // Counts the line once, however many pieces it arrived in.
    EXPECT_EQ(proto.droppedLines(), 1u);
    ASSERT_EQ(proto.textQ().size(), 2u);
    EXPECT_EQ(proto.textQ()[0], "A\t" + longest + "Z");
    EXPECT_EQ(proto.textQ()[1], "C\tD");
}

TEST(RxQueue, TextLinesWaitingForTheirBlockEndAreBounded)
{
    ClosedPort port;
    HostLog host;
    TextProtocol proto(port, host);
    std::string rx;
    // No Checksum line follows, so nothing empties the text queue and it must give up its oldest
    // lines: "L\t0" and "L\t1" go, "L\t2" moves to the front.
    for (size_t i = 0; i < TextProtocol::maxTextLines + 2; ++i)
        rx += "L\t" + std::to_string(i) + "\n";
    proto.pushRx(rx);
    proto.queueRunner();
    EXPECT_EQ(proto.textQ().size(), TextProtocol::maxTextLines);
    EXPECT_EQ(proto.textQ().front(), "L\t2");
    // The same counter that overlong lines raise.
    EXPECT_EQ(proto.droppedLines(), 2u);
}

TEST(RxQueue, PortThreadFillsWhileWindowThreadDrains)
{
    ClosedPort port;
    HostLog host;
    TextProtocol proto(port, host);
    constexpr int lines = 2000;
    // Only pushRx runs on this thread; draining and reading the counters stay on the test's own.
    // Even i sends the Checksum line, so 2000 pushes make 1000 blocks, the first one without any
    // value line.
    std::thread portThread([&] {
        for (int i = 0; i < lines; ++i)
            proto.pushRx(i % 2 ? "A\t1\n"s : "Checksum\t01\n"s);
    });
    int runs = 0;
    // The run limit turns a lost block into a failed test instead of an endless loop.
    while (proto.textFrameCountOk() < lines / 2 && runs < 10'000'000) {
        if (proto.rxHoldsLineEnd())
            proto.queueRunner();
        ++runs;
    }
    // Joined before the last run, so nothing is pushed any more and lines that came in after the
    // loop are still taken.
    portThread.join();
    proto.queueRunner();
    EXPECT_EQ(proto.textFrameCountOk(), lines / 2);
    EXPECT_EQ(proto.textFrameCountIssue(), 0);
}

TEST(RxQueue, PortChoiceEmptiesTheQueueAndRestartsTheQuery)
{
    ClosedPort port;
    HostLog host;
    TextProtocol proto(port, host);
    proto.setQuery(std::vector<uint16_t>{0x10, 0x11}, 0);
    // Moves the position to 1, so that the return to 0 after clearRx can be seen.
    proto.handleQueue();
    ASSERT_EQ(proto.hexIndex(), 1u);
    proto.pushRx("A\tB\nC"s);
    proto.clearRx();
    EXPECT_FALSE(proto.rxHoldsLineEnd());
    EXPECT_EQ(proto.hexIndex(), 0u);
    // Had the partial "C" survived clearRx, this line end would turn it into a text line.
    proto.pushRx("\n"s);
    proto.queueRunner();
    EXPECT_TRUE(proto.textQ().empty());
}

TEST(QuerySequencer, SetQueryKeepsARunningQueryAndNullEndsIt)
{
    ClosedPort port;
    HostLog host;
    TextProtocol proto(port, host);
    // Three registers and two steps leave one unread, so the query is still running when it is set
    // again.
    const std::vector<uint16_t> q{0x10, 0x11, 0x12};
    proto.setQuery(q, 1);
    EXPECT_EQ(proto.hexLastRequest(), 1);
    proto.handleQueue();
    proto.handleQueue();
    ASSERT_EQ(proto.hexIndex(), 2u);

    // The same query again only pings; its position and mode stay.
    proto.setQuery(q, 0);
    EXPECT_EQ(proto.hexIndex(), 2u);
    EXPECT_EQ(proto.queryMode(), 1);
    // The steps in between sent register reads, command 7, so a 1 here can only come from a new
    // ping.
    EXPECT_EQ(proto.hexLastRequest(), 1);

    // Another one starts over with its own mode.
    proto.setQuery(std::vector<uint16_t>{0x20}, 0);
    EXPECT_EQ(proto.hexIndex(), 0u);
    EXPECT_EQ(proto.queryMode(), 0);

    // Any command other than the ping's 1 will do; a ping sent by the next call would overwrite
    // it.
    proto.SendHex(6);
    proto.setQuery(std::nullopt, 1);
    EXPECT_FALSE(proto.activeQuery());
    EXPECT_EQ(proto.hexLastRequest(), 6); // no ping without a query
}

TEST(QuerySequencer, IdleStepSendsTheCallbackMessageOnlyWhenOneIsSet)
{
    ClosedPort port;
    HostLog host;
    TextProtocol proto(port, host);
    proto.handleQueue();
    EXPECT_TRUE(host.take().empty());

    proto.setCalHelpCallback(TextProtocol::WM_USER + 5);
    proto.setQuery(std::vector<uint16_t>{0x10}, 1);
    // Throws away what setQuery logged, so that the next check sees the step's own events only.
    host.take();
    proto.handleQueue(); // reads 0x10
    EXPECT_EQ(host.take(), std::vector<std::string>{"start1"});
    proto.handleQueue(); // the one pass is over
    // WM_USER is 1024, so the callback number WM_USER + 5 appears as 1029.
    EXPECT_EQ(host.take(), std::vector<std::string>{"msg1029"});
    EXPECT_FALSE(proto.activeQuery());

    // A number below WM_USER counts as no callback, and setting it replaces the earlier one.
    proto.setCalHelpCallback(TextProtocol::WM_USER - 1);
    proto.handleQueue();
    EXPECT_TRUE(host.take().empty());
}

// A callback that is itself handleQueue must not recurse without end.
TEST(QuerySequencer, CallbackThatStepsAgainIsDeliveredOnce)
{
    // Delivers the message inside the sending call instead of later from a message loop. The
    // pointer is filled in afterwards because the protocol object needs its host first.
    struct Reentrant : HostLog {
        TextProtocol* proto = nullptr;
        void sendWindowMessage(int msg) override
        {
            // Logged before stepping again, so a second delivery would show as a second entry.
            HostLog::sendWindowMessage(msg);
            proto->handleUserMessage(msg);
        }
    } host;
    ClosedPort port;
    TextProtocol proto(port, host);
    host.proto = &proto;
    // The message, 1025, leads back into handleQueue, which again finds no query but a callback
    // that is set.
    proto.setCalHelpCallback(TextProtocol::msgHandleQueue);
    proto.handleQueue();
    EXPECT_EQ(host.take(), std::vector<std::string>{"msg1025"});
}

} // namespace
