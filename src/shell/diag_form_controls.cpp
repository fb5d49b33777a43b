// Where the main window's controls stand and what each tab holds: every
// control is placed for the default size (GrowingLayout applies the rest),
// the pages are made and wired to the window's state. Part of diag_form,
// kept apart from its behaviour.
#include "shell/diag_form.h"

#include "battery_tester/battery_tester_page.h"
#include "bms_tester/bms_tester_page.h"
#include "connection/connection_picture.h"
#include "connection/simulation_panel.h"
#include "connection/telemetry_controls.h"
#include "metrics/metrics_page.h"
#include "plot/cell_plot_window.h"
#include "shared/capture/capture_controls.h"
#include "shared/capture/sniffer_replay.h"
#include "shared/cell_list_model.h"
#include "shared/health/link_health_monitor.h"
#include "shared/recording/recorder_panel.h"
#include "sniffer/sniffer_page.h"
#include "station/loop_master.h"
#include "tester/poll_cycle.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>

namespace {

// Nearly transparent; while shown it swallows clicks on the tab headers it covers
// (a disabled widget eats mouse events).
class RecordingOverlay : public QWidget {
public:
    explicit RecordingOverlay(QWidget* parent) : QWidget(parent) { setObjectName("overlay"); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // Alpha 4 of 255 is a tint of about 1.6 %, so the headers underneath stay readable while
        // the overlay is up.
        QPainter p(this);
        p.fillRect(rect(), QColor(128, 128, 128, 4));
    }
};

} // namespace

