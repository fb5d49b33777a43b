#pragma once
// Everything the responder needs from the window, as one value. The window
// thread publishes a new snapshot after every change; the port thread takes a
// copy once per answer, so one answer always comes from one consistent state
// (a preset change, an "Edit all cells" move or a reset is seen whole or not
// at all).
//
// Threading: SnapshotStore::set() and get() from any thread; each copies
// under the store's mutex.
#include "emulator/cell_editing.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace emulator {

struct EmulatorSnapshot {
    // Row of batteryInfoArray in force; always a valid row. A list position
    // without a row leaves the last preset here.
    int presetRow = 0;
    // Counts preset set-ups. The responder sends cell measurements only after
    // it has answered a balancer-info query under the same generation.
    uint32_t presetGeneration = 0;
    CellValues cells;
    EditingFlags editing;
    std::string numBatText = "1";   // tbNumBat as it reads now
    int fwVersionIndex = -1;        // cbFwVersion selection, -1 for none

    // A script may set batteries apart from the window's identical ones:
    // battery b answers with batteryCells[b] where there is one, with
    // `cells` otherwise.
    std::vector<CellValues> batteryCells;
    // Faults a script puts into the measurement answers.
    int silentBalancer = 0;         // its record is left out (0: none)
    double crcShare = 0;            // share of records sent with a wrong CRC
};

class SnapshotStore {
public:
    void set(const EmulatorSnapshot& snapshot)
    {
        std::lock_guard lock(mutex_);
        snapshot_ = snapshot;
    }
    EmulatorSnapshot get() const
    {
        std::lock_guard lock(mutex_);
        return snapshot_;
    }

private:
    mutable std::mutex mutex_;
    EmulatorSnapshot snapshot_;
};

} // namespace emulator
