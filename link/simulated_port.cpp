/*
 * Joins the tool's port interface to a sim::Loop that runs inside the process. openBackend
 * combines the shared settings with the current wiring into one backend. From then on write feeds
 * the loop and tick polls it, both stamped by the same clock. Wiring changes come in and counters
 * go out through the simulation functions, which tick consults itself.
 */
#include "link/simulated_port.h"

#include "link/simulation_control.h"

#include "emulator/presets.h"
#include "sim/options.h"

#include <QTimer>

namespace ports {

namespace {
constexpr int tickMs = 1;
constexpr sim::Micros publishEveryUs = 200'000;
} // namespace

std::unique_ptr<PortBackend> openBackend(const QString& portName, QObject* host, PortBackend::DataHandler onData)
{
    if (portName != simulatedPortName)
        return nullptr;
    // A copy taken at opening: a later setConfig does not reach a port that is already open, while
    // the wiring is followed live by tick.
    sim::Config config = simulation::config();
    config.role = simulation::wiring();
    // The BMS tester's model is the user's to pick: the simulated BMS holds
    // the tab to the bank it first reports.
    config.bmsLearnsBank = true;
    return std::make_unique<SimulatedPort>(config, host, std::move(onData));
}

QStringList extraPortNames() { return {simulatedPortName}; }

// The object gets no QObject parent because the unique_ptr from openBackend owns it, and a parent
// would be a second owner.
SimulatedPort::SimulatedPort(const sim::Config& config, QObject* /*host*/, DataHandler onData)
    : QObject(nullptr), loop_(config), onData_(std::move(onData)), timer_(new QTimer(this))
{
    wiringGeneration_ = simulation::wiringGeneration();
    clock_.start();
    timer_->setTimerType(Qt::PreciseTimer);
    timer_->setInterval(tickMs);
    connect(timer_, &QTimer::timeout, this, &SimulatedPort::tick);
    timer_->start();
    // Published at once, so running() turns true without waiting for the first periodic
    // publication.
    simulation::publishStats(loop_.stats(), true);
}

SimulatedPort::~SimulatedPort() { simulation::publishStats(sim::Stats{}, false); }

void SimulatedPort::write(std::span<const uint8_t> bytes) { loop_.feed(bytes, now()); }

QString SimulatedPort::statusText() const
{
    const sim::Config& c = loop_.config();
    const std::string_view model = emulator::batteryPresetTexts[static_cast<size_t>(c.presetRow)];
    return QStringLiteral("Simulated loop: %1 x %2, %3 balancers, faults: %4, seed %5; bytes paced at 250000 Bd.")
        .arg(c.batteries)
        .arg(QString::fromUtf8(model.data(), static_cast<qsizetype>(model.size())))
        .arg(loop_.balancers().balancers().size())
        .arg(QString::fromStdString(sim::faultsText(c.faults)))
        .arg(c.seed);
}

void SimulatedPort::tick()
{
    // The generation is read before the role. A change that falls between the two calls is applied
    // now and once more on the next tick, so it is not lost.
    if (const unsigned g = simulation::wiringGeneration(); g != wiringGeneration_) {
        // The adapter was re-plugged elsewhere in the loop.
        wiringGeneration_ = g;
        loop_.setRole(simulation::wiring());
    }
    const sim::Micros t = now();
    out_.clear();
    loop_.poll(t, out_);
    if (!out_.empty() && onData_)
        onData_(out_);
    // Restarting from t, not from the last due time, means a stalled thread publishes once
    // afterwards instead of catching up.
    if (t - lastPublish_ >= publishEveryUs) {
        lastPublish_ = t;
        simulation::publishStats(loop_.stats(), true);
    }
}

} // namespace ports
