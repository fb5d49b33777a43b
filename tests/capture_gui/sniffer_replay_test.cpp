// A sniffer session captured live and replayed through "Open capture…" ends
// with the same BMS info and the same rows as the live decode of those bytes.
#include "capture/pcapng.h"
#include "plot/cell_plot_window.h"
#include "shared/capture/capture_controls.h"
#include "shared/capture/sniffer_replay.h"
#include "shared/cell_list_model.h"
#include "shell/diag_form.h"
#include "sniffer/sniffer_page.h"
#include "tester/poll_cycle.h"
#include "../capture/capture_support.h"
#include "../sniffer/bus_streams.h"
#include "../support/pty_pair.h"
#include "../support/qt_wait.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>

using namespace std::chrono_literals;
using namespace teststreams;
using testsupport::PtyPair;
using testsupport::waitFor;

namespace {

// Flattens what the sniffer tab shows into one list, so that two states can be compared at once.
// Twelve rows are read although the sessions have ten balancers, so stray rows after the tenth
// would show up as well. Column 0 is left out.
QStringList tabState(diag_form& w)
{
    SnifferPage& p = *w.snifferPage;
    QStringList s;
    for (QLineEdit* box : {p.tbSnifferBMSSerial, p.tbSnifferBMSpid, p.tbSnifferBMSv, p.tbSnifferBMSa,
                           p.tbSnifferBMSsetpoint, p.tbSnifferBMSstatus})
        s << box->text();
    for (int row = 0; row < 12; ++row)
        for (int col = 1; col < w.dataSnifferModel->columnCount(); ++col)
            s << w.dataSnifferModel->text(row, col);
    return s;
}

// What a BMS and ten balancers say: discovery, then measurement rounds with
// line noise between them, and a wrong CRC that is shown all the same.
Bytes session(int rounds, int mvOffset)
{
    Bytes s = infoHeader(0xE4A3, "BMSSERIAL01", 1);
    // Two batteries of five balancers each. The last record carries 0 as its next value, which
    // ends the chain.
    for (int id = 1; id <= 10; ++id)
        append(s, infoRecord(id, id <= 5 ? "BATTERY0001" : "BATTERY0002", 1, id == 10 ? 0 : 1));
    // Each round shifts the values, which tells the rounds apart: with four rounds the last
    // setpoint is 3400 + 3 = 3403, and balancer 1 goes from 3301 to 3304 mV when the offset is 0.
    for (int k = 0; k < rounds; ++k) {
        append(s, {0x00, 0x00, 0x13});
        append(s, cellsHeader(static_cast<uint16_t>(3400 + k), static_cast<int16_t>(-5 * k), 530, 0x0040, 2));
        for (int id = 1; id <= 10; ++id)
            append(s, measurementRecord(id, 3300 + mvOffset + id + k, 120 * k, 215 + id, id == 10 ? 0 : 2));
    }
    // Spoils the final byte, so the damage is in the last record of the last round.
    s[s.size() - 1] ^= 0x5A;
    return s;
}

// Cuts the stream every 97 bytes without regard to where records end. Waiting for each echo before
// writing on shows that the tool has handled the piece, and keeps the terminal from filling up.
void sendInPieces(PtyPair& pty, SerialLink& link, const Bytes& bytes)
{
    for (size_t at = 0; at < bytes.size(); at += 97) {
        const Bytes piece(bytes.begin() + static_cast<long>(at),
                          bytes.begin() + static_cast<long>(std::min(at + 97, bytes.size())));
        pty.write(piece);
        EXPECT_EQ(pty.read(piece.size(), 2000ms), piece); // the sniffer passes it on
    }
    link.sync();
}

// A capture written by hand: discovery, then one measurement round per
// second from `startUs`, each as one inbound packet.
void writeTimedCapture(const std::filesystem::path& path, int64_t startUs, int rounds)
{
    // The order of the blocks matters in pcapng: the section header comes first, and the interface
    // must be described before packets refer to it.
    std::vector<uint8_t> file;
    capture::appendSectionHeader(file, {"/dev/ttyUSB0", "Linux", "KVST test"});
    capture::appendInterface(file, "/dev/ttyUSB0", "loop");
    Bytes discovery = infoHeader(0xE4A3, "BMSSERIAL01", 1);
    for (int id = 1; id <= 3; ++id)
        append(discovery, infoRecord(id, "BATTERY0001", 1, id == 3 ? 0 : 1));
    capture::appendEnhancedPacket(file, startUs, capture::Direction::Inbound, discovery);
    for (int k = 1; k <= rounds; ++k) {
        Bytes round = cellsHeader(3400, 0, 530, 0x0040, 2);
        for (int id = 1; id <= 3; ++id)
            append(round, measurementRecord(id, 3300 + 10 * k + id, 0, 215, id == 3 ? 0 : 2));
        // Round k is stamped k seconds after the discovery, and its first cell reads 3300 + 10 * k
        // + 1 mV, so 3311 for the first round.
        capture::appendEnhancedPacket(file, startUs + k * 1'000'000, capture::Direction::Inbound, round);
    }
    capturetest::writeBytes(path, file);
}

} // namespace

