// The main window offscreen: tabs, titles, port choice and the mode switch,
// with a pseudo-terminal standing in for the adapter.
#include "shell/diag_form.h"
#include "bus/crc8.h"
#include "bus/frames.h"
#include "connection/connection_picture.h"
#include "../support/pty_pair.h"
#include "../support/qt_wait.h"

#include <gtest/gtest.h>

#include <map>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTabBar>
#include <QTableView>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

using namespace std::chrono_literals;
using testsupport::PtyPair;
using testsupport::pump;
using testsupport::waitFor;

namespace {



QStringList tabCaptions(QTabWidget* tabs)
{
    QStringList out;
    for (int i = 0; i < tabs->count(); ++i)
        out << tabs->tabText(i);
    return out;
}

// Builds what is expected on the wire for one frame: ten zero bytes, then the frame unchanged. The
// result can be compared with the whole read, so any extra byte fails the test.
std::vector<uint8_t> withPreamble(const bus::Frame& f)
{
    std::vector<uint8_t> out(10, 0);
    out.insert(out.end(), f.begin(), f.end());
    return out;
}

// Offers exactly the given ports in the port list.
struct FakePorts {
    // The lister is set on the class, not on one link, so it applies to every window until the
    // destructor puts an empty one in its place. Declare a FakePorts before the diag_form: locals
    // are destroyed in reverse order, and the window then goes first.
    explicit FakePorts(QStringList names) { SerialLink::setPortLister([names] { return names; }); }
    ~FakePorts() { SerialLink::setPortLister({}); }
};

// Refreshes the list as an activation of the window would, then selects the entry, which starts
// the opening of the port. Callers have to wait for the title or the link afterwards. The ASSERT
// leaves only this helper, so after a missing entry the calling test still goes on.
void choosePort(diag_form& w, const QString& listed)
{
    w.diag_form_Activated();
    const int i = w.comboBox1->findText(listed);
    ASSERT_GE(i, 0) << listed.toStdString();
    w.comboBox1->setCurrentIndex(i);
}

} // namespace

TEST(Shell, ConstructionAndFirstShowing)
{
    diag_form w;
    // Before the first showing the title carries the port state and the strip holds all seven
    // tabs. Tests that need tabCalibration rely on this and do not call show().
    EXPECT_EQ(w.windowTitle(), w.textCaption + " - Idle");
    EXPECT_TRUE(w.textCaption.startsWith("Korvane Service Tool (KVST) ("));
    EXPECT_EQ(w.size(), QSize(915, 853));
    EXPECT_EQ(tabCaptions(w.tabControl1), (QStringList{"Connection", "Actions", "Calibration", "Battery tester",
                                                       "BMS tester", "Data Sniffer", "Metrics"}));
    // "Feb  3 2026": three-letter month, day padded to two, year.
    EXPECT_TRUE(QRegularExpression("^[A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4}$").match(diag_form::buildDate()).hasMatch());

    w.show();
    // Showing the window replaces the title and takes Actions, Calibration and Metrics out of the
    // strip, so the tab indexes shift: index 2 is now "BMS tester".
    EXPECT_EQ(w.windowTitle(), "Korvane Tester");
    EXPECT_EQ(tabCaptions(w.tabControl1), (QStringList{"Connection", "Battery tester", "BMS tester", "Data Sniffer"}));
    for (const char* name : {"tabConnection", "tabBMS", "tabBattery", "tabSniffer", "comboBox1", "cmdDisconnect",
                             "KVST_connection_BatteryTester", "KVST_connection_BMSTester", "KVST_connection"})
        EXPECT_NE(w.findChild<QWidget*>(name), nullptr) << name;
    auto* overlay = w.globals().overlay;
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->size(), QSize(420, 21));
    EXPECT_FALSE(overlay->isVisible());
    EXPECT_FALSE(overlay->isEnabled());

    const auto* battery = w.findChild<ConnectionPicture*>("KVST_connection_BatteryTester");
    EXPECT_EQ(battery->leftLabel() + "|" + battery->rightLabel() + "|" + battery->note(),
              "To Battery|To Battery|*No BMS in the M8 loop");
    const auto* bms = w.findChild<ConnectionPicture*>("KVST_connection_BMSTester");
    EXPECT_EQ(bms->leftLabel() + "|" + bms->rightLabel(), "To BMS|To BMS");
    const auto* sniffer = w.findChild<ConnectionPicture*>("KVST_connection");
    EXPECT_EQ(sniffer->leftLabel() + "|" + sniffer->rightLabel(), "To Battery|To BMS");
}

