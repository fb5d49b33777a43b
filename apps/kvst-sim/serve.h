#pragma once
// What kvst-sim prints while it serves.
#include "sim/loop.h"

#include <atomic>
#include <string>

struct ServeOptions {
    int summaryEverySeconds = 5;
};

// "answered 12 frames, in 2,048 B, out 9,000 B, faults 3 (crc 2, noise 1, cut 0, silent 0)".
std::string summaryLine(const sim::Loop& loop, double seconds);
