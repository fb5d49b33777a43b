#pragma once
// Serves a simulated loop on the controlling side of a pseudo-terminal until
// `stop` is set. We keep our own hold on the terminal side, so a peer that
// closes it is simply waited for; adapters go through servePort instead.
#include "sim/loop.h"

#include <atomic>
#include <string>

struct ServeOptions {
    int summaryEverySeconds = 5;
};

// Returns the process exit code.
int serve(int fd, sim::Loop& loop, const std::atomic<bool>& stop, const ServeOptions& options);

// "answered 12 frames, in 2,048 B, out 9,000 B, faults 3 (crc 2, noise 1, cut 0, silent 0)".
std::string summaryLine(const sim::Loop& loop, double seconds);
