/*
 * Lets the operator choose a test plan, run it, answer its prompts and read the verdict.
 * setPlanFile loads the plan and start hands it to the driver, whose signals then fill the step
 * line, the progress bar and the measurement table. When the driver reports the end, finished
 * shows the verdict, writes the reports and passes the run to the pack records. plan_, last_ and
 * lastHtmlPath_ carry the state between these steps, and showIdle derives the buttons from them,
 * so it has to run after they change.
 */
#include "test_plan/test_plan_window.h"

#include "station/plan_driver.h"
#include "plans/records_run.h"
#include "plans/report.h"
#include "records/pack_records.h"
#include "test_plan/measurement_model.h"
#include "station/report_pdf.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSysInfo>
#include <QTableView>
#include <QTableWidget>

namespace {

QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Whatever is neither a pass nor marginal falls to red, so an outcome added later cannot look like
// a good one by accident.
QString outcomeColour(plans::Outcome o)
{
    switch (o) {
    case plans::Outcome::Pass: return "#1a7f1a";
    case plans::Outcome::Marginal: return "#b07800";
    default: return "#c00000";
    }
}

} // namespace

// Places the widgets at fixed coordinates, connects the buttons and the driver's signals, and ends
// with showIdle, which needs the buttons and driver_ to exist. The bus objects are handed on to
// the driver by reference; records may be null, and then no run is kept there.
TestPlanWindow::TestPlanWindow(bus::BusState& state, bus::BalancerTables& tables, bus::BusSender& sender,
                               SerialLink& link, LoopMaster& loop, UpdaterDriver& updater, PackRecords* records,
                               QWidget* parent)
    : QWidget(parent, Qt::Window), records_(records)
{
    setObjectName("testPlanWindow");
    setWindowTitle(tr("Test plan"));
    resize(820, 600);

    driver_ = new PlanDriver(state, tables, sender, link, loop, updater, this);
    driver_->setObjectName("planDriver");
    model_ = new MeasurementModel(this);

    planPath = new QLineEdit(this);
    planPath->setObjectName("planPath");
    planPath->setReadOnly(true);
    planPath->setPlaceholderText(tr("No plan chosen"));
    planPath->setGeometry(10, 10, 600, 24);
    btnChoosePlan = new QPushButton(tr("Choose…"), this);
    btnChoosePlan->setObjectName("btnChoosePlan");
    btnChoosePlan->setGeometry(620, 10, 90, 24);
    planInfo = new QLabel(this);
    planInfo->setObjectName("planInfo");
    planInfo->setGeometry(10, 38, 800, 36);
    planInfo->setWordWrap(true);
    planInfo->setTextInteractionFlags(Qt::TextSelectableByMouse);

    btnStart = new QPushButton(tr("Start"), this);
    btnStart->setObjectName("btnStart");
    btnStart->setGeometry(10, 80, 90, 26);
    btnAbort = new QPushButton(tr("Abort"), this);
    btnAbort->setObjectName("btnAbort");
    btnAbort->setGeometry(110, 80, 90, 26);
    btnPdf = new QPushButton(tr("PDF"), this);
    btnPdf->setObjectName("btnPdf");
    btnPdf->setGeometry(210, 80, 90, 26);

    currentStep = new QLabel(this);
    currentStep->setObjectName("currentStep");
    currentStep->setGeometry(10, 112, 500, 22);
    planProgress = new QProgressBar(this);
    planProgress->setObjectName("planProgress");
    planProgress->setGeometry(520, 112, 290, 22);
    // Thousandths of the whole run, so that the bar can also move within a step.
    planProgress->setRange(0, 1000);
    planProgress->setTextVisible(false);

    promptText = new QLabel(this);
    promptText->setObjectName("promptText");
    promptText->setGeometry(10, 138, 690, 26);
    promptText->setStyleSheet("font-weight: bold;");
    btnContinue = new QPushButton(tr("Continue"), this);
    btnContinue->setObjectName("btnContinue");
    btnContinue->setGeometry(710, 138, 100, 26);

    measurementTable = new QTableView(this);
    measurementTable->setObjectName("measurementTable");
    measurementTable->setModel(model_);
    measurementTable->setGeometry(10, 170, 800, 330);
    measurementTable->verticalHeader()->setVisible(false);
    // A serial broken over two lines reads as two packs.
    measurementTable->setWordWrap(false);
    measurementTable->horizontalHeader()->setStretchLastSection(true);
    measurementTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Six widths for seven columns: the last one, the verdict, stretches over what is left.
    const int widths[] = {150, 140, 110, 60, 100, 150};
    for (int c = 0; c < 6; ++c)
        measurementTable->setColumnWidth(c, widths[c]);

    stepSummary = new QTableWidget(this);
    stepSummary->setObjectName("stepSummary");
    stepSummary->setColumnCount(4);
    stepSummary->setHorizontalHeaderLabels({"#", tr("Step"), tr("Verdict"), tr("Note")});
    stepSummary->verticalHeader()->setVisible(false);
    stepSummary->horizontalHeader()->setStretchLastSection(true);
    stepSummary->setEditTriggers(QAbstractItemView::NoEditTriggers);
    stepSummary->setColumnWidth(0, 40);
    stepSummary->setColumnWidth(1, 220);
    stepSummary->setColumnWidth(2, 80);
    // Shown only with a result; showSummary gives it its place and takes the space from the
    // measurement table.
    stepSummary->hide();

    verdictLabel = new QLabel(this);
    verdictLabel->setObjectName("verdictLabel");
    verdictLabel->setGeometry(10, 506, 300, 60);
    QFont big = verdictLabel->font();
    big.setPointSize(32);
    big.setBold(true);
    verdictLabel->setFont(big);
    reportStatus = new QLabel(this);
    reportStatus->setObjectName("reportStatus");
    reportStatus->setGeometry(320, 506, 490, 80);
    reportStatus->setWordWrap(true);
    reportStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    reportStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);

    endWarning = new QLabel(this);
    endWarning->setObjectName("endWarning");
    endWarning->setGeometry(10, 138, 800, 26);
    endWarning->setStyleSheet("color: #c00000; font-weight: bold;");
    endWarning->setWordWrap(true);

    connect(btnChoosePlan, &QPushButton::clicked, this, &TestPlanWindow::choosePlan);
    connect(btnStart, &QPushButton::clicked, this, &TestPlanWindow::start);
    connect(btnAbort, &QPushButton::clicked, driver_, &PlanDriver::abort);
    // The prompt is cleared before the driver gets its answer: should that call ask the next
    // question at once, clearing afterwards would wipe the new text and disable its button.
    connect(btnContinue, &QPushButton::clicked, this, [this] {
        promptText->clear();
        btnContinue->setEnabled(false);
        driver_->answer(true);
    });
    connect(btnPdf, &QPushButton::clicked, this, &TestPlanWindow::savePdf);

    connect(driver_, &PlanDriver::stepBegan, this, [this](int index, const QString& name) {
        stepIndex_ = index;
        stepName_ = name;
        // Without a plan the count is 0, and the bar then stays at 0 instead of dividing by it.
        const int count = plan_ ? static_cast<int>(plan_->steps.size()) : 0;
        currentStep->setText(tr("Step %1 of %2: %3").arg(index + 1).arg(count).arg(name));
        // The steps done so far, by whole numbers: at index 2 of 5 steps the bar stands at 2 *
        // 1000 / 5 = 400.
        planProgress->setValue(count > 0 ? index * 1000 / count : 0);
    });
    // Adds the running step's own share: halfway through index 2 of 5 steps the bar stands at 2.5
    // * 1000 / 5 = 500. The clamp keeps a fraction outside 0 to 1 from moving the bar into another
    // step's share.
    connect(driver_, &PlanDriver::progressChanged, this, [this](double fraction, const QString& text) {
        const int count = plan_ ? static_cast<int>(plan_->steps.size()) : 0;
        if (count > 0)
            planProgress->setValue(static_cast<int>((stepIndex_ + std::clamp(fraction, 0.0, 1.0)) * 1000 / count));
        currentStep->setText(tr("Step %1 of %2: %3 (%4)").arg(stepIndex_ + 1).arg(count).arg(stepName_, text));
    });
    // A measurement is filed under the name the last stepBegan left in stepName_, so the driver
    // has to announce a step before its values. Scrolling down keeps the newest row in view.
    connect(driver_, &PlanDriver::measurementTaken, this,
            [this](const plans::Measurement& m) { model_->add(stepName_, m); measurementTable->scrollToBottom(); });
    // The run may go on while this window is closed or covered, so a prompt brings it back to the
    // front.
    connect(driver_, &PlanDriver::promptAsked, this, [this](const QString& text) {
        promptText->setText(text);
        btnContinue->setEnabled(true);
        show();
        raise();
    });
    // An abort is already under way here, so the button has nothing more to ask for.
    connect(driver_, &PlanDriver::waitingForUpdate, this, [this] {
        btnAbort->setEnabled(false);
        currentStep->setText(tr("Aborting: waiting for the firmware update to finish or fail by its own limits; "
                                "the end steps follow"));
    });
    connect(driver_, &PlanDriver::runFinished, this, &TestPlanWindow::finished);
    showIdle();
}

