/*
 * Turns errno values, speeds and driver settings into the sentences shown to the user about a
 * port. After a failed open, describeOpenFailure classifies the errno here and passes the result
 * on to be worded. After a successful one, describeOpened checks the speed, then reads the latency
 * timer and words it from the same directory and tty name. Nothing is stored between calls; the
 * only outside access is reading the timer file.
 */
#include "link/port_status.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace portstatus {

OpenProblem problemFromErrno(int err)
{
    switch (err) {
    case EACCES:
    case EPERM:
        return OpenProblem::PermissionDenied;
    case EBUSY:
        return OpenProblem::Busy;
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case EIO:
        return OpenProblem::Gone;
    default:
        return OpenProblem::Other;
    }
}

std::string openFailureText(const std::string& port, const OpenFailure& failure, const std::string& group,
                            const std::string& user)
{
    switch (failure.problem) {
    case OpenProblem::PermissionDenied: {
        // deviceGroup returns empty for root's group or a device without group read and write, so
        // the advice still needs a group to name. The shell expands $USER when the command is
        // pasted.
        const std::string g = group.empty() ? "dialout" : group;
        const std::string u = user.empty() ? "$USER" : user;
        return "No permission to open " + port + ": join the group " + g + " (sudo adduser " + u + " " + g +
               "), then log out and in again.";
    }
    case OpenProblem::Busy:
        return port + " is in use by another program: close it there, then choose the port again.";
    case OpenProblem::Gone:
        return port + " is not there: plug the adapter in, then choose the port again.";
    case OpenProblem::SpeedRefused:
        return port + " cannot be set to 250000 Bd: this adapter does not support the loop's speed.";
    case OpenProblem::Other:
        break;
    }
    return "Cannot open " + port + (failure.detail.empty() ? "." : ": " + failure.detail + ".");
}

bool speedAcceptable(unsigned requestedBaud, unsigned actualBaud)
{
    // Subtracting the smaller from the larger keeps the unsigned difference from wrapping.
    const unsigned diff = requestedBaud > actualBaud ? requestedBaud - actualBaud : actualBaud - requestedBaud;
    // Within 2 per cent, limit included: at 250000, a reading of 255000 gives 500000 <= 500000 and
    // passes, 256000 gives 600000 and fails. The 64-bit products cannot overflow.
    return static_cast<unsigned long long>(diff) * 100 <= static_cast<unsigned long long>(requestedBaud) * 2;
}

std::string speedMismatchText(const std::string& port, unsigned requestedBaud, unsigned actualBaud)
{
    return port + " cannot be set to " + std::to_string(requestedBaud) + " Bd: the adapter runs at " +
           std::to_string(actualBaud) + " Bd and will not understand the loop.";
}

std::optional<int> readLatencyTimer(const std::string& dir, const std::string& tty)
{
    // The name must be a single path component, or the path below would lead to some other file.
    if (tty.empty() || tty.find('/') != std::string::npos)
        return std::nullopt;
    std::ifstream in(dir + "/" + tty + "/latency_timer");
    int ms = -1;
    // Text that is not a number sets ms to 0, so the stream state has to be tested as well as the
    // sign.
    if (!(in >> ms) || ms < 0)
        return std::nullopt;
    return ms;
}

std::string latencyText(const std::string& dir, const std::string& tty, int ms)
{
    std::string text = "Adapter latency timer: " + std::to_string(ms) + " ms.";
    if (ms > 1)
        text += " It delays every answer; lower it to 1 ms with: echo 1 | sudo tee " + dir + "/" + tty +
                "/latency_timer (or for good with the udev rule in README).";
    return text;
}

std::string devicePath(const std::string& portName)
{
    if (!portName.empty() && portName.front() == '/')
        return portName;
    return "/dev/" + portName;
}

} // namespace portstatus
