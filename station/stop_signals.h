#pragma once
// How a program of the tool ends on a signal. SIGINT, SIGTERM, SIGHUP and
// SIGQUIT all ask for the same orderly end: a run's end steps go out (load
// off, test mode off), reports are written, the port is closed. SIGPIPE is
// ignored: a reader that went away (`| head`, a closed terminal) must never
// end a run with the load on; what can no longer be written is dropped.
//
// The handler only sets a flag and writes the signal's number to a pipe;
// programs either look at the flag (a plain loop) or hold a StopNotifier
// (an event loop), which turns the pipe into a queued Qt signal.
//
// Threading: installStopSignals() once, early in main, before threads start.
// The readers may be called from any thread.
#include <QObject>

#include <csignal>

class QSocketNotifier;

namespace station {

// The signals that end a program in order, in the order they are listed in
// messages.
inline constexpr int stopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Installs the handlers and ignores SIGPIPE. Safe to call again.
void installStopSignals();

// True once one of the stop signals arrived.
bool stopRequested();
// The first stop signal that arrived, 0 while none did.
int stopSignal();
// The flag itself, for loops that wait on a `volatile std::sig_atomic_t&`.
const volatile std::sig_atomic_t& stopFlag();
// "SIGHUP" and so on.
const char* signalName(int signal);

// Emits requested() on its own thread for each stop signal that arrives
// (one that arrived before it existed included), once the event loop runs.
class StopNotifier : public QObject {
    Q_OBJECT
public:
    explicit StopNotifier(QObject* parent = nullptr);
    ~StopNotifier() override;

signals:
    void requested(int signal);

private:
    void drain();
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace station