TEST(SnifferReplay, ReplayedChainsLandOnThePlotAtTheCapturesTimes)
{
    // Swaps in a sink that drops the trace for the length of the test; the last line sets it back
    // to an empty one.
    bus::Trace::setSink([](std::string_view, bus::TraceColour) {});
    capturetest::TempDir dir;
    const auto file = dir.path / "timed.pcapng";
    const int64_t startUs = 1'700'000'000'000'000;
    writeTimedCapture(file, startUs, 5);
    diag_form w;
    w.show();
    w.tabControl1->setCurrentWidget(w.tabSniffer);
    // Row 0 is balancer 1, whose points are checked below. The plot is opened before the replay,
    // so it has to follow the chains as they come in.
    w.dataSnifferModel->setSelected(0, true);
    w.cmdPlotDataSniffer->click();

    QSignalSpy finished(w.snifferReplay, &ReplayControls::replayFinished);
    ASSERT_TRUE(w.snifferReplay->startReplay(QString::fromStdString(file.string())));
    ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }, 5000));

    // Replayed at full speed, the discovery and five rounds still lie a
    // second apart; the discovery has nothing to draw.
    const tester::CellHistory& h = w.pollCycle().history();
    // One entry for the discovery and one for each of the five rounds.
    ASSERT_EQ(h.size(), 6);
    // The stamps are microseconds and the history is in milliseconds, hence the division. The
    // times must come from the file, not from the moment of the replay.
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(h.timeMs(k), startUs / 1000 + k * 1000) << k;
    testsupport::pump(50);
    // x is in seconds from the discovery and y in volts. Round 1 has 3311 mV and so gives (1,
    // 3.311); there is no point at 0.
    EXPECT_EQ(w.dataSnifferPlot->voltagePoints(1),
              (QList<QPointF>{{1, 3.311}, {2, 3.321}, {3, 3.331}, {4, 3.341}, {5, 3.351}}));

    // A second replay starts its own history.
    finished.clear();
    ASSERT_TRUE(w.snifferReplay->startReplay(QString::fromStdString(file.string())));
    ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }, 5000));
    // h still refers to the form's history. If the second replay had added to the first, it would
    // hold 12 entries.
    EXPECT_EQ(h.size(), 6);
    bus::Trace::setSink({});
}

