// The battery bank without a window: against the simulated BMS (its rules
// seen through the queries), and over a real pseudo-terminal with the test
// playing the BMS byte by byte (what the answers carry, the faults, errors).
#include "station/bank_session.h"

#include "bus/bytes.h"
#include "bus/commands.h"
#include "bus/crc8.h"
#include "bus/frames.h"
#include "bus/records.h"
#include "sim/bms.h"
#include "../support/decimal_comma.h"
#include "../support/pty_pair.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <QTemporaryDir>

#include <chrono>

using namespace std::chrono_literals;
using station::BankSession;
using station::BmsQuery;
using Bytes = std::vector<uint8_t>;

namespace {

// Waits for the first query that satisfies `want`; the simulated BMS polls
// every 50 ms, so the generous limit is only there to end a broken run.
std::optional<BmsQuery> queryWhere(BankSession& bank, const std::function<bool(const BmsQuery&)>& want)
{
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
        auto q = bank.waitQuery(1s);
        if (q && want(*q))
            return q;
    }
    return std::nullopt;
}

bool has(uint16_t status, uint16_t bit) { return (status & bit) != 0; }

TEST(BankSession, TheSimulatedBmsActsOnTheBank)
{
    BankSession bank({0xA60D, 2});  // two batteries of 16 cells
    sim::Config cfg;
    cfg.bmsPeriodUs = 50'000;
    bank.openSimulated(cfg);
    ASSERT_TRUE(bank.isOpen());

    const auto settled = queryWhere(bank, [](const BmsQuery& q) { return q.systemVoltage > 0; });
    ASSERT_TRUE(settled);
    EXPECT_EQ(settled->serial, sim::simBmsSerial);
    EXPECT_DOUBLE_EQ(settled->systemVoltage, 52.8);  // 16 x 3.3 V, batteries in parallel
    EXPECT_DOUBLE_EQ(settled->setpoint, 3.45);
    EXPECT_DOUBLE_EQ(settled->current, -2.5);
    EXPECT_EQ(settled->status, sim::bmsStatusRunning);

    // One cell of the second battery over its limit: the alarm, and the
    // setpoint goes down to the lowest cell; back, and both go.
    bank.setVoltage(1, 5, 3.9);
    const auto high = queryWhere(bank, [](const BmsQuery& q) { return has(q.status, sim::bmsStatusCellHigh); });
    ASSERT_TRUE(high);
    EXPECT_DOUBLE_EQ(high->setpoint, 3.3);
    bank.setVoltage(1, 5, 3.3);
    ASSERT_TRUE(queryWhere(bank, [](const BmsQuery& q) { return q.status == sim::bmsStatusRunning; }));

    bank.setSilentBalancer(20);
    ASSERT_TRUE(queryWhere(bank, [](const BmsQuery& q) { return has(q.status, sim::bmsStatusBalancerSilent); }));
    bank.setSilentBalancer(0);
    ASSERT_TRUE(queryWhere(bank, [](const BmsQuery& q) { return q.status == sim::bmsStatusRunning; }));

    EXPECT_TRUE(bank.lastQuery());
    bank.close();
    EXPECT_THROW(bank.waitQuery(10ms), station::PortError);
}

// The test as the BMS on the far side of a pseudo-terminal.
struct PtyBms {
    testsupport::PtyPair pty;

