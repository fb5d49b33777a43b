#include "link/port_device.h"
#include "link/port_status.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

// termios2 (any speed, not only the B-constants); <termios.h> must stay out
// of this file because it defines the older structure under the same name.
#include <asm/termbits.h>
#include <linux/serial.h>

namespace portstatus {

namespace {

std::mutex dirMutex;
std::string sysfsDir = defaultUsbSerialDir;

std::optional<unsigned> currentBaud(int fd)
{
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) != 0)
        return std::nullopt;
    return t.c_ospeed;
}

bool setBaud(int fd, unsigned baud)
{
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) != 0)
        return false;
    t.c_cflag &= ~CBAUD;
    t.c_cflag |= BOTHER;
    t.c_ispeed = baud;
    t.c_ospeed = baud;
    return ::ioctl(fd, TCSETS2, &t) == 0;
}

// The kernel's name of the device ("ttyUSB0"), through links such as
// /dev/serial/by-id/...
std::string ttyName(const std::string& path)
{
    char buf[PATH_MAX];
    const std::string real = ::realpath(path.c_str(), buf) ? std::string(buf) : path;
    const auto slash = real.rfind('/');
    return slash == std::string::npos ? real : real.substr(slash + 1);
}

// The group whose members may read and write the device; empty where that is
// no group a user should join (root's, or no group access).
std::string deviceGroup(const std::string& path)
{
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || st.st_gid == 0 || (st.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP))
        return {};
    std::vector<char> buf(4096);
    group g{};
    group* found = nullptr;
    if (::getgrgid_r(st.st_gid, &g, buf.data(), buf.size(), &found) != 0 || !found)
        return {};
    return found->gr_name;
}

std::string userName()
{
    std::vector<char> buf(4096);
    passwd p{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &p, buf.data(), buf.size(), &found) != 0 || !found)
        return {};
    return found->pw_name;
}

} // namespace

void setUsbSerialDir(std::string dir)
{
    std::lock_guard lock(dirMutex);
    sysfsDir = std::move(dir);
}

std::string usbSerialDir()
{
    std::lock_guard lock(dirMutex);
    return sysfsDir;
}

bool requestLowLatency(int fd)
{
    serial_struct s{};
    if (fd < 0 || ::ioctl(fd, TIOCGSERIAL, &s) != 0)
        return false;
    if (s.flags & ASYNC_LOW_LATENCY)
        return true;
    s.flags |= ASYNC_LOW_LATENCY;
    return ::ioctl(fd, TIOCSSERIAL, &s) == 0;
}

std::string describeOpened(int fd, const std::string& portName, unsigned baud)
{
    std::string text;
    if (const auto actual = currentBaud(fd); actual && !speedAcceptable(baud, *actual))
        text = speedMismatchText(portName, baud, *actual);
    const std::string dir = usbSerialDir();
    const std::string tty = ttyName(devicePath(portName));
    if (const auto ms = readLatencyTimer(dir, tty)) {
        if (!text.empty())
            text += ' ';
        text += latencyText(dir, tty, *ms);
    }
    return text;
}

std::string describeOpenFailure(const std::string& portName, bool lockRefused, const std::string& libraryText,
                                unsigned baud)
{
    const std::string path = devicePath(portName);
    OpenFailure failure;
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        failure.problem = problemFromErrno(err);
        failure.detail = std::strerror(err);
    } else {
        // A lock held by another program comes first: its settings are not
        // ours to touch.
        if (lockRefused)
            failure.problem = OpenProblem::Busy;
        else if (!setBaud(fd, baud))
            failure.problem = OpenProblem::SpeedRefused;
        else
            failure.detail = libraryText;
        ::close(fd);
    }
    return openFailureText(portName, failure, deviceGroup(path), userName());
}

} // namespace portstatus
