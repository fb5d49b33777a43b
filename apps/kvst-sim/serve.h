#pragma once
// Serves a simulated loop on an open file descriptor until `stop` is set.
#include "sim/loop.h"

#include <atomic>
#include <functional>
#include <string>

struct ServeOptions {
    int summaryEverySeconds = 5;
    // Reopens the device after it went away; empty for a pseudo-terminal,
    // which is kept open from our side and never goes away.
    std::function<int()> reopen;
};

// Returns the process exit code.
int serve(int fd, sim::Loop& loop, const std::atomic<bool>& stop, const ServeOptions& options);

// "answered 12 frames, in 2,048 B, out 9,000 B, faults 3 (crc 2, noise 1, cut 0, silent 0)".
std::string summaryLine(const sim::Loop& loop, double seconds);
