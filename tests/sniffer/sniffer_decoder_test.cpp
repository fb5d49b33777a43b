// The sniffer decoder over byte streams: what it files, what it reports, and
// where it falls back into step.
#include "sniffer/sniffer_decoder.h"
#include "bus_streams.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace teststreams;

namespace {

// Writes every event as one short line.
class EventLog : public sniffer::SnifferEvents {
public:
    // All three events append to one string, so a comparison checks their order and number as well
    // as their values.
    void balancerInfoHeader(const sniffer::BalancerInfoHeader& h) override
    {
        text += "info pid=" + h.pid + " serial=" + h.serial + "|";
    }
    void cellMeasurementsHeader(const sniffer::CellMeasurementsHeader& h) override
    {
        char buf[128];
        std::snprintf(buf, sizeof buf, "cells status=%s sp=%u vbat=%.1f cur=%.1f|", h.status.c_str(), h.setpointMv,
                      h.systemVbat, h.bmsCurrent);
        text += buf;
    }
    void chainFinished() override { text += "update|"; }
    std::string text;
};

// The decoder is built from references to the state, tables and log, so it must stay declared
// after them. The trace sink is shared by the whole program: use one Rig at a time, since a second
// would take over the first one's trace.
struct Rig {
    bus::BusState state;
    bus::BalancerTables tables;
    EventLog log;
    sniffer::SnifferDecoder decoder{state, tables, log};
    std::string trace;

    Rig()
    {
        // Red text gets a <red> mark in front, which lets a test find errors in the plain trace
        // string.
        bus::Trace::setSink([this](std::string_view t, bus::TraceColour c) {
            if (c == bus::TraceColour::Red)
                trace += "<red>";
            trace.append(t);
        });
    }
    // The sink holds a pointer to this Rig, so it has to go before the Rig does.
    ~Rig() { bus::Trace::setSink({}); }
    void feed(const Bytes& b) { decoder.feed(b); }
};

// Each record's following byte announces the next one, and 0 in the last ends the chain. With n =
// 0 the header would announce a record that does not come.
Bytes infoChain(int n)
{
    Bytes s = infoHeader(0xE4A3, "BMS00012345", bus::RECORD_BALANCER_INFO);
    for (int id = 1; id <= n; ++id)
        append(s, infoRecord(id, "ZR2200A6021", 1, id == n ? 0 : 1));
    return s;
}

// XOR with a non-zero value always changes the CRC byte at the end, and the payload before it
// stays as it was.
Bytes withBadCrc(Bytes b)
{
    b.back() ^= 0x5A;
    return b;
}

struct Case {
    const char* name;
    Bytes stream;
    std::string events;
    int numCells;
};

} // namespace

// The BMS serial field and the list's serial column show the same text for
// bytes above 0x7F (and never invalid UTF-8).
TEST(SnifferDecoder, SerialBytesAbove7FShowAsTheListShowsThem)
{
    Rig rig;
    // The literal is split after FF because a hex escape takes in every hex digit that follows,
    // and 12345 would become part of it.
    const std::string raw = "BMS\xE9\x85\xFF" "12345";
    Bytes s = infoHeader(0xE4A3, raw, bus::RECORD_BALANCER_INFO);
    append(s, infoRecord(1, raw, 1, 0));
    rig.feed(s);
    EXPECT_EQ(rig.log.text, "info pid=E4A3 serial=BMS\u00E9?\u00FF12345|update|");
    std::lock_guard lock(rig.tables.mutex);
    EXPECT_EQ(rig.tables.balInfo[1].serialText(), "BMS\u00E9?\u00FF12345");
}

