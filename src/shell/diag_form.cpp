#include "shell/diag_form.h"

#include "battery_tester/battery_tester_page.h"
#include "bms_tester/bms_tester_page.h"
#include "shared/capture/sniffer_replay.h"
#include "shared/cell_list_model.h"
#include "connection/telemetry_controls.h"
#include "station/loop_master.h"
#include "link/simulation_control.h"
#include "metrics/metrics_page.h"
#include "plot/cell_plot_window.h"
#include "shared/recording/recorder_panel.h"
#include "service/gain_group.h"
#include "service/updater_group.h"
#include "station/stop_signals.h"
#include "test_plan/test_plan_window.h"
#include "scope/scope.h"
#include "records/pack_records.h"
#include "records/pack_records_controls.h"
#include "sniffer/sniffer_page.h"
#include "service/service_mode.h"
#include "service/service_pages.h"
#include "tester/poll_cycle.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>

#include <algorithm>

namespace {

// Without a current row "Inc Gain" or "calibrate voltage" would address no
// balancer while the list shows the first one as the natural choice: the
// first row is current once the list has rows, unless the user chose one.
void makeFirstRowCurrent(QTableView* view)
{
    auto firstRow = [view] {
        if (!view->currentIndex().isValid() && view->model()->rowCount() > 0)
            view->setCurrentIndex(view->model()->index(0, 0));
    };
    firstRow();
    QObject::connect(view->model(), &QAbstractItemModel::rowsInserted, view, firstRow);
    QObject::connect(view->model(), &QAbstractItemModel::modelReset, view, firstRow);
}

} // namespace

diag_form::diag_form(QWidget* parent)
    : QWidget(parent), ctx_(std::make_unique<AppContext>()),
      poll_(std::make_unique<tester::PollCycle>(ctx_->state, ctx_->tables, ctx_->sender)),
      modes_(std::make_unique<LoopModes>(ctx_->state, ctx_->tables, ctx_->sender))
{
    loopMaster_ = new LoopMaster(ctx_->link, ctx_->dispatcher, *poll_, this);
    // 1. Controls.
    buildControls();

    // 1b. The tabs choose the bus mode; the mode switch's poll timer ticks here.
    timerBMS = &modes_->pollTimer();
    timerBMS->setObjectName("timerBMS");
    connect(timerBMS, &QTimer::timeout, this, &diag_form::timerBMS_Tick);
    // What the window shows of the traffic of the mode it leaves goes with the tables.
    connect(modes_.get(), &LoopModes::cleared, this, [this] {
        forgetCellHistory();
        if (snifferPage) // not yet when the window is being built
            snifferPage->clearReadouts();
    });
    connect(modes_.get(), &LoopModes::settled, this, [this](LoopModes::Mode mode) {
        if (mode == LoopModes::Mode::Calibration && hooks.enterCalibrationMode)
            hooks.enterCalibrationMode();
    });

    lastTab_ = tabControl1->currentWidget();
    connect(tabControl1, &QTabWidget::currentChanged, this, &diag_form::tabControl1_SelectedIndexChanged);

    // 2. The scope window (never shown) and the port outcomes, which come back
    // from the port thread as queued signals.
    scopeWindow = new scope(this);
    textProtocol_ = std::make_unique<textproto::TextProtocol>(ctx_->link, static_cast<textproto::TextProtocolHost&>(*this));
    for (int msg = WM_USER; msg <= WM_USER + 2; ++msg)
        setUserMessageHandler(msg, [this, msg] { textProtocol_->handleUserMessage(msg); });
    // After each batch of the battery-tester branch: a complete line in the
    // text queue starts its reader on the window thread.
    ctx_->dispatcher.setAfterAssembly([this] {
        if (textProtocol_->rxHoldsLineEnd())
            sendUserMessage(WM_USER);
    });
    connect(&ctx_->link, &SerialLink::opened, this, &diag_form::onPortOpened);
    connect(&ctx_->link, &SerialLink::openFailed, this, &diag_form::onPortOpenFailed);
    connect(&ctx_->link, &SerialLink::lost, this, &diag_form::onPortLost);
    connect(&ctx_->link, &SerialLink::portStatus, this, &diag_form::onPortStatus);
    lockPortSelection = false;

    // 3. Title.
    textCaption = QStringLiteral("Korvane Service Tool (KVST) (%1)").arg(buildDate());
    setWindowTitle(tr("%1 - Idle").arg(textCaption));

    // 4. The text queue starts empty.
    textProtocol_->clearRx();

    // 5. Mode switch for the initially selected tab (Connection), then the poll timer runs.
    tabControl1_SelectedIndexChanged(tabControl1->currentIndex());
    timerBMS->start();

    // 6. The three lists.
    buildLists();

    // 7. Pack records (before the service tools, which write into them).
    packRecords = new PackRecords(this);
    installPackRecordsControls(*packRecords, tabBMS, this);

    // 8. Service tools (calibration, actions, gain, updater).
    installServicePages(ServiceHost{*ctx_, *poll_, calibrationGridView, tabCalibration, tabActions,
                                    batteryTesterGridView, batteryTesterPage, hooks.testModeChecked,
                                    hooks.enterCalibrationMode,
                                    [this](std::function<void()> hider) { addRiskyToolsHider(std::move(hider)); },
                                    [this] { return serviceTools_; }, packRecords});

    // 8b. Test plans, over the same poll, actions and updater.
    buildTestPlan();

    // The service buttons address the current row of these lists.
    makeFirstRowCurrent(batteryTesterGridView);
    makeFirstRowCurrent(calibrationGridView);

    // 9. The lists take what the window has beyond its default size.
    buildGrowingLayout();
}