TestPlanWindow::~TestPlanWindow() = default;

void TestPlanWindow::abortRun() { driver_->abort(); }

// The button is a child of the tab and goes with it, while its click acts on this window; with
// this window as the connection's context, the connection ends when either of them is destroyed.
// raise puts the button above the tab's other children, which its place might share.
QPushButton* TestPlanWindow::addOpenButton(QWidget* tab, const char* objectName)
{
    auto* button = new QPushButton(tr("Test plan…"), tab);
    button->setObjectName(objectName);
    button->setGeometry(420, 166, 110, 22);  // under "Pack history…", above the list
    button->raise();
    connect(button, &QPushButton::clicked, this, [this] {
        show();
        raise();
        activateWindow();
    });
    return button;
}

bool TestPlanWindow::running() const { return driver_->running(); }

void TestPlanWindow::choosePlan()
{
    // The dialog opens at the present plan; cancelling returns an empty path and leaves that plan
    // loaded.
    const QString path = QFileDialog::getOpenFileName(this, tr("Choose a test plan"), planPath->text(),
                                                      tr("Test plans (*.toml);;All files (*)"));
    if (!path.isEmpty())
        setPlanFile(path);
}

// Loads a plan for choosePlan and again for start, and returns whether one is ready to run. It
// refuses during a run, because the step count on screen is taken from plan_. Loading the same
// path again keeps the last result; another path clears it.
bool TestPlanWindow::setPlanFile(const QString& path)
{
    if (running())
        return false;
    // The verdict on screen belongs to the plan that ran, not to another one.
    if (last_ && QString::fromStdString(last_->metadata.planPath) != path) {
        last_.reset();
        lastHtmlPath_.clear();
        model_->clear();
        currentStep->clear();
        planProgress->setValue(0);
        clearVerdict();
    }
    planPath->setText(path);
    plans::PlanOrError loaded = plans::loadPlan(path.toStdString());
    if (const auto* e = std::get_if<plans::PlanError>(&loaded)) {
        // The plan loaded before goes too, so Start stays disabled and cannot run something other
        // than the file named above it.
        plan_.reset();
        planInfo->setStyleSheet("color: #c00000;");
        planInfo->setText(QString::fromStdString(e->text()));
        showIdle();
        return false;
    }
    plan_ = std::get<plans::Plan>(std::move(loaded));
    planInfo->setStyleSheet({});
    planInfo->setText(tr("%1 %2, %3 steps")
                          .arg(QString::fromStdString(plan_->name), QString::fromStdString(plan_->version))
                          .arg(plan_->steps.size()));
    showIdle();
    return true;
}

