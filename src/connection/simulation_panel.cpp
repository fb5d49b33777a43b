/*
 * Turns a form of controls into settings for the simulated loop and shows its counters as text.
 * Any edit rebuilds the complete configuration from the controls and hands it to the simulation,
 * while a change of tab sends only the wiring. A one-second timer polls the simulation for the
 * status line. The constructor must create the controls before it first applies them, because the
 * configuration is read from nearly all of them.
 */
#include "connection/simulation_panel.h"

#include "emulator/presets.h"
#include "link/simulation_control.h"
#include "sim/options.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QLocale>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>

namespace ports {

namespace {
// Where a broken loop breaks and for how long, when the user asks for one.
constexpr double breakAtSeconds = 10;
constexpr double breakForSeconds = 5;
constexpr int statusEveryMs = 1000;
} // namespace

// Matches the page's object name exactly, so a renamed page silently falls through to balancers
// alone, the wiring for every other tab.
sim::Role wiringForTab(const QString& tabObjectName)
{
    if (tabObjectName == "tabBattery")
        return sim::Role::Bms;
    if (tabObjectName == "tabSniffer")
        return sim::Role::BmsWithBalancers;
    return sim::Role::Balancers;
}

// The tab widget must not be null: it is connected to and queried here, and read again at each tab
// change.
SimulationPanel::SimulationPanel(QTabWidget* tabs, QWidget* parent)
    : QGroupBox(tr("Simulated loop"), parent), tabs_(tabs)
{
    setObjectName("groupSimulation");
    auto* form = new QFormLayout(this);
    // The port list shows the port's own name, whatever the language.
    auto* hint = new QLabel(tr("Choose \"%1\" as the port to try the tool without hardware. "
                               "These settings apply when it is chosen.")
                                .arg(simulatedPortName),
                            this);
    hint->setObjectName("simHint");
    hint->setWordWrap(true);
    form->addRow(hint);

    // Supplies the starting battery count, model row and seed, so these follow the simulation's
    // own defaults; the fault controls start at zero or unchecked.
    const sim::Config defaults;
    simBatteries = new QSpinBox(this);
    simBatteries->setObjectName("simBatteries");
    // The range goes before the value, because a spin box clamps a value to the range in force at
    // that moment.
    simBatteries->setRange(1, 63);
    simBatteries->setValue(defaults.batteries);
    form->addRow(tr("Batteries"), simBatteries);

    simModel = new QComboBox(this);
    simModel->setObjectName("simModel");
    // The length is passed along because a string view need not end in a null character. The items
    // keep the order of the preset table, so the combo index serves as the preset row.
    for (std::string_view text : emulator::batteryPresetTexts)
        simModel->addItem(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    simModel->setCurrentIndex(defaults.presetRow);
    form->addRow(tr("Model"), simModel);

    simCrcRate = new QDoubleSpinBox(this);
    simCrcRate->setObjectName("simCrcRate");
    simCrcRate->setRange(0, 100);
    simCrcRate->setDecimals(1);
    simCrcRate->setSuffix(QStringLiteral(" %"));
    form->addRow(tr("Records with a CRC error"), simCrcRate);

    simNoise = new QCheckBox(tr("Noise bytes between frames"), this);
    simNoise->setObjectName("simNoise");
    form->addRow(simNoise);
    simCut = new QCheckBox(tr("Cut-short frames"), this);
    simCut->setObjectName("simCut");
    form->addRow(simCut);
    // The label and configFromControls use the same two constants, so the text cannot drift from
    // the times applied.
    simBreak = new QCheckBox(tr("Loop breaks after %1 s for %2 s").arg(breakAtSeconds).arg(breakForSeconds), this);
    simBreak->setObjectName("simBreak");
    form->addRow(simBreak);

    // A spin box shows its special text at its minimum, so 0 reads as "none" and leaves 1 to 255
    // to pick a balancer.
    auto idBox = [this](const char* name) {
        auto* box = new QSpinBox(this);
        box->setObjectName(name);
        box->setRange(0, 255);
        box->setSpecialValueText(tr("none"));
        return box;
    };
    simSilent = idBox("simSilent");
    form->addRow(tr("Balancer that stops answering"), simSilent);
    simStuck = idBox("simStuck");
    form->addRow(tr("Balancer stuck in its bootloader"), simStuck);

    simSeed = new QSpinBox(this);
    simSeed->setObjectName("simSeed");
    simSeed->setRange(0, 999999);
    simSeed->setValue(static_cast<int>(defaults.seed));
    form->addRow(tr("Seed"), simSeed);

    simStatus = new QLabel(this);
    simStatus->setObjectName("simStatus");
    simStatus->setWordWrap(true);
    form->addRow(simStatus);

    // Connected only after the starting values are set, so filling the form does not call apply
    // once per control. The explicit call below then sends the whole set once.
    for (QSpinBox* box : {simBatteries, simSilent, simStuck, simSeed})
        connect(box, &QSpinBox::valueChanged, this, &SimulationPanel::apply);
    connect(simCrcRate, &QDoubleSpinBox::valueChanged, this, &SimulationPanel::apply);
    connect(simModel, &QComboBox::currentIndexChanged, this, &SimulationPanel::apply);
    for (QCheckBox* box : {simNoise, simCut, simBreak})
        connect(box, &QCheckBox::toggled, this, &SimulationPanel::apply);
    apply();

    connect(tabs_, &QTabWidget::currentChanged, this, &SimulationPanel::followTab);
    // The signal reports changes only, so the tab already selected has to be handled by hand.
    followTab(tabs_->currentIndex());

    // Owned by the panel and destroyed with it, so no tick can reach a deleted panel. The direct
    // call below fills the label without waiting for the first tick.
    auto* timer = new QTimer(this);
    timer->setInterval(statusEveryMs);
    connect(timer, &QTimer::timeout, this, &SimulationPanel::showStatus);
    timer->start();
    showStatus();
}

sim::Config SimulationPanel::configFromControls() const
{
    sim::Config c;
    c.batteries = simBatteries->value();
    // A combo box with no selection reports -1, which becomes row 0.
    c.presetRow = std::max(simModel->currentIndex(), 0);
    // The control holds a percentage and the configuration a fraction: 2.5 % becomes 0.025.
    c.faults.crcRate = simCrcRate->value() / 100.0;
    c.faults.noiseRate = simNoise->isChecked() ? sim::defaultNoiseRate : 0;
    c.faults.cutRate = simCut->isChecked() ? sim::defaultCutRate : 0;
    // With the box unchecked both times keep the defaults of sim::Config; checked, they become
    // 10,000,000 and 5,000,000 microseconds.
    if (simBreak->isChecked()) {
        c.faults.breakAtUs = static_cast<sim::Micros>(breakAtSeconds * 1e6);
        c.faults.breakForUs = static_cast<sim::Micros>(breakForSeconds * 1e6);
    }
    c.faults.silentBalancer = simSilent->value();
    c.faults.stuckBalancer = simStuck->value();
    c.seed = static_cast<uint64_t>(simSeed->value());
    return c;
}

void SimulationPanel::apply() { simulation::setConfig(configFromControls()); }

void SimulationPanel::followTab(int index)
{
    // With no tab selected the index is -1 and there is no page, so the wiring stays as it was.
    if (QWidget* page = tabs_->widget(index))
        simulation::setWiring(wiringForTab(page->objectName()));
}

void SimulationPanel::showStatus()
{
    if (!simulation::running()) {
        simStatus->setText(tr("Not running."));
        return;
    }
    // Read once, so the whole text is built from the same set of counters.
    const sim::Stats s = simulation::stats();
    const QLocale locale;
    // The words are marked for translation one by one: a language's plural
    // need not follow English.
    auto count = [&locale](uint64_t n, const char* one, const char* many) {
        // Only exactly 1 takes the singular, so 0 gives "0 frames". The words arrive as plain
        // literals, and QT_TR_NOOP at the calls is what lets the translation tools find them.
        return locale.toString(static_cast<qulonglong>(n)) + ' ' + tr(n == 1 ? one : many);
    };
    QString text = tr("Running: %1 answered, %2 in, %3 out, %4 injected.")
                       .arg(count(s.framesAnswered, QT_TR_NOOP("frame"), QT_TR_NOOP("frames")),
                            count(s.bytesIn, QT_TR_NOOP("byte"), QT_TR_NOOP("bytes")),
                            count(s.bytesOut, QT_TR_NOOP("byte"), QT_TR_NOOP("bytes")),
                            count(s.faultsInjected(), QT_TR_NOOP("fault"), QT_TR_NOOP("faults")));
    // The BMS part appears only once a query has been counted, so wirings without a BMS do not
    // show a row of zeros.
    if (s.bmsQueries)
        text += tr(" BMS: %1, %2, %3 bad, %4.")
                    .arg(count(s.bmsQueries, QT_TR_NOOP("query"), QT_TR_NOOP("queries")),
                         count(s.bmsAnswersGood, QT_TR_NOOP("good answer"), QT_TR_NOOP("good answers")),
                         locale.toString(static_cast<qulonglong>(s.bmsAnswersBad)),
                         count(s.bmsTimeouts, QT_TR_NOOP("time-out"), QT_TR_NOOP("time-outs")));
    simStatus->setText(text);
}

} // namespace ports
