#pragma once
// The "Battery tester" tab: the per-balancer list and the read-outs of the
// battery aggregates. The poll tick itself lives in the main window, which
// hands the page what to show. Window thread only.
#include "tester/bms_params.h"

#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QTableView;
class CellListModel;

class BatteryTesterPage : public QWidget {
    Q_OBJECT
public:
    BatteryTesterPage(CellListModel* model, QWidget* parent);

    // Shows the aggregates of the last CalcBMSParams; with no balancer known
    // only the voltage changes (to 0).
    void showParams(const tester::BmsParams& params, bool balancersKnown);
    // The setpoint correction in force (the last valid text; 5 at start).
    int setpointCorrection() const { return correction_.value; }
    // Controls hidden at first showing; the list takes their room unless
    // the service groups below it stay (growList false).
    void hideRiskyTools(bool growList = true);

    QTableView* batteryTesterGridView = nullptr;
    QComboBox* sysVoltage = nullptr;
    QLineEdit* tbSetting = nullptr;
    QLineEdit* textBatV = nullptr;
    QLineEdit* tbTotalCurrent = nullptr;
    QLineEdit* textBalSetP = nullptr;
    QLabel* linkHealthStatus = nullptr;  // one line of link health under the list

private:
    void tbSetting_TextChanged();

    tester::SetpointCorrection correction_;
    QList<QWidget*> riskyTools_;
};
