// The simulated loop on the wire: its answers read back through the tool's
// own frame assembly and record tables, the bootloader, the BMS roles against
// the tool's emulated bank, pacing, repeatability and every fault.
#include "bus/bytes.h"
#include "bus/crc8.h"
#include "bus/frame_assembler.h"
#include "bus/frames.h"
#include "bus/sender.h"
#include "bus/trace.h"
#include "emulator/bank.h"
#include "emulator/responder.h"
#include "sim/loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace sim;
using Bytes = std::vector<uint8_t>;

namespace {

// Row 0 gives 4 cells per battery and row 11 gives 16, so smallBank(2, 11) is a loop of 32
// balancers. With pacing off, the poll right after a query already returns the answer; the pacing
// test switches it back on.
Config smallBank(int batteries = 1, int presetRow = 0)
{
    Config c;
    c.batteries = batteries;
    c.presetRow = presetRow;
    c.paced = false;
    return c;
}

// The zero bytes go ahead of the frame. The loop's answers come back without them, which is why
// the measurement test compares from query.begin() + 10.
Bytes withPreamble(const Bytes& frame)
{
    Bytes b(bus::wakeupPreambleSize, 0);
    b.insert(b.end(), frame.begin(), frame.end());
    return b;
}

// The tool's side: its frame assembly and tables, fed with what the loop says.
struct Tool {
    bus::BusState state;
    bus::BalancerTables tables;
    bus::FrameAssembler assembler{state, tables};

    // Feeds and polls at the same instant, which suits an unpaced loop. The raw answer is returned
    // and also run through the assembler, so a test can check the wire and the decoded tables from
    // one exchange.
    Bytes ask(Loop& loop, const Bytes& frame, Micros now = 0)
    {
        loop.feed(frame, now);
        Bytes answer = loop.poll(now);
        assembler.feed(answer);
        return answer;
    }
    Bytes measurementQuery(int n)
    {
        std::lock_guard lock(tables.mutex);
        return withPreamble(bus::cellMeasurementChain(3450, 13200, n, tables));
    }
};

// Counts records whose last byte is not the CRC of the bytes before it. With a 26-byte header and
// 12-byte records, a 410-byte answer is walked from 26 to 398. An incomplete record at the end is
// passed over, so callers check the size first.
int badCrcRecords(const Bytes& answer, size_t headerLength, size_t recordSize)
{
    int bad = 0;
    for (size_t at = headerLength; at + recordSize <= answer.size(); at += recordSize)
        bad += bus::crc8(&answer[at], recordSize - 1) != answer[at + recordSize - 1];
    return bad;
}

// The trace sink is shared by the whole process, so the fixture puts in one that drops the text
// and sets an empty one after each test.
class Silence : public ::testing::Test {
protected:
    void SetUp() override { bus::Trace::setSink([](std::string_view, bus::TraceColour) {}); }
    void TearDown() override { bus::Trace::setSink({}); }
};

using LoopTest = Silence;

} // namespace

TEST_F(LoopTest, InfoAnswerIsTheQueryBackThenOneRecordPerBalancer)
{
    Loop loop(smallBank());
    Tool tool;
    const Bytes query = bus::queryBalancerInfo();
    const Bytes answer = tool.ask(loop, withPreamble(query));

    ASSERT_EQ(answer.size(), 22u + 4 * 32);
    Bytes head = query;
    // The answer differs from the query in byte 20, so the CRC over the first 21 bytes has to be
    // made anew before comparing.
    head[20] = 1;
    bus::calcCRC(head.data(), 21);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), answer.begin()));

    const Bytes first(answer.begin() + 22, answer.begin() + 54);
    // Bytes 16 and 17 hold 0xA602 low byte first, bytes 20 to 23 the firmware version, byte 29 the
    // bootloader flag, and byte 30 is 1 while more records follow. The final 0 holds the place of
    // the CRC over the first 31 bytes.
    Bytes expected = {1, 0x01, 1, 0, 'S', 'I', 'M', 'A', '6', '0', '2', '0', '0', '0', '1', 0, 0x02, 0xA6, 100, 0,
                      0xFF, 0x04, 0x01, 0x00, 0xFF, 0x01, 0x02, 0x00, 3, 0, 1, 0};
    bus::calcCRC(expected.data(), 31);
    EXPECT_EQ(first, expected);
    EXPECT_EQ(answer.back() == bus::crc8(&answer[answer.size() - 32], 31), true);
    EXPECT_EQ(answer[answer.size() - 2], 0);  // the last record ends the chain

    EXPECT_TRUE(tool.state.balancersInfo);
    EXPECT_EQ(tool.state.numCells, 4);
    EXPECT_EQ(tool.tables.balInfo[3].status, 0x03);  // third cell: high-range sensor
    EXPECT_EQ(tool.tables.balInfo[4].serialText(), "SIMA6020001");
}