// Sets the buttons from the present state, during a run as well as between runs. Start needs a
// loaded plan, and PDF needs both a result and the HTML report whose name it takes. Continue is
// always disabled here; only a prompt enables it.
void TestPlanWindow::showIdle()
{
    const bool busy = running();
    btnStart->setEnabled(!busy && plan_.has_value());
    btnAbort->setEnabled(busy);
    btnChoosePlan->setEnabled(!busy);
    btnContinue->setEnabled(false);
    btnPdf->setEnabled(!busy && last_.has_value() && !lastHtmlPath_.isEmpty());
}

// Checks first and clears afterwards: a refusal by readiness_ or by the report folder leaves the
// last verdict and its measurements on screen, with only the status text replaced.
// runningChanged(true) is sent only once the driver has accepted the plan.
void TestPlanWindow::start()
{
    if (!plan_ || running())
        return;
    // The callback is optional. An empty answer means ready; any other text is the reason shown to
    // the operator.
    if (readiness_) {
        if (const QString why = readiness_(); !why.isEmpty()) {
            reportStatus->setStyleSheet("color: #c00000;");
            reportStatus->setText(why);
            return;
        }
    }
    // Found now rather than after the run, with the pack tested and nothing
    // on record.
    if (const std::string why = plans::checkReportDir(reportDir_.toStdString()); !why.empty()) {
        reportStatus->setStyleSheet("color: #c00000;");
        reportStatus->setText(tr("Reports cannot be written: %1").arg(QString::fromStdString(why)));
        return;
    }
    // The plan is read again: what runs is what the file says now, and its
    // hash in the report is of those bytes.
    if (!setPlanFile(planPath->text()))
        return;
    // setPlanFile keeps the results of a plan with the same path, so a repeated run has to clear
    // them itself.
    model_->clear();
    clearVerdict();
    promptText->clear();
    planProgress->setValue(0);
    last_.reset();
    lastHtmlPath_.clear();
    // No step has begun yet; stepBegan counts from 0.
    stepIndex_ = -1;

    plans::RunInfo info;
    info.toolVersion = "KVST " KVST_VERSION;
    info.station = QSysInfo::machineHostName().toStdString();
    // Without this callback the report's port keeps its default value.
    if (portName_)
        info.port = portName_().toStdString();
    QString why;
    // On refusal the driver's reason is shown and no runningChanged is sent, so listeners do not
    // wait for an end that never comes.
    if (!driver_->start(*plan_, info, why)) {
        reportStatus->setStyleSheet("color: #c00000;");
        reportStatus->setText(why);
        return;
    }
    showIdle();
    emit runningChanged(true);
}

