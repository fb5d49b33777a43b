// The emulated bank answering a BMS, checked byte for byte against answers
// built here from the record layouts with an independent CRC.
#include "bus/bus_state.h"
#include "bus/records.h"
#include "bus/sender.h"
#include "bus/trace.h"
#include "emulator/bank.h"
#include "emulator/responder.h"
#include "wire_oracle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

using namespace emulator;
using oracle::Bytes;

namespace {

// Feeds BMS queries to a responder wired to a recording sink and compares what comes out with
// bytes assembled here, so layout, CRC, record counts and sequence numbers are checked from
// outside. The bank changes presets, battery counts and slider values in the shared store, the
// responder answers from it, and this listener collects the events raised on the way. Order
// matters: a balancer-info query must be answered before measurement answers carry records, and a
// preset change calls for a new one. Taking the writes empties the sink, so tests drain it between
// steps.
struct Events : ResponderListener {
    std::vector<BmsIdentity> identities;
    std::vector<BmsMeasurement> measurements;
    std::vector<BatteryCountReading> counts;
    int fwDefaulted = 0;
    int answered = 0;
    void bmsIdentityReceived(const BmsIdentity& i) override { identities.push_back(i); }
    void bmsMeasurementReceived(const BmsMeasurement& m) override { measurements.push_back(m); }
    void batteryCountRead(const BatteryCountReading& c) override { counts.push_back(c); }
    void firmwareVersionDefaulted() override { ++fwDefaulted; }
    void measurementAnswered(const EmulatorSnapshot&) override { ++answered; }
};

// Builds the whole chain afresh for each test, so the sequence counter starts at 0 and no
// balancer-info query has been seen. Members are initialised in declaration order and passed to
// later ones: sink and state must stand before the sender, and sender, tables, store and events
// before the responder.
class Responder : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The trace sink is process-wide and this lambda captures the fixture, so it must be
        // replaced before the fixture goes away; TearDown does that.
        bus::Trace::setSink([this](std::string_view text, bus::TraceColour) { trace += text; });
    }
    void TearDown() override { bus::Trace::setSink({}); }

    void feed(const Bytes& b) { responder.feed(b); }
    std::vector<Bytes> writes() { return sink.take(); }

    oracle::RecordingSink sink;
    bus::BusState state;
    bus::BalancerTables tables;
    SnapshotStore store;
    EmulatedBank bank{store};
    bus::BusSender sender{sink, state};
    Events events;
    BmsResponder responder{sender, state, tables, store, &events};
    std::string trace;
};

// One balancer info record as the layout gives it.
Bytes expectedInfoRecord(int index, int cellsInSeries, std::string_view serial10, uint16_t productId, uint16_t capacity,
                 bool last)
{
    // The status byte repeats every four records by index, not by battery: indexes 0 to 5 give 1,
    // 0, 3, 0, 1, 0.
    static const uint8_t statusByPosition[4] = {0x01, 0x00, 0x03, 0x00};
    Bytes r{0x01, statusByPosition[index % 4], static_cast<uint8_t>(index + 1), 0x00};
    oracle::ascii(r, serial10);
    // The digit after the ten-character serial numbers the battery. With 16 cells in series,
    // indexes 0 to 15 give '1' and 16 gives '2'; the tenth battery runs past '9' to ':', the next
    // ASCII character.
    r.push_back(static_cast<uint8_t>('1' + index / cellsInSeries));
    r.push_back(0x00);
    oracle::le16(r, productId);
    oracle::le16(r, capacity);
    r.insert(r.end(), {0xFF, 0x02, 0x01, 0x00});  // v01.02
    r.insert(r.end(), {0x06, 0x00, 0x02, 0x00});  // v02.00-beta06
    // The last of these bytes, at offset 30, tells whether another record follows. The CRC then
    // brings the record to 32 bytes.
    r.insert(r.end(), {0x00, 0x00, static_cast<uint8_t>(last ? 0 : 1)});
    return oracle::seal(r);
}

