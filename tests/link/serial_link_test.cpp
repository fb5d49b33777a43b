// SerialLink over a real pseudo-terminal pair.
#include "link/serial_link.h"
#include "link/simulation_control.h"
#include "link/thread_slice.h"
#include "../support/pty_pair.h"
#include "../support/qt_wait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

using namespace std::chrono_literals;
using testsupport::PtyPair;
using testsupport::pump;
using testsupport::waitFor;

namespace {

double processCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}


struct Received {
    std::mutex m;
    std::vector<uint8_t> bytes;
    bool onPortThread = true;
};

} // namespace

TEST(SerialLink, OpensPseudoTerminalAndMovesBytesBothWays)
{
    PtyPair pty;
    SerialLink link;
    Received rx;
    link.setReceiveHandler([&](std::span<const uint8_t> b) {
        std::lock_guard lock(rx.m);
        rx.onPortThread = rx.onPortThread && link.onPortThread();
        rx.bytes.insert(rx.bytes.end(), b.begin(), b.end());
    });
    QSignalSpy opened(&link, &SerialLink::opened);
    link.open(QString::fromStdString(pty.slavePath()));
    ASSERT_TRUE(waitFor([&] { return opened.count() == 1; }, 2000));
    EXPECT_TRUE(link.isOpen());

    const std::vector<uint8_t> frame{0xAA, 0x14, 0x01, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x32};
    link.write(frame);
    EXPECT_EQ(pty.read(frame.size(), 2000ms), frame);

    pty.write({1, 2, 3, 0xAA});
    ASSERT_TRUE(waitFor([&] { std::lock_guard l(rx.m); return rx.bytes.size() == 4; }, 2000));
    std::lock_guard l(rx.m);
    EXPECT_EQ(rx.bytes, (std::vector<uint8_t>{1, 2, 3, 0xAA}));
    EXPECT_TRUE(rx.onPortThread);
}

