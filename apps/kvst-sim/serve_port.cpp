#include "serve_port.h"

#include "serve.h"
#include "link/serial_link.h"
#include "station/stop_signals.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <mutex>
#include <vector>

namespace {

// How often a device that went away is looked for again.
constexpr int reopenIntervalMs = 500;

} // namespace

namespace {

// `open` opens (or opens again) the link's port: a device by its name, or
// the descriptor of our own pseudo-terminal, which never goes away.
int serveLink(const std::string& device, const std::function<void(SerialLink&)>& open, sim::Loop& loop,
              int summaryEverySeconds)
{
    QElapsedTimer clock;
    clock.start();
    auto now = [&clock] { return static_cast<sim::Micros>(clock.nsecsElapsed() / 1000); };

    // The loop is fed on the port thread and polled here.
    std::mutex loopMutex;
    SerialLink link;
    link.setReceiveHandler([&](std::span<const uint8_t> bytes) {
        std::lock_guard lock(loopMutex);
        loop.feed(bytes, now());
    });

    int exitCode = 0;
    bool everOpened = false;
    bool waiting = false; // the device went away and has not come back yet
    QTimer reopen;
    reopen.setInterval(reopenIntervalMs);
    reopen.setSingleShot(true);
    QObject::connect(&reopen, &QTimer::timeout, [&] { open(link); });
    // The link signals from its port thread; what follows runs here.
    QObject here;

    QObject::connect(&link, &SerialLink::opened, &here, [&](const QString&) {
        if (waiting)
            std::fprintf(stderr, "kvst-sim: the device is back\n");
        waiting = false;
        everOpened = true;
    });
    QObject::connect(&link, &SerialLink::openFailed, &here, [&](const QString&) {
        if (!everOpened) {
            std::fprintf(stderr, "kvst-sim: %s cannot be opened\n", device.c_str());
            exitCode = 2;
            QCoreApplication::exit(exitCode);
            return;
        }
        reopen.start();
    });
    QObject::connect(&link, &SerialLink::lost, &here, [&](const QString&) {
        if (!waiting)
            std::fprintf(stderr, "kvst-sim: the device went away; waiting for it\n");
        waiting = true;
        reopen.start();
    });

    // Output is paced by the loop itself; a 1 ms poll hands it to the port as
    // it becomes due.
    std::vector<uint8_t> out;
    QTimer pollTimer;
    pollTimer.setTimerType(Qt::PreciseTimer);
    pollTimer.setInterval(1);
    QObject::connect(&pollTimer, &QTimer::timeout, [&] {
        out.clear();
        {
            std::lock_guard lock(loopMutex);
            loop.poll(now(), out);
        }
        // Nothing is queued for a device that is away: a line nobody listens
        // to loses what is sent on it.
        if (!out.empty() && link.isOpen())
            link.write(std::span<const uint8_t>(out));
    });

    QTimer summary;
    summary.setInterval(summaryEverySeconds * 1000);
    QObject::connect(&summary, &QTimer::timeout, [&] {
        std::lock_guard lock(loopMutex);
        std::printf("%s\n", summaryLine(loop, clock.elapsed() / 1000.0).c_str());
        std::fflush(stdout);
    });

    // Any of the programs' stop signals ends the service in order.
    station::StopNotifier stop;
    QObject::connect(&stop, &station::StopNotifier::requested, &here, [&] { QCoreApplication::exit(exitCode); });

    open(link);
    pollTimer.start();
    summary.start();
    const int rc = QCoreApplication::exec();
    link.shutdown();
    std::printf("%s\n", summaryLine(loop, clock.elapsed() / 1000.0).c_str());
    return rc;
}

} // namespace

int servePort(const std::string& device, sim::Loop& loop, int summaryEverySeconds)
{
    const QString name = QString::fromStdString(device);
    return serveLink(device, [&name](SerialLink& link) { link.open(name); }, loop, summaryEverySeconds);
}

int servePty(int fd, const std::string& name, sim::Loop& loop, int summaryEverySeconds)
{
    const QString label = QString::fromStdString(name);
    return serveLink(name, [fd, &label](SerialLink& link) { link.openDescriptor(fd, label); }, loop,
                     summaryEverySeconds);
}
