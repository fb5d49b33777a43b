/*
 * Checks that bus bytes turn into the right text lines, whatever the size of the pieces they
 * arrive in. The split helper feeds a stream to one FrameSplitter, describes each frame it hands
 * out, and calls finish at the end so that leftover bytes are reported too. The tests compare
 * those lines with literal text for a good session, for damaged traffic and for serials with
 * unusual bytes.
 */
#include "capture/frame_text.h"
#include "capture_support.h"

#include <gtest/gtest.h>

using namespace capture;
using namespace capturetest;

namespace {

// piece must be above zero, or the loop would not advance. A piece longer than the stream feeds it
// in one go.
std::vector<std::string> split(const std::vector<uint8_t>& stream, size_t piece)
{
    FrameSplitter s;
    std::vector<std::string> lines;
    const auto sink = [&](const SplitFrame& f) { lines.push_back(describeFrame(f)); };
    for (size_t at = 0; at < stream.size(); at += piece)
        s.feed(std::span(stream).subspan(at, std::min(piece, stream.size() - at)), sink);
    s.finish(sink);
    return lines;
}

} // namespace

TEST(FrameText, SessionDecodesTheSameInAnyPieces)
{
    // Each direction gets a stream of its own, since a splitter follows one sequence of bytes and
    // the two sides would otherwise cut into each other's frames.
    std::vector<uint8_t> inbound, outbound;
    for (const Chunk& c : goldenSession())
        (c.direction == Direction::Inbound ? inbound : outbound).insert(
            (c.direction == Direction::Inbound ? inbound : outbound).end(), c.bytes.begin(), c.bytes.end());

    const std::vector<std::string> in = {
        "QUERY_BALANCER_INFO len=22 pid=E4A3 serial=KVSTMASTER1 next=1 crc=ok",
        "BALANCER_INFO id=1 status=01 serial=KV24A000123 pid=A602 capacity=100Ah fw=v01.02 boot=--- hw=3 "
        "bootloader=0 next=1 crc=ok",
        "BALANCER_INFO id=2 status=01 serial=KV24A000123 pid=A602 capacity=100Ah fw=v01.02 boot=--- hw=3 "
        "bootloader=0 next=0 crc=ok",
        "QUERY_CELL_MEASUREMENTS len=26 setpoint=3450mV current=-0.1A sysv=1000.0V status=0012 "
        "serial=KVSTMASTER1 next=2 crc=ok",
        "CELL_MEASUREMENT id=1 seq=0 status=40 voltage=3300mV current=-1500mA temp=25.0C next=2 crc=ok",
        "CELL_MEASUREMENT id=2 seq=0 status=40 voltage=3310mV current=0mA temp=25.1C next=0 crc=ok",
    };
    // The outbound measurement records are the empty slots the tool sends for the balancers to
    // fill, hence the dashes for voltage and current.
    const std::vector<std::string> out = {
        "PREAMBLE len=10",
        "QUERY_BALANCER_INFO len=22 pid=E4A3 serial=KVSTMASTER1 next=0 crc=ok",
        "PREAMBLE len=10",
        "QUERY_CELL_MEASUREMENTS len=26 setpoint=3450mV current=-0.1A sysv=1000.0V status=0012 "
        "serial=KVSTMASTER1 next=2 crc=ok",
        "CELL_MEASUREMENT id=1 seq=0 status=00 voltage=- current=- temp=0.0C next=2 crc=ok",
        "CELL_MEASUREMENT id=2 seq=0 status=00 voltage=- current=- temp=0.0C next=0 crc=ok",
        "WRITE_FLASH_BLOCK len=2064 block=3 force=0 image=00010200 sum=FC00 sum=ok next=0 crc=ok",
    };
    // One byte at a time puts a break at each position, 7 gives breaks inside frames, and 100000
    // exceeds either stream.
    for (size_t piece : {size_t{1}, size_t{7}, size_t{100000}}) {
        SCOPED_TRACE(piece);
        EXPECT_EQ(split(inbound, piece), in);
        EXPECT_EQ(split(outbound, piece), out);
    }
}

TEST(FrameText, DamagedTrafficIsMarkedNotLost)
{
    bus::Frame header = bus::queryCellMeasurementsHeader(3400, 0, 0, 0);
    // Byte 5 is the high byte of the setpoint: 3400 is 0x0D48, and the flipped bit makes it 0x1D48
    // = 7496, the value expected below.
    header[5] ^= 0x10; // CRC no longer matches
    std::vector<uint8_t> odd = {0x07, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}; // a record type nobody knows
    bus::Frame update = bus::startUpdate();
    update[3] = 0x40; // fixed length whatever the length byte says
    // The CRC is made right again, so the odd length byte is the only thing wrong with this frame.
    bus::calcCRC(update.data(), 15);
    // Looks like the start of a frame but ends after 5 bytes, so it only comes out, as noise, when
    // finish is called.
    const std::vector<uint8_t> cutShort = {0xAA, 0x01, 0x01, 0x10, 0x00};
    const auto lines = split(cat({{0x11, 0x22}, header, odd, update, cutShort}), 3);
    const std::vector<std::string> expected = {
        "NOISE len=2 bytes=1122",
        "QUERY_CELL_MEASUREMENTS len=26 setpoint=7496mV current=0.0A sysv=0.0V status=0000 serial=KVSTMASTER1 "
        "next=2 crc=bad",
        "NOISE len=12 bytes=070102030405060708090A0B",
        "START_UPDATE len=16 word=UPDATESTRT next=0 crc=ok",
        "NOISE len=5 bytes=AA01011000",
    };
    EXPECT_EQ(lines, expected);
}

// Serials in the frame text read as in the tool's lists: Latin-1 as UTF-8,
// control bytes as '?', so a line stays one valid line.
TEST(FrameText, SerialsReadAsTheListsShowThem)
{
    // The literal is in two parts because \xFF would otherwise take the digits after it as more
    // hex. Six bytes plus five digits make the 11 characters infoRecord copies.
    const char raw[12] = "KV\xE9\x0A\x9F\xFF" "00123";
    bus::Frame header = bus::queryBalancerInfo();
    header[20] = 1; // one record follows
    bus::calcCRC(header.data(), 21);
    const auto lines = split(cat({header, infoRecord(1, raw, true)}), 5);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find(" serial=KV\u00E9??\u00FF00123 "), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find(" serial=" + bus::serialText(raw) + " "), std::string::npos);
}