TEST_F(LoopTest, MeasurementAndCalibrationAnswersFileIntoTheToolsTables)
{
    Loop loop(smallBank(2, 11));  // 2 x 16 cells
    Tool tool;
    tool.ask(loop, withPreamble(bus::queryBalancerInfo()));
    ASSERT_EQ(tool.state.numCells, 32);

    const Bytes query = tool.measurementQuery(32);
    const Bytes answer = tool.ask(loop, query);
    ASSERT_EQ(answer.size(), 26u + 32 * 12);
    // The query's header comes back unchanged.
    EXPECT_TRUE(std::equal(answer.begin(), answer.begin() + 26, query.begin() + 10));
    EXPECT_EQ(badCrcRecords(answer, 26, 12), 0);
    for (int id = 1; id <= 32; ++id) {
        const bus::cellmeasurements& m = tool.tables.balancer[static_cast<size_t>(id)];
        EXPECT_EQ(m.id & 0x0FFF, id);
        EXPECT_EQ(m.status, 0x40);
        EXPECT_NEAR(bus::cellVoltageMv(m.packed), 3310, 40) << id;
        EXPECT_GE(bus::temperatureDeciC(m.temperature), 150);
        // Only the cells with a current sensor (first and third) report a current.
        EXPECT_EQ(bus::cellCurrentMa(m.packed) != 0, id == 1 || id == 3 || id == 17 || id == 19) << id;
    }

    // Test mode and a calibration step show in the next calibration answer.
    tool.ask(loop, withPreamble(bus::testControl(bus::TestAction::Enable)));
    tool.ask(loop, withPreamble(bus::calibrate(5, 12345, bus::CalibrationStep::Voltage)));
    Bytes cal;
    {
        std::lock_guard lock(tool.tables.mutex);
        cal = withPreamble(bus::calibrationChain(32, tool.tables));
    }
    const Bytes calAnswer = tool.ask(loop, cal);
    ASSERT_EQ(calAnswer.size(), 18u + 32 * 12);
    EXPECT_EQ(badCrcRecords(calAnswer, 18, 12), 0);
    EXPECT_EQ(tool.tables.balCalData[5].voltageGain, 12345);
    EXPECT_EQ(tool.tables.balCalData[5].status, 0xC0);
    // The calibration step was addressed to balancer 5, so its neighbour must keep its own gain.
    EXPECT_NE(tool.tables.balCalData[6].voltageGain, 12345);
}

