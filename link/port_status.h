#pragma once
// The line under the port list: why a port would not open, and how long the
// adapter holds received bytes back. The texts are pure functions of what the
// system reported; port_device.h gathers that input. No Qt here, so the texts
// can be checked without a window or a device.
#include <optional>
#include <string>

namespace portstatus {

enum class OpenProblem {
    PermissionDenied, // the user may not open the device (not in its group)
    Busy,             // another program has it open or locked
    Gone,             // no such device (unplugged)
    SpeedRefused,     // opens, but the driver refuses the loop's speed
    Other,
};

// The problem an errno from open(2) stands for.
OpenProblem problemFromErrno(int err);

struct OpenFailure {
    OpenProblem problem = OpenProblem::Other;
    std::string detail; // the system's own words, for Other
};

// What the user needs to do about a port that would not open. `group` is the
// group that may open the device, `user` the login name (either may be empty).
std::string openFailureText(const std::string& port, const OpenFailure& failure, const std::string& group,
                            const std::string& user);

// A port that opened, but whose driver reports another speed than asked for.
std::string speedMismatchText(const std::string& port, unsigned requestedBaud, unsigned actualBaud);
// Drivers round the divisor; a UART copes with a few per cent.
bool speedAcceptable(unsigned requestedBaud, unsigned actualBaud);

inline constexpr const char* defaultUsbSerialDir = "/sys/bus/usb-serial/devices";

// The adapter's latency timer in ms, from <dir>/<tty>/latency_timer;
// nothing where the driver has no such timer.
std::optional<int> readLatencyTimer(const std::string& dir, const std::string& tty);
// The latency part of the line: the value, and above 1 ms how to lower it.
std::string latencyText(const std::string& dir, const std::string& tty, int ms);

// "ttyUSB0" is opened as /dev/ttyUSB0; a path stays as it is.
std::string devicePath(const std::string& portName);

} // namespace portstatus