// Also resets the red style an earlier error may have left on the status text, and gives the
// measurement table its full height back through showSummary.
void TestPlanWindow::clearVerdict()
{
    verdictLabel->clear();
    endWarning->clear();
    reportStatus->clear();
    reportStatus->setStyleSheet({});
    showSummary(nullptr);
}

// The steps' verdicts above the measurements, failing rows first and in
// view; null: the table alone, as while a run goes on.
void TestPlanWindow::showSummary(const plans::RunResult* r)
{
    if (!r) {
        stepSummary->hide();
        stepSummary->setRowCount(0);
        measurementTable->setGeometry(10, 170, 800, 330);
        return;
    }
    stepSummary->setRowCount(static_cast<int>(r->steps.size()));
    for (int i = 0; i < static_cast<int>(r->steps.size()); ++i) {
        const plans::StepResult& st = r->steps[static_cast<size_t>(i)];
        // Steps are numbered from 0 inside the program and from 1 on screen.
        const QString cells[] = {QString::number(st.index + 1), qs(st.name), qs(plans::verdictName(st.verdict)), qs(st.message)};
        for (int c = 0; c < 4; ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            item->setBackground(MeasurementModel::colourOf(st.verdict));
            // The table widget takes ownership of the item.
            stepSummary->setItem(i, c, item);
        }
    }
    // At most six steps are visible at once; the others are reached by scrolling.
    const int rows = std::min(static_cast<int>(r->steps.size()), 6);
    const int height = stepSummary->horizontalHeader()->height() + rows * stepSummary->verticalHeader()->defaultSectionSize() + 4;
    stepSummary->setGeometry(10, 170, 800, height);
    stepSummary->show();
    // Both tables share the space down to y = 500. With a summary 118 high, the measurements start
    // at 292 and are 208 high. They keep at least 80, however tall the summary gets.
    measurementTable->setGeometry(10, 174 + height, 800, std::max(80, 330 - height - 4));
    // Comes with the end of a run: the rows are no longer in run order afterwards, and the view,
    // which followed the newest value until now, goes back to the top where the failures are.
    model_->sortFailuresFirst();
    measurementTable->scrollToTop();
}

