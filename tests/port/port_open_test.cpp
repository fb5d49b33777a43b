// Why a port would not open, seen over real pseudo-terminals: a device the
// user may not read, a device another process holds exclusively, a missing
// one; and a port that opens reports its adapter's latency timer.
#include "shell/diag_form.h"
#include "link/port_device.h"
#include "link/port_status.h"
#include "link/serial_link.h"
#include "../support/pty_pair.h"
#include "../support/qt_wait.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using testsupport::PtyPair;
using testsupport::waitFor;
namespace fs = std::filesystem;

namespace {

// exitCode stays -1 when the command could not be run or was ended by a signal, so that case
// cannot pass for the probe's own 0, 1 or 2.
struct ProbeResult {
    int exitCode = -1;
    std::string status;
};

// Runs the probe on `port` as the user running the test, or, for root (whom
// neither permissions nor exclusive opens stop), as the user nobody.
ProbeResult probeAsUser(const std::string& port)
{
    std::string probe = KVST_PORT_PROBE;
    fs::path copyDir;
    std::string command;
    if (::geteuid() == 0) {
        // The build tree may sit where nobody cannot reach it.
        char tmpl[] = "/tmp/kvst-probe-XXXXXX";
        // mkdtemp writes the final name over the six X's in place, so the template has to be a
        // writable array and not a string literal.
        copyDir = ::mkdtemp(tmpl);
        // mkdtemp gives the directory mode 0700. Without read and execute for others, the user
        // nobody could not reach the copy inside it.
        fs::permissions(copyDir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
        fs::copy_file(probe, copyDir / "port_probe");
        probe = (copyDir / "port_probe").string();
        // 65534 is the user and group nobody. Clearing the supplementary groups matters as well: a
        // group kept from root could still grant access to the device.
        command = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    }
    command += "'" + probe + "' '" + port + "'";
    ProbeResult r;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        std::array<char, 512> buf{};
        // fread returns 0 once the probe has closed its output. Each round appends only the n
        // bytes it got, because the buffer is not zero-terminated.
        while (size_t n = std::fread(buf.data(), 1, buf.size(), p))
            r.status.append(buf.data(), n);
        // pclose waits for the command and returns a wait status, not an exit code: an exit with 1
        // arrives as 256 and has to be unpacked. The probe gives up after five seconds, which
        // bounds the wait.
        const int st = ::pclose(p);
        r.exitCode = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    // Only the root branch sets copyDir, so an ordinary user's run has nothing to remove.
    if (!copyDir.empty())
        fs::remove_all(copyDir);
    return r;
}

// A stand-in for the usb-serial sysfs directory, in force while it lives.
struct FakeUsbSerialDir {
    // The process number keeps test programs running at the same time out of each other's
    // directory. The path is set before the constructor body uses it.
    fs::path path = fs::temp_directory_path() / ("kvst-usb-serial-" + std::to_string(::getpid()));
    FakeUsbSerialDir()
    {
        fs::create_directories(path);
        portstatus::setUsbSerialDir(path.string());
    }
    ~FakeUsbSerialDir()
    {
        // The setting belongs to the whole process and not to one link, so the default goes back
        // before the directory disappears; later tests would otherwise look in a removed place.
        portstatus::setUsbSerialDir(portstatus::defaultUsbSerialDir);
        fs::remove_all(path);
    }
};

// The port lister is shared by all links, so this object has to exist before the form that lists
// the ports. The lambda keeps its own copy of the names, as the constructor's argument is gone by
// the time it is called.
struct FakePorts {
    explicit FakePorts(QStringList names) { SerialLink::setPortLister([names] { return names; }); }
    ~FakePorts() { SerialLink::setPortLister({}); }
};

// Keeps the last path component: "/dev/pts/7" gives "7", the name under which the latency timer is
// looked up.
std::string ttyOf(const std::string& slavePath) { return fs::path(slavePath).filename().string(); }

} // namespace

TEST(PortOpen, DeviceWithoutReadPermissionAsksToJoinDialout)
{
    PtyPair pty;
    // Mode 0 shuts out the owner too, so the open fails even when the test user owns the terminal.
    ASSERT_EQ(::chmod(pty.slavePath().c_str(), 0), 0);
    const ProbeResult r = probeAsUser(pty.slavePath());
    EXPECT_EQ(r.exitCode, 1);
    // rfind with start position 0 can match only at the very beginning, so a result of 0 means
    // "starts with". The text compared stops before the user name, which depends on the account;
    // the rest of the sentence is checked separately.
    EXPECT_EQ(r.status.rfind("No permission to open " + pty.slavePath() + ": join the group dialout (sudo adduser ", 0),
              0u)
        << r.status;
    EXPECT_NE(r.status.find("then log out and in again."), std::string::npos) << r.status;
}

TEST(PortOpen, DeviceHeldExclusivelyByAnotherProcessIsBusy)
{
    PtyPair pty;
    // Everyone may read and write here, so permissions cannot refuse the probe first and only the
    // exclusive hold is left to stop it.
    ASSERT_EQ(::chmod(pty.slavePath().c_str(), 0666), 0);
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
    const int holder = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(holder, 0);
    // From here on, further opens by unprivileged processes fail with EBUSY. The holder is this
    // process and the probe is another, as with two real programs.
    ASSERT_EQ(::ioctl(holder, TIOCEXCL), 0);
    const ProbeResult r = probeAsUser(pty.slavePath());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.status, pty.slavePath() + " is in use by another program: close it there, then choose the port again.");