    Bytes infoQuery() const
    {
        Bytes b(bus::wakeupPreambleSize, 0);
        const bus::Frame f = bus::queryBalancerInfo();
        b.insert(b.end(), f.begin(), f.end());
        return b;
    }
    Bytes measurementQuery(int balancers, uint16_t setpointMv, int16_t deciA, uint16_t deciV, uint16_t status) const
    {
        Bytes b(bus::wakeupPreambleSize, 0);
        const bus::Frame h = bus::queryCellMeasurementsHeader(setpointMv, deciA, deciV, status);
        b.insert(b.end(), h.begin(), h.end());
        for (int id = 1; id <= balancers; ++id) {
            const auto s = bus::requestSlot(bus::RECORD_CELL_MEASUREMENT, 0, id, nullptr, id == balancers);
            b.insert(b.end(), s.begin(), s.end());
        }
        return b;
    }
    // The records of an answer: what follows the returned header.
    static std::vector<Bytes> records(const Bytes& answer, size_t headerSize, size_t recordSize)
    {
        std::vector<Bytes> out;
        const size_t start = bus::wakeupPreambleSize + headerSize;
        for (size_t at = start; at + recordSize <= answer.size(); at += recordSize)
            out.emplace_back(answer.begin() + static_cast<std::ptrdiff_t>(at),
                             answer.begin() + static_cast<std::ptrdiff_t>(at + recordSize));
        return out;
    }
};

constexpr size_t infoAnswerSize(int balancers) { return bus::wakeupPreambleSize + 22 + 32 * static_cast<size_t>(balancers); }
constexpr size_t measurementHeaderSize = 26;

TEST(BankSession, AnswersARealBmsOverAPseudoTerminal)
{
    PtyBms bms;
    BankSession bank({0xA602, 2});  // two batteries of 4 cells
    bank.open(QString::fromStdString(bms.pty.slavePath()));
    bms.pty.closeSlave();

    bms.pty.write(bms.infoQuery());
    ASSERT_EQ(bms.pty.read(infoAnswerSize(8), 5s).size(), infoAnswerSize(8));

    bank.setVoltage(1, 2, 4.25);
    bank.setTemperature(0, 0, -10.5);
    bank.setCurrent(-12);
    bms.pty.write(bms.measurementQuery(8, 3412, -125, 528, 0x000B));
    const size_t answerSize = bus::wakeupPreambleSize + measurementHeaderSize + 8 * 12;
    const Bytes answer = bms.pty.read(answerSize, 5s);
    ASSERT_EQ(answer.size(), answerSize);

    const auto q = bank.waitQuery(5s);
    ASSERT_TRUE(q);
    EXPECT_DOUBLE_EQ(q->setpoint, 3.412);
    EXPECT_DOUBLE_EQ(q->current, -12.5);
    EXPECT_DOUBLE_EQ(q->systemVoltage, 52.8);
    EXPECT_EQ(q->status, 0x000B);
    EXPECT_GT(q->time, 1.6e9);

    // Battery 1, cell 2 is balancer 7; the others keep the defaults.
    const auto recs = PtyBms::records(answer, measurementHeaderSize, 12);
    ASSERT_EQ(recs.size(), 8u);
    for (const Bytes& r : recs) {
        const int id = r[2];
        const int32_t packed = bus::getI32(&r[4]);
        EXPECT_EQ(bus::cellVoltageMv(packed), id == 7 ? 4250 : 3300) << id;
        EXPECT_EQ(bus::cellCurrentMa(packed), -12000) << id;
        EXPECT_EQ(bus::temperatureDeciC(bus::getI16(&r[8])), id == 1 ? -105 : 200) << id;
        EXPECT_EQ(bus::crc8(r.data(), 11), r[11]) << id;
    }
    EXPECT_EQ(recs.back()[10], 0);

    // Faults: balancer 8 leaves its record out, half of the records carry a
    // wrong CRC, and the answer waits at least its delay.
    bank.setSilentBalancer(8);
    bank.setCrcShare(0.5);
    bank.setAnswerDelay(150ms);
    const auto sent = std::chrono::steady_clock::now();
    Bytes odd = bms.measurementQuery(8, 3450, 0, 528, 1);
    odd[bus::wakeupPreambleSize + 12] = 0xE9;  // a serial byte that is no UTF-8 by itself
    bus::calcCRC(odd.data() + bus::wakeupPreambleSize, measurementHeaderSize - 1);
    bms.pty.write(odd);
    const size_t shorter = answerSize - 12;
    const Bytes faulty = bms.pty.read(shorter, 5s);
    EXPECT_GE(std::chrono::steady_clock::now() - sent, 150ms);
    ASSERT_EQ(faulty.size(), shorter);
    const auto frecs = PtyBms::records(faulty, measurementHeaderSize, 12);
    ASSERT_EQ(frecs.size(), 7u);
    int bad = 0;
    for (const Bytes& r : frecs) {
        EXPECT_NE(r[2], 8);
        bad += bus::crc8(r.data(), 11) != r[11];
    }
    EXPECT_EQ(frecs.back()[10], 0);  // the chain ends where balancer 8 would have
    EXPECT_TRUE(bad == 3 || bad == 4) << bad;
    const auto oddQuery = bank.waitQuery(5s);
    ASSERT_TRUE(oddQuery);
    EXPECT_EQ(oddQuery->serial.substr(0, 2), "\xC3\xA9");  // as the window shows it

    // The BMS's side goes away: a waiting script learns of it.
    bms.pty.closeMaster();
    EXPECT_THROW(
        {
            for (int i = 0; i < 100; ++i)
                bank.waitQuery(100ms);
        },
        station::PortError);
}

