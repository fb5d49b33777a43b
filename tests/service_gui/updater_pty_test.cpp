// A firmware update end to end: a HEX file written by srec_cat is dropped on
// the updater list, the tool talks over a pseudo-terminal to a bootloader
// peer that answers every command and puts the blocks back together.
#include "service/bootloader_peer.h"
#include "service/updater_group.h"
#include "service_window.h"
#include "updater_drop.h"
#include "bus/commands.h"
#include "../service/hex_files.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QTimer>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QProgressBar>
#include <QRegularExpression>
#include <QUrl>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;
using testsupport::dropOn;
using testsupport::logLines;
using testsupport::ServiceWindow;
using testsupport::waitFor;

namespace {

// Plays the balancers' bootloader on the far end of the pseudo-terminal.
class BootloaderOnPty {
public:
    // `answerDelay`: how long the bootloader takes before each answer.
    explicit BootloaderOnPty(testsupport::PtyPair& pty, std::chrono::milliseconds answerDelay = 0ms)
        : pty_(pty), answerDelay_(answerDelay), thread_([this] { run(); })
    {
    }
    ~BootloaderOnPty() { stop(); }
    // After stop() the peer may be read.
    const service::BootloaderPeer& stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        return peer_;
    }

private:
    void run()
    {
        while (!stop_) {
            const auto in = pty_.read(1, 20ms);
            if (in.empty())
                continue;
            const auto out = peer_.feed(in);
            if (out.empty())
                continue;
            std::this_thread::sleep_for(answerDelay_);
            pty_.write(out);
        }
    }
    testsupport::PtyPair& pty_;
    std::chrono::milliseconds answerDelay_;
    service::BootloaderPeer peer_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace

TEST(Updater, DroppedHexFileReachesTheBootloaderWhole)
{
    testsupport::TempDir dir;
    const auto bin = testsupport::firmwareBytes(5 * 2048 + 100, 42);
    const auto hexPath = dir.path / "balancer.hex";
    testsupport::writeBytes(hexPath, testsupport::srecHex(dir, bin));

    ServiceWindow s([](diag_form& w) -> QWidget* { return w.tabBMS; });
    s.w.timerBMS->start(); // the poll runs as it would, and must keep quiet in update mode
    BootloaderOnPty bootloader(s.pty);
    auto* g = s.w.findChild<UpdaterGroup*>();
    ASSERT_NE(g, nullptr);
    g->cbForceUpdate->setChecked(true);

    const QString path = QString::fromStdString(hexPath.string());
    ASSERT_TRUE(dropOn(g, path));
    ASSERT_TRUE(waitFor([&] { return !logLines(g).isEmpty() && logLines(g).back().startsWith("Firmware updated to "); },
                        20000))
        << logLines(g).join(" | ").toStdString();

    EXPECT_EQ(logLines(g), (QStringList{"", "**************** Updater ****************", "File:" + path,
                                        "Image size: 10352 bytes", "Version: v01.02-beta03", "Start BootLoaders",
                                        "Start Update...100%", "Update Ready", "Firmware updated to v01.02-beta03"}));
    EXPECT_EQ(g->updaterProgressBar->value(), 100);
    EXPECT_FALSE(s.w.context().state.bUpdaterMode);

    const auto& peer = bootloader.stop();
    auto expected = bin;
    expected.resize(6 * 2048, 0xFF);
    EXPECT_EQ(peer.image(), expected);
    EXPECT_EQ(peer.blocksReceived(), 6);
    EXPECT_EQ(peer.badCrc(), 0);
    EXPECT_EQ(peer.badSum(), 0);
    EXPECT_EQ(peer.outOfOrder(), 0);
    EXPECT_EQ(peer.version(), 0x00010203u);
    EXPECT_TRUE(peer.force());
    // Between START_UPDATE and END_UPDATE only blocks travel: the poll stays silent.
    const auto& codes = peer.commands();
    const auto start = std::find(codes.begin(), codes.end(), bus::START_UPDATE);
    const auto end = std::find(codes.begin(), codes.end(), bus::END_UPDATE);
    ASSERT_NE(start, codes.end());
    ASSERT_NE(end, codes.end());
    EXPECT_EQ(std::count(start + 1, end, bus::WRITE_FLASH_BLOCK), end - start - 1);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), bus::END_UPDATE), 1);
}

TEST(Updater, DamagedFileNeverReachesTheBalancers)
{
    testsupport::TempDir dir;
    std::string text = testsupport::srecHex(dir, testsupport::firmwareBytes(4096));
    text[text.find(":107100") + 12] ^= 1; // one digit of one record changed
    const auto hexPath = dir.path / "damaged.hex";
    testsupport::writeBytes(hexPath, text);

    ServiceWindow s([](diag_form& w) -> QWidget* { return w.tabBMS; });
    BootloaderOnPty bootloader(s.pty);
    auto* g = s.w.findChild<UpdaterGroup*>();
    ASSERT_TRUE(dropOn(g, QString::fromStdString(hexPath.string())));
    testsupport::pump(400);
    const QStringList lines = logLines(g);
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[lines.size() - 2], "Invalid update file");
    EXPECT_TRUE(lines.back().startsWith("line ")) << lines.back().toStdString(); // and the reason
    EXPECT_FALSE(g->timerUpdater->isActive());
    EXPECT_TRUE(bootloader.stop().commands().empty());
}