// One cell measurement record as the layout gives it.
Bytes expectedCellRecord(uint8_t id, uint8_t byte3, int voltageMv, int currentMa, int tempDeci, bool last)
{
    // Current fills bits 12 to 31 and voltage, less 1000 mV, bits 0 to 11. The cast to unsigned
    // lets a negative current be shifted and drops its upper sign bits: -20000 mA with 3300 mV
    // gives 0xFB1E08FC.
    const uint32_t packed =
        (static_cast<uint32_t>(currentMa) << 12) | static_cast<uint32_t>(voltageMv - 1000);
    // Tenths of a degree times 32, kept as two's complement in 16 bits: 200 gives 0x1900 and -400
    // gives 0xCE00.
    const uint16_t word = static_cast<uint16_t>(tempDeci * 32);
    Bytes r{0x02, 0x40, id, byte3,
            static_cast<uint8_t>(packed), static_cast<uint8_t>(packed >> 8),
            static_cast<uint8_t>(packed >> 16), static_cast<uint8_t>(packed >> 24),
            static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
            static_cast<uint8_t>(last ? 0 : 2)};
    return oracle::seal(r);
}

// The returned balancer-info query: following-frames byte 1 and a new CRC.
Bytes returnedInfoQuery()
{
    // The old CRC has to come off first so that the last byte is the following-frames byte;
    // sealing then covers the changed value and the length stays 22.
    Bytes q = oracle::balancerInfoQuery();
    q.pop_back();
    q.back() = 1;
    return oracle::seal(q);
}

// A cell-measurement query with three request slots, as one stream.
Bytes cellQueryWithSlots(const Bytes& header, uint8_t lastIdHigh = 0)
{
    // The first two slots announce another slot of type 2 and the third ends the list, which is
    // what triggers the answer. A 26-byte header and three slots of 12 make 62 bytes.
    return oracle::cat({header, oracle::slot(2, 1, false), oracle::slot(2, 2, false),
                        oracle::slot(2, 3, true, lastIdHigh)});
}

} // namespace

TEST_F(Responder, DefaultBankAnswersBalancerInfoInOneWrite)
{
    feed(oracle::balancerInfoQuery());

    Bytes expected = oracle::cat({oracle::preamble(), returnedInfoQuery()});
    for (int i = 0; i < 4; ++i) {
        const Bytes r = expectedInfoRecord(i, 4, "ZR2200A602", 0xA602, 100, i == 3);
        expected.insert(expected.end(), r.begin(), r.end());
    }
    const auto w = writes();
    ASSERT_EQ(w.size(), 1u) << "the answer must go out as one write";
    EXPECT_EQ(w[0], expected);
    EXPECT_EQ(w[0][10 + 20], 1);
    EXPECT_EQ(w[0].size(), 10u + 22 + 4 * 32);

    ASSERT_EQ(events.identities.size(), 1u);
    EXPECT_EQ(events.identities[0].pidText(), "E4A3");
    EXPECT_EQ(events.identities[0].serial, oracle::bmsSerial);
    // No firmware choice was made on the bank, so the answer falls back to a default and reports
    // that once.
    EXPECT_EQ(events.fwDefaulted, 1);
    ASSERT_EQ(events.counts.size(), 1u);
    EXPECT_EQ(events.counts[0].numBatText, "1");
    EXPECT_FALSE(events.counts[0].capped);
    EXPECT_EQ(state.ackReceived, 0x01);
}

TEST_F(Responder, FirmwareChoiceLeavesRecordsAtV102)
{
    bank.setFirmwareSelection(0);
    feed(oracle::balancerInfoQuery());
    const auto w = writes();
    ASSERT_EQ(w.size(), 1u);
    // Record 0 starts at 32, after 10 preamble and 22 query bytes, and its first version field at
    // offset 20.
    EXPECT_EQ(Bytes(w[0].begin() + 32 + 20, w[0].begin() + 32 + 24), (Bytes{0xFF, 0x02, 0x01, 0x00}));
    EXPECT_EQ(events.fwDefaulted, 0);
}

