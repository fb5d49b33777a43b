// The poll cycle against a scripted balancer loop on a real pseudo-terminal:
// the tool's side writes through a FrameSink on the slave device and a
// reader thread (the port thread) feeds the frame assembly; the test plays
// the loop on the master side, passing each query's header back with one
// record per balancer appended, as balancers in a loop do.
#include "tester/poll_cycle.h"

#include "bus/bytes.h"
#include "bus/commands.h"
#include "bus/crc8.h"
#include "bus/frame_assembler.h"
#include "bus/trace.h"
#include "tests/support/pty_pair.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// The tool's end of the line: writes on the slave device; a reader thread
// hands what arrives to the frame assembly.
class ToolPort : public bus::FrameSink {
public:
    // The thread starts last, once the device is open, because readLoop() uses the descriptor at
    // once. A failed open throws before there is a thread to join.
    ToolPort(const std::string& path, bus::FrameAssembler& assembler) : assembler_(assembler)
    {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY);
        if (fd_ < 0)
            throw std::runtime_error("cannot open " + path);
        reader_ = std::thread([this] { readLoop(); });
    }
    ~ToolPort() override
    {
        // The flag has to be set before the join, or readLoop() would run on. The descriptor is
        // closed after the join, so the thread cannot poll a closed or reused one.
        stop_ = true;
        reader_.join();
        ::close(fd_);
    }

    bool isOpen() const override { return open_; }
    void setOpen(bool open) { open_ = open; }
    void write(std::span<const uint8_t> bytes) override
    {
        if (!open_)
            return;
        // ::write may take only part of the frame; `off` counts what is already out.
        size_t off = 0;
        while (off < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + off, bytes.size() - off);
            if (n > 0)
                off += static_cast<size_t>(n);
        }
    }

    // Waits until the assembly has been fed `total` bytes since the start.
    bool waitFed(size_t total)
    {
        // A total already reached returns at once, because the predicate is checked before the
        // first wait. False means ten seconds passed without reaching it.
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, 10s, [&] { return fed_ >= total; });
    }

private:
    void readLoop()
    {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The 20 ms limit lets the loop look at stop_ again when nothing arrives, which keeps
            // the join in the destructor short.
            if (::poll(&p, 1, 20) <= 0)
                continue;
            uint8_t buf[4096];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0)
                continue;
            // Feeding comes before counting: once waitFed() returns true, the assembly has
            // processed these bytes. The other way round, a test could read the tables too early.
            assembler_.feed(std::span<const uint8_t>(buf, static_cast<size_t>(n)));
            {
                std::lock_guard lock(m_);
                fed_ += static_cast<size_t>(n);
            }
            cv_.notify_all();
        }
    }

    bus::FrameAssembler& assembler_;
    int fd_ = -1;
    std::atomic<bool> open_{true};
    std::atomic<bool> stop_{false};
    std::thread reader_;
    std::mutex m_;
    std::condition_variable cv_;
    // Guarded by m_ and never reset, to match the running total in FakeLoop::written.
    size_t fed_ = 0;
};

// What one simulated balancer reports. The record builders of FakeLoop read it afresh for each
// answer, so a change made between ticks appears in the next one.
struct LoopBalancer {
    int id;
    std::string serial;
    uint8_t status = 0;       // info status
    uint8_t inBootloader = 0;
    uint8_t measStatus = 0;
    int mv = 3300;
    int ma = 0;
    // Tenths of a degree above five low bits: 250 << 5 is 8000, which the list shows as 25.0.
    int16_t tempWord = 250 << 5;
    uint16_t voltageGain = 0, currentGain = 0, currentOffset = 0;
};

// One query taken apart by FakeLoop::parse(). The header runs from the start byte through its CRC
// byte; each slot is a 12-byte record that the tool sent along for one balancer.
struct Request {
    size_t preamble = 0;  // zero bytes ahead of the start byte
    Bytes header;
    std::vector<Bytes> slots;
    uint8_t code() const { return header.at(1); }
};

// The balancer loop on the master side of the pty.
class FakeLoop {
public:
    explicit FakeLoop(testsupport::PtyPair& pty) : pty_(pty) {}