TEST_F(LoopTest, BootloaderTakesAnImageAndStartsIt)
{
    Loop loop(smallBank());
    Tool tool;
    // Wrong phase: no update mode before the bootloader runs.
    EXPECT_TRUE(tool.ask(loop, bus::startUpdate()).empty());

    // From here the order matters: enter the bootloader, start the update, write the blocks, end
    // the update.
    EXPECT_EQ(tool.ask(loop, withPreamble(bus::enterBootloader()))[1], bus::ENTER_BOOTLOADER);
    tool.ask(loop, withPreamble(bus::queryBalancerInfo()));
    EXPECT_EQ(tool.tables.balInfo[1].inBootloader, 1);

    const Bytes started = tool.ask(loop, bus::startUpdate());
    ASSERT_EQ(started.size(), 16u);
    EXPECT_EQ(tool.state.ackReceived, bus::START_UPDATE);

    std::array<uint8_t, bus::flashBlockSize> block0{}, block1{};
    for (size_t i = 0; i < block0.size(); ++i) {
        // Values wrap at a byte: i = 37 gives 259, stored as 3. The blocks start 0, 7, 14 and 255,
        // 254, 253, so blocks kept under each other's number would fail the comparison below.
        block0[i] = static_cast<uint8_t>(i * 7);
        block1[i] = static_cast<uint8_t>(255 - i);
    }
    // Differs from the version the simulated balancers start with, so finding it in the last info
    // answer shows that it came with the written blocks.
    const uint32_t version = 0x000105FF;
    for (auto [num, block] : {std::pair{0, &block0}, std::pair{1, &block1}}) {
        // Raised by hand before each block, so that the check below fails unless the assembler
        // lowers it on the reply.
        tool.state.flashBsy = true;
        const Bytes reply = tool.ask(loop, bus::writeFlashBlock(static_cast<uint8_t>(num), false, version, *block));
        ASSERT_EQ(reply.size(), 16u);
        EXPECT_EQ(reply[6], num);
        EXPECT_EQ(reply[7], 0);  // taken
        EXPECT_FALSE(tool.state.flashBsy);  // the tool's assembly saw the whole reply
    }
    // A block damaged on the way is refused and not kept.
    Bytes damaged = bus::writeFlashBlock(2, false, version, block1);
    damaged[100] ^= 1;
    EXPECT_EQ(tool.ask(loop, damaged)[7], 1);

    // Blocks are looked up by number; a count of 2 shows that the refused block 2 left no entry.
    ASSERT_EQ(loop.balancers().flashBlocks().size(), 2u);
    EXPECT_TRUE(std::equal(block0.begin(), block0.end(), loop.balancers().flashBlocks().at(0).begin()));
    EXPECT_TRUE(std::equal(block1.begin(), block1.end(), loop.balancers().flashBlocks().at(1).begin()));

    EXPECT_EQ(tool.ask(loop, bus::endUpdate()).size(), 16u);
    EXPECT_EQ(tool.state.ackReceived, bus::END_UPDATE);
    {
        std::lock_guard lock(tool.tables.mutex);
        // Emptied so that the version found below must come from the info answer after the update,
        // not from an older row.
        tool.tables.clearData();
    }
    tool.ask(loop, withPreamble(bus::queryBalancerInfo()));
    EXPECT_EQ(tool.tables.balInfo[2].inBootloader, 0);
    EXPECT_EQ(tool.tables.balInfo[2].fwVersion, version);
}

TEST_F(LoopTest, SameSeedSameBytesOtherSeedOtherBytes)
{
    // Each run has its own Loop and Tool and leaves the clock at 0, so the seed alone differs
    // between calls. The CRC and noise faults bring their random choices into the comparison.
    auto run = [](uint64_t seed) {
        Config c = smallBank(2, 6);
        c.seed = seed;
        c.faults.crcRate = 0.1;
        c.faults.noiseRate = 0.3;
        Loop loop(c);
        Tool tool;
        Bytes all = tool.ask(loop, withPreamble(bus::queryBalancerInfo()));
        for (int i = 0; i < 5; ++i) {
            const Bytes a = tool.ask(loop, tool.measurementQuery(16));
            all.insert(all.end(), a.begin(), a.end());
        }
        return all;
    };
    EXPECT_EQ(run(7), run(7));
    EXPECT_NE(run(7), run(8));
}

