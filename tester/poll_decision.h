#pragma once
// What one tick of the poll cycle (timerBMS) does, decided from the state
// alone, so that the cycle can be followed without a window or a port.
// PollCycle (tester/poll_cycle.h) carries the decision out.
//
// Pure functions, any thread; the tables they read must not change meanwhile
// (a snapshot, or the shared tables with their mutex held).
#include "bus/records.h"

#include <optional>
#include <string_view>

namespace tester {

inline constexpr int timerBMSIntervalMs = 1000;
inline constexpr int timerBMSCalibrationIntervalMs = 500;
// Silent ticks tolerated before the balancers are forgotten.
inline constexpr int battCommTimeoutTicks = 3;

enum class Query : uint8_t { None, BalancerInfo, CellMeasurements, CalibrationData };

// Trace text of a query ("QUERY_BALANCER_INFO" ...); empty for None.
std::string_view queryTrace(Query q);

struct TickInputs {
    bool bTestMode = false;          // calibration mode
    bool bToggleDataCal = false;
    bool getCalData = false;
    bool testerTabSelected = false;  // "Battery tester" or "Calibration" is the selected tab
    int battCommTimeout = 0;         // before this tick's increment
    bool bInBootloaderMode = false;  // as the last tick found it
    bool balancersInfo = false;
    int numCells = 0;
    bool anyInBootloader = false;    // a balancer 1...numCells reports its bootloader (tables as read)
    bool portOpen = false;
    bool bUpdaterMode = false;
};

struct TickDecision {
    // Calibration-mode alternation, values after the tick.
    bool bToggleDataCal = false;
    bool getCalData = false;
    bool runTestModeCheck = false;   // the calibration tab's test-mode check runs (before the clearing)
    bool pollWork = false;           // the tab allows the rest of the tick
    int battCommTimeout = 0;         // value after the tick
    bool timeoutClear = false;       // forget all balancers: balancersInfo, tables, frameReceiving, list rows, numCells
    bool refresh = false;            // UpdateCellData and CalcBMSParams run
    bool bootloaderChecked = false;  // bInBootloaderMode is taken anew ...
    bool bInBootloaderMode = false;  // ... with this value (unchanged otherwise)
    Query query = Query::None;

    bool operator==(const TickDecision&) const = default;
};

TickDecision decideTick(const TickInputs& in);

// The calibration tab's view of the balancers' test mode.
struct TestModeView {
    bool enabled = false;             // every known balancer reports test mode
    std::string_view label;           // "Test mode: enabled" (black) / "Test mode: disabled" (red)
    bool labelRed = false;
    bool calibrateVoltage = false;    // button states
    bool calibrateOffset = false;
    bool calibrateGain = false;
    bool setBatteryParameters = false;
    int SelectedCellID = 0;           // row the calibration buttons act on

    bool operator==(const TestModeView&) const = default;
};

// Whether the balancer on calibration list row `row` measures current
// (info status bit 0 or 1); rows without a balancer do not.
bool measuresCurrent(const bus::BalancerTables& t, int row);

// From bit 7 of the measurement status of balancers 1...numCells. Nothing
// when no balancer is known (the controls stay as they are). When enabled,
// SelectedCellID becomes `currentRow` (kept when the list has none, -1).
std::optional<TestModeView> checkTestMode(const bus::BalancerTables& t, int numCells, int currentRow,
                                          int SelectedCellID);

} // namespace tester