TEST(Shell, PortListDropsATrailingNonDigitAndKeepsTheChoice)
{
    // Only a last character that is not a digit is dropped: "COM5x" becomes "COM5", while "COM12"
    // already ends in a digit and stays whole.
    EXPECT_EQ(diag_form::listedPortName("COM5x"), "COM5");
    EXPECT_EQ(diag_form::listedPortName("COM12"), "COM12");

    PtyPair pty;
    const QString path = QString::fromStdString(pty.slavePath());
    FakePorts ports({"COM5x", "COM12", path});
    diag_form w;
    w.show();
    w.diag_form_Activated();
    // Three ports from the fake lister plus the simulated loop, which makes the pseudo-terminal's
    // path entry 2.
    EXPECT_EQ(w.comboBox1->count(), 4);
    EXPECT_EQ(w.comboBox1->itemText(0), "COM5");
    EXPECT_EQ(w.comboBox1->itemText(1), "COM12");
    EXPECT_EQ(w.comboBox1->itemText(3), "Simulated loop"); // after the system's ports, not trimmed
    EXPECT_EQ(w.comboBox1->currentIndex(), -1); // refreshing is not a choice

    choosePort(w, path);
    ASSERT_TRUE(waitFor([&] { return w.windowTitle() == w.textCaption + " - " + path; }, 2000)) << w.windowTitle().toStdString();
    // Re-activation keeps the port open and the entry selected.
    w.diag_form_Activated();
    // Gives a close or reopen set off by the second activation time to happen before the state is
    // checked.
    pump(100);
    EXPECT_EQ(w.comboBox1->currentText(), path);
    EXPECT_TRUE(w.context().link.isOpen());
    EXPECT_EQ(w.windowTitle(), w.textCaption + " - " + path);
}

TEST(Shell, TitleForFailedOpenAndDisconnect)
{
    PtyPair pty;
    const QString path = QString::fromStdString(pty.slavePath());
    FakePorts ports({"/dev/kvst-missing0", path});
    diag_form w;
    w.show();

    choosePort(w, path);
    // The first port has to be really open here, otherwise the check below that the link is closed
    // would prove nothing.
    ASSERT_TRUE(waitFor([&] { return w.context().link.isOpen(); }, 2000));

    // Another port that fails: the open one is closed first and none is open after.
    choosePort(w, "/dev/kvst-missing0");
    ASSERT_TRUE(waitFor([&] { return w.windowTitle() == w.textCaption + " - Unable to open /dev/kvst-missing0"; }, 2000))
        << w.windowTitle().toStdString();
    EXPECT_FALSE(w.context().link.isOpen());

    choosePort(w, path);
    ASSERT_TRUE(waitFor([&] { return w.context().link.isOpen(); }, 2000));
    QTest::mouseClick(w.cmdDisconnect, Qt::LeftButton);
    // Title and selection are checked straight after the click, so they must change within it. The
    // link may close a little later and is waited for.
    EXPECT_EQ(w.windowTitle(), w.textCaption + " - Idle");
    EXPECT_EQ(w.comboBox1->currentIndex(), -1);
    ASSERT_TRUE(waitFor([&] { return !w.context().link.isOpen(); }, 2000));
}

TEST(Shell, UnpluggedAdapterIsReportedOnce)
{
    auto pty = std::make_unique<PtyPair>();
    const QString path = QString::fromStdString(pty->slavePath());
    FakePorts ports({path});
    diag_form w;
    w.show();
    choosePort(w, path);
    ASSERT_TRUE(waitFor([&] { return w.windowTitle() == w.textCaption + " - " + path; }, 2000));

    // Closing the master end hangs up the terminal the window still holds open, much as a pulled
    // adapter would.
    pty->closeSlave();
    pty->closeMaster();
    // Counting starts after the title with the port's name has been reached, so that change is not
    // included and the loss alone must account for the single one expected.
    int titleChanges = 0;
    QObject::connect(&w, &QWidget::windowTitleChanged, [&] { ++titleChanges; });
    ASSERT_TRUE(waitFor([&] { return !w.context().link.isOpen(); }, 1000));
    // The link is already closed; this extra time is for a second report, which would show up in
    // the title or the count.
    pump(300);
    EXPECT_EQ(w.windowTitle(), w.textCaption + " - Lost " + path);
    EXPECT_EQ(titleChanges, 1);
    EXPECT_EQ(w.comboBox1->currentIndex(), -1);
}