TEST_F(Responder, MeasurementsOnlyAfterInfoQueryWithSequenceCounterWrapping)
{
    // Before any balancer-info query: the kept query goes back byte for byte
    // (even with a wrong CRC) after the third slot, and nothing else.
    Bytes header = oracle::cellQuery(-125, 132);
    // Breaking the CRC shows that a kept cell query is returned untouched, whereas other headers
    // are sealed again before they go back.
    header.back() ^= 0x5A;
    const Bytes stream = cellQueryWithSlots(header);
    // Withholding the CRC of the third slot pins the moment of the answer: 61 of 62 bytes produce
    // nothing and the last one releases the write.
    feed(Bytes(stream.begin(), stream.end() - 1));
    EXPECT_TRUE(writes().empty()) << "nothing before the last slot is complete";
    feed(Bytes(stream.end() - 1, stream.end()));
    auto w = writes();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0], oracle::cat({oracle::preamble(), header}));
    ASSERT_EQ(events.measurements.size(), 1u);
    EXPECT_EQ(events.measurements[0].voltageText(), "13.2");
    EXPECT_EQ(events.measurements[0].currentText(), "-12.5");

    feed(oracle::balancerInfoQuery());
    writes();

    // The counter advanced once for the answer without records; it then rises
    // by one per answer and wraps from 15 to 0.
    const Bytes query = oracle::cellQuery(0, 132);
    for (int answer = 1; answer <= 17; ++answer) {
        feed(cellQueryWithSlots(query));
        w = writes();
        ASSERT_EQ(w.size(), 1u);
        // The earlier answer without records used up sequence 0, so this run expects 1 to 15, then
        // 0 for answer 16 and 1 for answer 17. The number goes into the high nibble of byte 3.
        const uint8_t seq = static_cast<uint8_t>(answer % 16);
        Bytes expected = oracle::cat({oracle::preamble(), query});
        for (int c = 0; c < 4; ++c) {
            const Bytes r = expectedCellRecord(static_cast<uint8_t>(c + 1), static_cast<uint8_t>(seq << 4), 3300, 0, 200, c == 3);
            expected.insert(expected.end(), r.begin(), r.end());
        }
        ASSERT_EQ(w[0], expected) << "answer " << answer;
    }
    EXPECT_EQ(responder.seqNum(), 18 % 16);
    EXPECT_EQ(events.answered, 18);
}

TEST_F(Responder, RecordsCarryTheHighIdBitsOfTheLastSlot)
{
    feed(oracle::balancerInfoQuery());
    writes();
    // 0x31 has bits in both nibbles. Only the low one may reach the records, because the high
    // nibble of that byte belongs to the sequence number.
    feed(cellQueryWithSlots(oracle::cellQuery(0, 0), 0x31));
    const auto w = writes();
    ASSERT_EQ(w.size(), 1u);
    const size_t firstRecord = 10 + 26;
    EXPECT_EQ(w[0][firstRecord + 3], 0x01) << "low nibble from the slot, sequence 0 above it";
}

TEST_F(Responder, PresetChangeStopsRecordsUntilNextInfoQuery)
{
    feed(oracle::balancerInfoQuery());
    writes();
    const Bytes query = oracle::cellQuery(0, 0);
    feed(cellQueryWithSlots(query));
    EXPECT_EQ(writes().at(0).size(), 10u + 26 + 4 * 12);

    bank.setUpBatteryPreset(6);  // 8 cells
    // The new preset has not yet been given to the BMS in an info answer, so the query goes back
    // alone.
    feed(cellQueryWithSlots(query));
    EXPECT_EQ(writes().at(0), oracle::cat({oracle::preamble(), query}));

    // Choosing the same preset again also asks for a new info query.
    feed(oracle::balancerInfoQuery());
    EXPECT_EQ(writes().at(0).size(), 10u + 22 + 8 * 32);
    bank.setUpBatteryPreset(6);
    feed(cellQueryWithSlots(query));
    EXPECT_EQ(writes().at(0).size(), 10u + 26);

    feed(oracle::balancerInfoQuery());
    writes();
    feed(cellQueryWithSlots(query));
    EXPECT_EQ(writes().at(0).size(), 10u + 26 + 8 * 12);
}

TEST_F(Responder, ListPositionWithoutRowKeepsTheLastPreset)
{
    bank.setUpBatteryPreset(1);
    // Position 13 has no preset row. The selection turns to -1, yet the data of preset 1 stays in
    // force, so the answer below still carries its serial and the battery digit '1'.
    EXPECT_FALSE(bank.setUpBatteryPreset(13).matched);
    EXPECT_EQ(bank.selectedPreset(), -1);
    feed(oracle::balancerInfoQuery());
    const auto w = writes();
    ASSERT_EQ(w.size(), 1u);
    ASSERT_EQ(w[0].size(), 10u + 22 + 4 * 32);
    EXPECT_EQ(std::string(w[0].begin() + 32 + 4, w[0].begin() + 32 + 15), "ZR2200A60E1");
}

