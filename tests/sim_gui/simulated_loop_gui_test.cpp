// The whole tool against the simulated loop, offscreen: the port list's
// "Simulated loop" entry on each tab's wiring, and kvst-sim on a
// pseudo-terminal with the tool on the other end.
#include "shared/cell_list_model.h"
#include "shell/diag_form.h"
#include "battery_tester/battery_tester_page.h"
#include "shared/health/link_health_monitor.h"
#include "link/simulation_control.h"
#include "connection/simulation_panel.h"
#include "service/updater_group.h"
#include "tester/cell_lists.h"
#include "../service/hex_files.h"
#include "../support/pty_pair.h"
#include "../support/qt_wait.h"
#include "bus/frames.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHelpEvent>
#include <QLabel>
#include <QToolTip>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QUrl>
#include <QProcess>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/ioctl.h>

using testsupport::waitFor;

namespace {

QString cellText(QTableView* v, int row, int col) { return v->model()->index(row, col).data().toString(); }

void chooseSimulatedLoop(diag_form& w)
{
    w.show();
    w.diag_form_Activated();
    ASSERT_EQ(w.comboBox1->itemText(w.comboBox1->count() - 1), "Simulated loop");
    w.comboBox1->setCurrentIndex(w.comboBox1->count() - 1);
    ASSERT_TRUE(waitFor([&] { return w.windowTitle().endsWith(" - Simulated loop"); }, 2000)) << w.windowTitle().toStdString();
}

// Rows with a voltage shown, and whether all of them look like a resting LFP cell.
int rowsWithPlausibleVoltage(QTableView* v, int rows)
{
    int good = 0;
    for (int r = 0; r < rows; ++r) {
        bool ok = false;
        const double volts = cellText(v, r, tester::colVoltage).toDouble(&ok);
        good += ok && volts > 3.2 && volts < 3.4;
    }
    return good;
}

} // namespace

TEST(SimulatedLoop, BatteryTesterDiscoversTheBalancersAndShowsThemChanging)
{
    diag_form w;
    w.simulationPanel->simBatteries->setValue(2);  // 2 x 16 cells by default
    chooseSimulatedLoop(w);
    w.tabControl1->setCurrentWidget(w.tabBMS);

    QTableView* list = w.batteryTesterGridView;
    ASSERT_TRUE(waitFor([&] { return rowsWithPlausibleVoltage(list, 32) == 32; }, 10000))
        << cellText(list, 0, tester::colVoltage).toStdString();
    EXPECT_EQ(w.context().state.numCells, 32);
    EXPECT_EQ(cellText(list, 16, tester::colSerial), "SIMA60D0002");
    EXPECT_TRUE(cellText(list, 32, tester::colVoltage).isEmpty());

    // The cells drift and the readings carry noise: the list follows them.
    QStringList before;
    for (int r = 0; r < 32; ++r)
        before << cellText(list, r, tester::colVoltage);
    EXPECT_TRUE(waitFor([&] {
        for (int r = 0; r < 32; ++r)
            if (cellText(list, r, tester::colVoltage) != before[r])
                return true;
        return false;
    }, 5000));
}

