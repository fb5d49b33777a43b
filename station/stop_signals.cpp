/*
 * Turns a stop signal into a flag for polling loops and a byte in a pipe for event loops.
 * StopNotifier watches the read end, and drain() emits one signal per byte. Flag and pipe belong
 * to the whole process: the flag is never cleared, and a byte read by one notifier is gone for any
 * other.
 */
#include "station/stop_signals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace station {
namespace {

volatile std::sig_atomic_t requestedFlag = 0;
volatile std::sig_atomic_t firstSignal = 0;
int pipeFds[2] = {-1, -1};

extern "C" void onStopSignal(int sig)
{
    // write() may change errno under the code that was interrupted.
    const int saved = errno;
    // Set before the flag, so a loop that sees the flag finds the number too. SIGINT followed by
    // SIGTERM leaves SIGINT here.
    if (!firstSignal)
        firstSignal = sig;
    requestedFlag = 1;
    if (pipeFds[1] >= 0) {
        const unsigned char b = static_cast<unsigned char>(sig);
        [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], &b, 1); // full pipe: one byte already says it
    }
    errno = saved;
}

} // namespace

void installStopSignals()
{
    static std::once_flag once;
    // A second pipe would strand a notifier on the first one's read end. Without a pipe the flag
    // still works, but no notifier is created.
    std::call_once(once, [] {
        if (::pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC) != 0)
            pipeFds[0] = pipeFds[1] = -1;
    });
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    // Keeps a second stop signal from interrupting the handler in the same thread.
    for (int sig : stopSignals)
        sigaddset(&sa.sa_mask, sig);
    sa.sa_flags = SA_RESTART;
    for (int sig : stopSignals)
        sigaction(sig, &sa, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

bool stopRequested() { return requestedFlag != 0; }
int stopSignal() { return firstSignal; }
const volatile std::sig_atomic_t& stopFlag() { return requestedFlag; }

const char* signalName(int signal)
{
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    case SIGPIPE: return "SIGPIPE";
    default: return "a signal";
    }
}

StopNotifier::StopNotifier(QObject* parent) : QObject(parent)
{
    installStopSignals();
    if (pipeFds[0] >= 0) {
        notifier_ = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, &StopNotifier::drain);
    }
    // A signal that came before this notifier existed is still in the pipe.
}

StopNotifier::~StopNotifier() = default;

void StopNotifier::drain()
{
    // The read end is non-blocking, so the loop ends when the pipe is empty instead of hanging the
    // event loop.
    unsigned char buf[64];
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i)
            emit requested(buf[i]);
    }
}

} // namespace station