TEST_F(Responder, TwoSixteenCellBatteries)
{
    bank.setUpBatteryPreset(11);  // 51,2V/100Ah, 0xA60D
    bank.setNumBatText("2");
    feed(oracle::balancerInfoQuery());
    auto w = writes();
    ASSERT_EQ(w.size(), 1u);
    Bytes expected = oracle::cat({oracle::preamble(), returnedInfoQuery()});
    for (int i = 0; i < 32; ++i) {
        const Bytes r = expectedInfoRecord(i, 16, "ZR2200A60D", 0xA60D, 100, i == 31);
        expected.insert(expected.end(), r.begin(), r.end());
    }
    EXPECT_EQ(w[0], expected);
    EXPECT_EQ(w[0][10 + 22 + 15 * 32 + 14], '1');
    EXPECT_EQ(w[0][10 + 22 + 16 * 32 + 14], '2');

    // Slider slots address cells within one battery, so slot 15 sets the last cell of both
    // batteries, ids 16 and 32. The current slider works in whole amperes and slot 0 applies to
    // all cells: -20 becomes -20000 mA in each record.
    bank.sliderMoved({Quantity::Voltage, 15}, 3456);
    bank.sliderMoved({Quantity::Current, 0}, -20);
    const Bytes query = oracle::cellQuery(0, 0);
    feed(cellQueryWithSlots(query));
    w = writes();
    ASSERT_EQ(w.size(), 1u);
    expected = oracle::cat({oracle::preamble(), query});
    for (int b = 0; b < 2; ++b)
        for (int c = 0; c < 16; ++c) {
            const Bytes r = expectedCellRecord(static_cast<uint8_t>(c + 16 * b + 1), 0x00, c == 15 ? 3456 : 3300, -20000, 200,
                                       b == 1 && c == 15);
            expected.insert(expected.end(), r.begin(), r.end());
        }
    EXPECT_EQ(w[0], expected);
}

TEST_F(Responder, TenBatteriesAndTheCountCap)
{
    bank.setUpBatteryPreset(11);
    // Twelve is above the limit of ten batteries. The count is cut to 10, giving 160 records and
    // an answer of 5152 bytes, and the count event reports both the cut and the text now in use.
    bank.setNumBatText("12");
    feed(oracle::balancerInfoQuery());
    const auto w = writes();
    ASSERT_EQ(w.size(), 1u);
    ASSERT_EQ(w[0].size(), 10u + 22 + 160 * 32);
    EXPECT_EQ(w[0][10 + 22 + 143 * 32 + 14], '9');
    EXPECT_EQ(w[0][10 + 22 + 144 * 32 + 14], ':');
    // Ids run on across batteries, so the last of 160 records has id 160, which still fits its
    // byte.
    EXPECT_EQ(w[0][10 + 22 + 159 * 32 + 2], 160);
    EXPECT_EQ(w[0][10 + 22 + 159 * 32 + 30], 0);
    ASSERT_EQ(events.counts.size(), 1u);
    EXPECT_TRUE(events.counts[0].capped);
    EXPECT_EQ(events.counts[0].numBatText, "10");
    EXPECT_EQ(responder.numbat(), 10);
}

TEST_F(Responder, BatteryCountTextsThatGiveNoRecords)
{
    struct Case {
        const char* text;
        size_t infoAnswer;  // bytes written for an info query
    } cases[] = {
        {"abc", 10 + 22},        // no number: only the returned query
        {"0", 10 + 22},          // no batteries
        {"-3", 10 + 22},
        {"2.9", 10 + 22 + 2 * 4 * 32},  // fraction dropped
    };
    // All texts go through the same bank and responder in turn, so the last case also shows
    // records coming back after three counts that gave none.
    for (const auto& c : cases) {
        bank.setNumBatText(c.text);
        feed(oracle::balancerInfoQuery());
        const auto w = writes();
        ASSERT_EQ(w.size(), 1u) << c.text;
        EXPECT_EQ(w[0].size(), c.infoAnswer) << c.text;
        EXPECT_EQ(w[0][10 + 20], 1) << "the returned query still announces records: " << c.text;
    }
}

