#pragma once
// Battery grouping and the aggregates the tool sends back to the balancers:
// system voltage, battery current and the balancer setpoint.
//
// Threading: window thread only (one thread at a time). CalcBMSParams reads
// tables that nobody writes meanwhile (a private snapshot, or the shared
// tables with their mutex held).
#include "bus/records.h"

#include <array>
#include <optional>
#include <string_view>

namespace tester {

struct BmsParams {
    int batVoltage = 0;        // system voltage, mV
    int batCurrent = 0;        // battery current, mA
    int balancerSetpoint = 0;  // mV
    int batteries = 0;         // runs of equal serials, may exceed the 32 records
    int divisor = 1;           // parallel strings the voltage sum was divided by
    std::array<bus::batData, bus::maxBatteries> batteryData{};

    double balancerSetpointVolts() const { return balancerSetpoint / 1000.0; }
    double batVoltageVolts() const { return batVoltage / 1000.0; }
    double batCurrentAmps() const { return batCurrent / 1000.0; }
};

inline constexpr int setpointMinMv = 3400;
inline constexpr int setpointMaxMv = 3600;
inline constexpr int defaultSetpointCorrection = 5;  // mV per A

// Blend of a low-range and a high-range current reading (mA): the low-range
// sensor below 30 A, the high-range one from 50 A, a linear mix in between.
int blendCurrent(int low, int high);

// Parallel strings for the system voltage class `sysv` (12, 24, 48), the
// voltage class of one battery `cls` and `batteries` batteries; at least 1.
int stringDivisor(int sysv, int cls, int batteries);

// Recomputes `p` from balancers 1...numCells. With no balancer known only
// batVoltage (0) and the battery records change; the current and setpoint
// keep their last values. `setpointCorrection` (mV/A) is taken into 1...1000.
// Batteries past the 32nd are added into the last record; the voltage class
// still counts every battery.
void CalcBMSParams(const bus::BalancerTables& t, int numCells, int sysv, int setpointCorrection, BmsParams& p);

// The "Setpoint correction" text as a whole number 1...1000 (surrounding
// blanks and a leading '+' allowed); nothing for any other text.
std::optional<int> parseSetpointCorrection(std::string_view text);

// The correction in force: an invalid text leaves the last valid value.
struct SetpointCorrection {
    int value = defaultSetpointCorrection;

    // Returns whether the text was valid (the box is shown red when not).
    bool update(std::string_view text)
    {
        const auto v = parseSetpointCorrection(text);
        if (v)
            value = *v;
        return v.has_value();
    }
};

} // namespace tester
