#pragma once
// A port behind SerialLink that is not a device of the operating system.
// SerialLink drives operating-system ports through QSerialPort itself and
// hands any other name to the backend made for it here; nothing above the
// link can tell the two apart.
//
// Threading: made, used and destroyed on the port thread only. Received bytes
// are handed to the DataHandler on that thread, one batch at a time.
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

class QObject;

namespace ports {

class PortBackend {
public:
    using DataHandler = std::function<void(std::span<const uint8_t>)>;
    virtual ~PortBackend() = default;
    // Bytes from the tool onto the line.
    virtual void write(std::span<const uint8_t> bytes) = 0;
    // One line for the user about what was opened.
    virtual QString statusText() const = 0;
};

// The backend for `portName`, opened, or nullptr when the name is an
// operating-system port. `host` is an object on the port thread whose timers
// the backend may share (the backend itself is made on that thread).
std::unique_ptr<PortBackend> openBackend(const QString& portName, QObject* host, PortBackend::DataHandler onData);

// Names of the ports that are not the operating system's, listed after its own.
QStringList extraPortNames();

} // namespace ports
