// A sniffer session captured live and replayed through "Open capture…" ends
// with the same BMS info and the same rows as the live decode of those bytes.
#include "shared/capture/capture_controls.h"
#include "shared/capture/sniffer_replay.h"
#include "shared/cell_list_model.h"
#include "shell/diag_form.h"
#include "sniffer/sniffer_page.h"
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
    for (int id = 1; id <= 10; ++id)
        append(s, infoRecord(id, id <= 5 ? "BATTERY0001" : "BATTERY0002", 1, id == 10 ? 0 : 1));
    for (int k = 0; k < rounds; ++k) {
        append(s, {0x00, 0x00, 0x13});
        append(s, cellsHeader(static_cast<uint16_t>(3400 + k), static_cast<int16_t>(-5 * k), 530, 0x0040, 2));
        for (int id = 1; id <= 10; ++id)
            append(s, measurementRecord(id, 3300 + mvOffset + id + k, 120 * k, 215 + id, id == 10 ? 0 : 2));
    }
    s[s.size() - 1] ^= 0x5A;
    return s;
}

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

} // namespace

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
    ASSERT_TRUE(waitFor([&] { return w.snifferPage->tbSnifferBMSsetpoint->text() == "3403" &&
                                     w.dataSnifferModel->text(9, 1) == "10"; }, 3000));
    testsupport::pump(100);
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
        sendInPieces(pty, w.context().link, session(1, 200));
        ASSERT_TRUE(waitFor([&] { return w.snifferPage->tbSnifferBMSsetpoint->text() == "3400"; }, 3000));
        testsupport::pump(50);
        ASSERT_NE(tabState(w), liveState);

        finished.clear();
        replay->cbRecordedPace->setChecked(paced);
        ASSERT_TRUE(replay->startReplay(file));
        ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }, 5000));
        EXPECT_EQ(tabState(w), liveState);
        EXPECT_EQ(replay->lblReplay->text(),
                  QString("sniffed.pcapng: %1 bytes replayed.").arg(QLocale().toString(qulonglong(live.size()))));
    }
    bus::Trace::setSink({});
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