TEST_F(Responder, UnreadableCountBeforeFirstInfoQueryLeavesMeasurementsOff)
{
    bank.setNumBatText("x");
    feed(oracle::balancerInfoQuery());
    // The count is readable again before the measurement query arrives. The answer still has no
    // records, since it takes a new info query with a usable count to switch them on.
    bank.setNumBatText("1");
    writes();
    const Bytes query = oracle::cellQuery(0, 0);
    feed(cellQueryWithSlots(query));
    EXPECT_EQ(writes().at(0), oracle::cat({oracle::preamble(), query}));
}

TEST_F(Responder, CellValueExamples)
{
    struct Case {
        CellSlot slot;
        int slider;
        size_t offset;  // within the first record
        Bytes bytes;
    } cases[] = {
        {{Quantity::Voltage, 0}, 1800, 4, {0x20, 0x03}},           // 800 in bits 0-11
        {{Quantity::Voltage, 0}, 4000, 4, {0xB8, 0x0B}},           // 3000
        {{Quantity::Current, 0}, -500, 4, {0xFC, 0x08, 0xEE, 0x85}}, // -500000 mA in bits 12-31, 2300 below them
        {{Quantity::Temperature, 0}, -400, 8, {0x00, 0xCE}},       // -400 * 32
    };
    feed(oracle::balancerInfoQuery());
    writes();
    const Bytes query = oracle::cellQuery(0, 0);
    for (const auto& c : cases) {
        // Sliders keep their positions between cases; without the reset the 4000 mV of one case
        // would show up in the low bits of the next one's current.
        bank.resetCells();
        bank.sliderMoved(c.slot, c.slider);
        feed(cellQueryWithSlots(query));
        const auto w = writes();
        ASSERT_EQ(w.size(), 1u);
        // The first record starts at 10 + 26. Only the bytes named by the case are compared,
        // because the sequence nibble changes from one answer to the next.
        const size_t at = 10 + 26 + c.offset;
        EXPECT_EQ(Bytes(w[0].begin() + static_cast<long>(at), w[0].begin() + static_cast<long>(at + c.bytes.size())),
                  c.bytes)
            << c.slider;
    }
    // 3300 mV, +12 A, 25.0 degC
    bank.resetCells();
    bank.sliderMoved({Quantity::Current, 0}, 12);
    bank.sliderMoved({Quantity::Temperature, 0}, 250);
    feed(cellQueryWithSlots(query));
    const auto w = writes();
    // 12000 mA is 0x2EE0, which shifted by 12 and joined with 2300 gives 0x02EE08FC; 250 * 32 is
    // 8000, or 0x1F40. Both go out low byte first.
    EXPECT_EQ(Bytes(w.at(0).begin() + 36 + 4, w.at(0).begin() + 36 + 10),
              (Bytes{0xFC, 0x08, 0xEE, 0x02, 0x40, 0x1F}));
}

TEST_F(Responder, CellQueryWithoutSlotsOnlyUpdatesReceivedInfo)
{
    // With a following byte of 0 no slot will come to complete the query, so it raises the
    // measurement event but no answer. The values also pin the formatting: -32768 tenths get a
    // thousands separator, and 130 loses its zero fraction.
    feed(oracle::cellQuery(-32768, 130, 0));
    EXPECT_TRUE(writes().empty());
    ASSERT_EQ(events.measurements.size(), 1u);
    EXPECT_EQ(events.measurements[0].voltageText(), "13");
    EXPECT_EQ(events.measurements[0].currentText(), "-3,276.8");
    EXPECT_EQ(events.answered, 0);
}

