#pragma once
// The poll cycle of the battery tester: one timerBMS tick reads the record
// tables once, renders the lists, recomputes the aggregates and sends the
// next query. The window owns the timer and calls timerBMS_Tick; everything
// it needs from its controls comes in TickControls, everything it shows
// comes back in TickOutcome and through lists().
//
// Threading: window thread only. The tables are shared with the port thread
// and read under their mutex into a private snapshot, so one tick works on
// one consistent set of records; the BusState flags are atomics.
#include "bus/bus_state.h"
#include "bus/frames.h"
#include "bus/records.h"
#include "bus/sender.h"
#include "tester/bms_params.h"
#include "tester/cell_history.h"
#include "tester/cell_lists.h"
#include "tester/poll_decision.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace tester {

// A private copy of the record tables and the balancer count, as one read
// pass under the tables' mutex saw them.
struct TablesSnapshot {
    bus::BalancerTables tables;  // its own mutex is never shared
    int numCells = 0;

    void take(const bus::BalancerTables& shared, const bus::BusState& state);
    bool anyInBootloader() const;
};

// The query of `q` for the balancers 1...numCells of `snap`: header and
// request slots as one stream, to go out with the wake-up preamble. The
// system voltage field is a u16; a larger sum is sent as 65535.
bus::Frame buildQuery(Query q, const BmsParams& params, const TablesSnapshot& snap);

// What the window reads from its controls before a tick.
struct TickControls {
    bool testerTabSelected = false;  // "Battery tester" or "Calibration" tab
    int sysVoltageIndex = -1;        // sysVoltage's selected index, -1 for none
    int setpointCorrection = defaultSetpointCorrection;  // last valid tbSetting value
    int calibrationCurrentRow = -1;  // calibrationGridView's current row, -1 for none
};

struct TickOutcome {
    TickDecision decision;
    // Present when the test-mode check ran with balancers known: the
    // calibration tab's buttons, label and SelectedCellID follow it.
    std::optional<TestModeView> testMode;
    // When decision.refresh: the lists changed (signal the models), the
    // read-outs textBalSetP, textBatV, tbTotalCurrent show params(), and
    // sysVoltage shows this index.
    int sysVoltageIndex = 0;
    Query sent = Query::None;  // what went out on the port
    size_t sentBytes = 0;      // its length on the wire, preamble included
};

class PollCycle {
public:
    PollCycle(bus::BusState& state, bus::BalancerTables& tables, bus::BusSender& sender)
        : state_(state), tables_(tables), sender_(sender) {}

    TickOutcome timerBMS_Tick(const TickControls& controls);

    // Only the list rendering, for the sniffer at the end of each chain.
    // Returns the index sysVoltage is to show.
    int UpdateCellData(int sysVoltageIndex);
    // The same from a copy taken elsewhere (the sniffer's finished chain).
    int UpdateCellData(const TablesSnapshot& chain, int sysVoltageIndex);
    // The lists without a history tick (a replay files its ticks itself).
    int renderLists(int sysVoltageIndex);
    // A tick of the tables at `captureMs`, a replayed capture's own time.
    void appendReplayedTick(int64_t captureMs);

    const CellLists& lists() const { return lists_; }
    const BmsParams& params() const { return params_; }
    const TablesSnapshot& snapshot() const { return snap_; }

    // Every list rendering appends the snapshot to the history; the time-out
    // that empties the lists empties it too, and so does the window when the
    // port or the mode changes.
    const CellHistory& history() const { return history_; }
    void clearHistory() { history_.clear(); }
    // Milliseconds stamped on each live history tick (a LiveClock);
    // replaceable for tests.
    void setClock(std::function<int64_t()> clock);
    // Told of every query just before it leaves (its kind, its length on the
    // wire with the preamble): an answer may be back before the tick returns.
    void setBeforeQuery(std::function<void(Query, size_t)> hook) { beforeQuery_ = std::move(hook); }

    // Queries are numbered from 1 as they leave. The snapshot's measurements
    // answer the newest measurement query that had left when it was taken
    // (0: none had); anything sent after lastQuery() (a test-control frame)
    // reaches the balancers after that query, so only a snapshot answering
    // a later query can show its effect.
    uint64_t answeredQuery() const { return answered_; }
    uint64_t lastQuery() const { return sent_; }

    // Calibration-mode alternation. It runs only while test mode is on and
    // is never reset: leaving the tab stops it and coming back resumes it.
    bool bToggleDataCal() const { return bToggleDataCal_; }
    bool getCalData() const { return getCalData_; }

    // Row of the calibration list the calibration buttons act on; also set
    // by the list's selection handler.
    int SelectedCellID() const { return SelectedCellID_; }
    void setSelectedCellID(int row) { SelectedCellID_ = row; }

private:
    int64_t now();
    bus::BusState& state_;
    bus::BalancerTables& tables_;
    bus::BusSender& sender_;
    TablesSnapshot snap_;
    CellLists lists_;
    CellHistory history_;
    std::function<int64_t()> clock_;
    std::function<void(Query, size_t)> beforeQuery_;
    uint64_t sent_ = 0;          // number of the newest query sent
    uint64_t measurement_ = 0;   // number of the newest measurement query sent
    uint64_t answered_ = 0;      // what the snapshot's measurements answer
    LiveClock liveClock_;
    BmsParams params_;
    bool bToggleDataCal_ = false;
    bool getCalData_ = false;
    int SelectedCellID_ = 0;
};

} // namespace tester
