// "Capture…" on the Connection tab of the real window, with a pseudo-terminal
// as the port: what the peer sends and what the tool writes land in the file,
// in order and with their directions; failures show in the label.
#include "shared/capture/capture_controls.h"
#include "shared/capture/replay_controls.h"
#include "capture/capture_reader.h"
#include "capture/frame_text.h"
#include <QTabWidget>
#include <algorithm>
#include "shell/diag_form.h"
#include "bus/frames.h"
#include "../capture/capture_support.h"
#include "../support/pty_pair.h"
#include "../support/qt_wait.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QLocale>
#include <QPushButton>
#include <QSignalSpy>

using namespace std::chrono_literals;
using capturetest::TempDir;
using testsupport::PtyPair;
using testsupport::waitFor;

namespace {

// The port lister is static and so shared by the whole process. Declare this before the form, so
// that the form is destroyed first and never sees the lister change under it.
struct FakePorts {
    explicit FakePorts(QStringList names) { SerialLink::setPortLister([names] { return names; }); }
    ~FakePorts() { SerialLink::setPortLister({}); }
};

// The ASSERT macros return from this helper only, so after a failure here the calling test carries
// on. Choosing the entry in the box is what opens the port.
void openPort(diag_form& w, const QString& path)
{
    w.diag_form_Activated();
    const int i = w.comboBox1->findText(path);
    ASSERT_GE(i, 0);
    w.comboBox1->setCurrentIndex(i);
    ASSERT_TRUE(waitFor([&] { return w.context().link.isOpen(); }, 2000));
}

} // namespace

TEST(CaptureGui, CapturesBothDirectionsOfTheLiveLink)
{
    // The form is declared after the terminal pair, the port list and the folder, so it is
    // destroyed before the things it uses.
    PtyPair pty;
    const QString port = QString::fromStdString(pty.slavePath());
    FakePorts ports({port});
    TempDir dir;
    const QString file = QString::fromStdString((dir.path / "live.pcapng").string());
    diag_form w;
    w.show();
    openPort(w, port);
    // The start-up mode switch writes its frame once its pause is over; that
    // is not part of what this test sends.
    ASSERT_TRUE(waitFor([&] { return !w.modeSwitchPending(); }, 2000));
    // Once the pending frame has been written, it is read away here. Otherwise the later read,
    // which must equal the query exactly, would begin with it.
    w.context().link.sync();
    pty.read(0, 50ms);

    auto* controls = w.findChild<CaptureControls*>("captureControls");
    ASSERT_TRUE(controls);
    auto* button = w.tabConnection->findChild<QPushButton*>("cmdCapture");
    auto* label = w.tabConnection->findChild<QLabel*>("lblCapture");
    ASSERT_TRUE(button && label);
    EXPECT_EQ(button->text(), "Capture…");
    QString suggested;
    // Stands in for the file dialog, which would wait for a user, and keeps the suggested name for
    // the check below.
    controls->setFileChooser([&](QWidget*, const QString& s) {
        suggested = s;
        return file;
    });
    button->click();
    EXPECT_TRUE(suggested.contains("Recordings/capture_")) << suggested.toStdString();
    EXPECT_EQ(button->text(), "Stop capture");

    // The peer's bytes arrive in several reads; the tool writes a frame.
    const std::vector<uint8_t> fromPeer1 = {0xAA, 0x01, 0x01, 0x10, 0x00};
    const std::vector<uint8_t> fromPeer2 = {0x33, 0x44};
    pty.write(fromPeer1);
    // The sync and the pump let the first bytes be read before the second batch is written, so the
    // two are likely to arrive as separate reads.
    w.context().link.sync();
    testsupport::pump(50);
    pty.write(fromPeer2);
    const bus::Frame query = bus::queryBalancerInfo();
    w.context().link.write(std::span<const uint8_t>(query));
    EXPECT_EQ(pty.read(query.size(), 2000ms), query);
    // The space before the 0 matters: a count of 10 bytes also ends in "0 bytes" but does not
    // contain " 0 bytes".
    ASSERT_TRUE(waitFor([&] { return label->text().contains("live.pcapng") && !label->text().contains(" 0 bytes"); },
                        2000))
        << label->text().toStdString();
    // Lets bytes still on their way reach the capture before the click stops it.
    w.context().link.sync();
    testsupport::pump(100);
    button->click();
    EXPECT_EQ(button->text(), "Capture…");
    EXPECT_TRUE(label->text().startsWith("live.pcapng — ")) << label->text().toStdString();

    capture::ReadError error;
    std::string message;
    auto reader = capture::CaptureReader::openFile(file.toStdString(), error, message);
    ASSERT_TRUE(reader) << message;
    std::vector<uint8_t> in, out;
    capture::PacketView p;
    while (reader->next(p) == capture::CaptureReader::Status::Packet) {
        // The line below treats everything that is not inbound as outbound, so an unknown
        // direction has to be ruled out first.
        ASSERT_NE(p.direction, capture::Direction::Unknown);
        auto& dest = p.direction == capture::Direction::Inbound ? in : out;
        dest.insert(dest.end(), p.data.begin(), p.data.end());
    }
    // The joined streams are compared, not the packets, because the terminal may split the peer's
    // bytes into reads in any way.
    EXPECT_EQ(in, capturetest::cat({fromPeer1, fromPeer2}));
    EXPECT_EQ(out, query);
    const auto bytes = capturetest::readBytes(file.toStdString());
    // The port name is looked for in the raw file, since the reader loop above looks only at
    // packets.
    EXPECT_NE(std::string(bytes.begin(), bytes.end()).find(port.toStdString()), std::string::npos);
    // The count in the label must be the size of the finished file, written with the locale's
    // digit grouping.
    EXPECT_EQ(label->text(), QString("live.pcapng — %1 bytes (saved)").arg(QLocale().toString(qulonglong(bytes.size()))));
}