TEST_F(Responder, CalibrationQueryGoesBackAtOnceAndSlotsFillTheTable)
{
    Bytes header{0xAA, 0x08, 0x01, 0x0C};
    oracle::ascii(header, oracle::bmsSerial);
    header.push_back(0x00);
    header.push_back(0x08);
    oracle::seal(header);
    // A cell query waits for its last slot; this header of 18 bytes is answered as soon as its own
    // CRC has arrived.
    feed(header);
    auto w = writes();
    ASSERT_EQ(w.size(), 1u) << "returned before any slot arrives";
    EXPECT_EQ(w[0], oracle::cat({oracle::preamble(), header}));

    // Each slot body holds three little-endian words and the slot id is the row in the table:
    // 0x34, 0x12 lands in row 1 as 0x1234.
    feed(oracle::cat({oracle::slot(8, 1, false, 0, {0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A}),
                      oracle::slot(8, 2, true, 0, {0x01, 0x00, 0x02, 0x00, 0x03, 0x00})}));
    EXPECT_TRUE(writes().empty()) << "slots are not sent back";
    std::lock_guard lock(tables.mutex);
    EXPECT_EQ(tables.balCalData[1].id, 1);
    EXPECT_EQ(tables.balCalData[1].voltageGain, 0x1234);
    EXPECT_EQ(tables.balCalData[1].currentGain, 0x5678);
    EXPECT_EQ(tables.balCalData[1].currentOffset, 0x9ABC);
    EXPECT_EQ(tables.balCalData[2].currentOffset, 3);
    EXPECT_EQ(tables.balCalData[2].following, 0);
}

TEST_F(Responder, OtherHeadersGoBackWithAFreshCrc)
{
    Bytes metrics{0xAA, 0x50, 0x01, 0x0D};
    for (int i = 0; i < 13; ++i)
        metrics.push_back(static_cast<uint8_t>(0x30 + i));
    metrics.push_back(0x00);
    oracle::seal(metrics);
    feed(metrics);
    auto w = writes();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0], oracle::cat({oracle::preamble(), metrics}));
    EXPECT_EQ(metrics.size(), 19u);

    // A wrong CRC comes back corrected.
    Bytes broken = metrics;
    broken.back() ^= 0xFF;
    feed(broken);
    EXPECT_EQ(writes().at(0), oracle::cat({oracle::preamble(), metrics}));

    // 0x21 is 16 bytes whatever its length byte says, and is acknowledged.
    Bytes start{0xAA, 0x21, 0x01, 0x33};
    // Ten characters after the four header bytes, then a zero and the CRC, give the 16 bytes.
    // Going by the length byte 0x33 would leave the receiver waiting for more.
    oracle::ascii(start, "0123456789");
    start.push_back(0x00);
    oracle::seal(start);
    feed(start);
    EXPECT_EQ(writes().at(0), oracle::cat({oracle::preamble(), start}));
    EXPECT_EQ(state.ackReceived, 0x21);
}

TEST_F(Responder, SplitAndNoisyInputGivesTheSameAnswer)
{
    // None of the three leading bytes is 0xAA, so they are skipped ahead of the first header.
    const Bytes stream = oracle::cat({Bytes{0x55, 0x00, 0x13}, oracle::balancerInfoQuery(),
                                      cellQueryWithSlots(oracle::cellQuery(10, 264))});
    responder.feed(stream);
    const auto whole = writes();
    ASSERT_EQ(whole.size(), 2u);

    oracle::RecordingSink sink2;
    bus::BusSender sender2{sink2, state};
    // A second responder is needed because the first has already used sequence 0 and its next
    // records would carry 1. The two share the store but write to separate sinks.
    BmsResponder fresh{sender2, state, tables, store};
    for (uint8_t b : stream)
        fresh.feed(std::span<const uint8_t>(&b, 1));
    EXPECT_EQ(sink2.take(), whole);
}

TEST_F(Responder, OverlongHeaderIsAbandonedAndReceptionResumes)
{
    // Only 3100 bytes are fed, fewer than announced, so the frame is given up for its size and not
    // because it was completed. The filler holds no 0xAA and cannot begin a new frame afterwards.
    Bytes flash{0xAA, 0x23, 0x01, 0xFF, 0x0F, 0xFF};  // 4101 bytes announced
    flash.resize(3100, 0x11);
    feed(flash);
    EXPECT_TRUE(writes().empty());
    EXPECT_NE(trace.find(" OEPS "), std::string::npos);
    EXPECT_FALSE(responder.frameRx());
    feed(oracle::balancerInfoQuery());
    EXPECT_EQ(writes().size(), 1u);
}

TEST_F(Responder, ClosedPortSendsNothing)
{
    sink.open = false;
    feed(oracle::balancerInfoQuery());
    EXPECT_TRUE(writes().empty());
    // The info query counts as received for the current snapshot even though its answer could not
    // be sent.
    EXPECT_TRUE(responder.bmsTesterBalancersInfoReceived(store.get()));
}