// A drop refused while the update runs stays in the log as a line of its own,
// and the bar shows the figure of the progress line at every block.
TEST(Updater, RefusedDropStaysAndTheBarShowsTheLineFigure)
{
    testsupport::TempDir dir;
    const auto bin = testsupport::firmwareBytes(9 * 2048 + 100, 5);
    const auto hexPath = dir.path / "balancer.hex";
    testsupport::writeBytes(hexPath, testsupport::srecHex(dir, bin));
    const auto otherPath = dir.path / "other.hex";
    testsupport::writeBytes(otherPath, testsupport::srecHex(dir, testsupport::firmwareBytes(4096, 9)));

    ServiceWindow s([](diag_form& w) -> QWidget* { return w.tabBMS; });
    BootloaderOnPty bootloader(s.pty, 20ms);
    auto* g = s.w.findChild<UpdaterGroup*>();
    ASSERT_NE(g, nullptr);

    // After each block tick (this slot runs after the updater's own).
    QStringList mismatches;
    int figuresSeen = 0;
    QObject::connect(g->fwtimer, &QTimer::timeout, g, [&] {
        const QStringList lines = logLines(g);
        static const QRegularExpression figure(R"(^Start Update\.\.\.(\d+)%$)");
        for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
            const auto m = figure.match(*it);
            if (!m.hasMatch())
                continue;
            ++figuresSeen;
            if (m.captured(1).toInt() != g->updaterProgressBar->value())
                mismatches << *it + " / bar " + QString::number(g->updaterProgressBar->value());
            break;
        }
    });

    ASSERT_TRUE(dropOn(g, QString::fromStdString(hexPath.string())));
    // The bootloader has answered; the pause before update mode is running.
    ASSERT_TRUE(waitFor([&] { return logLines(g).back() == "Start Update..."; }, 5000)) << logLines(g).join(" | ").toStdString();
    ASSERT_TRUE(dropOn(g, QString::fromStdString(otherPath.string())));
    ASSERT_TRUE(waitFor([&] { return logLines(g).back().startsWith("Firmware updated to "); }, 20000))
        << logLines(g).join(" | ").toStdString();

    EXPECT_EQ(logLines(g).mid(5), (QStringList{"Start BootLoaders", "Update running: dropped file ignored",
                                               "Start Update...100%", "Update Ready", "Firmware updated to v01.02-beta03"}));
    EXPECT_GE(figuresSeen, 10);
    EXPECT_TRUE(mismatches.isEmpty()) << mismatches.join(" | ").toStdString();
    EXPECT_EQ(g->updaterProgressBar->value(), 100);
    auto expected = bin;
    expected.resize(10 * 2048, 0xFF);
    EXPECT_EQ(bootloader.stop().image(), expected);
}

// The bootloader answers ENTER_BOOTLOADER at once, and the window thread is
// slow to finish the tick that sent it (held here by the record tables' lock,
// as a busy machine would hold it by scheduling): the answer is registered and
// the command is not sent a second time.
TEST(Updater, ImmediateBootloaderAnswerIsRegistered)
{
    ServiceWindow s([](diag_form& w) -> QWidget* { return w.tabBMS; });
    auto* g = s.w.findChild<UpdaterGroup*>();
    ASSERT_NE(g, nullptr);
    auto& ctx = s.w.context();

    std::atomic<bool> firstBytesSent{false}, windowFree{false}, stop{false};
    std::atomic<int> enterFrames{0};
    // The bootloader: the first bytes of its answer leave at once, the rest
    // once the window thread has gone on.
    std::thread bootloader([&] {
        service::BootloaderPeer peer;
        while (!stop) {
            const auto in = s.pty.read(1, 20ms);
            if (in.empty())
                continue;
            const auto out = peer.feed(in);
            if (out.size() < 8 || out[1] != bus::ENTER_BOOTLOADER) {
                if (!out.empty())
                    s.pty.write(out);
                continue;
            }
            ++enterFrames;
            s.pty.write(std::vector<uint8_t>(out.begin(), out.begin() + 4));
            firstBytesSent = true;
            for (int i = 0; i < 200 && !windowFree; ++i)
                std::this_thread::sleep_for(5ms);
            std::this_thread::sleep_for(50ms);
            s.pty.write(std::vector<uint8_t>(out.begin() + 4, out.end()));
        }
    });
    std::atomic<bool> locked{false};
    std::thread slowWindow([&] {
        std::unique_lock lock(ctx.tables.mutex);
        locked = true;
        for (int i = 0; i < 100 && !firstBytesSent; ++i)
            std::this_thread::sleep_for(5ms);
        std::this_thread::sleep_for(50ms); // the port thread takes in the first bytes
        lock.unlock();
        windowFree = true;
    });
    while (!locked)
        std::this_thread::yield();

    g->updater().start(service::FirmwareImage(testsupport::firmwareBytes(2048)));
    g->timerUpdater->stop(); // ticked by hand
    g->updaterTick();        // ENTER_BOOTLOADER
    slowWindow.join();
    const bool answered = waitFor([&] { return ctx.state.ackReceived == bus::ENTER_BOOTLOADER; }, 1500);
    g->updaterTick();
    stop = true;
    bootloader.join();
    EXPECT_TRUE(answered);
    EXPECT_EQ(g->updater().updaterState(), 2);
    EXPECT_EQ(logLines(g).back(), "Start Update...");
    EXPECT_EQ(enterFrames, 1);
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
