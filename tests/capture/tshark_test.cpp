// tshark as the real client: it must read what the tool writes, and with the
// Lua dissector loaded name the commands and ids of the golden capture.
#include "capture_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

using namespace capture;
using namespace capturetest;

namespace {

// status is what std::system returned, where 0 means that tshark ran and exited with success. It
// starts at -1 so that an unset result does not pass for one.
struct TsharkRun {
    int status = -1;
    std::string out;
    std::string err; // without tshark's warning about running as root
};

// Runs tshark through the shell and collects both output streams from files in scratch, which each
// call overwrites. args goes into the command as it is, so callers put single quotes around their
// own paths.
TsharkRun tshark(const std::string& args, const TempDir& scratch)
{
    const auto out = scratch.path / "tshark.out";
    const auto err = scratch.path / "tshark.err";
    // A home of its own, so no personal profile or plugin changes what it prints.
    const std::string cmd = "HOME='" + scratch.path.string() + "' '" KVST_TSHARK "' " + args + " >'" + out.string() +
                            "' 2>'" + err.string() + "'";
    TsharkRun r;
    r.status = std::system(cmd.c_str());
    const auto o = readBytes(out);
    r.out.assign(o.begin(), o.end());
    const auto e = readBytes(err);
    std::istringstream lines(std::string(e.begin(), e.end()));
    // Every line but the root warning is kept, so an empty err means tshark had nothing else to
    // complain about, whichever user runs the tests.
    for (std::string line; std::getline(lines, line);)
        if (line.find("Running as user") == std::string::npos)
            r.err += line + "\n";
    return r;
}

// Goes in front of the other arguments; the trailing space keeps them apart.
const std::string dissector = "-X lua_script:'" KVST_LUA_DISSECTOR "' ";

} // namespace

TEST(Tshark, ReadsACaptureTheToolWroteLive)
{
    TempDir dir;
    CaptureOptions o;
    o.path = (dir.path / "live.pcapng").string();
    o.portName = "/dev/ttyUSB0";
    std::string error;
    auto w = CaptureWriter::start(o, error);
    ASSERT_TRUE(w) << error;
    for (const Chunk& c : goldenSession())
        w->record(c.direction, c.bytes);
    // The capture must be stopped before tshark opens the file, so that the last packet is in it.
    w->stop();

    const TsharkRun r = tshark("-r '" + o.path + "' -T fields -e frame.len -e frame.packet_flags_direction", dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::string expected;
    // The direction flag is 1 for inbound and 2 for outbound. The first chunk is a preamble of 10
    // and a query of 22 bytes, so its line is 32 and 0x00000002.
    for (const Chunk& c : goldenSession())
        expected += std::to_string(c.bytes.size()) +
                    (c.direction == Direction::Inbound ? "\t0x00000001\n" : "\t0x00000002\n");
    EXPECT_EQ(r.out, expected);
}

TEST(Tshark, DissectorNamesCommandsRecordsAndIdsOfTheGoldenCapture)
{
    // The folder only holds tshark's output and home here; the capture itself is read from the
    // test data.
    TempDir dir;
    const TsharkRun r = tshark(dissector + "-r '" KVST_CAPTURE_DATA "/golden.pcapng' -T fields -e frame.number "
                                     "-e kvstbus.command_name -e kvstbus.record_name -e kvstbus.id "
                                     "-e kvstbus.crc_ok -e kvstbus.block -e kvstbus.sum_ok -e kvstbus.voltage",
                         dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Packet 4 holds a header and the start of a record that packet 5 completes.
    EXPECT_EQ(r.out, "1\tQUERY_BALANCER_INFO\t\t\t1\t\t\t\n"
                     "2\tQUERY_BALANCER_INFO\tBALANCER_INFO,BALANCER_INFO\t1,2\t1,1,1\t\t\t\n"
                     "3\tQUERY_CELL_MEASUREMENTS\tCELL_MEASUREMENT,CELL_MEASUREMENT\t1,2\t1,1,1\t\t\t\n"
                     "4\tQUERY_CELL_MEASUREMENTS\t\t\t1\t\t\t\n"
                     "5\t\tCELL_MEASUREMENT,CELL_MEASUREMENT\t1,2\t1,1\t\t\t3300,3310\n"
                     "6\tWRITE_FLASH_BLOCK\t\t\t1\t3\t1\t\n");
}

TEST(Tshark, DissectorFlagsDamagedFrames)
{
    TempDir dir;
    std::array<uint8_t, bus::flashBlockSize> block{};
    bus::Frame flash = bus::writeFlashBlock(9, true, 1, block);
    // Only the sum may fail for this frame: the dissector has to report sum_ok 0 and crc_ok 1
    // independently of each other.
    flash[2060] ^= 1; // the sum, with the CRC made right again
    bus::calcCRC(flash.data(), flash.size() - 1);
    bus::Frame info = bus::queryBalancerInfo();
    // Byte 21 is the CRC itself, so the command can still be named while its check fails.
    info[21] ^= 0xFF;
    const std::vector<Chunk> session = {{Direction::Outbound, flash}, {Direction::Inbound, info}};
    CaptureOptions o;
    o.path = (dir.path / "damaged.pcapng").string();
    std::string error;
    auto w = CaptureWriter::start(o, error);
    ASSERT_TRUE(w) << error;
    for (const Chunk& c : session)
        w->record(c.direction, c.bytes);
    w->stop();

    const TsharkRun r = tshark(dissector + "-r '" + o.path +
                             "' -T fields -e kvstbus.command_name -e kvstbus.block -e kvstbus.sum_ok -e kvstbus.crc_ok",
                         dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "WRITE_FLASH_BLOCK\t9\t0\t1\n"
                     "QUERY_BALANCER_INFO\t\t\t0\n");
}