TEST(SimulatedLoop, LinkHealthShowsTheInjectedFaults)
{
    diag_form w;
    w.simulationPanel->simBatteries->setValue(1);
    w.simulationPanel->simCrcRate->setValue(10);
    w.simulationPanel->simSilent->setValue(3);
    chooseSimulatedLoop(w);
    w.tabControl1->setCurrentWidget(w.tabBMS);

    const tester::LinkHealth& health = w.linkHealth->health();
    ASSERT_TRUE(waitFor([&] { return health.loop().chainsComplete >= 4; }, 15000))
        << w.batteryTesterPage->linkHealthStatus->text().toStdString();
    w.linkHealth->showStatus();
    const QString line = w.batteryTesterPage->linkHealthStatus->text();
    EXPECT_TRUE(line.startsWith("Loop: ")) << line.toStdString();
    EXPECT_TRUE(line.contains("; last chain ")) << line.toStdString();
    EXPECT_GT(health.loop().crcErrors, 0u);
    EXPECT_EQ(health.balancer(3).answered, 0u);
    EXPECT_GE(health.balancer(3).missing, 3u);
    EXPECT_EQ(health.balancer(4).missing, 0u);

    // The row's tooltip carries that balancer's counts.
    QTableView* list = w.batteryTesterGridView;
    const QPoint at(20, list->rowViewportPosition(2) + 2);
    QHelpEvent help(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(list->viewport(), &help);
    EXPECT_TRUE(QToolTip::text().startsWith("Balancer 3: answered in 0 chains, missing in ")) << QToolTip::text().toStdString();

    // A new port starts the counts afresh.
    w.cmdDisconnect_Click();
    EXPECT_TRUE(waitFor([&] { return health.loop().chainsComplete == 0; }, 2000));
}

TEST(SimulatedLoop, FirmwareUpdateRunsToTheEndAndTheBalancersRunTheNewImage)
{
    testsupport::TempDir dir;
    const auto hexPath = dir.path / "balancer.hex";
    testsupport::writeBytes(hexPath, testsupport::srecHex(dir, testsupport::firmwareBytes(5 * 2048 + 100, 7)));

    diag_form w;  // never shown, so the updater's list stays where a drop can reach it
    w.simulationPanel->simBatteries->setValue(1);
    w.diag_form_Activated();
    w.comboBox1->setCurrentIndex(w.comboBox1->count() - 1);
    ASSERT_TRUE(waitFor([&] { return w.windowTitle().endsWith(" - Simulated loop"); }, 2000));
    w.tabControl1->setCurrentWidget(w.tabBMS);
    ASSERT_TRUE(waitFor([&] { return rowsWithPlausibleVoltage(w.batteryTesterGridView, 16) == 16; }, 10000));
    EXPECT_EQ(cellText(w.batteryTesterGridView, 0, tester::colFirmware), "v01.04");

    auto* g = w.findChild<UpdaterGroup*>();
    ASSERT_NE(g, nullptr);
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(hexPath.string()))});
    QWidget* target = g->listBox1->viewport();
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);

    auto lastLine = [&] { return g->listBox1->count() ? g->listBox1->item(g->listBox1->count() - 1)->text() : QString(); };
    ASSERT_TRUE(waitFor([&] { return lastLine().startsWith("Firmware updated to ") || lastLine() == "Updater Timeout"; }, 25000))
        << lastLine().toStdString();
    EXPECT_EQ(lastLine(), "Firmware updated to v01.02-beta03");
    EXPECT_TRUE(waitFor([] { return ports::simulation::stats().flashBlocksKept == 6; }, 1000))
        << ports::simulation::stats().flashBlocksKept;
    // Out of the bootloader, the balancers report the image they were sent.
    EXPECT_TRUE(waitFor([&] { return cellText(w.batteryTesterGridView, 15, tester::colFirmware) == "v01.02-beta03"; }, 8000))
        << cellText(w.batteryTesterGridView, 15, tester::colFirmware).toStdString();
    // ... and the poll goes back to measurements.
    EXPECT_TRUE(waitFor([&] { return rowsWithPlausibleVoltage(w.batteryTesterGridView, 16) == 16; }, 5000));
}

TEST(SimulatedLoop, BmsTesterAnswersTheSimulatedBms)
{
    diag_form w;
    chooseSimulatedLoop(w);
    w.tabControl1->setCurrentWidget(w.tabBattery);
    // The simulated BMS checks every answer against the bank the tab emulates.
    ASSERT_TRUE(waitFor([] { return ports::simulation::stats().bmsAnswersGood >= 3; }, 10000))
        << ports::simulation::stats().bmsLastProblem;
    EXPECT_EQ(ports::simulation::stats().bmsAnswersBad, 0u) << ports::simulation::stats().bmsLastProblem;
    auto* serial = w.findChild<QLineEdit*>("tbBmsSerial");
    ASSERT_NE(serial, nullptr);
    EXPECT_EQ(serial->text(), "SIMBMS00001");
}

TEST(SimulatedLoop, SnifferPassesTheBmsAndItsBalancersThrough)
{
    diag_form w;
    w.simulationPanel->simBatteries->setValue(2);
    chooseSimulatedLoop(w);
    w.tabControl1->setCurrentWidget(w.tabSniffer);
    // The BMS only hears its balancers if the tool passes every byte on.
    ASSERT_TRUE(waitFor([] { return ports::simulation::stats().bmsAnswersGood >= 3; }, 10000))
        << ports::simulation::stats().bmsLastProblem;
    EXPECT_EQ(ports::simulation::stats().bmsAnswersBad, 0u) << ports::simulation::stats().bmsLastProblem;

    // And the sniffer shows what it saw: the BMS's identity and a row per balancer.
    auto* serial = w.findChild<QLineEdit*>("tbSnifferBMSSerial");
    auto* pid = w.findChild<QLineEdit*>("tbSnifferBMSpid");
    ASSERT_TRUE(serial && pid);
    EXPECT_TRUE(waitFor([&] { return serial->text() == "SIMBMS00001"; }, 5000)) << serial->text().toStdString();
    EXPECT_EQ(pid->text(), "B301");
    EXPECT_TRUE(waitFor([&] { return rowsWithPlausibleVoltage(w.dataSnifferGridView, 32) == 32; }, 5000));
    EXPECT_TRUE(cellText(w.dataSnifferGridView, 32, tester::colVoltage).isEmpty());
}

