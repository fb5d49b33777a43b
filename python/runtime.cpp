#include "runtime.h"

// Python's headers before Qt's, whose `slots` keyword would break them.
#include <pybind11/pybind11.h>

#include "link/simulation_control.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <atomic>
#include <clocale>
#include <string>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace py = pybind11;

namespace kvst_py {
namespace {

// How often a wait looks for a pending signal. Only the latency of Ctrl-C
// depends on it, never an outcome.
constexpr auto signalCheck = std::chrono::milliseconds(50);

struct Runtime {
    std::mutex startMutex;
    bool started = false;
    bool ended = false;

    std::thread ownThread;        // runs our own QCoreApplication
    QThread* sideThread = nullptr; // beside an application that was there already
    QObject* context = nullptr;    // lives on the Qt thread

    std::mutex wakeMutex;
    std::condition_variable wake;
    std::atomic<int> waiters{0};

    std::mutex closersMutex;
    std::map<int, std::function<void()>> closers;
    int nextCloser = 1;
};

Runtime& rt()
{
    // Never destroyed: the Qt thread may outlive static destruction when the
    // interpreter is torn down without running its exit functions.
    static auto* r = new Runtime;
    return *r;
}

int appArgc = 1;
char appName[] = "kvst";
char* appArgv[] = {appName, nullptr};

void runStop()
{
    Runtime& r = rt();
    {
        std::lock_guard lock(r.startMutex);
        if (!r.started || r.ended)
            return;
    }
    std::map<int, std::function<void()>> closers;
    {
        std::lock_guard lock(r.closersMutex);
        closers.swap(r.closers);
    }
    {
        py::gil_scoped_release release;
        if (!closers.empty()) {
            runOnQt([&] {
                for (auto& [handle, fn] : closers) {
                    try {
                        fn();
                    } catch (...) {
                        // The others still close.
                    }
                }
            });
        }
        std::unique_lock lock(r.startMutex);
        r.ended = true;
        if (r.ownThread.joinable()) {
            QMetaObject::invokeMethod(r.context, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
            lock.unlock();
            r.ownThread.join();
        } else if (r.sideThread) {
            r.sideThread->quit();
            lock.unlock();
            r.sideThread->wait();
        }
    }
}

} // namespace

void startRuntime()
{
    Runtime& r = rt();
    std::unique_lock lock(r.startMutex);
    if (r.started)
        return;
    r.started = true;
    if (QCoreApplication::instance()) {
        // A host program (a Qt application embedding Python) has its own
        // loop on a thread we must not block: our objects get a thread of
        // their own.
        r.sideThread = new QThread;
        r.sideThread->setObjectName(QStringLiteral("kvst-python"));
        r.context = new QObject;
        r.context->moveToThread(r.sideThread);
        r.sideThread->start();
    } else {
        std::mutex readyMutex;
        std::condition_variable ready;
        bool up = false;
        r.ownThread = std::thread([&] {
            // QCoreApplication puts the whole process under the user's locale
            // (setlocale(LC_ALL, "")); the interpreter and every other
            // extension keep the one they had, so no number they write
            // changes its decimal point because kvst was imported.
            const std::string before = std::setlocale(LC_ALL, nullptr);
            QCoreApplication app(appArgc, appArgv);
            std::setlocale(LC_ALL, before.c_str());
            QObject context;
            {
                std::lock_guard l(readyMutex);
                r.context = &context;
                up = true;
            }
            ready.notify_all();
            QCoreApplication::exec();
            // Whatever was posted after the end is dropped with the context.
            r.context = nullptr;
        });
        std::unique_lock l(readyMutex);
        ready.wait(l, [&] { return up; });
    }
    lock.unlock();

    // Close every port before the interpreter goes, while the thread runs.
    py::module_::import("atexit").attr("register")(py::cpp_function(&runStop));
}

void refuseSecondSimulation()
{
    if (ports::simulation::running())
        throw Error("the simulated loop is open already; close it first (one simulated loop per process)");
}

bool onQtThread() { return rt().context && QThread::currentThread() == rt().context->thread(); }

QObject* qtContext() { return rt().context; }

void runOnQt(const std::function<void()>& fn)
{
    Runtime& r = rt();
    if (onQtThread()) {
        fn();
        return;
    }
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::exception_ptr error;
    {
        std::lock_guard lock(r.startMutex);
        if (!r.started || r.ended || !r.context)
            throw Error("the kvst runtime has ended");
        QMetaObject::invokeMethod(
            r.context,
            [&] {
                try {
                    fn();
                } catch (...) {
                    error = std::current_exception();
                }
                {
                    std::lock_guard l(m);
                    done = true;
                }
                cv.notify_all();
            },
            Qt::QueuedConnection);
    }
    {
        // The GIL is not ours to release when called without it (closers at exit).
        const bool haveGil = PyGILState_Check() != 0;
        std::unique_ptr<py::gil_scoped_release> release;
        if (haveGil)
            release = std::make_unique<py::gil_scoped_release>();
        std::unique_lock l(m);
        cv.wait(l, [&] { return done; });
    }
    if (error)
        std::rethrow_exception(error);
}

void postToQt(std::function<void()> fn)
{
    Runtime& r = rt();
    std::lock_guard lock(r.startMutex);
    if (!r.started || r.ended || !r.context)
        return;
    QMetaObject::invokeMethod(r.context, std::move(fn), Qt::QueuedConnection);
}

bool waitFor(const std::function<bool()>& pred, double timeoutS, bool interruptible)
{
    Runtime& r = rt();
    struct Count {
        std::atomic<int>& n;
        explicit Count(std::atomic<int>& c) : n(c) { ++n; }
        ~Count() { --n; }
    } count(r.waiters);
    const auto start = std::chrono::steady_clock::now();
    const bool limited = timeoutS >= 0;
    const auto deadline = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::duration<double>(limited ? timeoutS : 0));
    for (;;) {
        bool met = false;
        bool timedOut = false;
        {
            py::gil_scoped_release release;
            std::unique_lock lock(r.wakeMutex);
            auto until = std::chrono::steady_clock::now() + signalCheck;
            if (limited && deadline < until)
                until = deadline;
            met = r.wake.wait_until(lock, until, pred);
            timedOut = !met && limited && std::chrono::steady_clock::now() >= deadline;
        }
        if (met)
            return true;
        if (interruptible && PyErr_CheckSignals() != 0)
            throw py::error_already_set();
        if (timedOut)
            return false;
    }
}

int waitersNow() { return rt().waiters.load(); }

void notify()
{
    Runtime& r = rt();
    {
        std::lock_guard lock(r.wakeMutex);
    }
    r.wake.notify_all();
}

int addCloser(std::function<void()> fn)
{
    Runtime& r = rt();
    std::lock_guard lock(r.closersMutex);
    const int handle = r.nextCloser++;
    r.closers.emplace(handle, std::move(fn));
    return handle;
}

void removeCloser(int handle)
{
    Runtime& r = rt();
    std::lock_guard lock(r.closersMutex);
    r.closers.erase(handle);
}

} // namespace kvst_py