TEST(CaptureGui, RefusesAnExistingFileAndReportsARemovedFolder)
{
    TempDir dir;
    // Three bytes that are no capture, so that any write to the file would show in the comparison
    // below.
    const auto taken = dir.path / "taken.pcapng";
    capturetest::writeBytes(taken, {9, 9, 9});
    diag_form w;
    auto* controls = w.findChild<CaptureControls*>("captureControls");
    ASSERT_TRUE(controls);

    // No port is open in this test; starting and failing a capture depends on the file alone.
    EXPECT_FALSE(controls->startCapture(QString::fromStdString(taken.string())));
    EXPECT_FALSE(controls->capturing());
    EXPECT_TRUE(controls->lblCapture->text().contains("already exists")) << controls->lblCapture->text().toStdString();
    EXPECT_TRUE(controls->lblCapture->styleSheet().contains("red"));
    EXPECT_EQ(capturetest::readBytes(taken), (std::vector<uint8_t>{9, 9, 9}));

    const auto sub = dir.path / "sub";
    std::filesystem::create_directories(sub);
    ASSERT_TRUE(controls->startCapture(QString::fromStdString((sub / "c.pcapng").string())));
    // A capture that starts well must also clear the red left by the refusal before it.
    EXPECT_FALSE(controls->lblCapture->styleSheet().contains("red"));
    std::filesystem::remove_all(sub);
    // Nobody calls stopCapture here: the controls have to notice the lost folder and end the
    // capture themselves, so the test waits for it.
    ASSERT_TRUE(waitFor([&] { return !controls->capturing(); }, 3000));
    EXPECT_EQ(controls->cmdCapture->text(), "Capture…");
    EXPECT_TRUE(controls->lblCapture->text().contains("removed")) << controls->lblCapture->text().toStdString();
}