// Shows the verdict first, then writes the reports and corrects the verdict if that fails.
// showIdle comes near the end because the PDF button depends on last_ and lastHtmlPath_, both set
// here; runningChanged(false) follows once the window is up to date.
void TestPlanWindow::finished(const plans::RunResult& r)
{
    // Kept as a copy, since savePdf needs the result long after this call has returned.
    last_ = r;
    showSummary(&r);
    promptText->clear();
    planProgress->setValue(planProgress->maximum());
    currentStep->setText(r.message.empty() ? tr("Done") : QString::fromStdString(r.message));
    verdictLabel->setText(qs(plans::outcomeName(r.outcome)).toUpper());
    verdictLabel->setStyleSheet("color: " + outcomeColour(r.outcome) + ";");
    // The text belongs to PlanDriver, so its translation is looked up in that class's context; tr
    // would search under this window's. An empty string removes the warning.
    endWarning->setText(driver_->lostWithLoadOn()
                            ? tr("The port was lost while the load was on: %1.")
                                  .arg(QCoreApplication::translate("PlanDriver", PlanDriver::loadMayBeOnText))
                            : QString());

    const plans::ReportsOrError written = plans::writeReports(r, reportDir_.toStdString());
    // Stays empty when writing fails: the run still goes to the pack records, but without report
    // files.
    std::vector<std::string> files;
    if (const auto* e = std::get_if<plans::ReportError>(&written)) {
        // Never a silent pass: the verdict says the run has no report.
        reportStatus->setStyleSheet("color: #c00000;");
        reportStatus->setText(tr("Report not written: %1").arg(QString::fromStdString(e->text())));
        verdictLabel->setText(verdictLabel->text() + tr(" – NO REPORT"));
        verdictLabel->setStyleSheet("color: #c00000;");
    } else {
        const auto& f = std::get<plans::ReportFiles>(written);
        files = f.all();
        // Set only on success. start has emptied it, so after a failed write the PDF button stays
        // disabled.
        lastHtmlPath_ = QString::fromStdString(f.html);
        reportStatus->setStyleSheet({});
        reportStatus->setText(tr("Reports: ") + QString::fromStdString(f.json) + "\n" + QString::fromStdString(f.junit) +
                              "\n" + QString::fromStdString(f.html));
    }
    if (records_)
        records_->keep(plans::toRecordsRun(r, files));
    showIdle();
    emit runningChanged(false);
}

// Puts the PDF beside the HTML report under the same name: run.html gives run.pdf. A name without
// that ending just gets .pdf added.
void TestPlanWindow::savePdf()
{
    if (!last_ || lastHtmlPath_.isEmpty())
        return;
    QString pdf = lastHtmlPath_;
    if (pdf.endsWith(".html"))
        pdf.chop(5);
    pdf += ".pdf";
    // An empty string means success; otherwise it holds the reason.
    const std::string e = testplan::writePdfReport(*last_, pdf.toStdString());
    if (!e.empty()) {
        // Appended, so the paths of the other reports stay readable. The button stays enabled and
        // the operator can try again.
        reportStatus->setText(reportStatus->text() + "\n" + tr("PDF not written: %1").arg(QString::fromStdString(e)));
        return;
    }
    reportStatus->setText(reportStatus->text() + "\n" + pdf);
    // The file exists now, so the button stays off until showIdle next sets the buttons.
    btnPdf->setEnabled(false);
}
