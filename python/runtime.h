#pragma once
// The Python module's Qt side, shared by every binding of the module.
//
// The station's classes are QObjects that live on a Qt event loop, and a
// Python interpreter runs none. The module keeps one process-wide Qt thread
// instead: it runs the QCoreApplication (created there when the process has
// none; a QThread of its own beside an application that exists already) and
// its event loop. Every station object a binding uses is created, driven and
// destroyed on that thread; the Python-facing calls hand their work over and
// wait for it.
//
// The rules for a binding:
//  - Create, use and destroy QObjects only inside runOnQt() / postToQt().
//  - Call runOnQt() and waitFor() with the GIL held: they release it while
//    they wait and take it back to check for signals (Ctrl-C), so a
//    KeyboardInterrupt ends a wait as pybind11::error_already_set.
//  - State a waiter watches is guarded by the binding's own mutex; whoever
//    changes it calls notify() afterwards.
//  - Report failures by throwing Error, Timeout or PortError: module.cpp
//    turns them into kvst.Error, kvst.Timeout and kvst.PortError.
//  - Objects that hold a port register a closer (addCloser): when the
//    interpreter exits, the closers run on the Qt thread before it stops, so
//    no port is left open and no load left on.
#include <functional>
#include <stdexcept>
#include <string>

class QObject;

namespace kvst_py {

// kvst.Error: the base of the module's exceptions.
struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// kvst.Timeout (also a TimeoutError): a wait ran out of time.
struct Timeout : Error {
    using Error::Error;
};
// kvst.PortError: a port that cannot be opened or went away; `port` names it
// (kvst.PortError.port).
struct PortError : Error {
    PortError(std::string portName, const std::string& message) : Error(message), port(std::move(portName)) {}
    std::string port;
};

// Runs fn on the Qt thread and waits until it has run; an exception fn
// throws comes back here. On the Qt thread itself fn runs at once. The wait
// is not interrupted by Ctrl-C: fn is short (it starts work, it does not wait
// for the loop). Throws Error once the runtime has ended.
void runOnQt(const std::function<void()>& fn);
// The same without waiting (dropped once the runtime has ended).
void postToQt(std::function<void()> fn);
// A QObject living on the Qt thread, as the context of timers and
// connections a binding makes there.
QObject* qtContext();

// Waits until pred() holds or `timeoutS` seconds passed (a negative timeout:
// no limit); returns pred()'s last value. The GIL is released meanwhile;
// pending signals are checked every few tens of milliseconds, and a signal
// handler's exception (KeyboardInterrupt) ends the wait as
// pybind11::error_already_set. pred() runs on the calling thread under the
// runtime's wake-up lock: it must not call runOnQt() or take the GIL.
// With interruptible false, signals stay pending until a later wait (an
// orderly end that a second Ctrl-C must not cut short).
bool waitFor(const std::function<bool()>& pred, double timeoutS, bool interruptible = true);
// Wakes the waiters so they look at their predicates again.
void notify();
// How many threads are inside waitFor() now (tests interrupt a wait once
// it has begun).
int waitersNow();

// Registers fn to run on the Qt thread when the interpreter exits; returns a
// handle for removeCloser() (an object closed earlier removes its closer).
int addCloser(std::function<void()> fn);
void removeCloser(int handle);

// Throws Error while a simulated loop is open in this process: there is one
// simulation, and a second would rewire the first one's loop.
void refuseSecondSimulation();

// True on the Qt thread.
bool onQtThread();

// Called by module.cpp at import: starts the thread and registers the exit.
void startRuntime();

} // namespace kvst_py
