#pragma once
// "Test plan": a window of its own, opened from the "Battery tester" tab,
// that runs a plan file on the loop the tab polls: choose the plan, Start /
// Abort, the current step with a progress bar, the measurements as they come
// (coloured pass / marginal / fail), the verdict large at the end, the
// reports in the report folder and a PDF of the protocol on request.
//
// While a plan runs, runningChanged(true) tells the main window to lock what
// would disturb it; lockReason is the text the locks show.
//
// Window thread only.
#include "plans/plan.h"
#include "plans/result.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class LoopMaster;
class MeasurementModel;
class PackRecords;
class PlanDriver;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableView;
class QTableWidget;
class SerialLink;
class UpdaterDriver;

namespace bus {
struct BusState;
struct BalancerTables;
class BusSender;
}

class TestPlanWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* lockReason =
        QT_TR_NOOP("A test plan is running: tabs, port, recording, updater and gain are locked until it ends.");

    TestPlanWindow(bus::BusState& state, bus::BalancerTables& tables, bus::BusSender& sender, SerialLink& link,
                   LoopMaster& loop, UpdaterDriver& updater, PackRecords* records, QWidget* parent);
    ~TestPlanWindow() override;

    // The "Test plan…" button on `tab`.
    QPushButton* addOpenButton(QWidget* tab, const char* objectName);

    // Reads the plan (as "Choose…" does); false when it is refused, with the
    // reason shown.
    bool setPlanFile(const QString& path);
    // Asked before a run starts: why the loop cannot run a plan now (no
    // port, another tab's mode), or an empty text; and the port's name.
    void setReadiness(std::function<QString()> why, std::function<QString()> portName)
    {
        readiness_ = std::move(why);
        portName_ = std::move(portName);
    }
    // Where the reports go (default: Reports/ beside Recordings/).
    void setReportDir(const QString& dir) { reportDir_ = dir; }

    bool running() const;
    // Ends a running plan through its end steps (the tool closes).
    void abortRun();
    const PlanDriver& driver() const { return *driver_; }
    MeasurementModel* measurements() const { return model_; }

    QLineEdit* planPath = nullptr;
    QPushButton* btnChoosePlan = nullptr;
    QLabel* planInfo = nullptr;
    QPushButton* btnStart = nullptr;
    QPushButton* btnAbort = nullptr;
    QLabel* currentStep = nullptr;
    QProgressBar* planProgress = nullptr;
    QLabel* promptText = nullptr;
    QPushButton* btnContinue = nullptr;
    QTableView* measurementTable = nullptr;
    // At the end of a run: one row per step with its verdict and note, above
    // the measurements (failures first).
    QTableWidget* stepSummary = nullptr;
    QLabel* verdictLabel = nullptr;
    // What the operator must do after the run (a pack that may still be
    // under load), in red; empty otherwise.
    QLabel* endWarning = nullptr;
    QLabel* reportStatus = nullptr;
    QPushButton* btnPdf = nullptr;

signals:
    void runningChanged(bool running);

private:
    void choosePlan();
    void start();
    void finished(const plans::RunResult& r);
    void savePdf();
    void showIdle();
    void showSummary(const plans::RunResult* r);
    void clearVerdict();

    PlanDriver* driver_ = nullptr;
    MeasurementModel* model_ = nullptr;
    PackRecords* records_ = nullptr;
    std::optional<plans::Plan> plan_;
    QString reportDir_ = "Reports";
    QString stepName_;
    int stepIndex_ = -1;
    std::optional<plans::RunResult> last_;
    QString lastHtmlPath_;
    std::function<QString()> readiness_;
    std::function<QString()> portName_;
};