TEST(SimulatedLoop, ProgramOnAPseudoTerminalServesTheTool)
{
    QProcess simProcess;
    simProcess.start(KVST_SIM_PATH, {"--role", "balancers", "--batteries", "1x8", "--pty"});
    ASSERT_TRUE(simProcess.waitForStarted(5000));
    ASSERT_TRUE(waitFor([&] { return simProcess.canReadLine(); }, 5000));
    const QString path = QString::fromUtf8(simProcess.readLine()).trimmed();
    ASSERT_TRUE(path.startsWith("/dev/")) << path.toStdString();

    {
        SerialLink::setPortLister([path] { return QStringList{path}; });
        diag_form w;
        w.show();
        w.diag_form_Activated();
        w.comboBox1->setCurrentIndex(w.comboBox1->findText(path));
        ASSERT_TRUE(waitFor([&] { return w.windowTitle().endsWith(path); }, 2000));
        w.tabControl1->setCurrentWidget(w.tabBMS);
        EXPECT_TRUE(waitFor([&] { return rowsWithPlausibleVoltage(w.batteryTesterGridView, 8) == 8; }, 10000));
        EXPECT_EQ(w.context().state.numCells, 8);
        SerialLink::setPortLister({});
    }
    // The tool has gone; the program waits for the next peer and ends cleanly on Ctrl-C.
    ::kill(static_cast<pid_t>(simProcess.processId()), SIGINT);
    ASSERT_TRUE(simProcess.waitForFinished(5000));
    EXPECT_EQ(simProcess.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(simProcess.exitCode(), 0);
    const QString out = QString::fromUtf8(simProcess.readAll());
    EXPECT_TRUE(out.contains("answered")) << out.toStdString();
}

// On an adapter the program uses the tool's own port: when the line is hung up
// (poll says POLLIN|POLLERR|POLLHUP, read gives 0, write EIO) it says so once,
// waits for the device and serves it again when it is back.
TEST(SimulatedLoop, ProgramOnAnAdapterWaitsForAHungUpDevice)
{
    testsupport::PtyPair pty;
    // Our own hold on the line, taken before the program locks it for itself.
    const int hold = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(hold, 0);
    QProcess simProcess;
    simProcess.start(KVST_SIM_PATH, {"--role", "balancers", "--batteries", "1x4", "--port",
                                     QString::fromStdString(pty.slavePath())});
    ASSERT_TRUE(simProcess.waitForStarted(5000));

    std::vector<uint8_t> query(10, 0);
    const bus::Frame info = bus::queryBalancerInfo();
    query.insert(query.end(), info.begin(), info.end());
    // The query comes back with one record per balancer behind it.
    auto answered = [&] {
        for (int attempt = 0; attempt < 20; ++attempt) {
            pty.write(query);
            if (pty.read(query.size() + 10, std::chrono::milliseconds(250)).size() >= query.size() + 10)
                return true;
        }
        return false;
    };
    ASSERT_TRUE(answered());

    // Hang the line up under the program, as an unplugged adapter does.
    if (::ioctl(hold, TIOCVHANGUP) != 0) {
        const int err = errno;
        ::close(hold);
        ::kill(static_cast<pid_t>(simProcess.processId()), SIGINT);
        simProcess.waitForFinished(5000);
        if (err == EPERM)
            GTEST_SKIP() << "hanging up a terminal needs CAP_SYS_ADMIN";
        FAIL() << std::strerror(err);
    }
    ::close(hold);
    pty.read(0, std::chrono::milliseconds(300));
    EXPECT_TRUE(answered()) << "no answer after the device came back";

    ::kill(static_cast<pid_t>(simProcess.processId()), SIGINT);
    ASSERT_TRUE(simProcess.waitForFinished(5000));
    EXPECT_EQ(simProcess.exitCode(), 0);
    const QString err = QString::fromUtf8(simProcess.readAllStandardError());
    EXPECT_EQ(err.count("the device went away"), 1) << err.toStdString();
    EXPECT_EQ(err.count("the device is back"), 1) << err.toStdString();
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