void diag_form::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    tabControl1->setGeometry(12, 12, width() - 24, height() - 24);
    growingLayout_.apply(size() - defaultSize);
    placeServiceBanner();
}

diag_form::~diag_form()
{
    shutdown();
    // The pages and models refer to the context, the poll cycle and the text
    // protocol, which are members and go before QWidget would delete the
    // children: delete the children first.
    const QObjectList kids = children();
    for (QObject* child : kids)
        delete child;
}

void diag_form::shutdown()
{
    modes_->halt();
    // Hand-overs stop before the port thread is joined.
    if (metricsPage)
        metricsPage->stopHandOvers();
    // A running plan ends through its end steps while the port is still open.
    if (testPlanWindow)
        testPlanWindow->abortRun();
    ctx_->shutdown();
}

void diag_form::buildTestPlan()
{
    auto* updaterGroup = findChild<UpdaterGroup*>();
    UpdaterDriver* updater = updaterGroup ? &updaterGroup->driver()
                                          : new UpdaterDriver(ctx_->state, ctx_->tables, ctx_->sender, this);
    testPlanWindow = new TestPlanWindow(ctx_->state, ctx_->tables, ctx_->sender, ctx_->link, *loopMaster_, *updater,
                                        packRecords, this);
    cmdTestPlan = testPlanWindow->addOpenButton(tabBMS, "cmdTestPlan");
    testPlanWindow->setReadiness(
        [this]() -> QString {
            if (!ctx_->link.isOpen())
                return tr("Choose the loop's port first.");
            if (tabControl1->currentWidget() != tabBMS || modeSwitchPending())
                return tr("Select the \"Battery tester\" tab first: its poll runs the plan.");
            return {};
        },
        [this] { return pendingPort_; });
    planLockStatus = new QLabel(tabBMS);
    planLockStatus->setObjectName("planLockStatus");
    planLockStatus->setGeometry(540, 166, 335, 22);
    planLockStatus->setStyleSheet("color: #c00000;");
    planLockStatus->hide();
    connect(testPlanWindow, &TestPlanWindow::runningChanged, this, &diag_form::lockForPlan);
}