// Runs before buildLists(), which needs the tab pages made here, and buildGrowingLayout(), which
// also needs bmsTesterScroll. ctx_ must already exist, since its link and sender are handed out
// during the build. textProtocol_ and timerBMS are only read inside lambdas, so they may be set
// later, but before those lambdas are called.
void diag_form::buildControls()
{
    setObjectName("diag_form");
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    // Opens at the size every control is placed for; a laptop's 1366x768
    // screen takes it smaller, a large monitor larger (see resizeEvent).
    resize(defaultSize);
    // The minimum width equals the default width, so only the height can shrink: from 853 to 620,
    // that is by up to 233 pixels.
    setMinimumSize(minimumWindowSize);

    tabControl1 = new QTabWidget(this);
    tabControl1->setObjectName("tabControl1");
    // Leaves a 12 pixel margin on each side at the default size: 12 + 891 + 12 = 915 across and 12
    // + 829 + 12 = 853 down.
    tabControl1->setGeometry(12, 12, 891, 829);
    // Mouse and key events of the headers reach eventFilter() before the tab bar acts on them.
    tabControl1->tabBar()->installEventFilter(this);

    // Takes the member by reference so that the new page is stored in it. The page starts without
    // a parent; QTabWidget::addTab() then takes it over.
    auto addTab = [this](QWidget*& field, const char* name, const QString& caption) {
        field = new QWidget;
        field->setObjectName(name);
        tabControl1->addTab(field, caption);
    };
    // The order of these calls gives the tab indices, Connection 0 to Metrics 6. Removing a tab
    // shifts the ones after it, so compare page pointers wherever tabs may have been removed.
    addTab(tabConnection, "tabConnection", tr("Connection"));
    addTab(tabActions, "tabActions", tr("Actions"));
    addTab(tabCalibration, "tabCalibration", tr("Calibration"));
    addTab(tabBMS, "tabBMS", tr("Battery tester"));
    addTab(tabBattery, "tabBattery", tr("BMS tester"));
    addTab(tabSniffer, "tabSniffer", tr("Data Sniffer"));
    addTab(tabMetrics, "tabMetrics", tr("Metrics"));

    groupSettings = new QGroupBox(tr("Settings"), tabConnection);
    // The object name differs from the member's name; a findChild() lookup has to ask for
    // "groupBox1".
    groupSettings->setObjectName("groupBox1");
    groupSettings->setGeometry(16, 16, 280, 90);
    auto* portLabel = new QLabel(tr("Port"), groupSettings);
    portLabel->setObjectName("labelPort");
    portLabel->setGeometry(14, 30, 40, 22);
    comboBox1 = new QComboBox(groupSettings);
    comboBox1->setObjectName("comboBox1");
    comboBox1->setEditable(false);
    comboBox1->setGeometry(56, 28, 200, 24);
    cmdDisconnect = new QPushButton(tr("Disconnect"), groupSettings);
    cmdDisconnect->setObjectName("cmdDisconnect");
    cmdDisconnect->setGeometry(56, 58, 100, 26);
    portStatusLabel = new QLabel(tabConnection);
    portStatusLabel->setObjectName("portStatusLabel");
    portStatusLabel->setGeometry(16, 116, 850, 64);
    portStatusLabel->setWordWrap(true);
    portStatusLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    portStatusLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // currentIndexChanged also fires for changes made by code. The box is still empty here, so
    // adding its first item later selects index 0 and calls the handler, unless signals are
    // blocked.
    connect(comboBox1, &QComboBox::currentIndexChanged, this, &diag_form::comboBox1_SelectedIndexChanged);
    connect(cmdDisconnect, &QPushButton::clicked, this, &diag_form::cmdDisconnect_Click);
    simulationPanel = new ports::SimulationPanel(tabControl1, tabConnection);
    // The column on this tab is stacked by hand: the status label ends at 116 + 64 = 180, this
    // panel runs from 190 to 560, and the two control rows follow at 568 and 604. A taller panel
    // means moving both rows.
    simulationPanel->setGeometry(16, 190, 560, 370);
    // The port name is fetched through the callback each time it is asked for, so it follows the
    // current choice rather than the one at construction.
    captureControls = new CaptureControls(ctx_->link, [this] { return comboBox1->currentText(); }, tabConnection);
    captureControls->move(16, 568);
    telemetryControls = new TelemetryControls(tabConnection);
    telemetryControls->move(16, 604);

    // Later siblings stack above earlier ones. The pictures are made first, so the Battery tester
    // and BMS tester pages, which spread over the same area, have to be lowered after their
    // creation.
    pictureBatteryTester = new ConnectionPicture(ConnectionPicture::Kind::BatteryTester, tabBMS);
    pictureBatteryTester->move(570, 8);
    pictureBmsTester = new ConnectionPicture(ConnectionPicture::Kind::BmsTester, tabBattery);
    pictureBmsTester->move(570, 8);
    pictureSniffer = new ConnectionPicture(ConnectionPicture::Kind::Sniffer, tabSniffer);
    pictureSniffer->move(570, 8);

    // The legacy protocol's buttons exist but are never shown.
    cmdBootloader = new QPushButton(tr("Switch to bootloader"), tabActions);
    cmdBootloader->setObjectName("cmdBootloader");
    cmdBootloader->setGeometry(16, 300, 160, 26);
    // An explicit hide is needed: a child that was never hidden would appear together with its
    // parent tab.
    cmdBootloader->setVisible(false);
    connect(cmdBootloader, &QPushButton::clicked, this, [this] { textProtocol_->cmdBootloader_Click(); });
    cmdResetMicro = new QPushButton(tr("Reset micro controller"), tabActions);
    cmdResetMicro->setObjectName("cmdResetMicro");
    cmdResetMicro->setGeometry(16, 332, 160, 26);
    cmdResetMicro->setVisible(false);
    connect(cmdResetMicro, &QPushButton::clicked, this, [this] { textProtocol_->cmdResetMicro_Click(); });
    // Loops over the addresses of the members, so that the timers land in timer1 and timer2
    // themselves. Neither is started here.
    for (QTimer** t : {&timer1, &timer2}) {
        *t = new QTimer(this);
        (*t)->setInterval(textproto::TextProtocol::responseTimeoutMs);
    }
    timer1->setObjectName("timer1");
    timer2->setObjectName("timer2");

    // The emulator's sixteen cells need the default height; a smaller window
    // scrolls them rather than cutting them off.
    bmsTesterScroll = new QScrollArea(tabBattery);
    bmsTesterScroll->setObjectName("bmsTesterScroll");
    bmsTesterScroll->setFrameShape(QFrame::NoFrame);
    bmsTesterScroll->setGeometry(0, 0, 885, 803);
    // Made without a parent because setWidget() below hands the page to the scroll area, which
    // then owns it.
    bmsTesterPage = new BmsTesterPage(*ctx_, nullptr);
    // The scroll area is not set to resize its widget, so the page needs a size of its own, taken
    // once its children exist. QRect::right() is the last pixel inside: a rightmost child at x 10
    // with width 100 gives 109, so the page becomes 115 wide and keeps a 5 pixel margin.
    bmsTesterPage->resize(bmsTesterPage->childrenRect().right() + 6, bmsTesterPage->childrenRect().bottom() + 6);
    bmsTesterScroll->setWidget(bmsTesterPage);
    bmsTesterScroll->lower(); // under the connection picture
    addRiskyToolsHider([this] { bmsTesterPage->hideRiskyTools(); });

    metricsPage = new MetricsPage(tabMetrics, ctx_->sender, [this] { timerBMS->stop(); });
    metricsPage->setGeometry(0, 0, 885, 800);
}