TEST_F(LoopTest, EachFaultShowsOnTheWire)
{
    // The check gets the raw answers to one info and one measurement query, and the statistics
    // after both. That is why a burst or cut at rate 1 counts 2, one per chain.
    struct Case {
        const char* name;
        Faults faults;
        std::function<void(const Bytes& info, const Bytes& measurements, const Stats&)> check;
    };
    const int n = 8;
    // Two 4-cell batteries: 22 + 8 * 32 = 278 bytes of info and 26 + 8 * 12 = 122 bytes of
    // measurements.
    const size_t fullInfo = 22 + n * 32, fullMeasurement = 26 + n * 12;
    Faults crc, noise, silent, stuck, cut, cell, oldfw;
    cell.oddCell = 4;
    cell.oddCellMv = 4300;
    oldfw.oldFirmware = 6;
    crc.crcRate = 0.5;
    noise.noiseRate = 1;
    silent.silentBalancer = 3;
    stuck.stuckBalancer = 5;
    cut.cutRate = 1;
    const std::vector<Case> cases = {
        {"none", Faults{}, [&](const Bytes& i, const Bytes& m, const Stats& s) {
             EXPECT_EQ(i.size(), fullInfo);
             EXPECT_EQ(m.size(), fullMeasurement);
             EXPECT_EQ(s.faultsInjected(), 0u);
         }},
        {"crc", crc, [&](const Bytes&, const Bytes& m, const Stats& s) {
             ASSERT_EQ(m.size(), fullMeasurement);
             EXPECT_GT(badCrcRecords(m, 26, 12), 0);
             EXPECT_GT(s.crcErrors, 0u);
         }},
        {"noise", noise, [&](const Bytes& i, const Bytes& m, const Stats& s) {
             EXPECT_GT(i.size(), fullInfo);
             EXPECT_NE(i[0], bus::startByte);
             EXPECT_GT(m.size(), fullMeasurement);
             // Noise comes ahead of the answer, so whatever precedes the last 122 bytes is the
             // burst. A start byte in it could be taken for the beginning of a frame.
             EXPECT_EQ(std::count(m.begin(), m.end() - fullMeasurement, bus::startByte), 0);
             EXPECT_EQ(s.noiseBursts, 2u);
         }},
        {"silent", silent, [&](const Bytes& i, const Bytes& m, const Stats&) {
             EXPECT_EQ(i.size(), fullInfo);  // discovered ...
             ASSERT_EQ(m.size(), fullMeasurement - 12);  // ... but quiet since
             for (size_t at = 26; at < m.size(); at += 12)
                 EXPECT_NE(bus::recordId(&m[at]), 3);
         }},
        {"stuck", stuck, [&](const Bytes& i, const Bytes& m, const Stats&) {
             // Record 5 starts at 22 + 4 * 32 = 150, and the bootloader flag is byte 29 of a
             // record.
             EXPECT_EQ(i[22 + 4 * 32 + 29], 1);  // balancer 5 reports its bootloader
             EXPECT_EQ(i[22 + 3 * 32 + 29], 0);
             // A balancer in its bootloader sends no measurement record, which leaves 122 - 12 =
             // 110 bytes.
             EXPECT_EQ(m.size(), fullMeasurement - 12);
         }},
        {"cut", cut, [&](const Bytes& i, const Bytes& m, const Stats& s) {
             EXPECT_LT(i.size(), fullInfo);
             EXPECT_GT(i.size(), 22u);
             EXPECT_LT(m.size(), fullMeasurement);
             EXPECT_EQ(s.chainsCut, 2u);
         }},
        {"cell", cell, [&](const Bytes&, const Bytes& m, const Stats&) {
             ASSERT_EQ(m.size(), fullMeasurement);
             // For balancer 4 this reads at 26 + 3 * 12 + 4 = 66. Indexing by id needs every
             // record in place, hence the size check before it.
             const auto mv = [&](int id) { return bus::cellVoltageMv(bus::getI32(&m[26 + size_t(id - 1) * 12 + 4])); };
             EXPECT_NEAR(mv(4), 4300, 3);
             EXPECT_LT(mv(3), 3400);
         }},
        {"oldfw", oldfw, [&](const Bytes& i, const Bytes&, const Stats&) {
             const auto fw = [&](int id) { return bus::getU32(&i[22 + size_t(id - 1) * 32 + 20]); };
             EXPECT_EQ(fw(6), simOldFirmwareVersion);
             EXPECT_EQ(fw(5), simFirmwareVersion);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Config cfg = smallBank(2, 0);
        cfg.faults = c.faults;
        Loop loop(cfg);
        Tool tool;
        const Bytes info = tool.ask(loop, withPreamble(bus::queryBalancerInfo()));
        // Ask for all eight whatever the tool understood of the info chain.
        Bytes q;
        {
            std::lock_guard lock(tool.tables.mutex);
            q = withPreamble(bus::cellMeasurementChain(3450, 13200, n, tool.tables));
        }
        const Bytes m = tool.ask(loop, q);
        c.check(info, m, loop.stats());
    }
}

TEST_F(LoopTest, BrokenLoopIsSilentAndComesBack)
{
    Config cfg = smallBank();
    // The break lasts from 1 s up to, but not including, 3 s: queries at 1.5 s and 2.9 s get
    // nothing, one at exactly 3 s is answered.
    cfg.faults.breakAtUs = 1'000'000;
    cfg.faults.breakForUs = 2'000'000;
    Loop loop(cfg);
    Tool tool;
    const Bytes q = withPreamble(bus::queryBalancerInfo());
    EXPECT_FALSE(tool.ask(loop, q, 0).empty());
    EXPECT_TRUE(tool.ask(loop, q, 1'500'000).empty());
    EXPECT_TRUE(tool.ask(loop, q, 2'900'000).empty());
    EXPECT_FALSE(tool.ask(loop, q, 3'000'000).empty());
}

TEST_F(LoopTest, PacedBytesLeaveAtLineSpeedAfterTheAnswerDelay)
{
    Config cfg = smallBank();
    cfg.paced = true;
    Loop loop(cfg);
    const Bytes q = withPreamble(bus::queryBalancerInfo());  // 32 bytes
    loop.feed(q, 0);
    const Micros queryDone = 32 * byteTimeUs;
    // A byte is handed over once its whole line time has passed, so the first needs one byte time
    // beyond the answer delay, and a poll 1 us earlier gets nothing.
    const Micros firstByte = queryDone + answerLatencyUs + byteTimeUs;
    EXPECT_TRUE(loop.poll(firstByte - 1).empty());
    EXPECT_EQ(loop.poll(firstByte).size(), 1u);
    // Bytes are handed over once: this poll brings bytes 2 to 100, and the last poll the remaining
    // 150 - 100 = 50, however late it comes.
    EXPECT_EQ(loop.poll(firstByte + 99 * byteTimeUs).size(), 99u);
    const size_t total = 22 + 4 * 32;
    EXPECT_EQ(loop.lineFreeAt(), queryDone + answerLatencyUs + static_cast<Micros>(total) * byteTimeUs);
    EXPECT_EQ(loop.poll(loop.lineFreeAt() + 1'000'000).size(), total - 100);
}

TEST_F(LoopTest, BmsAloneChecksTheToolsEmulatedBank)
{
    // The tool in its BMS tester role: the emulated bank and its responder.
    struct Sink : bus::FrameSink {
        Bytes written;
        bool isOpen() const override { return true; }
        void write(std::span<const uint8_t> b) override { written.insert(written.end(), b.begin(), b.end()); }
    } sink;
    bus::BusState state;
    bus::BalancerTables tables;
    emulator::SnapshotStore store;
    emulator::EmulatedBank bank{store};
    bus::BusSender sender{sink, state};
    emulator::BmsResponder responder{sender, state, tables, store};

    Config cfg = smallBank();
    cfg.role = Role::Bms;
    Loop loop(cfg);
    for (Micros t = 0; t < 5'000'000; t += 100'000) {
        // The BMS's query goes to the responder, whose answer lands in the sink and is fed back at
        // the same t. The sink is then emptied, or the next step would deliver that answer again.
        responder.feed(loop.poll(t));
        loop.feed(sink.written, t);
        sink.written.clear();
    }
    // A reference, so the checks after the second run see the later counts through it.
    const Stats& s = loop.stats();
    EXPECT_EQ(s.bmsQueries, 5u);
    EXPECT_EQ(s.bmsAnswersGood, 5u) << s.bmsLastProblem;
    EXPECT_EQ(s.bmsAnswersBad, 0u);
    EXPECT_EQ(loop.bms()->knownBalancers(), 4);

    // The user picks a 16-cell model: the tab's notice makes the BMS learn
    // the new bank instead of calling its answers wrong.
    bank.presetChosen(11, sender);
    for (Micros t = 5'000'000; t < 8'000'000; t += 100'000) {
        // The first pass hands over what presetChosen wrote to the sink, ahead of the query due at
        // 5 s. Otherwise the BMS would meet 16 balancers while still expecting 4.
        loop.feed(sink.written, t);
        sink.written.clear();
        responder.feed(loop.poll(t));
        loop.feed(sink.written, t);
        sink.written.clear();
    }
    EXPECT_EQ(s.bmsAnswersBad, 0u) << s.bmsLastProblem;
    EXPECT_EQ(s.bmsAnswersGood, 8u);
    EXPECT_EQ(loop.bms()->knownBalancers(), 16);

    // A BMS told to expect two batteries notices the bank has one.
    Config two = cfg;
    two.expectedPresetRow = 11;
    two.expectedBatteries = 2;
    Loop wrong(two);
    responder.feed(wrong.poll(0));
    wrong.feed(sink.written, 0);
    EXPECT_EQ(wrong.stats().bmsAnswersBad, 1u);
    EXPECT_EQ(wrong.stats().bmsLastProblem, "16 balancers, expected 32");

    // One that learns the bank from its first answer holds the tab to it.
    Config learn = two;
    learn.bmsLearnsBank = true;
    Loop learner(learn);
    for (Micros t = 0; t < 3'000'000; t += 100'000) {
        // Emptied at the start of the step, because the answer given to the previous loop is still
        // in the sink.
        sink.written.clear();
        responder.feed(learner.poll(t));
        learner.feed(sink.written, t);
    }
    EXPECT_EQ(learner.stats().bmsAnswersGood, 3u) << learner.stats().bmsLastProblem;
    // The copied config still expects 2 x 16 = 32, but with bmsLearnsBank set the first answer
    // decides.
    EXPECT_EQ(learner.bms()->knownBalancers(), 16);
}

TEST_F(LoopTest, BmsWithBalancersTalksThroughAnEchoingTool)
{
    Config cfg = smallBank(2, 11);
    cfg.role = Role::BmsWithBalancers;
    Loop loop(cfg);
    Bytes seen;
    for (Micros t = 0; t < 3'000'000; t += 50'000) {
        // The sniffer passes every byte on.
        for (int hop = 0; hop < 2; ++hop) {
            // One exchange takes two hops: the first carries the BMS's query back in for the
            // balancers, the second their answer for the BMS.
            const Bytes b = loop.poll(t);
            seen.insert(seen.end(), b.begin(), b.end());
            loop.feed(b, t);
        }
    }
    EXPECT_EQ(loop.stats().bmsQueries, 3u);
    EXPECT_EQ(loop.stats().bmsAnswersGood, 3u) << loop.stats().bmsLastProblem;
    EXPECT_EQ(loop.bms()->knownBalancers(), 32);
    // What the tool saw: the BMS's query with its serial, then the chain.
    const std::string text(seen.begin(), seen.end());
    EXPECT_NE(text.find(std::string(simBmsSerial)), std::string::npos);

    // Without the tool passing bytes on, the BMS hears nothing.
    Loop deaf(cfg);
    for (Micros t = 0; t < 5'000'000; t += 50'000)
        deaf.poll(t);
    EXPECT_EQ(deaf.stats().bmsAnswersGood, 0u);
    // At one query a second, the one sent in the last second has not yet been given up when
    // polling ends at 4.95 s.
    EXPECT_EQ(deaf.stats().bmsTimeouts, 4u);
}
