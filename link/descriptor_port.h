#pragma once
// A port on a descriptor the program already holds: the controlling side of
// a pseudo-terminal that kvst-sim made. No device path leads to it, so
// QSerialPort cannot open it; it goes through SerialLink all the same, with
// the same receive path, tap and writes as every other port.
//
// The descriptor is made non-blocking and closed with the backend. Writes
// the other side does not take yet wait here; beyond `maxPending` bytes the
// oldest go, as they would on a line nobody listens to.
#include "link/port_backend.h"

#include <QObject>

#include <vector>

class QSocketNotifier;

namespace ports {

class DescriptorPort final : public QObject, public PortBackend {
    Q_OBJECT
public:
    static constexpr size_t maxPending = 64 * 1024;

    DescriptorPort(int fd, QString label, DataHandler onData);
    ~DescriptorPort() override;

    void write(std::span<const uint8_t> bytes) override;
    QString statusText() const override;

private:
    void readReady();
    void flush();

    int fd_;
    QString label_;
    DataHandler onData_;
    QSocketNotifier* readNotifier_;
    QSocketNotifier* writeNotifier_;
    std::vector<uint8_t> pending_;
    std::vector<uint8_t> buf_;
};

} // namespace ports
