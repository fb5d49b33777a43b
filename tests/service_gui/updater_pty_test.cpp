// A firmware update end to end: a HEX file written by srec_cat is dropped on
// the updater list, the tool talks over a pseudo-terminal to a bootloader
// peer that answers every command and puts the blocks back together.
#include "service/bootloader_peer.h"
#include "service/updater_group.h"
#include "service_window.h"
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
#include <QUrl>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;
using testsupport::ServiceWindow;
using testsupport::waitFor;

namespace {

// Plays the balancers' bootloader on the far end of the pseudo-terminal.
class BootloaderOnPty {
public:
    explicit BootloaderOnPty(testsupport::PtyPair& pty) : pty_(pty), thread_([this] { run(); }) {}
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
            if (!out.empty())
                pty_.write(out);
        }
    }
    testsupport::PtyPair& pty_;
    service::BootloaderPeer peer_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

QStringList logLines(UpdaterGroup* g)
{
    QStringList out;
    for (int i = 0; i < g->listBox1->count(); ++i)
        out << g->listBox1->item(i)->text();
    return out;
}

void dropOn(UpdaterGroup* g, const QString& path)
{
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(path)});
    QWidget* target = g->listBox1->viewport();
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    ASSERT_TRUE(enter.isAccepted());
    EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
}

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
    dropOn(g, path);
    ASSERT_TRUE(waitFor([&] { return !logLines(g).isEmpty() && logLines(g).back().startsWith("Firmware updated to "); },
                        20000))
        << logLines(g).join(" | ").toStdString();

    EXPECT_EQ(logLines(g), (QStringList{"", "**************** Updater ****************", "File:" + path,
                                        "Image size: 10352 bytes", "Version: v01.02-beta03", "Start BootLoaders",
                                        "Start Update...100%", "Update Ready", "Firmware updated to v01.02-beta03"}));
    EXPECT_EQ(g->updaterProgressBar->value(), g->updaterProgressBar->maximum());
    EXPECT_EQ(g->updaterProgressBar->maximum(), 6);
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
    dropOn(g, QString::fromStdString(hexPath.string()));
    testsupport::pump(400);
    const QStringList lines = logLines(g);
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[lines.size() - 2], "Invalid update file");
    EXPECT_TRUE(lines.back().startsWith("line ")) << lines.back().toStdString(); // and the reason
    EXPECT_FALSE(g->timerUpdater->isActive());
    EXPECT_TRUE(bootloader.stop().commands().empty());
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