TEST(SnifferDecoder, Streams)
{
    // The header after the filler has its own setpoint, 3450, so the expected event can only come
    // from the decoder having found its way back to it.
    Bytes longExtended{0xAA, 0x23, 0x01, 0x00, 0x08, 0x00};
    longExtended.resize(100, 0x11); // 0x0800 + 6 bytes announced; 100 arrive
    append(longExtended, cellsHeader(3450, 5, 530, 0, 0));

    // No info header comes first, so the expected count of 16 has to come from the measurement
    // records themselves.
    Bytes idsOneToSixteen = cellsHeader(3400, 0, 530, 0, 2);
    for (int id = 1; id <= 16; ++id)
        append(idsOneToSixteen, measurementRecord(id, 3300, 0, 200, id == 16 ? 0 : 2));

    Bytes id300 = cellsHeader(3400, 0, 530, 0, 2);
    append(id300, measurementRecord(300, 3300, 0, 200, 0));

    // The length of 8 is needed: built from the bare literal, the view would end at the zero and
    // the test would not reach the bytes behind it.
    Bytes zeroInSerial = infoHeader(0x0102, std::string_view("ABCD\0XYZ", 8), 0);

    // The values differ from those of the other cases, and the only record has id 2, so the
    // expected count of 2 is the highest id, not the number of records.
    Bytes badCrcs = withBadCrc(cellsHeader(3400, 12, 531, 0x00C1, 2));
    append(badCrcs, withBadCrc(measurementRecord(2, 3310, 0, 200, 0)));

    const Case cases[] = {
        {"no start byte", Bytes(250, 0x55), "", 0},
        {"negative current, grouped voltage", cellsHeader(3400, -1, 10000, 0x0001, 0),
         "cells status=0001 sp=3400 vbat=1000.0 cur=-0.1|", 0},
        {"info header and three records", infoChain(3), "info pid=E4A3 serial=BMS00012345|update|", 3},
        {"ids 1-16 without info", idsOneToSixteen, "cells status=0000 sp=3400 vbat=53.0 cur=0.0|update|", 16},
        {"id 300 is not stored", id300, "cells status=0000 sp=3400 vbat=53.0 cur=0.0|update|", 0},
        {"following byte 0 ends without update", infoHeader(0xE4A3, "BMS00012345", 0),
         "info pid=E4A3 serial=BMS00012345|", 0},
        {"zero byte ends the serial", zeroInSerial, "info pid=0102 serial=ABCD|", 0},
        {"wrong CRCs are decoded", badCrcs, "cells status=00C1 sp=3400 vbat=53.1 cur=1.2|update|", 2},
        {"overlong extended header, then next header", longExtended,
         "cells status=0000 sp=3450 vbat=53.0 cur=0.5|", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new Rig for each case starts the count, the tables and the log from empty.
        Rig rig;
        rig.feed(c.stream);
        EXPECT_EQ(rig.log.text, c.events);
        EXPECT_EQ(rig.state.numCells, c.numCells);
        // Every stream, even the one without a start byte, must leave no frame open, or the next
        // header would be taken as its continuation.
        EXPECT_FALSE(rig.decoder.frameRx());
    }
}

TEST(SnifferDecoder, FilesRecordsAsTheTesterDoes)
{
    Rig rig;
    // Three chains in a row: the info records must survive the measurements that follow, and the
    // last chain must change neither the values nor the count of 2.
    Bytes s = infoChain(2);
    append(s, cellsHeader(3400, 0, 530, 0, 2));
    append(s, measurementRecord(1, 3312, -250, 215, 2));
    append(s, measurementRecord(2, 3305, 0, 217, 0));
    append(s, cellsHeader(3400, 0, 530, 0, 2));
    append(s, measurementRecord(300, 3999, 0, 0, 0)); // too high an id: nothing filed
    // Byte by byte, as a slow port delivers it.
    for (uint8_t b : s)
        rig.decoder.feed(Bytes{b});

    std::lock_guard lock(rig.tables.mutex);
    const auto& i1 = rig.tables.balInfo[1];
    EXPECT_EQ(i1.id, 1);
    EXPECT_EQ(i1.serialText(), "ZR2200A6021");
    EXPECT_EQ(i1.productId, 0xA602);
    EXPECT_EQ(i1.fwVersion, 0x000102FFu);
    EXPECT_EQ(i1.hwRevision, 3);
    const auto& m1 = rig.tables.balancer[1];
    EXPECT_EQ(bus::cellVoltageMv(m1.packed), 3312);
    EXPECT_EQ(bus::cellCurrentMa(m1.packed), -250);
    // The record carries 215 * 32 = 6880, and the conversion brings back 215.
    EXPECT_EQ(bus::temperatureDeciC(m1.temperature), 215);
    EXPECT_EQ(m1.following, 2);
    EXPECT_EQ(bus::cellVoltageMv(rig.tables.balancer[2].packed), 3305);
    // Catches a record filed under a wrong id: 300 cut to eight bits, for instance, would land in
    // entry 44.
    for (size_t id = 3; id < bus::tableSize; ++id)
        EXPECT_EQ(rig.tables.balancer[id].packed, 0) << id;
    EXPECT_EQ(rig.state.numCells, 2);
}

// A single record with id 7 fills in the id of the matching info entry and raises the count to 7,
// though six balancers before it were never heard.
TEST(SnifferDecoder, MeasurementsAloneGiveTheInfoRecordItsId)
{
    Rig rig;
    Bytes s = cellsHeader(3400, 0, 530, 0, 2);
    append(s, measurementRecord(7, 3300, 0, 200, 0));
    rig.feed(s);
    std::lock_guard lock(rig.tables.mutex);
    EXPECT_EQ(rig.tables.balInfo[7].id, 7);
    EXPECT_EQ(rig.state.numCells, 7);
}

TEST(SnifferDecoder, InfoCountStopsAtTheTableLimit)
{
    Rig rig;
    // The records past the limit are still followed to the last one, which is why the update is
    // expected although the count stays at 255.
    rig.feed(infoChain(260));
    EXPECT_EQ(rig.state.numCells, 255);
    EXPECT_EQ(rig.log.text, "info pid=E4A3 serial=BMS00012345|update|");
}

TEST(SnifferDecoder, UnknownRecordTypeEndsAtTheLimitAndDecodingResumes)
{
    Rig rig;
    Bytes s = cellsHeader(3400, 0, 530, 0, 5);
    // The filler holds no AA, so it offers no false start byte before the real header.
    s.resize(s.size() + 100, 0x05); // record type 5 cannot be delimited
    append(s, infoHeader(0x1234, "SECOND", 0));
    rig.feed(s);
    // There is no update between the two headers: a chain that is given up does not count as
    // finished.
    EXPECT_EQ(rig.log.text, "cells status=0000 sp=3400 vbat=53.0 cur=0.0|info pid=1234 serial=SECOND|");
    EXPECT_NE(rig.trace.find(" OEPS \n"), std::string::npos);
}

TEST(SnifferDecoder, CalibrationRecordsAreFollowedButNotStored)
{
    Rig rig;
    Bytes s = bus::queryCalibrationDataHeader();
    Bytes cal(12, 0);
    cal[0] = bus::RECORD_CALIBRATION;
    cal[2] = 4;
    bus::calcCRC(cal.data(), 11);
    append(s, cal);
    rig.feed(s);
    // The update shows that the record was followed to the chain's end, and the id still at 0
    // below shows that it was not filed.
    EXPECT_EQ(rig.log.text, "update|");
    std::lock_guard lock(rig.tables.mutex);
    EXPECT_EQ(rig.tables.balCalData[4].id, 0);
}

TEST(SnifferDecoder, TraceNamesCommandsDumpsBytesAndMarksBadCrc)
{
    Rig rig;
    Bytes s = cellsHeader(3400, 0, 530, 0, 2);
    // Only this record has a wrong CRC, between two good frames, so a red mark can be tied to it.
    append(s, withBadCrc(measurementRecord(1, 3300, 0, 200, 0)));
    Bytes metrics = bus::buildHeader(bus::REQUEST_METRICS, Bytes{1, 2}, 0);
    append(s, metrics);
    rig.feed(s);

    std::string expectHeader = "QUERY_CELL_MEASUREMENTS\nDATA> ";
    // Builds the dump from the same header bytes, two upper-case digits each, with no space
    // between them.
    for (uint8_t b : cellsHeader(3400, 0, 530, 0, 2)) {
        char h[3];
        std::snprintf(h, sizeof h, "%02X", b);
        expectHeader += h;
    }
    // The record starts a new DATA line with its type byte, 02. Only the trace up to here is
    // compared exactly; the rest is searched for its marks.
    expectHeader += "\nDATA> 02";
    EXPECT_EQ(rig.trace.substr(0, expectHeader.size()), expectHeader);
    EXPECT_NE(rig.trace.find("<red> CRC\n"), std::string::npos);
    EXPECT_NE(rig.trace.find("REQUEST_METRICS DATA\nDATA> AA50"), std::string::npos);
    // Searches again from just behind the first mark; finding nothing shows that the good frames
    // before and after were not marked.
    EXPECT_EQ(rig.trace.find("<red>", rig.trace.find("<red>") + 1), std::string::npos) << "one bad CRC only";
}
