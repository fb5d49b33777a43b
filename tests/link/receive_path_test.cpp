// Bytes from a scripted balancer loop on a pseudo-terminal reach the record
// tables through the port thread's receive handler.
#include "station/app_context.h"
#include "bus/bytes.h"
#include "bus/crc8.h"
#include "bus/frames.h"
#include "../support/pty_pair.h"
#include "../support/qt_wait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>

#include <cstring>

using namespace std::chrono_literals;
using testsupport::PtyPair;
using testsupport::pump;
using testsupport::waitFor;

namespace {


// Builds the peer's reply: the 22-byte query echoed with byte 20 set to 1, then n records of 32
// bytes, so n = 8 gives 22 + 8 * 32 = 278 bytes.
std::vector<uint8_t> infoAnswer(int n)
{
    auto out = bus::queryBalancerInfo();
    out[20] = 1;
    // The checksum covers bytes 0 to 20, so it has to come after the change to byte 20.
    bus::calcCRC(out.data(), 21);
    for (int id = 1; id <= n; ++id) {
        std::vector<uint8_t> r(32, 0);
        r[0] = 1;
        bus::putU16(&r[2], static_cast<uint16_t>(id));
        std::memcpy(&r[4], "ZR2200A6021", 11);
        // Only the last record carries 0 here; with n = 8, records 1 to 7 carry 1.
        r[30] = id == n ? 0 : 1;
        bus::calcCRC(r.data(), 31);
        out.insert(out.end(), r.begin(), r.end());
    }
    return out;
}

void openOn(AppContext& ctx, const PtyPair& pty)
{
    // The spy must exist before open() is called, or an early signal would go uncounted.
    QSignalSpy opened(&ctx.link, &SerialLink::opened);
    ctx.link.open(QString::fromStdString(pty.slavePath()));
    // A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_TRUE(waitFor([&] { return opened.count() == 1; }, 2000));
}

} // namespace

TEST(ReceivePath, InfoChainFromThePeerLandsInTheTables)
{
    // Declared before ctx, so it is destroyed after it and the link never outlives its terminal.
    PtyPair pty;
    AppContext ctx;
    ctx.state.bConnectionTab = false; // battery-tester position
    openOn(ctx, pty);

    // The tool's query goes out with its preamble ...
    ctx.sender.sendHexBmsCmd(bus::queryBalancerInfo(), "QUERY_BALANCER_INFO");
    // 10 zero preamble bytes plus the 22-byte query.
    const auto sent = pty.read(32, 2000ms);
    ASSERT_EQ(sent.size(), 32u);
    EXPECT_TRUE(std::all_of(sent.begin(), sent.begin() + 10, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(std::vector<uint8_t>(sent.begin() + 10, sent.end()), bus::queryBalancerInfo());

    // ... and comes back with eight records, split across writes.
    const auto answer = infoAnswer(8);
    // Byte 40 falls 18 bytes into the first record, so neither write ends on a record boundary.
    pty.write(std::vector<uint8_t>(answer.begin(), answer.begin() + 40));
    pty.write(std::vector<uint8_t>(answer.begin() + 40, answer.end()));
    ASSERT_TRUE(waitFor([&] { return ctx.state.balancersInfo.load(); }, 2000));
    EXPECT_EQ(ctx.state.numCells, 8);
    // The port thread fills these tables, hence the lock.
    std::lock_guard lock(ctx.tables.mutex);
    EXPECT_EQ(ctx.tables.balInfo[8].serialText(), "ZR2200A6021");
}

TEST(ReceivePath, ConnectionTabAndUnbuiltModesDropBytes)
{
    PtyPair pty;
    AppContext ctx;
    openOn(ctx, pty);
    pty.write(infoAnswer(2)); // Connection tab: dropped
    ctx.link.sync();
    // The predicate never holds, so this is a plain 100 ms wait for bytes that should have no
    // effect.
    waitFor([] { return false; }, 100);
    ctx.link.sync();
    EXPECT_EQ(ctx.state.numCells, 0);
    EXPECT_FALSE(ctx.state.balancersInfo);

    ctx.state.bConnectionTab = false;
    ctx.state.bSniffer = true; // the sniffer echoes every byte, in order
    const std::vector<uint8_t> bytes{0x01, 0xAA, 0x02, 0x55};
    pty.write(bytes);
    EXPECT_EQ(pty.read(bytes.size(), 2000ms), bytes);
    EXPECT_EQ(ctx.state.numCells, 0);
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