    std::vector<LoopBalancer> balancers;
    bool silent = false;
    size_t written = 0;  // answer bytes written so far

    // Reads one whole request; nothing when the tool sent nothing.
    std::optional<Request> readRequest()
    {
        Bytes in;
        for (;;) {
            if (auto r = parse(in))
                return r;
            // Before the first byte, 300 ms of silence means that no query was sent. Once a
            // request has begun, each read waits up to 3 s, and running dry is then an error.
            const Bytes more = pty_.read(1, in.empty() ? 300ms : 3s);
            if (more.empty())
                return in.empty() ? std::nullopt : throw std::runtime_error("incomplete request");
            in.insert(in.end(), more.begin(), more.end());
        }
    }

    // Reads the next request and answers it as the loop would.
    std::optional<Request> serve()
    {
        // A silent loop still reads the request, so the test can check it and it does not run into
        // the next one. `written` stays as it is, so waitFed() has nothing new to wait for.
        auto req = readRequest();
        if (!req || silent)
            return req;
        // Only the header goes back; slots sent by the tool are replaced by fresh records. Eight
        // balancers add 8 * 32 = 256 bytes to an info answer and 8 * 12 = 96 to the other two.
        Bytes out = req->header;
        const size_t lenIdx = out.size() - 2;
        switch (req->code()) {
        case bus::QUERY_BALANCER_INFO:
            out[lenIdx] = balancers.empty() ? 0 : 1;
            // The changed flag invalidates the header's CRC, so it is computed again. The other
            // two answers return the header untouched and keep its CRC.
            bus::calcCRC(out.data(), out.size() - 1);
            for (size_t k = 0; k < balancers.size(); ++k)
                append(out, infoRecord(balancers[k], k + 1 == balancers.size()));
            break;
        case bus::QUERY_CELL_MEASUREMENTS:
            for (size_t k = 0; k < balancers.size(); ++k)
                append(out, measurementRecord(balancers[k], k + 1 == balancers.size()));
            break;
        case bus::QUERY_CALIBRATION_DATA:
            for (size_t k = 0; k < balancers.size(); ++k)
                append(out, calibrationRecord(balancers[k], k + 1 == balancers.size()));
            break;
        default:
            break;
        }
        pty_.write(out);
        written += out.size();
        return req;
    }

private:
    static void append(Bytes& out, const Bytes& rec) { out.insert(out.end(), rec.begin(), rec.end()); }

    // Returns nothing while the request is incomplete and throws when it is malformed. Each call
    // starts again at the first byte, so readRequest() can simply retry with a longer buffer.
    static std::optional<Request> parse(const Bytes& in)
    {
        Request r;
        size_t i = 0;
        while (i < in.size() && in[i] == 0)
            ++i;
        r.preamble = i;
        if (i >= in.size())
            return std::nullopt;
        if (in[i] != bus::startByte)
            throw std::runtime_error("request does not open with the start byte");
        if (in.size() < i + 4)
            return std::nullopt;
        // The length byte leaves out six bytes of the header: 20 stands for the 26-byte header of
        // a measurement query.
        const size_t len = in[i + 3] + 6u;
        if (in.size() < i + len)
            return std::nullopt;
        r.header.assign(in.begin() + static_cast<long>(i), in.begin() + static_cast<long>(i + len));
        i += len;
        // A non-zero byte just before the CRC, in the header as in each slot, announces another
        // 12-byte record. Eight slots therefore carry seven non-zero flags and a final zero.
        bool more = r.header[len - 2] != 0;
        while (more) {
            if (in.size() < i + 12)
                return std::nullopt;
            r.slots.emplace_back(in.begin() + static_cast<long>(i), in.begin() + static_cast<long>(i + 12));
            more = in[i + 10] != 0;
            i += 12;
        }
        // One request is read per tick, so leftover bytes mean that the flags and the slots
        // disagree or that a second query went out.
        if (i != in.size())
            throw std::runtime_error("bytes after the request");
        return r;
    }

