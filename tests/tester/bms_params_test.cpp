/*
 * Runs the battery arithmetic on small hand-filled balancer tables and compares it with worked
 * integer results. Current blending, the string divisor and the correction text are checked on
 * their own from case tables. The fixture tests go through CalcBMSParams, which splits balancers
 * into batteries by serial, sums the cell voltages, divides by the divisor and derives current and
 * setpoint into one BmsParams. Part of that record survives a call, so a test either resets it or
 * relies on what an earlier call left.
 */
#include "tester/bms_params.h"

#include "tables_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using testsupport::Balancer;

// The weight w grows by one percent per 200 mA of low-range magnitude above 30 A. At 49999 it is
// 19999 / 200 = 99, and (49999 * 1 + 60000 * 99) / 100 truncates to 59899. The low reading alone
// picks the range, so a low reading of 0 gives 0 whatever the high one says.
TEST(BlendCurrent, LowRangeBelow30AHighRangeFrom50A)
{
    struct Case {
        int low, high, blended;
    };
    const Case cases[] = {
        {40000, 41000, 40500},     // w = 50: half of each
        {-40000, -41000, -40500},
        {29999, 99999, 29999},
        {-29999, 99999, -29999},
        {30000, 50000, 30000},     // w = 0
        {49999, 60000, 59899},     // w = 99
        {50000, 51000, 51000},
        {-50000, -51000, -51000},
        {0, 12345, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tester::blendCurrent(c.low, c.high), c.blended) << c.low << " / " << c.high;
}

TEST(StringDivisor, BySystemAndBatteryClass)
{
    struct Case {
        int sysv, cls, n, divisor;
    };
    // The divisor is the number of parallel strings. At 12 V it is n itself; at 48 V four class 12
    // batteries make one string, so 8 / 4 = 2. Class 18 gives 1 at 24 V and 48 V.
    const Case cases[] = {
        {12, 12, 4, 4}, {12, 24, 4, 4}, {12, 48, 4, 4}, {12, 18, 4, 4},
        {24, 12, 4, 2}, {24, 24, 4, 4}, {24, 48, 4, 1}, {24, 18, 4, 1},
        {48, 12, 8, 2}, {48, 24, 8, 4}, {48, 48, 8, 8}, {48, 18, 8, 1},
        {24, 12, 1, 1},  // n / 2 = 0 becomes 1
        {48, 12, 3, 1},
        {48, 24, 1, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tester::stringDivisor(c.sysv, c.cls, c.n), c.divisor) << c.sysv << " " << c.cls << " " << c.n;
}

struct Calc : ::testing::Test {
    std::unique_ptr<bus::BalancerTables> t = std::make_unique<bus::BalancerTables>();
    tester::BmsParams p;

    // Cells of one battery per serial letter, voltages in order.
    void cells(const std::string& serials, const std::vector<int>& mv)
    {
        t->clearData();
        for (size_t k = 0; k < serials.size(); ++k) {
            Balancer b;
            b.serial = std::string(1, serials[k]);
            // A short voltage list repeats over the cells, so {3300} gives the same voltage to all
            // of them. The list must not be empty, because its size is the modulus.
            b.mv = mv[k % mv.size()];
            testsupport::put(*t, static_cast<int>(k + 1), b);
        }
    }
    void current(int id, bool highRange, int ma)
    {
        t->balInfo[static_cast<size_t>(id)].status = highRange ? 0x03 : 0x01;
        // Voltage and current share one packed word, so the voltage is read back and packed again
        // with the new current. That is why current() has to come after cells().
        t->balancer[static_cast<size_t>(id)].packed =
            bus::packMeasurement(bus::cellVoltageMv(t->balancer[static_cast<size_t>(id)].packed), ma);
    }
};

TEST_F(Calc, VoltageSetpointAndSpreadRule)
{
    struct Case {
        const char* name;
        std::string serials;
        std::vector<int> mv;
        int sysv;
        int batVoltage, setpoint, batteries, divisor;
    };
    // batVoltage is the sum of all cells over the divisor: 16 * 3300 / 2 = 26400 for four
    // batteries at 24 V. Spreads of 3 to 9 mV take the lowest cell. At 10 mV the expected 3503 is
    // the midpoint of the lowest cell, 3500, and the truncated mean, 3507. Setpoints are held
    // within 3400 to 3600, which also catches the case with a missing measurement.
    const Case cases[] = {
        {"two 4-cell at 3300, 12 V", "AAAABBBB", {3300}, 12, 13200, 3400, 2, 2},
        {"four 4-cell, 24 V", "AAAABBBBCCCCDDDD", {3300}, 24, 26400, 3400, 4, 2},
        {"two 8-cell, 24 V", "AAAAAAAABBBBBBBB", {3300}, 24, 26400, 3400, 2, 2},
        {"one 16-cell, 48 V", "AAAAAAAAAAAAAAAA", {3300}, 48, 52800, 3400, 1, 1},
        {"spread 6 -> lowest", "AAAA", {3500, 3502, 3504, 3506}, 12, 14012, 3500, 1, 1},
        {"spread 3 -> lowest", "AAAA", {3500, 3503, 3503, 3503}, 12, 14009, 3500, 1, 1},
        {"spread 9 -> lowest", "AAAA", {3500, 3509, 3509, 3509}, 12, 14027, 3500, 1, 1},
        {"spread 10 -> mean rule", "AAAA", {3500, 3510, 3510, 3510}, 12, 14030, 3503, 1, 1},
        {"spread 0 -> mean rule", "AAAA", {3550}, 12, 14200, 3550, 1, 1},
        {"10 mV below 3400", "AAAA", {3390}, 12, 13560, 3400, 1, 1},
        {"10 mV above 3600", "AAAA", {3610}, 12, 14440, 3600, 1, 1},
        {"A,B,A is three batteries", "ABA", {3500}, 12, 3500, 3500, 3, 3},
        {"missing measurement counts 1000 mV", "AAAA", {3500, 3500, 3500, 0}, 12, 11500, 3400, 1, 1},
    };
    for (const auto& c : cases) {
        cells(c.serials, c.mv);
        p = {};
        tester::CalcBMSParams(*t, static_cast<int>(c.serials.size()), c.sysv, 5, p);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(p.batVoltage, c.batVoltage);
        EXPECT_EQ(p.balancerSetpoint, c.setpoint);
        EXPECT_EQ(p.batteries, c.batteries);
        EXPECT_EQ(p.divisor, c.divisor);
    }
}

TEST_F(Calc, SetpointCorrectionByCurrent)
{
    struct Case {
        int ma;
        bool highRange;
        int s;
        int setpoint;
    };
    const Case cases[] = {
        {0, false, 5, 3500},
        {10000, false, 5, 3550},     // 10 A / (1000 / 5) = 50 mV
        {-10000, false, 5, 3550},    // by magnitude
        {10000, true, 5, 3550},
        {10000, false, 1, 3510},
        {10000, false, 1000, 3600},  // 3500 + 10000 clamped
        {10000, false, 3, 3530},     // 1000 / 3 = 333: 10000 / 333 = 30
        {10000, false, 0, 3510},     // out of range is taken as 1, never a division by zero
    };
    for (const auto& c : cases) {
        // A spread of 6 mV selects the lowest cell as the base, so whatever lies above 3500 in the
        // result is the correction.
        cells("AAAA", {3500, 3502, 3504, 3506});
        current(1, c.highRange, c.ma);
        p = {};
        tester::CalcBMSParams(*t, 4, 12, c.s, p);
        EXPECT_EQ(p.balancerSetpoint, c.setpoint) << c.ma << " mA, s = " << c.s;
        // The correction goes by magnitude, but the reported current keeps its sign.
        EXPECT_EQ(p.batCurrent, c.ma);
    }
}

TEST_F(Calc, BatteryCurrentsAndAverages)
{
    // Battery A: low 40 A, high 41 A; battery B: low 20 A only.
    cells("AAAABBBB", {3300});
    current(1, false, 40000);
    current(2, true, 41000);
    current(5, false, 20000);
    tester::CalcBMSParams(*t, 8, 12, 5, p);

    EXPECT_STREQ(p.batteryData[0].serial, "A");
    EXPECT_EQ(p.batteryData[0].currentLow, 40000);
    EXPECT_EQ(p.batteryData[0].currentHigh, 41000);
    EXPECT_EQ(p.batteryData[0].current, 40500);
    EXPECT_EQ(p.batteryData[0].voltageSum, 13200);
    EXPECT_STREQ(p.batteryData[1].serial, "B");
    EXPECT_EQ(p.batteryData[1].current, 20000);
    // avgL = 30 A (w = 0), avgH = 41 A.
    EXPECT_EQ(p.batCurrent, 30000);

    // Only high-range sensors: their mean.
    cells("AAAABBBB", {3300});
    // Without a low-range sensor the high mean must be used directly. Blending it with a low
    // reading of 0 would give 0.
    current(1, true, 41000);
    current(5, true, 43000);
    tester::CalcBMSParams(*t, 8, 12, 5, p);
    EXPECT_EQ(p.batCurrent, 42000);
}

TEST_F(Calc, NoBalancersKeepCurrentAndSetpoint)
{
    cells("AAAA", {3500, 3502, 3504, 3506});
    current(1, false, 10000);
    tester::CalcBMSParams(*t, 4, 12, 5, p);
    ASSERT_EQ(p.balancerSetpoint, 3550);

    // p is deliberately not reset here: an empty list zeroes the voltage and the battery records
    // but leaves the last current and setpoint standing.
    tester::CalcBMSParams(*t, 0, 12, 5, p);
    EXPECT_EQ(p.batVoltage, 0);
    EXPECT_EQ(p.batCurrent, 10000);
    EXPECT_EQ(p.balancerSetpoint, 3550);
    EXPECT_EQ(p.batteryData[0].serial[0], 0);
    EXPECT_EQ(p.batteryData[0].voltageSum, 0);
}

TEST_F(Calc, MoreThan32BatteriesFoldIntoTheLastRecord)
{
    // 36 one-cell "batteries" alternating serials X/Y after 32 distinct ones:
    // the extra runs add into record 31, the class still counts 36 runs.
    std::string serials;
    // The serials run from A to Z and then a to f, so no two neighbours match and each cell starts
    // a battery.
    for (int k = 0; k < 32; ++k)
        serials.push_back(static_cast<char>(k < 26 ? 'A' + k : 'a' + k - 26));  // 32 runs
    serials += "XYXY";
    ASSERT_EQ(serials.size(), 36u);
    cells(serials, {3300});
    tester::CalcBMSParams(*t, 36, 12, 5, p);
    EXPECT_EQ(p.batteries, 36);
    EXPECT_EQ(p.divisor, 36);
    EXPECT_EQ(p.batVoltage, 3300);
    EXPECT_EQ(p.batteryData[30].voltageSum, 3300);
    EXPECT_EQ(p.batteryData[31].voltageSum, 5 * 3300);
    // The folded batteries add their voltage only; the record keeps the serial of the battery that
    // first filled it.
    EXPECT_EQ(p.batteryData[31].serial[0], serials[31]);

    // 36 four-cell batteries on a 48 V system: class 12, 36 / 4 = 9 strings.
    std::string fours;
    // Alternating letters are enough for 36 batteries, since only a change between neighbours
    // starts a new one.
    for (int k = 0; k < 36; ++k)
        fours += std::string(4, static_cast<char>(k % 2 ? 'P' : 'Q'));
    cells(fours, {3300});
    tester::CalcBMSParams(*t, 144, 48, 5, p);
    EXPECT_EQ(p.batteries, 36);
    EXPECT_EQ(p.divisor, 9);
    EXPECT_EQ(p.batVoltage, 144 * 3300 / 9);
    EXPECT_EQ(p.batteryData[31].voltageSum, 5 * 4 * 3300);
}

TEST(SetpointCorrectionText, WholeNumbersFrom1To1000)
{
    struct Case {
        const char* text;
        int value;  // 0: invalid
    };
    // Outer blanks, a plus sign and leading zeros are accepted. A fraction with either separator,
    // trailing letters and a number too long for the type are rejected whole rather than cut to
    // their valid start.
    const Case cases[] = {
        {"5", 5},    {"1", 1},      {"1000", 1000}, {"0005", 5}, {" 7 ", 7},  {"+7", 7},
        {"0", 0},    {"1001", 0},   {"-5", 0},      {"", 0},     {"  ", 0},   {"abc", 0},
        {"5.5", 0},  {"5,0", 0},    {"5a", 0},      {"+", 0},    {"99999999999999999999", 0},
    };
    for (const auto& c : cases) {
        const auto v = tester::parseSetpointCorrection(c.text);
        // Zero can stand for "no value" because it lies outside the accepted range.
        EXPECT_EQ(v.value_or(0), c.value) << '"' << c.text << '"';
    }
}

TEST(SetpointCorrectionText, InvalidTextKeepsLastValidValue)
{
    tester::SetpointCorrection s;
    EXPECT_EQ(s.value, 5);
    EXPECT_FALSE(s.update("0"));
    EXPECT_EQ(s.value, 5);
    EXPECT_TRUE(s.update("10"));
    EXPECT_EQ(s.value, 10);
    EXPECT_FALSE(s.update("ten"));
    EXPECT_EQ(s.value, 10);
}

} // namespace
