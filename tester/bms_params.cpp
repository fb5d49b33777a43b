/*
 * Turns balancer tables into battery and system aggregates. CalcBMSParams makes one pass that adds
 * up cell voltages and sorts current readings by sensor range, then derives the divisor, the
 * currents and the setpoint from those totals. Later steps read earlier results, so their order
 * matters. The setpoint text is parsed separately.
 */
#include "tester/bms_params.h"

#include "common/numbers.h"
#include "tester/battery_groups.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tester {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

} // namespace

int blendCurrent(int low, int high)
{
    const int a = std::abs(low);
    if (a < 30000)
        return low;
    if (a >= 50000)
        return high;
    // Share of the high-range reading in percent: low 40000 and high 42000 give w = 50 and 20000 +
    // 21000 = 41000 mA.
    const int w = (a - 30000) / 200;
    return ((100 - w) * low) / 100 + (high * w) / 100;
}

int stringDivisor(int sysv, int cls, int n)
{
    int d = 1;
    if (sysv == 24) {
        d = cls == 12 ? n / 2 : cls == 24 ? n : 1;
    } else if (sysv == 48) {
        // Eight class-12 batteries at 48 V make 8 / 4 = 2 parallel strings; three give 0, which
        // the return raises to 1.
        d = cls == 12 ? n / 4 : cls == 24 ? n / 2 : cls == 48 ? n : 1;
    } else {
        d = n;
    }
    return d == 0 ? 1 : d;
}

void CalcBMSParams(const bus::BalancerTables& t, int numCells, int sysv, int setpointCorrection, BmsParams& p)
{
    numCells = std::min(numCells, bus::maxBalancers);
    p.batVoltage = 0;
    int minV = 5000;
    int maxV = 0;
    int n = 0;
    int sumHigh = 0, countHigh = 0;
    int sumLow = 0, countLow = 0;
    for (auto& b : p.batteryData) {
        b.serial[0] = 0;
        b.voltageSum = b.current = b.currentLow = b.currentHigh = 0;
    }
    p.batteries = 0;
    p.divisor = 1;
    if (numCells <= 0)
        return;

    for (int id = 1; id <= numCells; ++id) {
        const auto& I = t.balInfo[static_cast<size_t>(id)];
        const auto& M = t.balancer[static_cast<size_t>(id)];

        // Batteries past the 32nd still count, added into the last record.
        if (startsBattery(t, id)) {
            ++n;
            if (n <= bus::maxBatteries) {
                auto& rec = p.batteryData[static_cast<size_t>(n - 1)];
                std::memcpy(rec.serial, I.serial, sizeof I.serial);
                rec.serial[sizeof rec.serial - 1] = 0;
            }
        }
        // n is at least 1 here because id 1 always starts a battery, so the index cannot go
        // negative.
        auto& bat = p.batteryData[static_cast<size_t>(std::min(n, bus::maxBatteries) - 1)];

        const int vcell = bus::cellVoltageMv(M.packed);
        bat.voltageSum += vcell;
        p.batVoltage += vcell;
        maxV = std::max(maxV, vcell);
        minV = std::min(minV, vcell);

        // A battery keeps the last reading of each range, while the system current averages all of
        // them.
        if (I.status & 0x01) {
            const int icell = bus::cellCurrentMa(M.packed);
            if (I.status & 0x02) {
                bat.currentHigh = icell;
                sumHigh += icell;
                ++countHigh;
            } else {
                bat.currentLow = icell;
                sumLow += icell;
                ++countLow;
            }
        }
    }

    // 16 balancers in 4 batteries give (16 / 4) * 3 = 12, the 12 V class.
    const int cls = (numCells / n) * 3;
    p.batteries = n;
    p.divisor = stringDivisor(sysv, cls, n);

    for (int k = 0; k < std::min(n, bus::maxBatteries); ++k) {
        auto& bat = p.batteryData[static_cast<size_t>(k)];
        bat.current = blendCurrent(bat.currentLow, bat.currentHigh);
    }

    const int avgHigh = countHigh != 0 ? sumHigh / countHigh : 0;
    // With no low-range reading the high average stands alone; blending it with a low of 0 would
    // return 0.
    p.batCurrent = countLow == 0 ? avgHigh : blendCurrent(sumLow / countLow, avgHigh);

    // Needs the undivided sum, so it comes before the division: 13600 mV over 4 cells with a
    // minimum of 3380 gives 3390.
    p.balancerSetpoint = ((p.batVoltage / numCells) + minV) / 2;
    p.batVoltage /= p.divisor;
    const int spread = maxV - minV;
    if (spread > 2 && spread < 10)
        p.balancerSetpoint = minV;

    const int s = std::clamp(setpointCorrection, 1, 1000);
    // The clamp keeps 1000 / s at 1 or more; s = 5 and 40000 mA add 200 mV.
    p.balancerSetpoint += std::abs(p.batCurrent) / (1000 / s);
    p.balancerSetpoint = std::clamp(p.balancerSetpoint, setpointMinMv, setpointMaxMv);
}

std::optional<int> parseSetpointCorrection(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    // Nine digits always fit an int. A second sign or an inner blank fails the digit test.
    if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const int v = common::parseInteger<int>(text).value_or(0);
    if (v < 1 || v > 1000)
        return std::nullopt;
    return v;
}

} // namespace tester
