/*
 * Runs one poll tick from a private snapshot of the shared tables: decide, render the lists,
 * append to the history, recompute the aggregates, then send the next query. The snapshot is taken
 * first and the later steps read it, so the tables' mutex is held only for short copies. The
 * remaining methods serve captures and replays, using the same lists and history without sending
 * anything. Query numbers tie each snapshot to the measurement query it can answer.
 */
#include "tester/poll_cycle.h"

#include <algorithm>
#include <chrono>
#include <mutex>

namespace tester {

void TablesSnapshot::take(const bus::BalancerTables& shared, const bus::BusState& state)
{
    std::lock_guard lock(shared.mutex);
    tables.balInfo = shared.balInfo;
    tables.balancer = shared.balancer;
    tables.balCalData = shared.balCalData;
    // The clamp bounds the loops over ids that use this count.
    numCells = std::clamp(state.numCells.load(), 0, bus::maxBalancers);
}

bool TablesSnapshot::anyInBootloader() const
{
    for (int id = 1; id <= numCells; ++id)
        if (tables.balInfo[static_cast<size_t>(id)].inBootloader != 0)
            return true;
    return false;
}

bus::Frame buildQuery(Query q, const BmsParams& params, const TablesSnapshot& snap)
{
    switch (q) {
    case Query::None: return {};
    case Query::BalancerInfo: return bus::queryBalancerInfo();
    case Query::CalibrationData: return bus::calibrationChain(snap.numCells, snap.tables);
    case Query::CellMeasurements: {
        // Clamping before the cast prevents wrapping: 70000 would otherwise become 4464, and a
        // negative value a large one.
        const auto setpoint = static_cast<uint16_t>(std::clamp(params.balancerSetpoint, 0, 0xFFFF));
        const auto voltage = static_cast<uint16_t>(std::clamp(params.batVoltage, 0, 0xFFFF));
        return bus::cellMeasurementChain(setpoint, voltage, snap.numCells, snap.tables);
    }
    }
    return {};
}

TickOutcome PollCycle::timerBMS_Tick(const TickControls& controls)
{
    // The flags first, then the copy: an info chain that completes in
    // between is then in the copy, never a "complete" flag without its
    // records (which would query too few slots).
    const bool balancersInfo = state_.balancersInfo;
    const bool bInBootloaderMode = state_.bInBootloaderMode;
    snap_.take(tables_, state_);
    // Taken before this tick sends anything, so the snapshot is never credited to the query that
    // leaves below.
    answered_ = measurement_;

    TickInputs in;
    in.bTestMode = state_.bTestMode;
    in.bToggleDataCal = bToggleDataCal_;
    in.getCalData = getCalData_;
    in.testerTabSelected = controls.testerTabSelected;
    // Counted up in place: a start byte seen by the port thread meanwhile
    // resets the count and must not be overwritten by this tick.
    in.battCommTimeout = controls.testerTabSelected ? state_.battCommTimeout.fetch_add(1) : state_.battCommTimeout.load();
    in.bInBootloaderMode = bInBootloaderMode;
    in.balancersInfo = balancersInfo;
    in.numCells = snap_.numCells;
    in.anyInBootloader = snap_.anyInBootloader();
    in.portOpen = sender_.isOpen();
    in.bUpdaterMode = state_.bUpdaterMode;

    TickOutcome out;
    out.decision = decideTick(in);
    const TickDecision& d = out.decision;
    // Stored before the early return below, so the alternation also advances on ticks without poll
    // work.
    bToggleDataCal_ = d.bToggleDataCal;
    getCalData_ = d.getCalData;

    if (d.runTestModeCheck) {
        out.testMode = checkTestMode(snap_.tables, snap_.numCells, controls.calibrationCurrentRow, SelectedCellID_);
        if (out.testMode)
            SelectedCellID_ = out.testMode->SelectedCellID;
    }
    if (!d.pollWork)
        return out;

    // After a time-out the shared tables and the snapshot are both emptied, so the steps below
    // render and compute from nothing instead of the old records.
    if (d.timeoutClear) {
        state_.balancersInfo = false;
        {
            std::lock_guard lock(tables_.mutex);
            tables_.clearData();
        }
        snap_.tables.clearData();
        state_.frameReceiving = false;
        // Needs the old count to know which rows to clear, so it comes before the count is zeroed.
        lists_.clearRows(snap_.numCells);
        history_.clear();
        state_.numCells = 0;
        snap_.numCells = 0;
    }

    // The order matters: the aggregates use the sysv() of the lists just rendered, and a
    // measurement query carries the setpoint and voltage from those aggregates.
    out.sysVoltageIndex = lists_.UpdateCellData(snap_.tables, snap_.numCells, controls.sysVoltageIndex);
    history_.append(now(), snap_.tables, snap_.numCells);
    CalcBMSParams(snap_.tables, snap_.numCells, lists_.sysv(), controls.setpointCorrection, params_);
    {
        std::lock_guard lock(tables_.mutex);
        tables_.batteryData = params_.batteryData;
    }

    // Written only when this tick checked it; otherwise the flag keeps its value.
    if (d.bootloaderChecked)
        state_.bInBootloaderMode = d.bInBootloaderMode;
    if (d.query != Query::None) {
        const bus::Frame frame = buildQuery(d.query, params_, snap_);
        out.sent = d.query;
        out.sentBytes = bus::wakeupPreambleSize + frame.size();
        // Numbering and the hook come before the send, since an answer may arrive before it
        // returns. If query 7 is a measurement and 8 asks for balancer info, `measurement_` stays
        // 7 and the next snapshot answers 7.
        ++sent_;
        if (d.query == Query::CellMeasurements)
            measurement_ = sent_;
        if (beforeQuery_)
            beforeQuery_(out.sent, out.sentBytes);
        sender_.sendHexBmsCmd(frame, queryTrace(d.query));
    }
    return out;
}

int PollCycle::UpdateCellData(int sysVoltageIndex)
{
    const int index = renderLists(sysVoltageIndex);
    history_.append(now(), snap_.tables, snap_.numCells);
    return index;
}

// Leaves `snap_` and `answered_` as they were, so snapshot() does not show this chain.
int PollCycle::UpdateCellData(const TablesSnapshot& chain, int sysVoltageIndex)
{
    const int index = lists_.UpdateCellData(chain.tables, chain.numCells, sysVoltageIndex);
    history_.append(now(), chain.tables, chain.numCells);
    return index;
}

int PollCycle::renderLists(int sysVoltageIndex)
{
    snap_.take(tables_, state_);
    answered_ = measurement_;
    return lists_.UpdateCellData(snap_.tables, snap_.numCells, sysVoltageIndex);
}

void PollCycle::appendReplayedTick(int64_t captureMs)
{
    snap_.take(tables_, state_);
    answered_ = measurement_;
    history_.append(captureMs, snap_.tables, snap_.numCells, TimeSource::Capture);
}

void PollCycle::setClock(std::function<int64_t()> clock)
{
    clock_ = std::move(clock);
}

int64_t PollCycle::now()
{
    if (clock_)
        return clock_();
    // Each history reads its times from the wall clock of its first tick.
    if (history_.size() == 0 || history_.source() != TimeSource::Live)
        liveClock_.reanchor();
    return liveClock_.now();
}

} // namespace tester
