#pragma once
// Serves a simulated loop through the tool's own port (SerialLink, the same
// code the window uses): on a serial adapter, where an unplugged adapter or
// a hung-up line is noticed in one place (the program says so once, waits
// for the device to come back and goes on serving it), or on the
// controlling side of our own pseudo-terminal.
#include "sim/loop.h"

#include <atomic>
#include <string>

// Needs a QCoreApplication. Returns the process exit code.
int servePort(const std::string& device, sim::Loop& loop, int summaryEverySeconds);
// The controlling side `fd` of a pseudo-terminal whose terminal side
// (`name`) we hold open as well, so a peer that closes it is simply waited
// for. Takes over `fd`.
int servePty(int fd, const std::string& name, sim::Loop& loop, int summaryEverySeconds);
