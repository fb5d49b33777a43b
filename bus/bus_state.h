#pragma once
// Flags and counters shared between the window thread and the port thread.
// Each is a single atomic store or load; no two of them are updated together
// under a lock, matching how the poll cycle and the receive path use them.
#include <atomic>

namespace bus {

struct BusState {
    // Operating mode, written by the mode switch on the window thread.
    std::atomic<bool> bConnectionTab{true};  // Connection tab selected: received bytes are dropped
    std::atomic<bool> bBatteryMode{false};   // BMS tester (emulator)
    std::atomic<bool> bSniffer{false};       // Data Sniffer
    std::atomic<bool> bTestMode{false};      // Calibration
    std::atomic<bool> bInBootloaderMode{false};
    std::atomic<bool> bUpdaterMode{false};

    // Receive-path results.
    std::atomic<bool> balancersInfo{false};  // an info chain has completed
    std::atomic<bool> frameReceiving{false}; // the assembly is inside a transaction
    std::atomic<bool> flashBsy{false};
    std::atomic<int> battCommTimeout{0};     // poll ticks since the last start byte
    std::atomic<int> numCells{0};            // known balancers, 0..255
    std::atomic<int> ackReceived{0};         // code of the last completed header
};

} // namespace bus