    // The continuation flag sits at byte 30 and the CRC at 31. At most 11 serial characters are
    // copied, and a shorter serial stays padded with zeros. Unlike the 12-byte records, this one
    // announces its successor with a plain 1.
    static Bytes infoRecord(const LoopBalancer& b, bool last)
    {
        Bytes r(32, 0);
        r[0] = bus::RECORD_BALANCER_INFO;
        r[1] = b.status;
        bus::putU16(&r[2], static_cast<uint16_t>(b.id));
        std::memcpy(&r[4], b.serial.data(), std::min<size_t>(b.serial.size(), 11));
        bus::putU16(&r[16], 0xA602);
        bus::putU16(&r[18], 100);
        bus::putU32(&r[20], 0x000102FF);
        bus::putU32(&r[24], 0x00020006);
        r[28] = 1;
        r[29] = b.inBootloader;
        r[30] = last ? 0 : 1;
        bus::calcCRC(r.data(), 31);
        return r;
    }

    // Voltage and current share the four bytes from 4. Byte 10 names the type of the next record,
    // or is 0 at the end of the chain; the CRC of bytes 0 to 10 goes into byte 11.
    static Bytes measurementRecord(const LoopBalancer& b, bool last)
    {
        Bytes r(12, 0);
        r[0] = bus::RECORD_CELL_MEASUREMENT;
        r[1] = b.measStatus;
        bus::putU16(&r[2], static_cast<uint16_t>(b.id));
        bus::putU32(&r[4], static_cast<uint32_t>(bus::packMeasurement(b.mv, b.ma)));
        bus::putU16(&r[8], static_cast<uint16_t>(b.tempWord));
        r[10] = last ? 0 : bus::RECORD_CELL_MEASUREMENT;
        bus::calcCRC(r.data(), 11);
        return r;
    }

    // Laid out like the measurement record, with three 16-bit values in bytes 4 to 9. Byte 1 holds
    // measStatus here too, so both kinds of answer report the same status.
    static Bytes calibrationRecord(const LoopBalancer& b, bool last)
    {
        Bytes r(12, 0);
        r[0] = bus::RECORD_CALIBRATION;
        r[1] = b.measStatus;
        bus::putU16(&r[2], static_cast<uint16_t>(b.id));
        bus::putU16(&r[4], b.voltageGain);
        bus::putU16(&r[6], b.currentGain);
        bus::putU16(&r[8], b.currentOffset);
        r[10] = last ? 0 : bus::RECORD_CALIBRATION;
        bus::calcCRC(r.data(), 11);
        return r;
    }

    testsupport::PtyPair& pty_;
};

