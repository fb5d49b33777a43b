#pragma once
// The main window: tabs, port choice, which tab is which bus mode (LoopModes
// switches modes and owns the poll timer), the poll tick's controls and the
// dispatch of the window's user messages. Its controls are placed in
// diag_form_controls.cpp. Window thread only; the port thread
// reaches it through AppContext hand-overs and sendUserMessage().
#include "station/app_context.h"
#include "station/loop_modes.h"
#include "shared/globals.h"
#include "shared/growing_layout.h"
#include "textproto/text_protocol.h"

#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QTabWidget;
class QTimer;
class ConnectionPicture;
class BatteryTesterPage;
class scope;
class MetricsPage;
class PackRecords;
class BmsTesterPage;
class CaptureControls;
class TelemetryControls;
class LoopMaster;
class TestPlanWindow;
class SnifferReplay;
class CellListModel;
class CellPlotWindow;
class SnifferPage;
class RecorderPanel;
class QTableView;
namespace ports {
class SimulationPanel;
}
class LinkHealthMonitor;
namespace tester {
class PollCycle;
struct TestModeView;
struct TablesSnapshot;
}

class diag_form : public QWidget, private textproto::TextProtocolHost {
    Q_OBJECT
public:
    static constexpr int WM_USER = 0x400;
    static constexpr int userMessageCount = 10; // WM_USER ... WM_USER + 9

    explicit diag_form(QWidget* parent = nullptr);
    ~diag_form() override;

    AppContext& context() { return *ctx_; }
    // The window-thread state the tabs share.
    Globals& globals() { return globals_; }

    // Handlers, named as the window's events.
    void diag_form_Shown();
    void diag_form_Activated();
    void comboBox1_SelectedIndexChanged(int index);
    void cmdDisconnect_Click();
    // Whether the selected tab may change now (not while a recording runs).
    bool tabControl1_Selecting() const;
    void tabControl1_SelectedIndexChanged(int index);
    void setupHidingOfTabs();
    void hideBatteryRiskyTools();
    // Before the first showing: with the service tools on, the service-only
    // tabs stay, the "Gain" and "Updater" groups show, and a banner says so.
    void setServiceTools(bool on) { serviceTools_ = on; }
    bool serviceTools() const { return serviceTools_; }
    void timerBMS_Tick();

    // User messages WM_USER ... WM_USER + 9, delivered as Qt events.
    static int userMessageEventType(int msg);
    void setUserMessageHandler(int msg, std::function<void()> handler);
    // From the port thread: waits until the window has handled it.
    void sendUserMessage(int msg);
    void postUserMessage(int msg);

    // True while a mode switch waits out its pause.
    bool modeSwitchPending() const { return modes_->pending(); }

    // Extension points for the tab pages.
    struct Hooks {
        std::function<void(const tester::TestModeView&)> testModeChecked; // calibration tab follows the balancers
        std::function<void()> enterCalibrationMode; // after "TESTER START": calibrate buttons off, "Test mode: disabled"
    };
    Hooks hooks;
    // Each page adds the controls it hides at first showing.
    void addRiskyToolsHider(std::function<void()> hider) { riskyToolHiders_.push_back(std::move(hider)); }

