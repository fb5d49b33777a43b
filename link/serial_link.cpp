#include "link/serial_link.h"
#include "link/descriptor_port.h"

#include "bus/settings.h"
#include "link/port_backend.h"
#include "link/port_device.h"
#include "link/thread_slice.h"

#include <QCoreApplication>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QThread>

#include <algorithm>
#include <mutex>

#include <poll.h>
#include <unistd.h>

namespace {
std::mutex listerMutex;
SerialLink::PortLister portLister;
} // namespace

SerialLink::SerialLink(QObject* parent) : QObject(parent)
{
    thread_ = new QThread;
    thread_->setObjectName("serial port");
    worker_ = new QObject;
    worker_->moveToThread(thread_);
    connect(thread_, &QThread::finished, worker_, &QObject::deleteLater);
    thread_->start();
    QMetaObject::invokeMethod(worker_, [] { threadslice::askForShortest(); }, Qt::QueuedConnection);
}

SerialLink::~SerialLink()
{
    shutdown();
    delete thread_;
}

template <typename F> void SerialLink::post(F&& f)
{
    if (!stopping_)
        QMetaObject::invokeMethod(worker_, std::forward<F>(f), Qt::QueuedConnection);
}

void SerialLink::setReceiveHandler(ReceiveHandler handler)
{
    if (onPortThread()) {
        handler_ = std::move(handler);
        return;
    }
    // Installed on the port thread so it never changes under a running call.
    post([this, h = std::move(handler)]() mutable { handler_ = std::move(h); });
    sync();
}

void SerialLink::setTap(Tap tap)
{
    if (onPortThread()) {
        tap_ = std::move(tap);
        return;
    }
    post([this, t = std::move(tap)]() mutable { tap_ = std::move(t); });
}

void SerialLink::open(const QString& portName)
{
    post([this, portName] { doOpen(portName); });
}

void SerialLink::close()
{
    open_ = false;
    post([this] { doClose(); });
}

bool SerialLink::onPortThread() const { return QThread::currentThread() == thread_; }

void SerialLink::write(std::span<const uint8_t> bytes)
{
    if (!open_ || bytes.empty())
        return;
    if (onPortThread()) {
        doWrite(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
        return;
    }
    write(QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
}

void SerialLink::writeNow(std::span<const uint8_t> bytes)
{
    write(bytes);
    // What QSerialPort had to queue waits for the event loop otherwise; push
    // it now.
    if (onPortThread() && port_ && port_->isOpen() && port_->bytesToWrite() > 0)
        port_->flush();
}

void SerialLink::write(const QByteArray& bytes)
{
    if (!open_ || bytes.isEmpty())
        return;
    if (onPortThread()) {
        doWrite(bytes.constData(), bytes.size());
        return;
    }
    post([this, bytes] { doWrite(bytes.constData(), bytes.size()); });
}

void SerialLink::sync()
{
    if (onPortThread() || stopping_)
        return;
    std::atomic<bool> done{false};
    post([&done] { done = true; });
    // The port thread may be waiting for this thread (a hand-over), so keep
    // this thread's events flowing while waiting.
    while (!done && !stopping_) {
        if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        else
            QThread::msleep(1);
    }
}

void SerialLink::shutdown()
{
    if (!thread_ || stopping_.exchange(true))
        return;
    open_ = false;
    if (onPortThread()) {
        doClose();
        thread_->quit();
        return;
    }
    // A hand-over from the port thread may be waiting for this thread.
    const bool windowThread = QCoreApplication::instance() &&
                              QThread::currentThread() == QCoreApplication::instance()->thread();
    auto keepEventsFlowing = [windowThread] {
        if (windowThread)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        else
            QThread::msleep(1);
    };
    // The port (a simulated port's timer too) belongs to the port thread and
    // is closed there, before the thread stops: a quit that came first would
    // end a busy thread's event loop with the close still queued, and the
    // port would then die on this thread.
    std::atomic<bool> closedThere{false};
    QMetaObject::invokeMethod(
        worker_, [this, &closedThere] { doClose(); closedThere = true; }, Qt::QueuedConnection);
    while (!closedThere && thread_->isRunning())
        keepEventsFlowing();
    thread_->quit();
    while (!thread_->wait(10))
        keepEventsFlowing();
}

QStringList SerialLink::availablePorts()
{
    {
        std::lock_guard lock(listerMutex);
        if (portLister)
            return portLister() + ports::extraPortNames();
    }
    QStringList names;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        names << info.portName();
    return names + ports::extraPortNames();
}

void SerialLink::setPortLister(PortLister lister)
{
    std::lock_guard lock(listerMutex);
    portLister = std::move(lister);
}

void SerialLink::doOpen(const QString& portName)
{
    doClose();
    openName_ = portName;
    backend_ = ports::openBackend(portName, worker_, [this](std::span<const uint8_t> bytes) {
        deliver(bytes);
    });
    if (backend_) {
        backendOpened(portName);
        return;
    }
    port_ = new QSerialPort(worker_);
    port_->setPortName(portName);
    port_->setBaudRate(bus::settings::baudRate);
    port_->setDataBits(QSerialPort::Data8);
    port_->setParity(QSerialPort::NoParity);
    port_->setStopBits(QSerialPort::OneStop);
    port_->setFlowControl(QSerialPort::NoFlowControl);
    if (!port_->open(QIODevice::ReadWrite)) {
        const std::string why = portstatus::describeOpenFailure(
            portName.toStdString(), port_->error() == QSerialPort::PermissionError,
            port_->errorString().toStdString(), bus::settings::baudRate);
        delete port_;
        port_ = nullptr;
        emit portStatus(portName, QString::fromStdString(why));
        emit openFailed(portName);
        return;
    }
    // Devices without modem lines (pseudo-terminals, some adapters) refuse
    // DTR/RTS; that must not fail the open.
    port_->setDataTerminalReady(true);
    port_->setRequestToSend(true);
    port_->clearError();
    // Whatever the system buffered before we opened is stale.
    port_->clear();
    // USB adapters otherwise hold received bytes back for milliseconds.
    portstatus::requestLowLatency(static_cast<int>(port_->handle()));
    connect(port_, &QSerialPort::readyRead, worker_, [this] { onReadyRead(); });
    connect(port_, &QSerialPort::bytesWritten, worker_, [this](qint64 n) { onBytesWritten(n); });
    connect(port_, &QSerialPort::errorOccurred, worker_, [this](QSerialPort::SerialPortError e) { onError(e); });
    open_ = true;
    emit portStatus(portName, QString::fromStdString(portstatus::describeOpened(
                                  static_cast<int>(port_->handle()), portName.toStdString(), bus::settings::baudRate)));
    emit opened(portName);
}

void SerialLink::openDescriptor(int fd, const QString& label)
{
    post([this, fd, label] { doOpenDescriptor(fd, label); });
}

void SerialLink::doOpenDescriptor(int fd, const QString& label)
{
    doClose();
    openName_ = label;
    backend_ = std::make_unique<ports::DescriptorPort>(fd, label, [this](std::span<const uint8_t> bytes) {
        deliver(bytes);
    });
    backendOpened(label);
}

void SerialLink::backendOpened(const QString& name)
{
    open_ = true;
    emit portStatus(name, backend_->statusText());
    emit opened(name);
}

void SerialLink::doClose()
{
    open_ = false;
    if (backend_) {
        backend_.reset();
        emit closed();
    }
    if (!port_)
        return;
    port_->disconnect(worker_);
    // Whatever still waited in QSerialPort's queue never leaves.
    queuedOut_.clear();
    if (port_->isOpen())
        port_->close();
    port_->deleteLater();
    port_ = nullptr;
    emit closed();
}

void SerialLink::doWrite(const char* data, qint64 size)
{
    if (backend_) {
        backend_->write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(size)));
        tapWrite(data, size);
        return;
    }
    if (!port_ || !port_->isOpen())
        return;
    qint64 done = 0;
    // Straight to the device while nothing of ours waits in QSerialPort's
    // queue: the bytes leave now, without a turn of the event loop and the
    // write notifier's wake-up that QSerialPort's own path costs.
    if (queuedOut_.empty()) {
        const ssize_t n = ::write(static_cast<int>(port_->handle()), data, static_cast<size_t>(size));
        if (n > 0) {
            done = n;
            tapWrite(data, n);
        }
    }
    if (done == size)
        return;
    // The rest waits in QSerialPort until the device takes it (a driver
    // buffer that is momentarily full only delays it); the capture records
    // it when bytesWritten says it went, and never if it did not.
    const qint64 queued = port_->write(data + done, size - done);
    if (queued > 0)
        queuedOut_.insert(queuedOut_.end(), data + done, data + done + queued);
}