// Wires the tool's side and the loop to the two ends of one pty. The member order matters:
// destruction runs in reverse, so `port` joins its reader thread before the assembler, the tables
// and the state go away.
class PollCyclePty : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Query lines, in dark grey, one per query sent.
        bus::Trace::setSink([this](std::string_view text, bus::TraceColour colour) {
            // Lines are stored without their newline. Any other colour puts a "?" in front, so a
            // line in the wrong colour fails the comparison of the texts.
            if (!text.empty() && text.back() == '\n')
                text.remove_suffix(1);
            std::lock_guard lock(traceMutex);
            traces.emplace_back(colour == bus::TraceColour::DarkGrey ? std::string(text) : "?" + std::string(text));
        });
        // Two 4-cell batteries; the first balancer of each measures current.
        const int mv[8] = {3500, 3503, 3504, 3506, 3501, 3505, 3506, 3507};
        // Ids 1 to 4 share one serial and ids 5 to 8 the other, which makes the two batteries.
        // Their voltages add up to 14013 and 14019 mV.
        for (int id = 1; id <= 8; ++id) {
            LoopBalancer b;
            b.id = id;
            b.serial = id <= 4 ? "SN0000000A1" : "SN0000000B2";
            b.status = (id == 1 || id == 5) ? 0x01 : 0x00;
            b.mv = mv[id - 1];
            b.ma = (id == 1 || id == 5) ? 10000 : 0;
            // Only balancer 8 sets bits 7 and 6, so the polling test can see bit 6 masked out of
            // the slot sent to it: 0xC0 becomes 0x80.
            b.measStatus = id == 8 ? 0xC0 : 0x00;
            loop.balancers.push_back(b);
        }
    }
    // The sink captures this fixture, so it has to go before the members it writes to are
    // destroyed.
    void TearDown() override { bus::Trace::setSink({}); }

    // One tick, then the loop answers and the assembly takes the answer in.
    std::optional<Request> tickAndServe()
    {
        // The tick works on what earlier answers left in the tables. The answer to its own query
        // is filed afterwards and shows in the lists and parameters at the next tick.
        outcome = cycle.timerBMS_Tick(controls);
        auto req = loop.serve();
        EXPECT_TRUE(port.waitFed(loop.written)) << "answer not received";
        return req;
    }

    // Discovery, then one measurement chain: the lists are filled.
    void reachPolling()
    {
        auto info = tickAndServe();
        ASSERT_TRUE(info && info->code() == bus::QUERY_BALANCER_INFO);
        auto meas = tickAndServe();
        ASSERT_TRUE(meas && meas->code() == bus::QUERY_CELL_MEASUREMENTS);
    }

    std::string cellText(int row, int col) const
    {
        return tester::formatInvariant(cycle.lists().cellRows()[static_cast<size_t>(row)].cells[static_cast<size_t>(col)]);
    }

    testsupport::PtyPair pty;
    bus::BusState state;
    std::unique_ptr<bus::BalancerTables> tables = std::make_unique<bus::BalancerTables>();
    bus::FrameAssembler assembler{state, *tables};
    ToolPort port{pty.slavePath(), assembler};
    bus::BusSender sender{port, state};
    tester::PollCycle cycle{state, *tables, sender};
    FakeLoop loop{pty};
    tester::TickControls controls{.testerTabSelected = true};
    tester::TickOutcome outcome;
    std::mutex traceMutex;
    std::vector<std::string> traces;
};

TEST_F(PollCyclePty, DiscoveryThenPollingWithEightBalancers)
{
    auto info = tickAndServe();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->preamble, 10u);
    EXPECT_EQ(info->header, bus::queryBalancerInfo());
    EXPECT_EQ(state.numCells, 8);
    EXPECT_TRUE(state.balancersInfo);

    // Nothing measured yet: every cell counts 1000 mV.
    auto first = tickAndServe();
    ASSERT_TRUE(first);
    ASSERT_EQ(first->code(), bus::QUERY_CELL_MEASUREMENTS);
    EXPECT_EQ(first->preamble, 10u);
    EXPECT_EQ(bus::getU16(&first->header[4]), 3400);
    EXPECT_EQ(bus::getU16(&first->header[8]), 8000 / 2);
    ASSERT_EQ(first->slots.size(), 8u);

    // Now from the measurements: spread 7 mV gives the lowest cell, 3500,
    // plus 10 A / (1000 / 5); 28032 mV over two strings.
    auto second = tickAndServe();
    ASSERT_TRUE(second);
    ASSERT_EQ(second->code(), bus::QUERY_CELL_MEASUREMENTS);
    EXPECT_EQ(bus::getU16(&second->header[4]), 3550);
    EXPECT_EQ(bus::getU16(&second->header[8]), 14016);
    EXPECT_EQ(cycle.params().balancerSetpoint, 3550);
    EXPECT_EQ(cycle.params().batVoltage, 14016);
    EXPECT_EQ(cycle.params().batCurrent, 10000);
    ASSERT_EQ(second->slots.size(), 8u);
    // Each slot repeats what its balancer reported in the previous answer, apart from status bit
    // 6. A CRC taken over the whole record, its own CRC byte included, comes out as 0.
    for (size_t k = 0; k < 8; ++k) {
        const Bytes& s = second->slots[k];
        const auto& b = loop.balancers[k];
        SCOPED_TRACE(k);
        EXPECT_EQ(s[0], bus::RECORD_CELL_MEASUREMENT);
        EXPECT_EQ(s[1], b.measStatus & 0xBF);
        EXPECT_EQ(bus::recordId(s.data()), b.id);
        EXPECT_EQ(bus::getI32(&s[4]), bus::packMeasurement(b.mv, b.ma));
        EXPECT_EQ(bus::getI16(&s[8]), b.tempWord);
        EXPECT_EQ(s[10], k == 7 ? 0 : bus::RECORD_CELL_MEASUREMENT);
        EXPECT_EQ(bus::crc8(s.data(), 12), 0);
    }

    EXPECT_EQ(cellText(0, tester::colCellId), "1");
    EXPECT_EQ(cellText(0, tester::colVoltage), "3.500");
    EXPECT_EQ(cellText(0, tester::colCurrent), "L: 10");
    EXPECT_EQ(cellText(1, tester::colCurrent), "-");
    EXPECT_EQ(cellText(7, tester::colTemp), "25.0");
    EXPECT_EQ(cycle.lists().cellRows()[3].shade, tester::RowShade::White);
    EXPECT_EQ(cycle.lists().cellRows()[4].shade, tester::RowShade::Gainsboro);
    EXPECT_EQ(outcome.sent, tester::Query::CellMeasurements);

    std::lock_guard lock(traceMutex);
    EXPECT_EQ(traces, (std::vector<std::string>{"QUERY_BALANCER_INFO", "QUERY_CELL_MEASUREMENTS", "QUERY_CELL_MEASUREMENTS"}));
}

