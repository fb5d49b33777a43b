#pragma once
// The "Gain" group of the "Battery tester" tab: current-gain commands for the
// battery of the balancer on the list's current row. Window thread only.
#include "service/actions.h"

#include <QGroupBox>

class AppContext;
class QPushButton;
class QTableView;

class GainGroup : public QGroupBox {
    Q_OBJECT
public:
    GainGroup(AppContext& ctx, QTableView* batteryTesterGridView, QWidget* parent);

    void ZeroCurrentCalibration_Click();
    void DefaultCurrentGain_Click();
    void OnClickIncCurrentGain();
    void OnClickDecCurrentGain();

    // A test plan runs: the buttons are disabled with `why` as their tooltip
    // (a gain change would alter the currents the plan measures). An empty
    // text unlocks.
    void setLocked(const QString& why);

    // Balancer id whose battery the buttons address: current row + 1, 0 for none.
    int SelectedBatteryID() const;

    QPushButton* ZeroCurrentCalibration = nullptr;
    QPushButton* DefaultCurrentGain = nullptr;
    QPushButton* IncCurrentGain = nullptr;
    QPushButton* DecCurrentGain = nullptr;

private:
    void send(bus::GainOperation op);

    QTableView* list_;
    service::ServiceActions actions_;
};
