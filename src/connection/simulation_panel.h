#pragma once
// The simulated loop's settings on the "Connection" tab: batteries, model and
// faults, applied when "Simulated loop" is chosen, and a line of its counters
// while it runs. It also re-wires the simulation when the selected tab
// changes, as a technician moves the adapter: balancers alone for the battery
// tester and the service tabs, a BMS for the BMS tester, a BMS with its
// balancers for the sniffer. Window thread only.
#include "sim/config.h"

#include <QGroupBox>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QSpinBox;
class QTabWidget;

namespace ports {

class SimulationPanel : public QGroupBox {
    Q_OBJECT
public:
    SimulationPanel(QTabWidget* tabs, QWidget* parent);

    // The settings as the controls show them.
    sim::Config configFromControls() const;

    QSpinBox* simBatteries = nullptr;
    QComboBox* simModel = nullptr;
    QDoubleSpinBox* simCrcRate = nullptr;
    QCheckBox* simNoise = nullptr;
    QCheckBox* simCut = nullptr;
    QCheckBox* simBreak = nullptr;
    QSpinBox* simSilent = nullptr;
    QSpinBox* simStuck = nullptr;
    QSpinBox* simSeed = nullptr;
    QLabel* simStatus = nullptr;

private:
    void apply();
    void followTab(int index);
    void showStatus();

    QTabWidget* tabs_;
};

// The wiring a tab stands for, by the tab page's object name.
sim::Role wiringForTab(const QString& tabObjectName);

} // namespace ports
