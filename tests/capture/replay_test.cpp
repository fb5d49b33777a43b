/*
 * Checks that CaptureReplay hands back exactly the inbound bytes of a capture file, leaving out
 * what the tool itself sent. Each test writes the golden session to a scratch folder, opens it for
 * replay and collects what feed passes to a sink. The expected bytes come straight from
 * goldenSession, so the writer and the replay are checked against the same source.
 */
#include "capture/replay.h"
#include "capture_support.h"

#include <gtest/gtest.h>

using namespace capture;
using namespace capturetest;

namespace {

// packets counts chunks of both directions from the start of the session; a count past the end,
// such as 99, takes them all.
std::vector<uint8_t> inboundOf(const std::vector<Chunk>& session, size_t packets)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i < packets && i < session.size(); ++i)
        if (session[i].direction == Direction::Inbound)
            out.insert(out.end(), session[i].bytes.begin(), session[i].bytes.end());
    return out;
}

} // namespace

TEST(Replay, FeedsTheInboundBytesInSlicesOrAtRecordedPace)
{
    TempDir dir;
    const auto path = dir.path / "g.pcapng";
    std::string error;
    ASSERT_TRUE(writeGolden(path, error)) << error;
    const std::vector<uint8_t> expected = inboundOf(goldenSession(), 99);

    ReadError e;
    std::string msg;
    auto fast = CaptureReplay::open(path.string(), e, msg);
    ASSERT_TRUE(fast) << msg;
    std::vector<uint8_t> fed;
    const auto sink = [&fed](std::span<const uint8_t> b) { fed.insert(fed.end(), b.begin(), b.end()); };
    int calls = 0;
    CaptureReplay::State s;
    // A budget of one byte still passes on a whole packet. The packets of 86 and 30 bytes return
    // More, and the last one of 20 returns Done, which the loop does not count.
    while ((s = fast->feed(sink, 1)) == CaptureReplay::State::More)
        ++calls;
    EXPECT_EQ(s, CaptureReplay::State::Done);
    EXPECT_EQ(calls, 2); // three inbound packets, one per slice
    EXPECT_EQ(fed, expected);
    EXPECT_EQ(fast->progress(), 1.0);

    // Stamps are 1 ms apart from the first (outbound) packet: the inbound
    // ones fall due at 1, 3 and 4 ms.
    auto paced = CaptureReplay::open(path.string(), e, msg);
    ASSERT_TRUE(paced);
    fed.clear();
    // The byte budget is large here, so only the elapsed time holds packets back. 999 and 1000 lie
    // on either side of the first due time, and the totals grow as 86, 86 + 30 = 116 and 116 + 20
    // = 136.
    const struct {
        int64_t elapsedUs;
        size_t fedBytes;
        std::optional<int64_t> nextDue;
    } steps[] = {{0, 0, 1000}, {999, 0, 1000}, {1000, 86, 3000}, {3500, 116, 4000}, {10000, 136, std::nullopt}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.elapsedUs);
        paced->feed(sink, 1 << 20, step.elapsedUs);
        EXPECT_EQ(fed.size(), step.fedBytes);
        EXPECT_EQ(paced->nextDueUs(), step.nextDue);
    }
    EXPECT_EQ(fed, expected);
}

TEST(Replay, CutCaptureFeedsItsWholePacketsThenSaysSo)
{
    TempDir dir;
    const auto path = dir.path / "g.pcapng";
    std::string error;
    ASSERT_TRUE(writeGolden(path, error)) << error;
    std::vector<uint8_t> bytes = readBytes(path);
    bytes.resize(bytes.size() - 100); // into the last (outbound) packet
    writeBytes(dir.path / "cut.pcapng", bytes);
    ReadError e;
    std::string msg;
    auto r = CaptureReplay::open((dir.path / "cut.pcapng").string(), e, msg);
    ASSERT_TRUE(r) << msg;
    std::vector<uint8_t> fed;
    EXPECT_EQ(r->feed([&fed](std::span<const uint8_t> b) { fed.insert(fed.end(), b.begin(), b.end()); }, 1 << 20),
              CaptureReplay::State::Truncated);
    // The first five chunks hold all the inbound bytes, so the cut costs the replay none of them.
    EXPECT_EQ(fed, inboundOf(goldenSession(), 5));
    EXPECT_FALSE(r->message().empty());
}
