#pragma once
// The simulated loop as a port: the tool's writes go into the simulation at
// once, and a precise 1 ms timer on the port thread hands the tool whatever
// bytes the simulation has put on the line by then, on the real clock.
#include "link/port_backend.h"
#include "sim/loop.h"

#include <QElapsedTimer>
#include <QObject>

class QTimer;

namespace ports {

class SimulatedPort final : public QObject, public PortBackend {
    Q_OBJECT
public:
    SimulatedPort(const sim::Config& config, QObject* host, DataHandler onData);
    ~SimulatedPort() override;

    void write(std::span<const uint8_t> bytes) override;
    QString statusText() const override;

private:
    void tick();
    sim::Micros now() const { return clock_.nsecsElapsed() / 1000; }

    sim::Loop loop_;
    DataHandler onData_;
    QTimer* timer_;
    QElapsedTimer clock_;
    unsigned wiringGeneration_ = 0;
    sim::Micros lastPublish_ = 0;
    std::vector<uint8_t> out_;
};

} // namespace ports