// Mind the names: tabBattery is the page captioned "BMS tester" and tabBMS the one captioned
// "Battery tester". Entering the first must put nothing on the wire, and leaving it exactly one
// End frame.
TEST(Shell, LeavingTheBmsTesterSendsOneTesterEndFrame)
{
    PtyPair pty;
    const QString path = QString::fromStdString(pty.slavePath());
    FakePorts ports({path});
    diag_form w;
    w.show();
    choosePort(w, path);
    ASSERT_TRUE(waitFor([&] { return w.context().link.isOpen(); }, 2000));
    // The start-up mode switch has to be over before the port is drained, or its bytes could be
    // taken for those of the tab changes below.
    ASSERT_TRUE(waitFor([&] { return !w.modeSwitchPending(); }, 2000));
    pty.read(0, 100ms); // whatever start-up sent

    w.tabControl1->setCurrentWidget(w.tabBattery);
    EXPECT_TRUE(w.context().state.bBatteryMode);
    EXPECT_FALSE(w.timerBMS->isActive());
    EXPECT_TRUE(pty.read(0, 200ms).empty());

    w.tabControl1->setCurrentWidget(w.tabBMS);
    // The flag changes with the tab itself, while the poll timer is checked only once the pending
    // mode switch is done.
    EXPECT_FALSE(w.context().state.bBatteryMode);
    ASSERT_TRUE(waitFor([&] { return !w.modeSwitchPending(); }, 2000));
    EXPECT_TRUE(w.timerBMS->isActive());
    EXPECT_EQ(w.timerBMS->interval(), 1000);
    w.context().link.sync();
    // The whole read is compared, so a second End frame or a poll request among the bytes would
    // fail as well.
    EXPECT_EQ(pty.read(0, 300ms), withPreamble(bus::testControl(bus::TestAction::End)));
}

TEST(Shell, ModeFlagsPerTabAndQuickSecondChange)
{
    // The window is not shown on purpose of the tab list: tabCalibration is in the strip only
    // until the first showing.
    diag_form w;
    auto& st = w.context().state;
    w.tabControl1->setCurrentWidget(w.tabCalibration);
    // Before the pause ends, the user moves on to the sniffer: no calibration state may remain.
    w.tabControl1->setCurrentWidget(w.tabSniffer);
    // Long enough for the pause of the abandoned calibration change to run out; a leftover of it
    // would set bTestMode or start the timer again.
    pump(800);
    EXPECT_TRUE(st.bSniffer);
    EXPECT_FALSE(st.bTestMode);
    EXPECT_FALSE(w.timerBMS->isActive());

    w.tabControl1->setCurrentWidget(w.tabCalibration);
    ASSERT_TRUE(waitFor([&] { return !w.modeSwitchPending(); }, 2000));
    EXPECT_TRUE(st.bTestMode);
    EXPECT_FALSE(st.bSniffer);
    // Calibration polls twice as often as the other polling tabs checked here, 500 ms against 1000
    // ms. Leaving it must bring the slower interval back, as the end of this test checks.
    EXPECT_EQ(w.timerBMS->interval(), 500);
    EXPECT_TRUE(w.timerBMS->isActive());

    w.tabControl1->setCurrentWidget(w.tabConnection);
    // bConnectionTab is set during the tab change, but bTestMode is checked only after the pending
    // switch, which is what ends the test mode.
    EXPECT_TRUE(st.bConnectionTab);
    ASSERT_TRUE(waitFor([&] { return !w.modeSwitchPending(); }, 2000));
    EXPECT_FALSE(st.bTestMode);
    EXPECT_EQ(w.timerBMS->interval(), 1000);
}

