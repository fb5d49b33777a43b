#pragma once
// The serial port of the balancer loop. The QSerialPort lives on its own
// thread (the port thread); every open, close and write happens there, and
// the receive handler runs there too, one call at a time, in arrival order.
//
// Threading: all public methods may be called from any thread. write() from
// the port thread itself writes at once (the emulator's answers); from any
// other thread the bytes are handed over as one piece, so frames never
// interleave. Outcomes come back as queued signals.
#include "bus/sender.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

class QSerialPort;
class QThread;
namespace ports { class PortBackend; }

class SerialLink : public QObject, public bus::FrameSink {
    Q_OBJECT
public:
    using ReceiveHandler = std::function<void(std::span<const uint8_t>)>;
    using PortLister = std::function<QStringList()>;

    explicit SerialLink(QObject* parent = nullptr);
    ~SerialLink() override;

    // Called on the port thread for every batch of received bytes.
    void setReceiveHandler(ReceiveHandler handler);

    // Sees every batch read (inbound, before the receive handler) and every
    // write (outbound) on the port thread, to capture the traffic; a write
    // is seen once the device has taken it, and bytes that never left are
    // never seen. Writes made
    // while a batch is handled (the sniffer's byte-by-byte echo, the
    // emulator's answer) reach it as one piece after the batch. It must not
    // block. Installed on the port thread; an empty function removes it.
    using Tap = std::function<void(bool inbound, std::span<const uint8_t> bytes)>;
    void setTap(Tap tap);

    // Asynchronous; the result arrives as opened() or openFailed().
    void open(const QString& portName);
    // A descriptor the program already holds (kvst-sim's side of its
    // pseudo-terminal), taken over and closed with the port; opened() says
    // `label`.
    void openDescriptor(int fd, const QString& label);
    void close();

    bool isOpen() const override { return open_.load(); }
    void write(std::span<const uint8_t> bytes) override;
    void write(const QByteArray& bytes);
    // On the port thread the bytes go to the device at once instead of
    // waiting for the event loop; elsewhere it is write().
    void writeNow(std::span<const uint8_t> bytes) override;

    bool onPortThread() const;

    // Blocks until the port thread has handled everything queued so far.
    // Never call it from the port thread; tests and shutdown use it.
    void sync();

    // Port names as the operating system reports them, then the simulated
    // loop. Tests replace the lister to offer pseudo-terminals.
    static QStringList availablePorts();
    static void setPortLister(PortLister lister);

    // Stops the port thread; afterwards nothing is received or written.
    void shutdown();

signals:
    void opened(const QString& portName);
    void openFailed(const QString& portName);
    // Comes just before opened() or openFailed(): what the user should know
    // about the port (why it failed, the adapter's latency), or empty.
    void portStatus(const QString& portName, const QString& text);
    void closed();
    // The device went away while open (adapter unplugged).
    void lost(const QString& portName);

private:
    void doOpen(const QString& portName);
    void doOpenDescriptor(int fd, const QString& label);
    // backend_ took the port `name`: says so.
    void backendOpened(const QString& name);
    void doClose();
    void doWrite(const char* data, qint64 size);
    void onReadyRead();
    // A batch read: to the tap, then the receive handler; writes made meanwhile
    // reach the tap as one piece after it.
    void deliver(std::span<const uint8_t> bytes);
    void tapWrite(const char* data, qint64 size);
    // QSerialPort took `n` more of the queued bytes to the device.
    void onBytesWritten(qint64 n);
    void onError(int error);
    template <typename F> void post(F&& f);

    QThread* thread_ = nullptr;
    QObject* worker_ = nullptr;     // lives on the port thread; parent of port_
    QSerialPort* port_ = nullptr;   // port thread only
    std::unique_ptr<ports::PortBackend> backend_;  // port thread only: a port that is not the system's
    QString openName_;              // port thread only
    ReceiveHandler handler_;
    Tap tap_;                       // port thread only
    std::vector<uint8_t> tapWrites_; // port thread only: writes during a batch
    bool inBatch_ = false;          // port thread only
    std::vector<uint8_t> queuedOut_; // port thread only: written to QSerialPort's queue, not yet to the device
    std::atomic<bool> open_{false};
    std::atomic<bool> stopping_{false};
};