TEST(CaptureGui, SnifferEchoOfOneReadIsOneOutboundPacket)
{
    PtyPair pty;
    TempDir dir;
    // The controls are tested without the main window. They work on ctx.link, so ctx is declared
    // first and outlives them.
    AppContext ctx;
    CaptureControls controls(ctx.link, [] { return QString("pty"); });
    // The spy is set up before open is called, so the signal cannot be missed.
    QSignalSpy opened(&ctx.link, &SerialLink::opened);
    ctx.link.open(QString::fromStdString(pty.slavePath()));
    ASSERT_TRUE(waitFor([&] { return opened.count() == 1; }, 2000));
    // These two flags put the link's reader into sniffer mode without any tab being involved.
    ctx.state.bConnectionTab = false;
    ctx.state.bSniffer = true; // every byte is written back on its own
    const QString file = QString::fromStdString((dir.path / "echo.pcapng").string());
    ASSERT_TRUE(controls.startCapture(file));

    const std::vector<uint8_t> batch = {0x10, 0xAA, 0x20, 0x30, 0x40, 0x50};
    pty.write(batch);
    EXPECT_EQ(pty.read(batch.size(), 2000ms), batch);
    // The peer having read the echo does not mean the tool has finished its own work on it, so the
    // link is synced before the capture stops.
    ctx.link.sync();
    controls.stopCapture();

    capture::ReadError error;
    std::string message;
    auto reader = capture::CaptureReader::openFile(file.toStdString(), error, message);
    ASSERT_TRUE(reader) << message;
    std::vector<std::pair<capture::Direction, std::vector<uint8_t>>> packets;
    capture::PacketView p;
    while (reader->next(p) == capture::CaptureReader::Status::Packet)
        packets.emplace_back(p.direction, std::vector<uint8_t>(p.data.begin(), p.data.end()));
    // However the peer's bytes were split into reads, each read is followed
    // by one packet holding its echo.
    ASSERT_EQ(packets.size() % 2, 0u);
    std::vector<uint8_t> in, out;
    // If the six bytes arrive in one read there are two packets; if they arrive as two and four
    // there are four packets, in the order in, out, in, out. Either way each pair must match.
    for (size_t i = 0; i < packets.size(); i += 2) {
        EXPECT_EQ(packets[i].first, capture::Direction::Inbound);
        EXPECT_EQ(packets[i + 1].first, capture::Direction::Outbound);
        EXPECT_EQ(packets[i].second, packets[i + 1].second);
        in.insert(in.end(), packets[i].second.begin(), packets[i].second.end());
    }
    EXPECT_EQ(in, batch);
}

