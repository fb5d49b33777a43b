/*
 * Turns a snapshot of the poll state into the actions of one tick, and derives the calibration
 * controls from the balancer tables. decideTick first copies the carried-over values, then passes
 * its gates in order (tab, port, updater mode), and an early return hands back what was decided so
 * far. Nothing is stored between calls, so the caller must feed the returned toggle, counter and
 * bootloader values into the next tick. checkTestMode works on the tables alone and asks
 * measuresCurrent about the row it settles on.
 */
#include "tester/poll_decision.h"

#include <algorithm>

namespace tester {

std::string_view queryTrace(Query q)
{
    switch (q) {
    case Query::None: return {};
    case Query::BalancerInfo: return "QUERY_BALANCER_INFO";
    case Query::CellMeasurements: return "QUERY_CELL_MEASUREMENTS";
    case Query::CalibrationData: return "QUERY_CALIBRATION_DATA";
    }
    return {};
}

TickDecision decideTick(const TickInputs& in)
{
    TickDecision d;
    d.bToggleDataCal = in.bToggleDataCal;
    d.getCalData = in.getCalData;
    d.battCommTimeout = in.battCommTimeout;
    d.bInBootloaderMode = in.bInBootloaderMode;

    if (in.bTestMode) {
        // getCalData takes the old toggle before it flips, so calibration requests alternate:
        // false now gives false and leaves true, which requests the data next tick.
        d.getCalData = in.bToggleDataCal;
        d.bToggleDataCal = !in.bToggleDataCal;
        d.runTestModeCheck = true;
    }
    if (!in.testerTabSelected)
        return d;
    d.pollWork = true;

    // The counter is not reset here: while the loop stays silent every tick
    // clears again, and the receive path resets it on the next start byte.
    d.battCommTimeout = in.battCommTimeout + 1;
    int numCells = in.numCells;
    bool balancersInfo = in.balancersInfo;
    bool anyInBootloader = in.anyInBootloader;
    // Zeroing the local copies makes this same tick fall through to BalancerInfo. An incoming
    // count of 3 becomes 4 and clears; 2 becomes 3 and does not.
    if (d.battCommTimeout > battCommTimeoutTicks && !in.bInBootloaderMode) {
        d.timeoutClear = true;
        numCells = 0;
        balancersInfo = false;
        anyInBootloader = false;
    }

    d.refresh = true;
    if (!in.portOpen)
        return d;

    d.bootloaderChecked = true;
    d.bInBootloaderMode = numCells > 0 && anyInBootloader;
    if (in.bUpdaterMode)
        return d;

    if (balancersInfo && numCells != 0 && !d.bInBootloaderMode) {
        if (d.getCalData) {
            // The request is used up only when it is sent.
            d.getCalData = false;
            d.query = Query::CalibrationData;
        } else {
            d.query = Query::CellMeasurements;
        }
    } else {
        d.query = Query::BalancerInfo;
    }
    return d;
}

bool measuresCurrent(const bus::BalancerTables& t, int row)
{
    const int id = row + 1;
    // Row -1 (no selection) gives id 0 and is refused here.
    if (id < 1 || id > bus::maxBalancers)
        return false;
    return (t.balInfo[static_cast<size_t>(id)].status & 0x03) != 0;
}

std::optional<TestModeView> checkTestMode(const bus::BalancerTables& t, int numCells, int currentRow,
                                          int SelectedCellID)
{
    numCells = std::min(numCells, bus::maxBalancers);
    if (numCells <= 0)
        return std::nullopt;

    TestModeView v;
    v.SelectedCellID = SelectedCellID;
    v.enabled = true;
    for (int id = 1; id <= numCells; ++id)
        if ((t.balancer[static_cast<size_t>(id)].status & 0x80) == 0) {
            v.enabled = false;
            break;
        }

    if (!v.enabled) {
        v.label = "Test mode: disabled";
        v.labelRed = true;
        return v;
    }
    v.label = "Test mode: enabled";
    v.calibrateVoltage = v.setBatteryParameters = true;
    if (currentRow >= 0)
        v.SelectedCellID = currentRow;
    v.calibrateOffset = v.calibrateGain = measuresCurrent(t, v.SelectedCellID);
    return v;
}

} // namespace tester