// A waking port thread must not wait out the window thread's slice: it asks
// the kernel for the shortest one and keeps the nice value it was started
// with (`nice kvst`). Other threads keep the default slice.
TEST(SerialLink, PortThreadAsksForAShortTimeSliceAndKeepsItsNiceValue)
{
    // The port thread inherits this thread's nice value; raising it needs no
    // privilege (and is not undone: later tests run nicer, which is harmless).
    const int nice = std::min(::getpriority(PRIO_PROCESS, 0) + 2, 19);
    ASSERT_EQ(::setpriority(PRIO_PROCESS, 0, nice), 0);
    PtyPair pty;
    SerialLink link;
    std::atomic<pid_t> portTid{0};
    link.setReceiveHandler([&](std::span<const uint8_t>) { portTid = static_cast<pid_t>(::gettid()); });
    QSignalSpy opened(&link, &SerialLink::opened);
    link.open(QString::fromStdString(pty.slavePath()));
    ASSERT_TRUE(waitFor([&] { return opened.count() == 1; }, 2000));
    pty.write({1});
    ASSERT_TRUE(waitFor([&] { return portTid != 0; }, 2000));
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(portTid.load())), nice);
    const long long windowSlice = threadslice::of(::gettid());
    if (windowSlice <= 0)
        GTEST_SKIP() << "this kernel does not report time slices";
    EXPECT_EQ(threadslice::of(portTid), 100'000);
    EXPECT_NE(windowSlice, 100'000);
}

TEST(SerialLink, WritesFromTwoThreadsNeverInterleave)
{
    PtyPair pty;
    SerialLink link;
    QSignalSpy opened(&link, &SerialLink::opened);
    link.open(QString::fromStdString(pty.slavePath()));
    ASSERT_TRUE(waitFor([&] { return opened.count() == 1; }, 2000));

    // 50 frames of 100 x 'A' from this thread while the port thread writes 50 of 'B'.
    const std::vector<uint8_t> a(100, 'A'), b(100, 'B');
    QMetaObject::invokeMethod(&link, [] {}, Qt::QueuedConnection);
    std::atomic<bool> started{false};
    std::thread other([&] {
        started = true;
        for (int i = 0; i < 50; ++i)
            link.write(b);
    });
    for (int i = 0; i < 50; ++i)
        link.write(a);
    other.join();
    const auto got = pty.read(10000, 3000ms);
    ASSERT_EQ(got.size(), 10000u);
    for (size_t i = 0; i < got.size(); i += 100)
        for (size_t j = 1; j < 100; ++j)
            ASSERT_EQ(got[i + j], got[i]) << "frame at " << i << " was split";
}

TEST(SerialLink, APeerThatReadsLateGetsEveryByteAndThePortStaysOpen)
{
    PtyPair pty;
    SerialLink link;
    QSignalSpy opened(&link, &SerialLink::opened);
    QSignalSpy lost(&link, &SerialLink::lost);
    link.open(QString::fromStdString(pty.slavePath()));
    ASSERT_TRUE(waitFor([&] { return opened.count() == 1; }, 2000));

    // Far more than the terminal buffers, frame by frame: writes back up
    // until the peer reads.
    std::vector<uint8_t> big(256 * 1024);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<uint8_t>(i * 7);
    for (size_t off = 0; off < big.size(); off += 512)
        link.write(std::span<const uint8_t>(big).subspan(off, 512));
    pump(300);
    EXPECT_TRUE(link.isOpen());
    EXPECT_EQ(lost.count(), 0);
    EXPECT_EQ(pty.read(big.size(), 5000ms), big);
    EXPECT_EQ(lost.count(), 0);
}

TEST(SerialLink, OpenOfMissingDeviceFails)
{
    SerialLink link;
    QSignalSpy failed(&link, &SerialLink::openFailed);
    link.open("/dev/kvst-no-such-port");
    ASSERT_TRUE(waitFor([&] { return failed.count() == 1; }, 2000));
    EXPECT_FALSE(link.isOpen());
}

TEST(SerialLink, FarEndVanishingClosesThePortOnceAndDoesNotSpin)
{
    SerialLink link;
    QSignalSpy lost(&link, &SerialLink::lost);
    {
        PtyPair pty;
        QSignalSpy opened(&link, &SerialLink::opened);
        link.open(QString::fromStdString(pty.slavePath()));
        ASSERT_TRUE(waitFor([&] { return opened.count() == 1; }, 2000));
        pty.write({0xAA, 0x02, 0x01}); // mid-frame
        pty.closeSlave();
        pty.closeMaster();
    }
    ASSERT_TRUE(waitFor([&] { return lost.count() >= 1; }, 1000));
    EXPECT_FALSE(link.isOpen());

    const double before = processCpuSeconds();
    waitFor([] { return false; }, 2000);
    EXPECT_LT(processCpuSeconds() - before, 0.5);
    EXPECT_EQ(lost.count(), 1);

    // Choosing a port again works without a restart.
    PtyPair again;
    QSignalSpy opened(&link, &SerialLink::opened);
    link.open(QString::fromStdString(again.slavePath()));
    ASSERT_TRUE(waitFor([&] { return opened.count() == 1; }, 2000));
    link.write(std::vector<uint8_t>{0x55});
    EXPECT_EQ(again.read(1, 2000ms), std::vector<uint8_t>{0x55});
}

// The simulated loop's backend (and its timer) belongs to the port thread:
// closing it there must come before the thread stops, even when shutdown
// arrives while the port thread is in the middle of a batch.
TEST(SerialLink, ShutdownClosesThePortOnItsThreadWhileTheThreadIsBusy)
{
    QStringList offThreadTimerWarnings;
    static QStringList* warnings = nullptr;
    warnings = &offThreadTimerWarnings;
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
        if (m.contains("another thread") || m.contains("different thread"))
            *warnings << m;
    });

    ports::simulation::setWiring(sim::Role::Bms);
    auto link = std::make_unique<SerialLink>();
    std::atomic<bool> busy{false};
    link->setReceiveHandler([&](std::span<const uint8_t>) {
        if (!busy.exchange(true))
            QThread::msleep(300);
    });
    std::atomic<int> closedOnPortThread{0}, closedElsewhere{0};
    SerialLink* raw = link.get();
    QObject::connect(raw, &SerialLink::closed, raw, [&, raw] {
        (raw->onPortThread() ? closedOnPortThread : closedElsewhere)++;
    }, Qt::DirectConnection);
    QSignalSpy opened(raw, &SerialLink::opened);
    link->open(ports::simulatedPortName);
    ASSERT_TRUE(waitFor([&] { return opened.count() == 1; }, 2000));
    // The simulated BMS polls by itself; its first frame keeps the port thread busy.
    ASSERT_TRUE(waitFor([&] { return busy.load(); }, 3000));
    link->shutdown();

    EXPECT_EQ(closedOnPortThread.load(), 1);
    EXPECT_EQ(closedElsewhere.load(), 0);
    EXPECT_FALSE(ports::simulation::running());
    link.reset();
    qInstallMessageHandler(previous);
    EXPECT_TRUE(offThreadTimerWarnings.isEmpty()) << offThreadTimerWarnings.join("; ").toStdString();
}

// The capture sees what went to the device, when it went: a peer that reads
// nothing holds the rest back, and none of it is recorded as sent.
TEST(SerialLink, TapRecordsOnlyWhatTheDeviceTook)
{
    PtyPair pty;
    SerialLink link;
    std::mutex m;
    std::vector<uint8_t> tapped;
    link.setTap([&](bool inbound, std::span<const uint8_t> b) {
        if (inbound)
            return;
        std::lock_guard l(m);
        tapped.insert(tapped.end(), b.begin(), b.end());
    });
    QSignalSpy opened(&link, &SerialLink::opened);
    link.open(QString::fromStdString(pty.slavePath()));
    ASSERT_TRUE(waitFor([&] { return opened.count() == 1; }, 2000));

    std::vector<uint8_t> big(256 * 1024);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<uint8_t>(i * 13 + 1);
    for (size_t off = 0; off < big.size(); off += 512)
        link.write(std::span<const uint8_t>(big).subspan(off, 512));
    link.sync();
    pump(300);
    {
        // What the terminal took before it stopped taking more; the rest waits.
        std::lock_guard l(m);
        EXPECT_GT(tapped.size(), 0u);
        EXPECT_LT(tapped.size(), big.size() / 2);
        EXPECT_TRUE(std::equal(tapped.begin(), tapped.end(), big.begin()));
    }
    EXPECT_EQ(pty.read(big.size(), 5000ms), big);
    ASSERT_TRUE(waitFor([&] { std::lock_guard l(m); return tapped.size() == big.size(); }, 2000));
    std::lock_guard l(m);
    EXPECT_EQ(tapped, big);
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
