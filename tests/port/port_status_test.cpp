// The texts of the line under the port list, from the system's answers.
#include "link/port_status.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include <unistd.h>

using namespace portstatus;
namespace fs = std::filesystem;

TEST(PortStatus, EachOpenErrorNamesItsCauseAndTheRemedy)
{
    // says is a fragment that must occur somewhere in the text, so a row can check the whole
    // sentence or just the part that matters.
    struct Case {
        int err;
        OpenProblem problem;
        const char* says;
    };
    // Several error numbers share one cause: EIO, for one, counts as a missing device just as
    // ENOENT does. The first row also shows that an empty group name falls back to dialout.
    const Case cases[] = {
        {EACCES, OpenProblem::PermissionDenied, "No permission to open /dev/ttyUSB0: join the group dialout "
                                                "(sudo adduser ann dialout), then log out and in again."},
        {EPERM, OpenProblem::PermissionDenied, "join the group dialout"},
        {EBUSY, OpenProblem::Busy, "/dev/ttyUSB0 is in use by another program"},
        {ENOENT, OpenProblem::Gone, "/dev/ttyUSB0 is not there: plug the adapter in"},
        {ENODEV, OpenProblem::Gone, "is not there"},
        {ENXIO, OpenProblem::Gone, "is not there"},
        {EIO, OpenProblem::Gone, "is not there"},
        {EINVAL, OpenProblem::Other, "Cannot open /dev/ttyUSB0: Invalid argument."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        EXPECT_EQ(problemFromErrno(c.err), c.problem);
        // The text is built from the expected problem and not from the result of problemFromErrno,
        // so a wrong mapping and a wrong text fail separately.
        const std::string text = openFailureText("/dev/ttyUSB0", {c.problem, "Invalid argument"}, "", "ann");
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
    }
}

TEST(PortStatus, PermissionHintNamesTheDevicesGroupWhereItHasOne)
{
    // With no user name the hint says $USER, which the shell fills in when the command is pasted.
    EXPECT_EQ(openFailureText("ttyACM0", {OpenProblem::PermissionDenied, ""}, "uucp", ""),
              "No permission to open ttyACM0: join the group uucp (sudo adduser $USER uucp), then log out and in "
              "again.");
    EXPECT_EQ(openFailureText("ttyUSB1", {OpenProblem::SpeedRefused, ""}, "", ""),
              "ttyUSB1 cannot be set to 250000 Bd: this adapter does not support the loop's speed.");
    // Without a system message the colon goes too, and the sentence ends after the port name.
    EXPECT_EQ(openFailureText("ttyUSB1", {OpenProblem::Other, ""}, "", ""), "Cannot open ttyUSB1.");
}

TEST(PortStatus, SpeedWithinTwoPerCentIsTaken)
{
    // Two per cent of 250000 is 5000, so 245000 and 255000 are the outermost speeds accepted, both
    // included. 230400 is 19600 away, nearly 8 per cent, and is refused.
    EXPECT_TRUE(speedAcceptable(250000, 250000));
    EXPECT_TRUE(speedAcceptable(250000, 245000));
    EXPECT_TRUE(speedAcceptable(250000, 255000));
    EXPECT_FALSE(speedAcceptable(250000, 230400));
    EXPECT_FALSE(speedAcceptable(250000, 0));
    EXPECT_EQ(speedMismatchText("ttyUSB0", 250000, 230400),
              "ttyUSB0 cannot be set to 250000 Bd: the adapter runs at 230400 Bd and will not understand the loop.");
}

TEST(PortStatus, LatencyTimerIsReadFromTheGivenDirectory)
{
    const fs::path dir = fs::temp_directory_path() / ("kvst-latency-" + std::to_string(::getpid()));
    // Clears what an earlier run with the same process number may have left, since ttyUSB3 has to
    // be absent.
    fs::remove_all(dir);
    auto put = [&](const std::string& tty, const std::string& content) {
        fs::create_directories(dir / tty);
        std::ofstream(dir / tty / "latency_timer") << content;
    };
    put("ttyUSB0", "16\n");
    put("ttyUSB1", "1\n");
    // Text that is not a number must give no value rather than 0. The line break after 16 and 1
    // above does no harm.
    put("ttyUSB2", "fast\n");

    EXPECT_EQ(readLatencyTimer(dir.string(), "ttyUSB0"), 16);
    EXPECT_EQ(readLatencyTimer(dir.string(), "ttyUSB1"), 1);
    EXPECT_EQ(readLatencyTimer(dir.string(), "ttyUSB2"), std::nullopt);
    EXPECT_EQ(readLatencyTimer(dir.string(), "ttyUSB3"), std::nullopt);
    // A name that leads out of the directory gives no value, the same answer as for an adapter
    // without a timer.
    EXPECT_EQ(readLatencyTimer(dir.string(), "../ttyUSB0"), std::nullopt);

    // At 1 ms there is nothing left to lower, so the advice is dropped; at 16 ms it follows, with
    // the full path of the timer file.
    EXPECT_EQ(latencyText(dir.string(), "ttyUSB1", 1), "Adapter latency timer: 1 ms.");
    EXPECT_EQ(latencyText("/sys/bus/usb-serial/devices", "ttyUSB0", 16),
              "Adapter latency timer: 16 ms. It delays every answer; lower it to 1 ms with: echo 1 | sudo tee "
              "/sys/bus/usb-serial/devices/ttyUSB0/latency_timer (or for good with the udev rule in README).");
    fs::remove_all(dir);
}