TEST_F(PollCyclePty, SilenceEmptiesTheListsOnTheFourthTick)
{
    reachPolling();
    const int ticksBefore = cycle.history().size();
    EXPECT_GE(ticksBefore, 1);
    loop.silent = true;
    // The last answer set the count of silent ticks back to 0, and each tick raises it by one. It
    // reaches 1, 2 and 3 here, which still leaves the tables alone.
    for (int tick = 1; tick <= 3; ++tick) {
        auto req = tickAndServe();
        ASSERT_TRUE(req) << tick;
        EXPECT_EQ(req->code(), bus::QUERY_CELL_MEASUREMENTS) << tick;
        EXPECT_EQ(state.numCells, 8);
        EXPECT_EQ(cellText(0, tester::colCellId), "1");
    }
    auto req = tickAndServe();
    ASSERT_TRUE(req);
    EXPECT_EQ(req->code(), bus::QUERY_BALANCER_INFO);
    EXPECT_TRUE(outcome.decision.timeoutClear);
    EXPECT_EQ(state.numCells, 0);
    EXPECT_EQ(cycle.history().size(), 0) << "the plots forget the balancers with the lists";
    EXPECT_FALSE(cycle.history().known(1));
    EXPECT_FALSE(state.balancersInfo);
    EXPECT_EQ(cellText(0, tester::colCellId), "");
    EXPECT_EQ(tester::formatInvariant(cycle.lists().calRows()[0].cells[tester::calCellId]), "");
    {
        // The reader thread files records into the same tables, hence the lock.
        std::lock_guard lock(tables->mutex);
        EXPECT_EQ(tables->balInfo[1].id, 0);
        EXPECT_EQ(tables->balancer[1].packed, 0);
    }

    // The loop comes back: discovery finds it again.
    loop.silent = false;
    // The silence count is still above the limit, so this tick clears once more. Its discovery
    // query goes out all the same, and the answer fills the tables afterwards.
    auto again = tickAndServe();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->code(), bus::QUERY_BALANCER_INFO);
    EXPECT_EQ(state.numCells, 8);
}

TEST_F(PollCyclePty, BootloaderKeepsDiscoveryAndBlocksTheTimeOut)
{
    loop.balancers[2].inBootloader = 1;
    auto info = tickAndServe();
    ASSERT_TRUE(info);
    ASSERT_EQ(state.numCells, 8);
    loop.silent = true;
    // Six ticks go well past the fourth, where silence would otherwise clear the tables. The first
    // of them sets bInBootloaderMode from the info record of balancer 3, and that holds the
    // time-out off.
    for (int tick = 1; tick <= 6; ++tick) {
        auto req = tickAndServe();
        ASSERT_TRUE(req) << tick;
        EXPECT_EQ(req->code(), bus::QUERY_BALANCER_INFO) << tick;
        EXPECT_FALSE(outcome.decision.timeoutClear) << tick;
        EXPECT_TRUE(state.bInBootloaderMode);
    }
    EXPECT_EQ(state.numCells, 8);
    EXPECT_EQ(cellText(7, tester::colCellId), "8");
}

