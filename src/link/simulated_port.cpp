/*
 * Stands in for a serial port with a simulated loop, driven by a 1 ms timer. Written bytes go
 * straight into the loop; each tick polls it and passes any output to the data handler. Statistics
 * are published at the start, then about every 200 ms, and cleared on destruction.
 */
#include "link/simulated_port.h"

#include "link/simulation_control.h"

#include <QTimer>

namespace ports {

namespace {
constexpr int tickMs = 1;
constexpr sim::Micros publishEveryUs = 200'000;
} // namespace

std::unique_ptr<PortBackend> openBackend(const QString& portName, QObject* host, PortBackend::DataHandler onData)
{
    // Null tells the caller that this name is not the simulated port.
    if (portName != simulatedPortName)
        return nullptr;
    sim::Config config = simulation::config();
    config.role = simulation::wiring();
    // The BMS tester's model is the user's to pick: the simulated BMS holds
    // the tab to the bank it first reports.
    config.bmsLearnsBank = true;
    return std::make_unique<SimulatedPort>(config, host, std::move(onData));
}

QStringList extraPortNames() { return {simulatedPortName}; }

// The host is ignored and no Qt parent is set, because the returned unique_ptr is the owner.
SimulatedPort::SimulatedPort(const sim::Config& config, QObject* /*host*/, DataHandler onData)
    : QObject(nullptr), loop_(config), onData_(std::move(onData)), timer_(new QTimer(this))
{
    // Remembered so that tick() changes the role only when the generation moves on.
    wiringGeneration_ = simulation::wiringGeneration();
    clock_.start();
    timer_->setTimerType(Qt::PreciseTimer);
    timer_->setInterval(tickMs);
    connect(timer_, &QTimer::timeout, this, &SimulatedPort::tick);
    timer_->start();
    simulation::publishStats(loop_.stats(), true);
}

SimulatedPort::~SimulatedPort() { simulation::publishStats(sim::Stats{}, false); }

void SimulatedPort::write(std::span<const uint8_t> bytes) { loop_.feed(bytes, now()); }

void SimulatedPort::tick()
{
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
    if (t - lastPublish_ >= publishEveryUs) {
        lastPublish_ = t;
        simulation::publishStats(loop_.stats(), true);
    }
}

} // namespace ports
