// How a plan run in the window ends, against a loop on a real
// pseudo-terminal whose far end logs every frame: SIGTERM and SIGHUP close
// the window as its close button does, and the plan's end steps cross the
// line first; while the plan runs, a HEX drop on the updater list and the
// gain buttons are locked; Abort or closing during the plan's firmware update
// lets the update end first and keeps the pack's identity; a port lost under
// load says that the load may still be on.
#include "service/gain_group.h"
#include "service/updater_group.h"
#include "shell/diag_form.h"
#include "test_plan/test_plan_window.h"

#include "../plan_run/pty_loop.h"
#include "../service/hex_files.h"
#include "../support/qt_wait.h"

#include "sim/options.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

using namespace testsupport;

namespace {

const char* const loadPlan = R"(name = "Window ends"
version = "1"

[[step]]
kind = "discover"
batteries = 1
cells = 8

[[step]]
kind = "load"
seconds = 600
)";

// The main window on the peer's line, on the "Battery tester" tab, with the
// plan chosen in its "Test plan" window.
struct Station : PtyLoop {
    QTemporaryDir dir;
    diag_form w;
    TestPlanWindow* plan = nullptr;

    explicit Station(const sim::Config& cfg) : PtyLoop(cfg)
    {
        const QString path = QString::fromStdString(pty.slavePath());
        SerialLink::setPortLister([path] { return QStringList{path}; });
        w.setServiceTools(true);
        w.show();
        w.closeOnStopSignals();
        w.diag_form_Activated();
        w.comboBox1->setCurrentIndex(0);
        EXPECT_TRUE(waitFor([&] { return w.windowTitle().endsWith(path); }, 5000));
        w.tabControl1->setCurrentWidget(w.tabBMS);
        EXPECT_TRUE(waitFor([&] { return !w.modeSwitchPending(); }, 5000));
        plan = w.testPlanWindow;
        plan->setReportDir(dir.filePath("Reports"));
    }
    void write(const std::string& name, const std::string& text) { writeTestFile(dir.path().toStdString(), name, text); }
    // Chooses the plan and starts it.
    void start(const std::string& planText)
    {
        write("plan.toml", planText);
        ASSERT_TRUE(plan->setPlanFile(dir.filePath("plan.toml"))) << plan->planInfo->text().toStdString();
        plan->btnStart->click();
        ASSERT_TRUE(plan->running()) << plan->reportStatus->text().toStdString();
    }
    ~Station() { SerialLink::setPortLister({}); }

    QStringList reports() const { return QDir(dir.filePath("Reports")).entryList(QDir::Files); }
    QJsonObject json() const
    {
        const QStringList j = QDir(dir.filePath("Reports")).entryList({"*.json"}, QDir::Files);
        if (j.size() != 1)
            return {};
        QFile f(QDir(dir.filePath("Reports")).filePath(j[0]));
        f.open(QIODevice::ReadOnly);
        return QJsonDocument::fromJson(f.readAll()).object();
    }
};

} // namespace

TEST(PlanEndsInTheWindow, StopSignalsCloseTheWindowThroughThePlansEndSteps)
{
    for (int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        Station s(onePack(8));
        s.start(loadPlan);
        ASSERT_TRUE(waitFor([&] { return s.peer.allTestModeAndLoad() == std::pair(true, true); }, 30000))
            << s.logText();
        const size_t on = s.peer.after("LDON");

        // What would disturb the run is locked, and says why.
        auto* updater = s.w.findChild<UpdaterGroup*>();
        auto* gain = s.w.findChild<GainGroup*>();
        ASSERT_TRUE(updater && gain);
        updater->dropFiles({s.dir.filePath("plan.toml")});
        EXPECT_FALSE(updater->driver().running());
        EXPECT_TRUE(updater->listBox1->item(updater->listBox1->count() - 1)->text().startsWith("Not started: A test plan"));
        for (QPushButton* b : {gain->ZeroCurrentCalibration, gain->DefaultCurrentGain, gain->IncCurrentGain,
                               gain->DecCurrentGain}) {
            EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
            EXPECT_EQ(b->toolTip(), TestPlanWindow::lockReason);
        }

        ::raise(sig);
        ASSERT_TRUE(waitFor([&] { return !s.w.isVisible(); }, 20000));
        EXPECT_FALSE(s.plan->running());
        EXPECT_TRUE(waitFor([&] { return s.peer.sentInOrder({"LDOF", "TSND"}, on); }, 5000)) << s.logText();
        EXPECT_EQ(s.peer.anyTestModeAndLoad(), std::pair(false, false));
        EXPECT_EQ(s.reports().size(), 3);
        EXPECT_EQ(s.json()["outcome"].toString(), "ABORTED");
    }
}

TEST(PlanEndsInTheWindow, AbortAndCloseDuringThePlansUpdateWaitForItsEnd)
{
    TempDir hexDir;
    auto bin = firmwareBytes(3 * 2048 + 100, 7);
    const uint8_t version[4] = {0xFF, 0x04, 0x01, 0x00};  // v01.04
    std::copy(version, version + 4, bin.begin() + 1029);
    const std::string hex = srecHex(hexDir, bin);

    Station s(onePack(8, "oldfw=3"));
    s.write("fw.hex", hex);
    s.start(R"(name = "Window update"
version = "1"

[[step]]
kind = "discover"
batteries = 1
cells = 8

[[step]]
kind = "firmware"
firmware = "v01.04"
update = "fw.hex"

[[step]]
kind = "load"
seconds = 600
)");
    ASSERT_TRUE(waitFor([&] { return s.peer.after("START_UPDATE") > 0; }, 60000)) << s.logText();
    const size_t started = s.peer.after("START_UPDATE");

    s.plan->btnAbort->click();
    EXPECT_TRUE(s.plan->running()) << "the update runs on";
    EXPECT_TRUE(s.plan->currentStep->text().contains("waiting for the firmware update")) << s.plan->currentStep->text().toStdString();
    EXPECT_FALSE(s.plan->btnAbort->isEnabled());
    s.w.close();
    EXPECT_TRUE(s.w.isVisible()) << "the window closes once the update has ended";

    ASSERT_TRUE(waitFor([&] { return !s.w.isVisible(); }, 60000)) << s.logText();
    EXPECT_TRUE(waitFor([&] { return s.peer.sentInOrder({"END_UPDATE", "LDOF", "TSND"}, started); }, 5000))
        << s.logText();
    EXPECT_EQ(s.peer.after("LDON"), 0u) << "the steps after the update never ran";
    const QJsonObject report = s.json();
    EXPECT_EQ(report["outcome"].toString(), "ABORTED");
    EXPECT_EQ(report["dut_id"].toString(), "SIMA6070001");
}

TEST(PlanEndsInTheWindow, APortLostUnderLoadSaysTheLoadMayStillBeOn)
{
    Station s(onePack(8));
    s.start(loadPlan);
    ASSERT_TRUE(waitFor([&] { return s.peer.allTestModeAndLoad() == std::pair(true, true); }, 30000))
        << s.logText();
    s.peer.hangUp();
    ASSERT_TRUE(waitFor([&] { return !s.plan->running(); }, 20000));
    EXPECT_EQ(s.plan->verdictLabel->text(), "ERROR");
    EXPECT_TRUE(s.plan->endWarning->text().contains("the load may still be on, disconnect the pack"))
        << s.plan->endWarning->text().toStdString();
    EXPECT_TRUE(s.plan->currentStep->text().contains("the load may still be on")) << s.plan->currentStep->text().toStdString();
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