TEST(CaptureGui, ReplayControlsFeedACaptureAndRefuseWhatIsNot)
{
    TempDir dir;
    const auto golden = dir.path / "golden.pcapng";
    std::string error;
    ASSERT_TRUE(capturetest::writeGolden(golden, error)) << error;
    std::vector<uint8_t> expected;
    for (const auto& c : capturetest::goldenSession())
        if (c.direction == capture::Direction::Inbound)
            expected.insert(expected.end(), c.bytes.begin(), c.bytes.end());

    std::vector<uint8_t> fed;
    int begins = 0, ends = 0;
    // The first callback runs when a replay begins, the second receives the bytes and the third
    // runs at the end. The counters show that the calls stay paired over both passes.
    ReplayControls replay([&] { ++begins; },
                          [&](std::span<const uint8_t> b) { fed.insert(fed.end(), b.begin(), b.end()); },
                          [&] { ++ends; });
    QSignalSpy finished(&replay, &ReplayControls::replayFinished);
    replay.setFileChooser([&](QWidget*) { return QString::fromStdString(golden.string()); });
    // At recorded pace the golden session takes only a few milliseconds, so the same time limit
    // serves both passes.
    for (bool paced : {false, true}) {
        SCOPED_TRACE(paced);
        fed.clear();
        // The spy keeps its old signals, so without this the second pass would see a count of 1
        // before its replay had ended.
        finished.clear();
        replay.cbRecordedPace->setChecked(paced);
        replay.cmdOpenCapture->click();
        ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }, 3000));
        EXPECT_EQ(fed, expected);
        EXPECT_EQ(replay.pbReplay->value(), 1000);
        // The session has 86 + 30 + 20 = 136 inbound bytes; outbound ones are not counted.
        EXPECT_EQ(replay.lblReplay->text(), QString("golden.pcapng: %1 bytes replayed.").arg(expected.size()));
        EXPECT_EQ(replay.cmdOpenCapture->text(), "Open capture…");
    }
    EXPECT_EQ(begins, 2);
    EXPECT_EQ(ends, 2);

    // Refused before anything is fed; a cut capture replays up to the cut.
    capturetest::writeBytes(dir.path / "notes.txt", {'h', 'i', '\n'});
    EXPECT_FALSE(replay.startReplay(QString::fromStdString((dir.path / "notes.txt").string())));
    EXPECT_TRUE(replay.lblReplay->text().contains("not a pcap or pcapng capture")) << replay.lblReplay->text().toStdString();
    EXPECT_TRUE(replay.lblReplay->styleSheet().contains("red"));
    // Still 2: the refused file must not reach the begin callback.
    EXPECT_EQ(begins, 2);

    std::vector<uint8_t> cut = capturetest::readBytes(golden);
    // Takes 100 bytes off the end, which leaves the last packet, an outbound one of 2064 bytes,
    // incomplete. All inbound packets come earlier, so the same bytes are expected as from the
    // whole file.
    cut.resize(cut.size() - 100);
    capturetest::writeBytes(dir.path / "cut.pcapng", cut);
    fed.clear();
    finished.clear();
    ASSERT_TRUE(replay.startReplay(QString::fromStdString((dir.path / "cut.pcapng").string())));
    ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }, 3000));
    EXPECT_EQ(fed, expected);
    EXPECT_TRUE(replay.lblReplay->text().contains("cut short")) << replay.lblReplay->text().toStdString();
}

TEST(CaptureGui, CapturesTheSimulatedLoopToo)
{
    TempDir dir;
    diag_form w;
    w.show();
    w.diag_form_Activated();
    w.comboBox1->setCurrentIndex(w.comboBox1->count() - 1); // "Simulated loop"
    ASSERT_TRUE(waitFor([&] { return w.windowTitle().endsWith(" - Simulated loop"); }, 2000));
    const QString file = QString::fromStdString((dir.path / "sim.pcapng").string());
    // The capture starts before the BMS tab is chosen, because that change sets off the query that
    // must be in the file.
    ASSERT_TRUE(w.captureControls->startCapture(file));
    w.tabControl1->setCurrentWidget(w.tabBMS);
    ASSERT_TRUE(waitFor([&] { return w.context().state.numCells > 0; }, 10000));
    w.context().link.sync();
    w.captureControls->stopCapture();

    // The tool's query went out and the balancers' records came back.
    capture::ReadError error;
    std::string message;
    auto reader = capture::CaptureReader::openFile(file.toStdString(), error, message);
    ASSERT_TRUE(reader) << message;
    // One splitter for each direction, so that a frame spread over several packets is not broken
    // by traffic going the other way.
    capture::FrameSplitter in, out;
    std::vector<std::string> inFrames, outFrames;
    capture::PacketView p;
    while (reader->next(p) == capture::CaptureReader::Status::Packet) {
        const bool inbound = p.direction == capture::Direction::Inbound;
        (inbound ? in : out).feed(p.data, [&](const capture::SplitFrame& f) {
            (inbound ? inFrames : outFrames).push_back(capture::describeFrame(f).substr(0, 20));
        });
    }
    // Both texts are exactly 20 characters long, the length the frame lines were cut to. The
    // trailing space makes sure the whole command name matched.
    EXPECT_NE(std::find(outFrames.begin(), outFrames.end(), "QUERY_BALANCER_INFO "), outFrames.end());
    EXPECT_NE(std::find(inFrames.begin(), inFrames.end(), "BALANCER_INFO id=1 s"), inFrames.end());
}

int main(int argc, char** argv)
{
    // Widgets need an application object, so it is made before any test runs. Qt takes its own
    // options from the command line first and GoogleTest sees the rest.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
