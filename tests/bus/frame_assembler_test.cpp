// The battery-tester frame assembly: byte streams in, records and flags out.
#include "bus/bytes.h"
#include "bus/crc8.h"
#include "bus/frame_assembler.h"
#include "bus/frames.h"
#include "bus/trace.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace bus;
using Bytes = std::vector<uint8_t>;

namespace {

// Builds one 32-byte info record field by field. The checksum runs over the first 31 bytes, so it
// comes after every field is set; a field changed later would leave it stale. A following byte of
// 0 marks the last record of a chain.
Bytes infoRecord(int idWord, const char* serial, uint8_t following, uint8_t status = 0x01, uint8_t inBoot = 0)
{
    Bytes r(32, 0);
    r[0] = 1;
    r[1] = status;
    putU16(&r[2], static_cast<uint16_t>(idWord));
    // At most 11 bytes are copied, without a terminator. The buffer starts zeroed, so byte 15
    // stays 0 even behind a full-length serial.
    std::memcpy(&r[4], serial, std::min<size_t>(11, std::strlen(serial)));
    putU16(&r[16], 0xA602);
    putU16(&r[18], 100);
    putU32(&r[20], 0x0001'02FF);
    putU32(&r[24], 0x0002'0006);
    r[28] = 3;
    r[29] = inBoot;
    r[30] = following;
    calcCRC(r.data(), 31);
    return r;
}

// Builds a 12-byte measurement record, voltage and current sharing one 32-bit word. The
// temperature sits above five low bits left at zero: 250 is stored as 8000, and -5 as -160, which
// is 0xFF60 in 16 bits.
Bytes measurementRecord(int idWord, int mv, int ma, int deciC, uint8_t following, uint8_t type = 2)
{
    Bytes r(12, 0);
    r[0] = type;
    r[1] = 0x40;
    putU16(&r[2], static_cast<uint16_t>(idWord));
    putU32(&r[4], static_cast<uint32_t>(packMeasurement(mv, ma)));
    putU16(&r[8], static_cast<uint16_t>(deciC << 5));
    r[10] = following;
    calcCRC(r.data(), 11);
    return r;
}

Bytes header(uint8_t code, Bytes payload, uint8_t following)
{
    return buildHeader(code, payload, following);
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The assembler works on the state and tables beside it, so both are declared before it and exist
// when it is constructed. Tests read results from them, and set flags in them, between feeds.
struct Rig {
    BusState state;
    BalancerTables tables;
    FrameAssembler assembler{state, tables};
    void feed(const Bytes& b) { assembler.feed(b); }
};

// An info answer as the loop passes it back: the query's header with a
// non-zero following byte, then one record per balancer.
Bytes infoAnswer(int n, const char* serial = "ZR2200A6021")
{
    Bytes query = queryBalancerInfo();
    query[20] = 1;
    // Byte 20 lies within the 21 bytes the checksum covers, so it is computed again after the
    // change.
    calcCRC(query.data(), 21);
    Bytes out = query;
    for (int id = 1; id <= n; ++id) {
        const Bytes r = infoRecord(id, serial, id == n ? 0 : 1);
        out.insert(out.end(), r.begin(), r.end());
    }
    return out;
}

} // namespace

TEST(FrameAssembler, InfoChainFillsTablesAndCompletesOnlyAtTheLastRecord)
{
    Rig rig;
    rig.state.numCells = 9;
    // The two bytes before 0xAA are noise to be skipped. The stream stops right after the code
    // byte, which shows the reset from 9 to 0 does not wait for the rest of the header.
    rig.feed({0x55, 0x13, 0xAA, 0x01});
    EXPECT_EQ(rig.state.numCells, 0) << "a 0x01 header resets the count at its second byte";
    EXPECT_TRUE(rig.state.frameReceiving);

    const Bytes answer = infoAnswer(4);
    // The first two bytes are skipped because the feed above already delivered 0xAA 0x01.
    rig.assembler.feed(std::span(answer).subspan(2)); // the rest of the stream
    // Replay record by record to watch balancersInfo.
    Rig stepwise;
    // The header is 21 covered bytes plus the checksum. Record 3, the last, therefore starts at 22
    // + 96 = 118.
    const size_t headerEnd = 22;
    stepwise.feed(Bytes(answer.begin(), answer.begin() + headerEnd));
    // The flag is checked before each record, the last one included, so only the final 32 bytes
    // can have set it.
    for (int rec = 0; rec < 4; ++rec) {
        EXPECT_FALSE(stepwise.state.balancersInfo) << rec;
        const auto from = answer.begin() + static_cast<long>(headerEnd + 32 * rec);
        stepwise.feed(Bytes(from, from + 32));
    }
    EXPECT_TRUE(stepwise.state.balancersInfo);

    EXPECT_EQ(rig.state.numCells, 4);
    EXPECT_TRUE(rig.state.balancersInfo);
    EXPECT_FALSE(rig.state.frameReceiving);
    EXPECT_EQ(rig.state.ackReceived, 0x01);
    // Record 3 is a middle one: it carries 1 in both byte 0 and byte 30, so the zeros expected
    // below for type and following cannot come from the record itself.
    const auto& info = rig.tables.balInfo[3];
    EXPECT_EQ(info.id, 3);
    EXPECT_EQ(info.serialText(), "ZR2200A6021");
    EXPECT_EQ(info.productId, 0xA602);
    EXPECT_EQ(info.capacityAh, 100);
    EXPECT_EQ(info.fwVersion, 0x000102FFu);
    EXPECT_EQ(info.bootVersion, 0x00020006u);
    EXPECT_EQ(info.hwRevision, 3);
    EXPECT_EQ(info.status, 1);
    EXPECT_EQ(info.type, 0) << "bytes 0 and 30 are not copied";
    EXPECT_EQ(info.following, 0);
}

TEST(FrameAssembler, MeasurementChainMasksTheSequenceCounterAndStopsAtFollowingZero)
{
    Rig rig;
    Bytes query = queryCellMeasurementsHeader(3400, 0, 13200, 0);
    // The id word 0x1005 carries a counter in its top nibble; masking leaves 5, the table index.
    // The first record's following byte of 2 keeps the chain open, the second's 0 closes it.
    const Bytes stream = cat({query, measurementRecord(0x1005, 3300, -1500, 250, 2),
                              measurementRecord(0x0006, 3310, 0, -5, 0),
                              // after the chain: noise, then a record-like burst without start byte
                              measurementRecord(0x0007, 3999, 0, 0, 0)});
    rig.feed(stream);
    const auto& m5 = rig.tables.balancer[5];
    EXPECT_EQ(m5.id, 5);
    EXPECT_EQ(cellVoltageMv(m5.packed), 3300);
    EXPECT_EQ(cellCurrentMa(m5.packed), -1500);
    EXPECT_EQ(temperatureDeciC(m5.temperature), 250);
    EXPECT_EQ(m5.status, 0x40);
    EXPECT_EQ(temperatureDeciC(rig.tables.balancer[6].temperature), -5);
    EXPECT_EQ(rig.tables.balancer[7].packed, 0) << "bytes after the last record are noise";
    EXPECT_FALSE(rig.state.frameReceiving);
}

TEST(FrameAssembler, FixedAndExtendedHeaders)
{
    struct Case {
        const char* what;
        Bytes stream;
        int ack;         // expected ackReceived (starts at 0x77)
        bool infoAfter;  // balancersInfo afterwards (starts set)
        bool flashBsy;   // flashBsy afterwards (starts set)
        bool receiving;  // still inside a frame afterwards
    };
    // A byte 3 of 0xFF moves the length to the next two bytes, high byte first. Here 0x0010 gives
    // 16, and with the 6 bytes before the payload the frame is 22 long.
    Bytes ext22 = {0xAA, 0x23, 0x01, 0xFF, 0x00, 0x10};
    ext22.resize(22, 0x11);
    Bytes ext21 = ext22;
    ext21.pop_back();
    Bytes preset = updatedBatteryPreset();
    preset[3] = 0x0A; // the length byte does not size 0x31 here
    Bytes start = startUpdate();
    start[3] = 0x40;  // nor 0x21's
    Bytes reply80(16, 0);
    reply80[0] = 0xAA;
    reply80[1] = 0x80;
    // A length byte of 0x99 would mean 153, far more than the 16 bytes supplied, so completion
    // shows it is not used for this code.
    reply80[3] = 0x99;
    const Case cases[] = {
        {"0x31 completes after 22 bytes and restarts discovery", preset, 0x31, false, false, false},
        {"0x23 extended: 22 bytes, ack unchanged", ext22, 0x77, true, false, false},
        {"0x23 one byte short", ext21, 0x77, true, true, true},
        {"0x21 is always 16 bytes", start, 0x21, true, false, false},
        {"0x80 is 16 bytes", reply80, 0x80, true, false, false},
        {"0x22", endUpdate(), 0x22, true, false, false},
        {"ENTER_BOOTLOADER answer sized by its length", enterBootloader(), 0x20, true, true, false},
        {"L = 0 header is 6 bytes", header(0x42, {}, 0), 0x42, true, true, false},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh rig with both flags set and an ack value no case sends, so a flag
        // cleared or an ack left alone is visible.
        Rig rig;
        rig.state.ackReceived = 0x77;
        rig.state.balancersInfo = true;
        rig.state.flashBsy = true;
        rig.feed(c.stream);
        EXPECT_EQ(rig.state.ackReceived, c.ack) << c.what;
        EXPECT_EQ(rig.state.balancersInfo, c.infoAfter) << c.what;
        EXPECT_EQ(rig.state.flashBsy, c.flashBsy) << c.what;
        EXPECT_EQ(rig.state.frameReceiving, c.receiving) << c.what;
    }
}

TEST(FrameAssembler, ResynchronisesAfterMalformedTraffic)
{
    std::string trace;
    // The sink refers to the local trace string, so it has to be replaced before this test
    // returns. The checks in between are EXPECTs, which do not leave the function early.
    Trace::setSink([&](std::string_view t, TraceColour) { trace.append(t); });

    struct Case {
        const char* what;
        Bytes garbage;
    };
    // The filler is all zeros and runs past the limit. Whatever remains after the frame is dropped
    // holds no 0xAA that could start another one.
    Bytes huge = {0xAA, 0x23, 0x01, 0xFF, 0xFF, 0xFF}; // a header of 65541 bytes
    huge.resize(3100, 0x00);
    Bytes unknownRecord = header(0x02, Bytes(20, 0), 2);
    unknownRecord.resize(unknownRecord.size() + 3000, 0x09); // record type 9 stalls until the limit
    Bytes cutShort = cat({queryCellMeasurementsHeader(0, 0, 0, 0), Bytes{0x02, 0x00, 0x01}});
    const Case cases[] = {
        {"header beyond 3000 bytes", huge},
        {"unknown record type", unknownRecord},
        {"noise only", Bytes{0x00, 0x55, 0xFF, 0x13}},
        {"0xAA inside a frame is data", header(0x42, Bytes{0xAA, 0xAA, 0xAA}, 0)},
    };
    for (const auto& c : cases) {
        Rig rig;
        trace.clear();
        rig.feed(c.garbage);
        // The good answer goes into the same assembler straight after the garbage, with no reset
        // between them. Both cells must arrive, so not even the first bytes of the answer may be
        // lost.
        rig.feed(infoAnswer(2));
        EXPECT_EQ(rig.state.numCells, 2) << c.what;
        EXPECT_TRUE(rig.state.balancersInfo) << c.what;
        EXPECT_EQ(rig.tables.balInfo[2].serialText(), "ZR2200A6021") << c.what;
        if (c.garbage == huge) {
            EXPECT_NE(trace.find(" OEPS "), std::string::npos);
        }
    }

    // A transaction cut short waits until a send resets the assembly.
    Rig rig;
    rig.feed(cutShort);
    EXPECT_TRUE(rig.state.frameReceiving);
    // Only 3 of the record's 12 bytes have arrived. Without this reset the start of the next
    // answer would be taken as the missing 9.
    rig.state.frameReceiving = false; // what sendHexBmsCmd does
    rig.feed(infoAnswer(1));
    EXPECT_EQ(rig.state.numCells, 1);
    Trace::setSink({});
}

TEST(FrameAssembler, IdsBeyondTheTablesAreCountedButNotStored)
{
    Rig rig;
    Bytes query = queryBalancerInfo();
    query[20] = 1;
    // The mask keeps twelve bits: 0x0100 stays 256, one past the last index, while 0xF0FF becomes
    // 255. Cutting the id to a byte instead would put "BIG" in entry 0, which is why that entry is
    // checked.
    const Bytes stream = cat({query, infoRecord(0x0100, "BIG", 1), infoRecord(0xF0FF, "TOP", 0)});
    rig.feed(stream);
    EXPECT_EQ(rig.state.numCells, 2);
    EXPECT_EQ(rig.tables.balInfo[0].serialText(), "") << "id 256 masked to 0x100 is not stored anywhere";
    EXPECT_EQ(rig.tables.balInfo[255].serialText(), "TOP") << "top nibble masked off";

    // More than 255 info records: the count stops at 255.
    Rig many;
    Bytes big = query;
    for (int i = 1; i <= 300; ++i) {
        // Ids run from 1 to 255 and start again: record 256 has id 1 and record 300 has id 45. All
        // fit the tables, so the count's limit is tested alone; a count that wrapped at 256 would
        // show 44.
        const Bytes r = infoRecord((i - 1) % 255 + 1, "S", i == 300 ? 0 : 1);
        big.insert(big.end(), r.begin(), r.end());
    }
    many.feed(big);
    EXPECT_EQ(many.state.numCells, 255);
    // Reaching the limit must not end the chain early or keep it open: record 300 still completes
    // it.
    EXPECT_TRUE(many.state.balancersInfo);
}