TEST(SnifferReplay, ALiveLoopAndAReplayNeverFillTheTablesTogether)
{
    bus::Trace::setSink([](std::string_view, bus::TraceColour) {});
    capturetest::TempDir dir;
    const auto file = dir.path / "slow.pcapng";
    // The length matters: at the recorded pace the replay cannot end by itself during the test, so
    // each stop seen below has another cause.
    writeTimedCapture(file, 1'700'000'000'000'000, 60);  // a minute at the recorded pace
    const QString path = QString::fromStdString(file.string());
    diag_form w;
    w.show();
    w.tabControl1->setCurrentWidget(w.tabSniffer);
    ASSERT_TRUE(waitFor([&] { return !w.modeSwitchPending(); }, 2000));
    auto* replay = w.snifferReplay;
    replay->cbRecordedPace->setChecked(true);

    // Leaving the tab stops it, and says so.
    ASSERT_TRUE(replay->startReplay(path));
    testsupport::pump(50);
    w.tabControl1->setCurrentWidget(w.tabBMS);
    // Checked without waiting, so the replay has to stop within the tab change itself.
    EXPECT_FALSE(replay->replaying());
    EXPECT_EQ(replay->lblReplay->text(), "slow.pcapng: replay stopped, the tab was changed");
    w.tabControl1->setCurrentWidget(w.tabSniffer);
    // Coming back to the tab starts another mode switch, which has to be over before the next
    // replay.
    ASSERT_TRUE(waitFor([&] { return !w.modeSwitchPending(); }, 2000));

    // A port that opens stops it.
    ASSERT_TRUE(replay->startReplay(path));
    PtyPair pty;
    QSignalSpy opened(&w.context().link, &SerialLink::opened);
    w.context().link.open(QString::fromStdString(pty.slavePath()));
    // Waits for both conditions, as the signal and the end of the replay need not be seen in the
    // same turn of the event loop.
    ASSERT_TRUE(waitFor([&] { return opened.count() == 1 && !replay->replaying(); }, 2000));
    EXPECT_EQ(replay->lblReplay->text(), "slow.pcapng: replay stopped, a port was opened");
    const int cellsThen = w.context().state.numCells;
    // The rounds are a second apart, so 1200 ms is long enough for at least one more to fall due
    // if the replay were still running.
    testsupport::pump(1200);
    EXPECT_EQ(w.context().state.numCells, cellsThen) << "nothing replayed after the stop";

    // While the port is open none starts.
    EXPECT_FALSE(replay->startReplay(path));
    EXPECT_FALSE(replay->replaying());
    EXPECT_EQ(replay->lblReplay->text(), "slow.pcapng: not replayed, a port is open (Disconnect first)");
    w.cmdDisconnect_Click();
    // With the port closed the same file is accepted again. The replay is then stopped by hand so
    // that the test need not sit through the minute.
    EXPECT_TRUE(replay->startReplay(path));
    replay->stopReplay();
    bus::Trace::setSink({});
}

TEST(SnifferReplay, CapturedSessionReplaysToTheLiveState)
{
    bus::Trace::setSink([](std::string_view, bus::TraceColour) {});
    capturetest::TempDir dir;
    PtyPair pty;
    diag_form w;
    w.show();
    QSignalSpy opened(&w.context().link, &SerialLink::opened);
    w.context().link.open(QString::fromStdString(pty.slavePath()));
    ASSERT_TRUE(waitFor([&] { return opened.count() == 1; }, 2000));
    // Opening the port and changing the tab can each leave a mode switch pending. After both, the
    // test waits, syncs and reads away what was written, so that sendInPieces finds only its own
    // echo.
    ASSERT_TRUE(waitFor([&] { return !w.modeSwitchPending(); }, 2000));
    w.context().link.sync();
    pty.read(0, 50ms);
    w.tabControl1->setCurrentWidget(w.tabSniffer);
    ASSERT_TRUE(waitFor([&] { return !w.modeSwitchPending(); }, 2000));
    w.context().link.sync();
    pty.read(0, 50ms);

    const QString file = QString::fromStdString((dir.path / "sniffed.pcapng").string());
    ASSERT_TRUE(w.captureControls->startCapture(file));
    const Bytes live = session(4, 0);
    sendInPieces(pty, w.context().link, live);
    // Setpoint 3403 belongs to the fourth round, and row 9 is the tenth balancer, so both ends of
    // the session have reached the page.
    ASSERT_TRUE(waitFor([&] { return w.snifferPage->tbSnifferBMSsetpoint->text() == "3403" &&
                                     w.dataSnifferModel->text(9, 1) == "10"; }, 3000));
    // The page shows news at most twice a second: let the last chain's turn come.
    testsupport::pump(700);
    // Taken only after the pause; an earlier copy could lack the last chain and would not match
    // the replay.
    const QStringList liveState = tabState(w);
    w.captureControls->stopCapture();

    auto* replay = w.snifferReplay;
    ASSERT_TRUE(replay);
    EXPECT_TRUE(replay->isVisible());
    EXPECT_EQ(replay->cmdOpenCapture->objectName(), "cmdOpenCapture");
    QSignalSpy finished(replay, &ReplayControls::replayFinished);
    for (bool paced : {false, true}) {
        SCOPED_TRACE(paced);
        // Other traffic moves the tab away from the captured state first.
        if (!w.context().link.isOpen()) {
            opened.clear();
            w.context().link.open(QString::fromStdString(pty.slavePath()));
            ASSERT_TRUE(waitFor([&] { return opened.count() == 1; }, 2000));
        }
        // One round with other voltages: the setpoint falls back to 3400 and balancer 1 shows 3501
        // mV.
        sendInPieces(pty, w.context().link, session(1, 200));
        ASSERT_TRUE(waitFor([&] { return w.snifferPage->tbSnifferBMSsetpoint->text() == "3400"; }, 3000));
        testsupport::pump(50);
        // Without this check the comparison after the replay would also pass if the replay had
        // changed nothing.
        ASSERT_NE(tabState(w), liveState);
        // No replay while a port is open.
        w.cmdDisconnect_Click();

        finished.clear();
        replay->cbRecordedPace->setChecked(paced);
        ASSERT_TRUE(replay->startReplay(file));
        ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }, 5000));
        // Both passes must end in the state seen live, as the pace may change when chains arrive
        // but not what they show.
        EXPECT_EQ(tabState(w), liveState);
        // The count equals the live bytes once. The echoes were captured too, but as outbound
        // packets, which a replay leaves out.
        EXPECT_EQ(replay->lblReplay->text(),
                  QString("sniffed.pcapng: %1 bytes replayed.").arg(QLocale().toString(qulonglong(live.size()))));
    }
    bus::Trace::setSink({});
}

int main(int argc, char** argv)
{
    // Made before the tests run, since each of them builds a form and needs an event loop to wait
    // on.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