void SerialLink::onBytesWritten(qint64 n)
{
    const size_t k = std::min(queuedOut_.size(), static_cast<size_t>(std::max<qint64>(n, 0)));
    if (k == 0)
        return;
    tapWrite(reinterpret_cast<const char*>(queuedOut_.data()), static_cast<qint64>(k));
    queuedOut_.erase(queuedOut_.begin(), queuedOut_.begin() + static_cast<std::ptrdiff_t>(k));
}

void SerialLink::tapWrite(const char* data, qint64 size)
{
    if (tap_ && inBatch_)
        tapWrites_.insert(tapWrites_.end(), data, data + size);
    else if (tap_)
        tap_(false, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(size)));
}

void SerialLink::deliver(std::span<const uint8_t> bytes)
{
    if (tap_)
        tap_(true, bytes);
    inBatch_ = true;
    if (handler_)
        handler_(bytes);
    inBatch_ = false;
    if (tap_ && !tapWrites_.empty()) {
        tap_(false, tapWrites_);
        tapWrites_.clear();
    }
}

void SerialLink::onReadyRead()
{
    char buf[4096];
    while (port_ && port_->isOpen()) {
        const qint64 n = port_->read(buf, sizeof buf);
        if (n <= 0)
            break;
        deliver(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(buf), static_cast<size_t>(n)));
    }
}

namespace {

// Whether the device behind an open descriptor has gone (hang-up or error).
bool deviceGone(qintptr fd)
{
    if (fd < 0)
        return true;
    pollfd p{static_cast<int>(fd), POLLOUT, 0};
    if (::poll(&p, 1, 0) < 0)
        return true;
    return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

} // namespace

void SerialLink::onError(int error)
{
    if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError || !port_)
        return;
    // A full driver buffer is reported like a lost device; it is not one.
    if (error == QSerialPort::ResourceError && !deviceGone(port_->handle())) {
        port_->clearError();
        return;
    }
    // The device went away or failed. Qt keeps reporting the same error in a
    // tight loop if the port stays open, so close it on the first one.
    doClose();
    emit lost(openName_);
}