void diag_form::lockForPlan(bool running)
{
    if (!running && closeAfterPlan_) {
        QTimer::singleShot(0, this, [this] { close(); });
        return;
    }
    globals_.planRunning = running;
    const QString why = running ? TestPlanWindow::tr(TestPlanWindow::lockReason) : QString();
    planLockStatus->setText(running ? tr("Test plan running: tabs, port, recording locked") : QString());
    planLockStatus->setToolTip(why);
    planLockStatus->setVisible(running);
    tabControl1->tabBar()->setToolTip(why);
    comboBox1->setEnabled(!running);
    comboBox1->setToolTip(why);
    cmdDisconnect->setEnabled(!running);
    cmdDisconnect->setToolTip(why);
    for (RecorderPanel* panel : {batteryTesterRecorder, dataSnifferRecorder}) {
        // A recording that runs may still be stopped; none may start.
        const bool recordingNow = panel == batteryTesterRecorder ? globals_.recording
                                                                 : globals_.recordingDataSniffer;
        if (!recordingNow)
            panel->btnRecord->setEnabled(!running);
        panel->btnRecord->setToolTip(why);
    }
    // With the service tools on: an update dropped now would hold the line
    // (and the plan's load-off) until it ends; a gain step would change the
    // currents being measured.
    if (auto* updater = findChild<UpdaterGroup*>())
        updater->setLocked(why);
    if (auto* gain = findChild<GainGroup*>())
        gain->setLocked(why);
}

QString diag_form::buildDate()
{
    // __DATE__ is "Mmm dd yyyy" with the day padded by a space.
    return QStringLiteral(__DATE__);
}

QString diag_form::listedPortName(const QString& reported)
{
    if (reported.isEmpty() || reported.back().isDigit() || reported == ports::simulatedPortName)
        return reported;
    return reported.left(reported.size() - 1);
}

// ---- showing and activation ----

void diag_form::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    if (!shown_) {
        shown_ = true;
        diag_form_Shown();
    }
}

void diag_form::diag_form_Shown()
{
    setWindowTitle(tr("Korvane Tester"));
    setupHidingOfTabs();
    bmsTesterPage->firstShown();
    RecorderPanel::startUp(*batteryTesterRecorder, *dataSnifferRecorder);
    batteryTesterModel->setSelectEditable(true);
    dataSnifferModel->setSelectEditable(true);
    hideBatteryRiskyTools();
}

void diag_form::showServiceBanner()
{
    serviceBanner = new QLabel(servicemode::bannerText(), this);
    serviceBanner->setObjectName("serviceBanner");
    serviceBanner->setStyleSheet("color: #b00000; font-weight: bold;");
    serviceBanner->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    placeServiceBanner();
    serviceBanner->show();
    serviceBanner->raise();
}

// Right of the tab headers, on the strip's otherwise empty end.
void diag_form::placeServiceBanner()
{
    if (!serviceBanner)
        return;
    const int left = tabControl1->x() + tabControl1->tabBar()->sizeHint().width() + 12;
    const int right = tabControl1->geometry().right() - 4;
    serviceBanner->setGeometry(left, tabControl1->y(), std::max(0, right - left),
                               tabControl1->tabBar()->sizeHint().height());
}

void diag_form::changeEvent(QEvent* e)
{
    QWidget::changeEvent(e);
    if (e->type() == QEvent::ActivationChange && isActiveWindow())
        diag_form_Activated();
}

void diag_form::diag_form_Activated()
{
    const QString shown = comboBox1->currentText();
    lockPortSelection = true;
    comboBox1->clear();
    for (const QString& name : SerialLink::availablePorts())
        comboBox1->addItem(listedPortName(name));
    comboBox1->setCurrentIndex(shown.isEmpty() ? -1 : comboBox1->findText(shown));
    lockPortSelection = false;
}

// ---- port ----