TEST(Shell, NoTabChangeWhileRecording)
{
    diag_form w;
    w.show();
    // While this flag is set, both ways of changing the tab have to be refused: a click on the
    // strip and a call to setCurrentIndex.
    w.globals().recording = true;
    auto* bar = w.tabControl1->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(2).center());
    EXPECT_EQ(w.tabControl1->currentWidget(), w.tabConnection);
    w.tabControl1->setCurrentIndex(2);
    EXPECT_EQ(w.tabControl1->currentWidget(), w.tabConnection);

    w.globals().recording = false;
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(2).center());
    EXPECT_EQ(w.tabControl1->currentWidget(), w.tabBattery);
}

TEST(Shell, UserMessagesReachTheirHandlersOnTheWindowThread)
{
    diag_form w;
    // Filled by handlers that must run on the window thread. That is why it needs no lock although
    // one message comes from another thread.
    std::vector<int> seen;
    for (int m = 0; m < 3; ++m)
        w.setUserMessageHandler(diag_form::WM_USER + m, [&seen, m] { seen.push_back(m); });
    std::thread port([&] { w.sendUserMessage(diag_form::WM_USER + 1); });
    // Wait first, join second: waitFor keeps the window thread handling events, and the other
    // thread's message needs that. Joining first could block both threads if the sender waits for
    // its handler.
    ASSERT_TRUE(waitFor([&] { return !seen.empty(); }, 2000));
    port.join();
    w.postUserMessage(diag_form::WM_USER + 2);
    w.postUserMessage(diag_form::WM_USER + 7); // nothing is bound: ignored
    w.postUserMessage(diag_form::WM_USER);
    pump(50);
    // The order is that of sending: 1 from the other thread, then 2 and 0 posted here. The unbound
    // 7 leaves no entry.
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 0}));
}

TEST(Shell, TextProtocolIsWiredToThePortAndTheUserMessages)
{
    PtyPair pty;
    const QString path = QString::fromStdString(pty.slavePath());
    FakePorts ports({path});
    diag_form w;
    auto& tp = w.textProtocol();
    EXPECT_EQ(tp.vregSequence(), 255);
    EXPECT_EQ(tp.deviceId(), 0xFFFF);
    EXPECT_EQ(tp.customStateInfo(), 0);
    // isHidden() tells whether the button itself was hidden. isVisible() would be false for every
    // button here, as the window has not been shown yet.
    EXPECT_TRUE(w.cmdBootloader->isHidden());
    EXPECT_TRUE(w.cmdResetMicro->isHidden());
    EXPECT_EQ(w.cmdResetMicro->text(), "Reset micro controller");
    EXPECT_EQ(w.cmdBootloader->text(), "Switch to bootloader");

    w.show();
    choosePort(w, path);
    ASSERT_TRUE(waitFor([&] { return w.windowTitle() == w.textCaption + " - " + path; }, 2000));
    w.tabControl1->setCurrentWidget(w.tabBMS);
    ASSERT_TRUE(waitFor([&] { return !w.modeSwitchPending(); }, 2000));
    // With the poll stopped and the port drained, the next bytes read can come only from the reset
    // button.
    w.timerBMS->stop();
    pty.read(0, 200ms);

    // The button is hidden, so it is triggered by click(), which needs no visible widget as a
    // mouse event would.
    w.cmdResetMicro->click();
    w.context().link.sync();
    // Nine bytes are awaited: four zeros, then the five characters of the text command including
    // its line feed.
    EXPECT_EQ(pty.read(9, 1000ms), (std::vector<uint8_t>{0, 0, 0, 0, ':', '6', '4', 'F', '\n'}));

    // A queued text block is read once bus bytes arrive on the battery-tester branch.
    tp.pushRx(std::string_view("PID\t0xA602\nChecksum\t 1\n"));
    pty.write({0x55});
    ASSERT_TRUE(waitFor([&] { return tp.textFrameCountOk() == 1; }, 2000));
    EXPECT_EQ(tp.deviceId(), 0xA602);

    // Disconnect empties the queue: the waiting PID line is gone.
    tp.pushRx(std::string_view("PID\t0x1234\n"));
    // With the port closed no bus bytes can arrive any more, so the user message posted below has
    // to start the reading. The lone checksum line still raises the count to 2, but the device id
    // stays 0xA602; 0x1234 would mean the queue had survived.
    w.cmdDisconnect_Click();
    tp.pushRx(std::string_view("Checksum\t 1\n"));
    w.postUserMessage(diag_form::WM_USER);
    ASSERT_TRUE(waitFor([&] { return tp.textFrameCountOk() == 2; }, 2000));
    EXPECT_EQ(tp.deviceId(), 0xA602);
}