TEST(BankSession, RefusesWhatItCannotDo)
{
    EXPECT_THROW(BankSession({0x1234, 1}), std::invalid_argument);
    EXPECT_THROW(BankSession({0xA602, 0}), std::invalid_argument);
    EXPECT_THROW(BankSession({0xA602, 11}), std::invalid_argument);

    BankSession bank({0xA602, 1});
    struct Bad {
        const char* what;
        std::function<void()> call;
        bool range;  // out_of_range rather than invalid_argument
    };
    const Bad bad[] = {
        {"battery past the bank", [&] { bank.setVoltage(1, 0, 3.3); }, true},
        {"cell past the battery", [&] { bank.setVoltage(0, 4, 3.3); }, true},
        {"negative cell", [&] { bank.setTemperature(0, -1, 20); }, true},
        {"voltage under 1 V", [&] { bank.setVoltage(0, 0, 0.999); }, false},
        {"voltage over 5.095 V", [&] { bank.setVoltage(0, 0, 5.096); }, false},
        {"voltage not a number", [&] { bank.setVoltage(0, 0, std::nan("")); }, false},
        {"temperature too hot", [&] { bank.setTemperature(0, 0, 102.4); }, false},
        {"current not whole", [&] { bank.setCurrent(1.5); }, false},
        {"current too large", [&] { bank.setCurrent(501); }, false},
        {"crc share over 1", [&] { bank.setCrcShare(1.5); }, false},
        {"delay too long", [&] { bank.setAnswerDelay(1001ms); }, false},
        {"silent balancer past the bank", [&] { bank.setSilentBalancer(5); }, true},
    };
    for (const Bad& b : bad) {
        if (b.range)
            EXPECT_THROW(b.call(), std::out_of_range) << b.what;
        else
            EXPECT_THROW(b.call(), std::invalid_argument) << b.what;
    }
    // The limits themselves are taken.
    bank.setVoltage(0, 3, 5.095);
    bank.setTemperature(0, 0, -102.4);
    EXPECT_DOUBLE_EQ(bank.voltage(0, 3), 5.095);
    EXPECT_DOUBLE_EQ(bank.temperature(0, 0), -102.4);

    // Refusals name the value as a program would read it, under any locale.
    QTemporaryDir scratch;
    ASSERT_TRUE(testsupport::switchToDecimalComma(scratch.path().toStdString())) << "no locale with a decimal comma";
    try {
        bank.setVoltage(0, 0, 0.5);
        FAIL() << "took 0.5 V";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("0.5 V"), std::string::npos) << e.what();
    }
    testsupport::useLocale("C");

    EXPECT_THROW(bank.waitQuery(10ms), station::PortError);
    try {
        bank.open("/dev/kvst-no-such-port", 5s);
        FAIL() << "opened a port that is not there";
    } catch (const station::PortError& e) {
        EXPECT_NE(std::string(e.what()).find("/dev/kvst-no-such-port"), std::string::npos) << e.what();
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