void diag_form::comboBox1_SelectedIndexChanged(int index)
{
    if (lockPortSelection)
        return;
    textProtocol_->clearRx();
    ctx_->link.close();
    forgetCellHistory();
    setWindowTitle(textCaption);
    if (index < 0) {
        pendingPort_.clear();
        setWindowTitle(tr("%1 - Idle").arg(textCaption));
        return;
    }
    pendingPort_ = comboBox1->itemText(index);
    ctx_->link.open(pendingPort_);
}

void diag_form::onPortOpened(const QString& name)
{
    if (name == pendingPort_)
        setWindowTitle(textCaption + " - " + name);
    packRecords->newConnection();
}

void diag_form::onPortOpenFailed(const QString& name)
{
    if (name == pendingPort_)
        setWindowTitle(tr("%1 - Unable to open %2").arg(textCaption, name));
}

void diag_form::onPortStatus(const QString& name, const QString& text)
{
    if (name == pendingPort_)
        portStatusLabel->setText(text);
}

void diag_form::onPortLost(const QString& name)
{
    if (name != pendingPort_)
        return;
    pendingPort_.clear();
    // Clear the choice so that picking the same port again opens it.
    lockPortSelection = true;
    comboBox1->setCurrentIndex(-1);
    lockPortSelection = false;
    setWindowTitle(tr("%1 - Lost %2").arg(textCaption, name));
}

void diag_form::cmdDisconnect_Click()
{
    lockPortSelection = true;
    textProtocol_->clearRx();
    ctx_->link.close();
    forgetCellHistory();
    pendingPort_.clear();
    comboBox1->setCurrentIndex(-1);
    lockPortSelection = false;
    portStatusLabel->clear();
    setWindowTitle(tr("%1 - Idle").arg(textCaption));
}

// ---- tabs and modes ----

bool diag_form::tabControl1_Selecting() const
{
    return !globals_.recording && !globals_.recordingDataSniffer && !globals_.planRunning;
}

bool diag_form::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == tabControl1->tabBar() && !tabControl1_Selecting()) {
        switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::Wheel:
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, e);
}

void diag_form::tabControl1_SelectedIndexChanged(int index)
{
    QWidget* tab = tabControl1->widget(index);
    if (modeSwitched_ && tab == lastTab_)
        return;
    if (!tabControl1_Selecting() && modeSwitched_) {
        // A change that slipped past the tab bar (made by the program): undo it.
        QSignalBlocker block(tabControl1);
        tabControl1->setCurrentWidget(lastTab_);
        return;
    }
    // The previous change's step first, before the replay hears of this one.
    modes_->finishPending();
    lastTab_ = tab;
    modeSwitched_ = true;
    if (snifferReplay)
        snifferReplay->interrupt(tr("the tab was changed"));

    using Mode = LoopModes::Mode;
    const Mode mode = tab == tabConnection    ? Mode::Connection
                      : tab == tabBMS         ? Mode::Tester
                      : tab == tabCalibration ? Mode::Calibration
                      : tab == tabBattery     ? Mode::BmsTester
                      : tab == tabSniffer     ? Mode::Sniffer
                                              : Mode::Service;
    modes_->enter(mode);
    if (mode == Mode::BmsTester)
        bmsTesterPage->selectDefaultFirmware();
}

void diag_form::forgetCellHistory()
{
    poll_->clearHistory();
    for (CellPlotWindow* plot : {batteryTesterPlot, dataSnifferPlot})
        if (plot)
            plot->refresh();
}

void diag_form::refreshLists(int sysVoltageIndex)
{
    batteryTesterModel->refresh();
    dataSnifferModel->refresh();
    calibrationModel->refresh();
    batteryTesterPlot->refresh();
    dataSnifferPlot->refresh();
    if (batteryTesterPage->sysVoltage->currentIndex() != sysVoltageIndex)
        batteryTesterPage->sysVoltage->setCurrentIndex(sysVoltageIndex);
}

void diag_form::UpdateCellData(const tester::TablesSnapshot* chain)
{
    const int sysVoltageIndex = batteryTesterPage->sysVoltage->currentIndex();
    refreshLists(chain ? poll_->UpdateCellData(*chain, sysVoltageIndex) : poll_->UpdateCellData(sysVoltageIndex));
}