    // Once the other process lets go, the same user opens it.
    ASSERT_EQ(::ioctl(holder, TIOCNXCL), 0);
    ::close(holder);
    const ProbeResult again = probeAsUser(pty.slavePath());
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_EQ(again.status, "");
}

TEST(PortOpen, PseudoTerminalOpensAsBeforeAndShowsALatencyTimerWhereTheDriverHasOne)
{
    PtyPair pty;
    FakeUsbSerialDir sysfs;
    SerialLink link;
    // Both spies collect over the whole test: the first open is entry 0 and the second entry 1,
    // which is why the later wait is for a count of 2. Argument 1 of portStatus is the text.
    QSignalSpy status(&link, &SerialLink::portStatus);
    QSignalSpy opened(&link, &SerialLink::opened);
    const QString path = QString::fromStdString(pty.slavePath());

    // No timer for this device: nothing to say, and the low-latency request
    // the terminal refuses does not stop the open.
    link.open(path);
    ASSERT_TRUE(waitFor([&] { return opened.count() == 1; }, 2000));
    // There is no second wait: the status has to be out by the time opened is seen. The probe
    // relies on the same order when it prints the text after leaving its event loop.
    ASSERT_EQ(status.count(), 1);
    EXPECT_EQ(status.at(0).at(1).toString(), "");
    // A byte sent through the link and read at the other end shows that the port really carries
    // data, not merely that a signal was emitted.
    link.write(std::vector<uint8_t>{0x5A});
    EXPECT_EQ(pty.read(1, std::chrono::milliseconds(2000)), std::vector<uint8_t>{0x5A});

    const std::string tty = ttyOf(pty.slavePath());
    // The timer file appears only between the two opens, so the second text shows that the
    // directory is read again at each open.
    fs::create_directories(sysfs.path / tty);
    std::ofstream(sysfs.path / tty / "latency_timer") << "16\n";
    link.open(path);
    ASSERT_TRUE(waitFor([&] { return opened.count() == 2; }, 2000));
    EXPECT_EQ(status.at(1).at(1).toString().toStdString(),
              "Adapter latency timer: 16 ms. It delays every answer; lower it to 1 ms with: echo 1 | sudo tee " +
                  (sysfs.path / tty / "latency_timer").string() + " (or for good with the udev rule in README).");
}

TEST(PortOpen, LineUnderThePortListShowsTheCauseAndClearsOnTheNextOpen)
{
    PtyPair pty;
    const QString path = QString::fromStdString(pty.slavePath());
    const QString missing = "/dev/kvst-missing0";
    // Declared before the form, so it is also destroyed after it, and the form never outlives its
    // list of ports.
    FakePorts ports({missing, path});
    diag_form w;
    w.show();
    auto* line = w.tabConnection->findChild<QLabel*>("portStatusLabel");
    ASSERT_NE(line, nullptr);
    // findText returns -1 for a name that is not listed, which would select nothing, so both names
    // must come from FakePorts.
    auto choose = [&](const QString& name) {
        w.diag_form_Activated();
        w.comboBox1->setCurrentIndex(w.comboBox1->findText(name));
    };

    choose(missing);
    ASSERT_TRUE(waitFor([&] { return !line->text().isEmpty(); }, 2000));
    EXPECT_EQ(line->text(), missing + " is not there: plug the adapter in, then choose the port again.");
    EXPECT_EQ(w.windowTitle(), w.textCaption + " - Unable to open " + missing);

    choose(path);
    // The empty line alone would not prove that the open succeeded, so the test waits for the
    // title, which names the port once it is open.
    ASSERT_TRUE(waitFor([&] { return w.windowTitle() == w.textCaption + " - " + path; }, 2000));
    EXPECT_EQ(line->text(), "");

    // Brings a text back first; otherwise the check after the disconnect would pass on a line that
    // was already empty.
    choose(missing);
    ASSERT_TRUE(waitFor([&] { return !line->text().isEmpty(); }, 2000));
    // mouseClick delivers the click before it returns, so the label can be checked at once.
    QTest::mouseClick(w.cmdDisconnect, Qt::LeftButton);
    EXPECT_EQ(line->text(), "");
}

// The form's widgets need a QApplication, so this program has its own main. The application is
// built first and takes Qt's options out of argv before GoogleTest reads the rest.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