TEST_F(Responder, PresetNoticeIsOneFrameWithPreamble)
{
    bank.presetChosen(2, sender);
    const auto w = writes();
    ASSERT_EQ(w.size(), 1u);
    ASSERT_EQ(w[0].size(), 32u);
    EXPECT_EQ(Bytes(w[0].begin(), w[0].begin() + 10), oracle::preamble());
    const Bytes frame(w[0].begin() + 10, w[0].end());
    EXPECT_EQ(frame[0], 0xAA);
    EXPECT_EQ(frame[1], 0x31);
    EXPECT_EQ(frame[3], 16);
    EXPECT_EQ(frame[4], 0xA3);
    EXPECT_EQ(frame[5], 0xE4);
    EXPECT_EQ(frame[20], 0);
    // A CRC-8 that starts at 0 and has no final inversion yields 0 when run over data plus its own
    // CRC, so one call checks the whole frame.
    EXPECT_EQ(oracle::crc8(frame.data(), frame.size()), 0);
    EXPECT_NE(trace.find("UPDATED_BATTERY_PRESET"), std::string::npos);
}

// The window thread changes presets and edits all cells at once while the
// port thread answers: every answer must come from one state.
TEST_F(Responder, AnswersStayConsistentWhileTheWindowEdits)
{
    // The fixture's sink appends to a plain string, which two threads must not do at once.
    bus::Trace::setSink([](std::string_view, bus::TraceColour) {});
    bank.setEditAllCells(true);
    std::atomic<bool> stop{false};
    std::thread window([&] {
        int i = 0;
        while (!stop) {
            // Preset 11 has 16 cells and product id 0xA60D, preset 0 has 4 cells and 0xA602, so a
            // mixed answer shows in the count, the serial or the id.
            bank.setUpBatteryPreset(i % 2 == 0 ? 11 : 0);
            bank.sliderMoved({Quantity::Voltage, i % 16}, 1800 + (i * 37) % 2200);
            ++i;
        }
    });

    const Bytes info = oracle::balancerInfoQuery();
    const Bytes measure = cellQueryWithSlots(oracle::cellQuery(0, 0));
    size_t lastInfoRecords = 0;
    // A preset change lands between an info answer and the next measurement
    // answer only now and then, hence the many rounds.
    for (int round = 0; round < 20000; ++round) {
        feed(info);
        auto w = writes();
        ASSERT_EQ(w.size(), 1u);
        const Bytes& a = w[0];
        const size_t records = (a.size() - 32) / 32;
        ASSERT_TRUE(records == 4 || records == 16) << records;
        const std::string serial(a.begin() + 32 + 4, a.begin() + 32 + 14);
        const uint16_t pid = static_cast<uint16_t>(a[32 + 16] | a[32 + 17] << 8);
        ASSERT_EQ(pid, records == 16 ? 0xA60D : 0xA602);
        for (size_t r = 0; r < records; ++r) {
            const size_t at = 32 + r * 32;
            ASSERT_EQ(std::string(a.begin() + static_cast<long>(at + 4), a.begin() + static_cast<long>(at + 14)), serial);
            ASSERT_EQ(a[at + 16] | a[at + 17] << 8, pid);
        }
        lastInfoRecords = records;

        feed(measure);
        w = writes();
        ASSERT_EQ(w.size(), 1u);
        const Bytes& m = w[0];
        const size_t cells = (m.size() - 36) / 12;
        // Zero cells is a valid outcome: a preset change after the info answer switches records
        // off. Otherwise the count must match that info answer.
        ASSERT_TRUE(cells == 0 || cells == lastInfoRecords) << cells << " after " << lastInfoRecords;
        // Bytes 4 and 5 hold the voltage and the low four bits of the current, which the window
        // thread leaves alone. With all-cell editing on, one slider move sets the same voltage
        // everywhere, so a difference means two edits were mixed.
        for (size_t r = 1; r < cells; ++r)
            ASSERT_EQ(m[36 + r * 12 + 4] | m[36 + r * 12 + 5] << 8, m[36 + 4] | m[36 + 5] << 8)
                << "cells of one answer from different edits";
    }
    stop = true;
    window.join();
}