// Call after buildControls() and buildLists(): it dereferences batteryTesterPage and registers the
// list views made there.
void diag_form::buildGrowingLayout()
{
    growingLayout_.addList(tabBMS, batteryTesterGridView);
    growingLayout_.addList(tabSniffer, dataSnifferGridView);
    growingLayout_.addList(tabCalibration, calibrationGridView);
    growingLayout_.add(bmsTesterScroll, GrowingLayout::GrowWidth | GrowingLayout::GrowHeight);
    if (auto* health = batteryTesterPage->linkHealthStatus)
        growingLayout_.add(health, GrowingLayout::GrowWidth);
    // Found by object name anywhere below the window; if the group does not exist at this moment,
    // its widgets are simply not registered.
    if (auto* updater = findChild<QWidget*>("groupBox10")) {
        growingLayout_.add(updater, GrowingLayout::GrowWidth);
        // The log takes the added width while the group's other widgets move right. Only direct
        // children are visited, and the cast skips children that are not widgets. Without a
        // "listBox1", log is null and every child widget moves.
        auto* log = updater->findChild<QWidget*>("listBox1");
        for (QObject* o : updater->children())
            if (auto* w = qobject_cast<QWidget*>(o))
                growingLayout_.add(w, w == log ? GrowingLayout::GrowWidth : GrowingLayout::MoveX);
    }
}