int main(int argc, char** argv)
{
    // The application object must exist before a test builds a widget. The tests defined below
    // main run too, because their registration happens during static initialisation.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

namespace {

// The TEST_CONTROL frames in what the tool wrote, in order.
std::vector<bus::Frame> testControlFrames(const std::vector<uint8_t>& wire)
{
    // Serves as a pattern for length and leading bytes only. The action is not compared, so Enable
    // frames are found as well as End frames.
    const bus::Frame proto = bus::testControl(bus::TestAction::End);
    std::vector<bus::Frame> out;
    // Tries every offset, which steps over the zero preamble and other traffic. Input shorter than
    // one frame gives an empty result.
    for (size_t i = 0; i + proto.size() <= wire.size(); ++i) {
        const uint8_t* f = wire.data() + i;
        // The last byte must be the CRC of all bytes before it, so a chance match of the first
        // three bytes is not enough.
        if (f[0] == 0xAA && f[1] == proto[1] && f[2] == proto[2] && bus::getCRC(f, proto.size() - 1) == f[proto.size() - 1])
            out.emplace_back(f, f + proto.size());
    }
    return out;
}

// Makes the tab changes with `gapMs` between them and returns the
// TEST_CONTROL frames they put on the wire.
std::vector<bus::Frame> framesOfChanges(const std::vector<QWidget* diag_form::*>& tabs, int gapMs)
{
    // Each call uses a fresh terminal and window, so a quick run inherits nothing from a slow one.
    // The window stays unshown to keep tabCalibration in the strip. The checks are EXPECTs because
    // an ASSERT cannot be used in a function that returns a value.
    PtyPair pty;
    const QString path = QString::fromStdString(pty.slavePath());
    FakePorts ports({path});
    diag_form w;
    choosePort(w, path);
    EXPECT_TRUE(waitFor([&] { return w.context().link.isOpen(); }, 2000));
    EXPECT_TRUE(waitFor([&] { return !w.modeSwitchPending(); }, 2000));
    w.context().link.sync();
    // Drops what start-up wrote, so the frames returned come from the tab changes alone.
    pty.read(0, 50ms);

    for (QWidget* diag_form::*tab : tabs) {
        w.tabControl1->setCurrentWidget(w.*tab);
        // Events are handled during the gap: a long one lets the mode switch finish before the
        // next change, a short one makes the next change arrive while it is still pending.
        pump(gapMs);
    }
    EXPECT_TRUE(waitFor([&] { return !w.modeSwitchPending(); }, 2000));
    w.context().link.sync();
    return testControlFrames(pty.read(0, 300ms));
}

} // namespace

TEST(Shell, QuickTabChangesSendTheFramesOfSlowOnes)
{
    using bus::TestAction;
    struct Case {
        // Pointers to members, because every run builds its own window and the pages exist only
        // there.
        std::vector<QWidget* diag_form::*> tabs;
        std::vector<bus::Frame> expected;
    };
    // The lists follow one pattern: going to tabCalibration gives Enable, to tabBMS or
    // tabConnection End, to tabBattery or tabSniffer nothing. The third case therefore reads
    // Enable, nothing, End, End.
    const std::vector<Case> cases = {
        // Battery tester, then Connection, then BMS tester: the Connection
        // change's "TESTER END" must not be lost to the third change.
        {{&diag_form::tabBMS, &diag_form::tabConnection, &diag_form::tabBattery},
         {bus::testControl(TestAction::End), bus::testControl(TestAction::End)}},
        {{&diag_form::tabCalibration, &diag_form::tabBMS, &diag_form::tabSniffer},
         {bus::testControl(TestAction::Enable), bus::testControl(TestAction::End)}},
        {{&diag_form::tabCalibration, &diag_form::tabSniffer, &diag_form::tabBMS, &diag_form::tabConnection},
         {bus::testControl(TestAction::Enable), bus::testControl(TestAction::End), bus::testControl(TestAction::End)}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        // The slow run is checked against the list first, then the quick run against the slow one,
        // so a failure shows whether the frames or their timing are at fault.
        const auto slow = framesOfChanges(cases[i].tabs, 650);
        EXPECT_EQ(slow, cases[i].expected);
        EXPECT_EQ(framesOfChanges(cases[i].tabs, 50), slow);
    }
}

namespace {

// Every shown control of the tab lies inside the window.
void expectAllInside(diag_form& w, QWidget* tab)
{
    const QRect window = w.rect();
    for (QWidget* c : tab->findChildren<QWidget*>()) {
        // isVisibleTo ignores whether the tab itself is showing. Child widgets that are windows of
        // their own are skipped, as they need not lie inside this one.
        if (!c->isVisibleTo(tab) || c->isWindow())
            continue;
        // Inside a scroll area it is enough that the area itself is in view.
        bool scrolled = false;
        for (QWidget* p = c->parentWidget(); p && p != tab; p = p->parentWidget())
            scrolled = scrolled || qobject_cast<QScrollArea*>(p);
        if (scrolled)
            continue;
        // Mapped to the window's coordinates, since a widget's own position is relative to its
        // parent. contains() also fails for a control that is only partly outside.
        const QRect r(c->mapTo(&w, QPoint(0, 0)), c->size());
        EXPECT_TRUE(window.contains(r)) << tab->objectName().toStdString() << " / " << c->objectName().toStdString()
                                        << " at " << r.x() << "," << r.y() << " " << r.width() << "x" << r.height()
                                        << " in " << window.width() << "x" << window.height();
    }
}

// Gives the first row below the list, so a list ending exactly at the window's edge yields the
// window's height, which the caller's "less or equal" accepts.
int bottomEdge(diag_form& w, QWidget* list) { return list->mapTo(&w, QPoint(0, list->height())).y(); }

} // namespace

// At its default size every control stays where it was placed; on a laptop's
// 1366x768 screen and on a 1920x1080 monitor the lists follow the window and
// nothing falls off its edge.
TEST(Shell, WindowFollowsTheScreen)
{
    diag_form w;
    w.show();
    pump(50);
    QTableView* lists[] = {w.batteryTesterGridView, w.dataSnifferGridView};
    const QRect batteryAtDefault = w.batteryTesterGridView->geometry();

    // Keyed by screen height; within each entry the order is that of `lists`, which the comparison
    // by index further down depends on.
    std::map<int, std::vector<int>> heights;
    for (QSize screen : {QSize(1366, 768), QSize(1920, 1080)}) {
        w.resize(screen);
        pump(50);
        // A minimum size larger than the laptop's screen would keep the window from shrinking and
        // be caught here.
        ASSERT_EQ(w.size(), screen);
        for (QWidget* tab : {w.tabConnection, w.tabBMS, w.tabBattery, w.tabSniffer}) {
            w.tabControl1->setCurrentWidget(tab);
            pump(20);
            expectAllInside(w, tab);
        }
        // Measured after every tab has been current at this size, because a page not shown since
        // the resize may still have its old geometry.
        for (QTableView* list : lists) {
            EXPECT_LE(bottomEdge(w, list), screen.height()) << list->objectName().toStdString();
            EXPECT_GE(list->width(), screen.width() - 60) << list->objectName().toStdString();
            heights[screen.height()].push_back(list->height());
        }
    }
    // The emulator's cells scroll on the laptop's screen, and need not on the monitor.
    w.tabControl1->setCurrentWidget(w.tabBattery);
    w.resize(1366, 768);
    pump(50);
    // A scroll bar's maximum above 0 means the content is taller than the view, and 0 means all of
    // it fits.
    EXPECT_GT(w.bmsTesterScroll->verticalScrollBar()->maximum(), 0);
    w.resize(1920, 1080);
    pump(50);
    EXPECT_EQ(w.bmsTesterScroll->verticalScrollBar()->maximum(), 0);
    for (size_t i = 0; i < std::size(lists); ++i)
        EXPECT_GT(heights[1080][i], heights[768][i] + 250);

    // Back to the default size: the list must return to its first geometry, so growing and
    // shrinking leave no drift.
    w.resize(915, 853);
    pump(50);
    EXPECT_EQ(w.batteryTesterGridView->geometry(), batteryAtDefault);
}