void diag_form::timerBMS_Tick()
{
    tester::TickControls controls;
    controls.testerTabSelected = modes_->testerSelected();
    controls.sysVoltageIndex = batteryTesterPage->sysVoltage->currentIndex();
    controls.setpointCorrection = batteryTesterPage->setpointCorrection();
    controls.calibrationCurrentRow = calibrationGridView->currentIndex().isValid() ? calibrationGridView->currentIndex().row() : -1;

    const tester::TickOutcome out = loopMaster_->tick(controls);
    if (out.testMode && hooks.testModeChecked)
        hooks.testModeChecked(*out.testMode);
    // Each balancer discovery found goes on record once per connection.
    if (controls.testerTabSelected && ctx_->link.isOpen() && ctx_->state.balancersInfo && poll_->snapshot().numCells > 0)
        packRecords->discovered(poll_->snapshot().tables, poll_->snapshot().numCells);
    if (out.decision.refresh) {
        refreshLists(out.sysVoltageIndex);
        batteryTesterPage->showParams(poll_->params(), poll_->snapshot().numCells > 0);
        telemetryControls->publishTick(*poll_, &loopMaster_->health());
    }
}

// ---- first showing ----

void diag_form::hideBatteryRiskyTools()
{
    for (const auto& hide : riskyToolHiders_)
        hide();
    if (serviceTools_) {
        showServiceBanner();
        return;
    }
    for (QWidget* tab : {tabActions, tabCalibration, tabMetrics}) {
        const int i = tabControl1->indexOf(tab);
        if (i >= 0)
            tabControl1->removeTab(i);
    }
}

// ---- user messages ----

int diag_form::userMessageEventType(int msg) { return QEvent::User + (msg - WM_USER); }

void diag_form::setUserMessageHandler(int msg, std::function<void()> handler)
{
    const int i = msg - WM_USER;
    if (i >= 0 && i < userMessageCount)
        userMessageHandlers_[static_cast<size_t>(i)] = std::move(handler);
}

bool diag_form::event(QEvent* e)
{
    const int i = e->type() - QEvent::User;
    if (i >= 0 && i < userMessageCount) {
        if (const auto& handler = userMessageHandlers_[static_cast<size_t>(i)])
            handler();
        return true;
    }
    return QWidget::event(e);
}

void diag_form::sendUserMessage(int msg)
{
    ctx_->runOnWindowThread([this, msg] {
        QEvent e(static_cast<QEvent::Type>(userMessageEventType(msg)));
        event(&e);
    });
}

void diag_form::postUserMessage(int msg)
{
    QCoreApplication::postEvent(this, new QEvent(static_cast<QEvent::Type>(userMessageEventType(msg))));
}

// ---- closing ----

void diag_form::closeEvent(QCloseEvent* e)
{
    // A plan's firmware update ends by its own limits before the port may
    // close: the window closes once the run has ended.
    if (testPlanWindow && testPlanWindow->running()) {
        testPlanWindow->abortRun();
        if (testPlanWindow->running()) {
            closeAfterPlan_ = true;
            planLockStatus->setText(tr("Closing once the plan's firmware update has ended"));
            e->ignore();
            return;
        }
    }
    shutdown();
    QWidget::closeEvent(e);
}

void diag_form::closeOnStopSignals()
{
    auto* stop = new station::StopNotifier(this);
    connect(stop, &station::StopNotifier::requested, this, [this] { close(); });
}

// ---- text protocol environment ----

void diag_form::startTimer(ResponseTimer timer) { (timer == ResponseTimer::timer1 ? timer1 : timer2)->start(); }

void diag_form::stopTimer(ResponseTimer timer) { (timer == ResponseTimer::timer1 ? timer1 : timer2)->stop(); }

void diag_form::sendWindowMessage(int msg)
{
    QEvent e(static_cast<QEvent::Type>(userMessageEventType(msg)));
    event(&e);
}