// Needs poll_, loopMaster_ and the tabs from buildControls(). The order inside matters too: the
// Battery tester page comes first because its view and health label are passed on, and each list
// view must exist before the page, replay and recorder that use it.
void diag_form::buildLists()
{
    // Height the sniffer list gains when its hider runs: 460 + 147 = 607, which moves its lower
    // edge from 650 to 797.
    constexpr int listGrowth = 147;
    batteryTesterModel = new CellListModel(poll_->lists(), CellListModel::Kind::Cells, this);
    dataSnifferModel = new CellListModel(poll_->lists(), CellListModel::Kind::Cells, this);
    calibrationModel = new CellListModel(poll_->lists(), CellListModel::Kind::Calibration, this);

    batteryTesterPage = new BatteryTesterPage(batteryTesterModel, tabBMS);
    batteryTesterPage->setGeometry(0, 0, 885, 800);
    batteryTesterPage->lower(); // under the connection picture
    // A shortcut to the page's own view, not a second one.
    batteryTesterGridView = batteryTesterPage->batteryTesterGridView;
    // With the service tools on, the list leaves the room of the "Gain" and "Updater" groups.
    addRiskyToolsHider([this] { batteryTesterPage->hideRiskyTools(!serviceTools_); });
    linkHealth = new LinkHealthMonitor(*ctx_, loopMaster_->health(), batteryTesterGridView,
                                       batteryTesterPage->linkHealthStatus, this);

    dataSnifferGridView = makeCellListView("dataSnifferGridView", dataSnifferModel, tabSniffer);
    dataSnifferGridView->setGeometry(6, 190, 873, 460);
    // Copies the Battery tester's column widths, so a change there carries over to this list; that
    // page must have set them by now.
    for (int c = 0; c < tester::cellListColumnCount; ++c)
        dataSnifferGridView->setColumnWidth(c, batteryTesterGridView->columnWidth(c));
    addRiskyToolsHider([this] {
        QRect g = dataSnifferGridView->geometry();
        g.setHeight(g.height() + listGrowth);
        dataSnifferGridView->setGeometry(g);
    });
    snifferPage = new SnifferPage(*ctx_, dataSnifferGridView,
                                  [this](const tester::TablesSnapshot* chain) { UpdateCellData(chain); }, tabSniffer);
    addRiskyToolsHider([this] { snifferPage->hideRiskyTools(); });
    snifferReplay = new SnifferReplay(*ctx_, tabSniffer);
    // Comes after the list's setGeometry(), as the position is taken from the list.
    snifferReplay->placeUnder(dataSnifferGridView);
    // The replay reaches the page, the lists and the history only through here.
    connect(snifferReplay, &SnifferReplay::starting, this, [this] {
        // Clears what an earlier loop or replay left, so that the ticks filed at the capture's
        // times do not join older ones.
        snifferPage->clearReadouts();
        forgetCellHistory();
    });
    connect(snifferReplay, &SnifferReplay::reported, this, [this](const sniffer::SnifferMailbox::Pending& p) {
        // The third field is passed as false whatever p holds; the lists are refreshed just below
        // instead, when p.updateList is set, using the sysVoltage choice of the Battery tester
        // page.
        snifferPage->show({p.info, p.cells, false});
        // The replay filed a history tick per chain, at the capture's times.
        if (p.updateList)
            refreshLists(poll_->renderLists(batteryTesterPage->sysVoltage->currentIndex()));
    });
    connect(snifferReplay, &SnifferReplay::chainReplayed, this, [this](qint64 ms) { poll_->appendReplayedTick(ms); });
    // A replay and a live loop would fill the same tables.
    snifferReplay->setStartGuard([this] {
        return ctx_->link.isOpen() ? tr("a port is open (Disconnect first)") : QString();
    });
    // The guard only covers the start; this covers a port opened during a replay. With
    // snifferReplay as context object, the connection ends when the replay is deleted, and the
    // lambda runs in the replay's thread.
    connect(&ctx_->link, &SerialLink::opened, snifferReplay, [this] { snifferReplay->interrupt(tr("a port was opened")); });
    // Registered after the hider that lengthens the list, so that running them in order lets the
    // replay follow the final height of 607.
    addRiskyToolsHider([this] { snifferReplay->followList(dataSnifferGridView); });
    batteryTesterRecorder = new RecorderPanel(RecorderPanel::Kind::BatteryTester, globals_, poll_->lists(),
                                              batteryTesterModel, batteryTesterGridView, tabBMS);
    dataSnifferRecorder = new RecorderPanel(RecorderPanel::Kind::DataSniffer, globals_, poll_->lists(),
                                            dataSnifferModel, dataSnifferGridView, tabSniffer);
    addRiskyToolsHider([this] { batteryTesterRecorder->hideRiskyTools(); });
    addRiskyToolsHider([this] { dataSnifferRecorder->hideRiskyTools(); });

    calibrationGridView = makeCellListView("calibrationGridView", calibrationModel, tabCalibration);
    calibrationGridView->setGeometry(6, 300, 700, 480);
    calibrationGridView->verticalHeader()->setFixedWidth(27);
    // One width per column: calListColumnCount must not exceed these 11 entries, or the loop reads
    // past the array. They sum to 580; with the 27 pixel row header that is 607 of the view's 700.
    const int calWidths[] = {50, 50, 50, 50, 50, 50, 60, 60, 70, 40, 50};
    for (int c = 0; c < tester::calListColumnCount; ++c)
        calibrationGridView->setColumnWidth(c, calWidths[c]);

    // Last on their tabs, so that they stay on top.
    batteryTesterPlot = new CellPlotWindow(poll_->history(), batteryTesterModel, tr("Battery tester"), this);
    batteryTesterPlot->setObjectName("batteryTesterPlot");
    cmdPlot = batteryTesterPlot->addOpenButton(tabBMS, "cmdPlot");
    // Both plot windows take the same poll_->history(), each with the model of its own tab.
    dataSnifferPlot = new CellPlotWindow(poll_->history(), dataSnifferModel, tr("Data Sniffer"), this);
    dataSnifferPlot->setObjectName("dataSnifferPlot");
    cmdPlotDataSniffer = dataSnifferPlot->addOpenButton(tabSniffer, "cmdPlotDataSniffer");
}

// May be called repeatedly: the overlay is made once and kept in globals_.overlay. tabControl1
// must exist, as its position is read here.
void diag_form::setupHidingOfTabs()
{
    if (globals_.overlay)
        return;
    auto* overlay = new RecordingOverlay(this);
    // In window coordinates, since the overlay is a child of the window: x 15 to 434, y 12 to 32.
    // The rectangle is set once here and does not follow the tab control.
    overlay->setGeometry(tabControl1->x() + 3, tabControl1->y(), 420, 21);
    overlay->setEnabled(false);
    // Hidden explicitly, or it would appear when the window is first shown.
    overlay->hide();
    // Puts it above the tab control, its sibling; the stacking order survives being hidden and
    // shown again.
    overlay->raise();
    globals_.overlay = overlay;
}
