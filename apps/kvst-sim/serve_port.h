#pragma once
// Serves a simulated loop on a serial adapter through the tool's own port
// (SerialLink, the same code the window uses), so an unplugged adapter or a
// hung-up line is noticed in one place: the program says so once, waits for
// the device to come back and goes on serving it.
#include "sim/loop.h"

#include <atomic>
#include <string>

// Needs a QCoreApplication. Returns the process exit code.
int servePort(const std::string& device, sim::Loop& loop, const std::atomic<bool>& stop, int summaryEverySeconds);