    // Controls, by their names.
    QTabWidget* tabControl1 = nullptr;
    QWidget* tabConnection = nullptr;
    QWidget* tabActions = nullptr;
    QWidget* tabCalibration = nullptr;
    QWidget* tabBMS = nullptr;
    QWidget* tabBattery = nullptr;
    QWidget* tabSniffer = nullptr;
    QWidget* tabMetrics = nullptr;
    QGroupBox* groupSettings = nullptr;
    QComboBox* comboBox1 = nullptr;
    QPushButton* cmdDisconnect = nullptr;
    ports::SimulationPanel* simulationPanel = nullptr;  // "Connection" tab: the simulated loop's settings
    LinkHealthMonitor* linkHealth = nullptr;            // "Battery tester" tab: the loop's health line and row tooltips
    PackRecords* packRecords = nullptr;                 // the pack record store's writer, "Pack history…"
    QLabel* portStatusLabel = nullptr; // under the port list: why a port failed, the adapter's latency
    QLabel* serviceBanner = nullptr;   // right of the tab strip while the service tools are on
    QTimer* timerBMS = nullptr;  // the poll's, owned by the mode switch
    ConnectionPicture* pictureBatteryTester = nullptr;
    ConnectionPicture* pictureBmsTester = nullptr;
    ConnectionPicture* pictureSniffer = nullptr;
    scope* scopeWindow = nullptr; // created with the window, never shown
    MetricsPage* metricsPage = nullptr;
    BmsTesterPage* bmsTesterPage = nullptr;
    QScrollArea* bmsTesterScroll = nullptr; // holds bmsTesterPage; scrolls when the window is smaller
    CaptureControls* captureControls = nullptr; // "Capture…" on the Connection tab
    TelemetryControls* telemetryControls = nullptr; // "Telemetry…" on the Connection tab
    SnifferReplay* snifferReplay = nullptr;     // "Open capture…" on the Data Sniffer tab
    QPushButton* cmdBootloader = nullptr;  // "Actions" tab, never shown
    QPushButton* cmdResetMicro = nullptr;  // "Actions" tab, never shown
    QTimer* timer1 = nullptr;              // text protocol response timers; their ticks do nothing
    QTimer* timer2 = nullptr;
    BatteryTesterPage* batteryTesterPage = nullptr;
    QTableView* batteryTesterGridView = nullptr;
    QTableView* dataSnifferGridView = nullptr;
    QTableView* calibrationGridView = nullptr;
    CellListModel* batteryTesterModel = nullptr;
    CellListModel* dataSnifferModel = nullptr;
    CellListModel* calibrationModel = nullptr;
    CellPlotWindow* batteryTesterPlot = nullptr;  // windows of their own, shown by the tabs' "Plot"
    CellPlotWindow* dataSnifferPlot = nullptr;
    QPushButton* cmdPlot = nullptr;
    QPushButton* cmdPlotDataSniffer = nullptr;
    SnifferPage* snifferPage = nullptr;
    RecorderPanel* batteryTesterRecorder = nullptr;
    RecorderPanel* dataSnifferRecorder = nullptr;
    TestPlanWindow* testPlanWindow = nullptr;  // a window of its own, shown by "Test plan…"
    QPushButton* cmdTestPlan = nullptr;
    QLabel* planLockStatus = nullptr;          // "Battery tester" tab: why things are locked while a plan runs

    tester::PollCycle& pollCycle() { return *poll_; }
    textproto::TextProtocol& textProtocol() { return *textProtocol_; }
    // Renders the tables into the three lists; the sniffer hands over the copy
    // its newest finished chain left.
    void UpdateCellData(const tester::TablesSnapshot* chain = nullptr);

    QString textCaption;
    bool lockPortSelection = false;

    // "Feb  3 2026": month, day right-aligned in two characters, year.
    static QString buildDate();

    // The programs' stop signals (SIGTERM from a session's end, `kill`, a
    // service manager; SIGHUP; SIGINT; SIGQUIT) close the window as its close
    // button does: a running plan ends through its end steps first.
    void closeOnStopSignals();
    // A reported port name as listed: a trailing non-digit is dropped.
    static QString listedPortName(const QString& reported);

protected:
    bool event(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void changeEvent(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    static constexpr QSize defaultSize{915, 853};
    static constexpr QSize minimumWindowSize{915, 620};
    void buildControls();
    void buildGrowingLayout();
    void buildLists();
    void refreshLists(int sysVoltageIndex);
    void onPortOpened(const QString& name);
    void onPortOpenFailed(const QString& name);
    void onPortLost(const QString& name);
    void onPortStatus(const QString& name, const QString& text);
    void forgetCellHistory();
    void buildTestPlan();
    void lockForPlan(bool running);
    void shutdown();
    void showServiceBanner();
    void placeServiceBanner();
    // The text protocol's environment.
    void startTimer(ResponseTimer timer) override;
    void stopTimer(ResponseTimer timer) override;
    void sendWindowMessage(int msg) override;

    std::unique_ptr<AppContext> ctx_;
    Globals globals_;
    std::unique_ptr<tester::PollCycle> poll_;
    LoopMaster* loopMaster_ = nullptr;  // the poll tick, shared with kvst-monitor
    std::unique_ptr<textproto::TextProtocol> textProtocol_;
    std::array<std::function<void()>, userMessageCount> userMessageHandlers_;
    std::vector<std::function<void()>> riskyToolHiders_;
    QString pendingPort_;
    QWidget* lastTab_ = nullptr;
    bool modeSwitched_ = false; // the construction-time switch has run
    // Not a child: it outlives the children the destructor deletes, whose
    // going may still change the tab.
    std::unique_ptr<LoopModes> modes_;
    bool shown_ = false;
    bool closing_ = false;
    bool closeAfterPlan_ = false;  // a close waits for the plan's firmware update to end
    bool serviceTools_ = false;
    GrowingLayout growingLayout_;
};