TEST_F(PollCyclePty, ClosedPortStillRefreshesTheLists)
{
    reachPolling();
    port.setOpen(false);

    // A record filed meanwhile (as the sniffer would) shows at the next tick.
    Bytes rec(12, 0);
    rec[0] = bus::RECORD_CELL_MEASUREMENT;
    bus::putU16(&rec[2], 2);
    bus::putU32(&rec[4], static_cast<uint32_t>(bus::packMeasurement(3760, 0)));
    {
        std::lock_guard lock(tables->mutex);
        // Filed directly and not through the assembler, so the record needs no CRC.
        tables->storeCellMeasurement(rec.data());
    }
    outcome = cycle.timerBMS_Tick(controls);
    // Waits out the 300 ms of readRequest() to show that nothing reached the line.
    EXPECT_FALSE(loop.readRequest().has_value());
    EXPECT_EQ(outcome.sent, tester::Query::None);
    EXPECT_TRUE(outcome.decision.refresh);
    EXPECT_EQ(cellText(1, tester::colVoltage), "3.760");
    EXPECT_EQ(cycle.lists().cellRows()[1].cells[tester::colVoltage].colour, tester::TextColour::Red);
}

TEST_F(PollCyclePty, CalibrationModeAlternatesAndFollowsTestMode)
{
    for (auto& b : loop.balancers) {
        b.measStatus = 0x80;
        b.voltageGain = static_cast<uint16_t>(1000 + b.id);
        b.currentGain = 2000;
        b.currentOffset = 30;
    }
    state.bTestMode = true;
    controls.calibrationCurrentRow = 4;

    auto info = tickAndServe();
    ASSERT_TRUE(info && info->code() == bus::QUERY_BALANCER_INFO);
    EXPECT_FALSE(outcome.testMode.has_value());  // nobody known yet

    std::vector<uint8_t> codes;
    for (int tick = 0; tick < 4; ++tick) {
        auto req = tickAndServe();
        ASSERT_TRUE(req);
        codes.push_back(req->code());
        if (req->code() == bus::QUERY_CALIBRATION_DATA) {
            EXPECT_EQ(req->header, bus::queryCalibrationDataHeader());
            ASSERT_EQ(req->slots.size(), 8u);
            EXPECT_EQ(req->slots[7][10], 0);
            EXPECT_EQ(req->slots[0][0], bus::RECORD_CALIBRATION);
            // The values go out blank in the second calibration query too, although the first
            // answer has been filed by then: known gains are not sent back.
            EXPECT_TRUE(std::all_of(req->slots[0].begin() + 4, req->slots[0].begin() + 10, [](uint8_t b) { return b == 0; }));
        }
    }
    // The first tick after discovery sets getCalData from the toggle that
    // discovery flipped on.
    EXPECT_EQ(codes, (std::vector<uint8_t>{bus::QUERY_CALIBRATION_DATA, bus::QUERY_CELL_MEASUREMENTS,
                                           bus::QUERY_CALIBRATION_DATA, bus::QUERY_CELL_MEASUREMENTS}));

    // `outcome` belongs to the last of the four ticks, which already sees the calibration answer
    // of the one before.
    ASSERT_TRUE(outcome.testMode.has_value());
    EXPECT_TRUE(outcome.testMode->enabled);
    EXPECT_EQ(outcome.testMode->label, "Test mode: enabled");
    EXPECT_TRUE(outcome.testMode->calibrateGain);  // row 4 is balancer 5, which measures current
    EXPECT_EQ(cycle.SelectedCellID(), 4);
    const auto& cal = cycle.lists().calRows()[2].cells;
    EXPECT_EQ(tester::formatInvariant(cal[tester::calVGain]), "1003");
    EXPECT_EQ(tester::formatInvariant(cal[tester::calStatus]), "80");
}

} // namespace
