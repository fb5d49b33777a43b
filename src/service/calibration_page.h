#pragma once
// The "Calibration" tab: calibrating the selected balancer, its save and
// reload, the battery parameters for all balancers, and the test-mode state
// the poll tick reads back from the balancers. The calibration list itself
// belongs to the main window; this page follows its current row.
// Window thread only.
#include "records/record.h"
#include "service/actions.h"

#include <QWidget>

#include <functional>

class AppContext;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
namespace tester {
class PollCycle;
struct TestModeView;
}

class CalibrationPage : public QWidget {
    Q_OBJECT
public:
    CalibrationPage(AppContext& ctx, tester::PollCycle& poll, QTableView* calibrationGridView, QWidget* parent);

    // Handlers, named as the controls' events.
    void cmdCalV_Click();
    void cmdCalOffset_Click();
    void cmdCalHigh_Click();
    void cmdSaveCal_Click();
    void buttonSetParams_Click();
    void cmdTstEnable_Click();
    void cmdTstReload_Click();
    void cmdCalRowChanged(int row);

    // The tab was entered: the balancers have yet to report test mode.
    void enterCalibrationMode();
    // What the poll tick found about the balancers' test mode.
    void testModeChecked(const tester::TestModeView& view);

    // Where calibration steps and battery parameters go on record (the pack
    // record store); unset, nothing is recorded.
    std::function<void(records::Record)> keepRecord;

    QGroupBox* groupBox3 = nullptr;
    QLineEdit* txtVoltageMeas = nullptr;
    QPushButton* cmdCalVoltage = nullptr;
    QPushButton* cmdCalOffset = nullptr;
    QLineEdit* txtCurrentHighMeas = nullptr;
    QPushButton* cmdCalHighCurrent = nullptr;
    QPushButton* cmdSaveCal = nullptr;
    QGroupBox* groupBox5 = nullptr;
    QLineEdit* tbSerial = nullptr;
    QLineEdit* tbCapacity = nullptr;
    QLineEdit* tbProdID = nullptr;
    QPushButton* buttonSetParams = nullptr;
    QLabel* label3 = nullptr;
    QPushButton* button1 = nullptr;
    QPushButton* button6 = nullptr;

private:
    bool rowSelected() const;
    int selectedCellID() const;
    void showTestMode(bool enabled);
    void record(const char* action, std::string values, bool saved);

    AppContext& ctx_;
    tester::PollCycle& poll_;
    QTableView* list_;
    service::ServiceActions actions_;
};
