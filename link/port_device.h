#pragma once
// The system side of the port status line: asks the driver for low latency,
// reads back the speed, and finds out why an open failed. Linux only; every
// call degrades to "nothing known" on devices without these settings.
#include <string>

namespace portstatus {

// Where USB serial drivers expose their adapters' settings; tests point it
// at a directory of their own.
void setUsbSerialDir(std::string dir);
std::string usbSerialDir();

// Asks the driver to pass received bytes on at once. Devices without the
// setting (pseudo-terminals) refuse, and that is fine: false, nothing else.
bool requestLowLatency(int fd);

// The line for a port that has just opened on `fd` at `baud`: a speed the
// driver did not take, and the adapter's latency timer where it has one.
// Empty when there is nothing to say.
std::string describeOpened(int fd, const std::string& portName, unsigned baud);

// The line for a port that would not open. Opens the device once more on its
// own to learn the system's reason. `lockRefused`: the port library said
// "permission" although the device itself may be fine, which is how it
// reports a lock file held by another program.
std::string describeOpenFailure(const std::string& portName, bool lockRefused, const std::string& libraryText,
                                unsigned baud);

} // namespace portstatus
