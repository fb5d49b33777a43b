// The Data Sniffer inside a live loop, over real pseudo-terminals.
//
// Echo: the peer writes a 160-balancer session in 4 ms chunks (the line rate)
// and takes, for every chunk, the time from its write to the moment its last
// byte is read back. Each run measures two echoes in turn on the same kind of
// pty, in the same minute: a bare one (a thread that reads and writes back,
// nothing else) as the baseline, then the whole tool (the main window with the
// sniffer tab selected, the port thread's echo and decoder, the list updates,
// the hex trace). Once with an idle window thread, once with the window thread
// busy in 50 ms stretches. Medians and p99 in milliseconds over several rounds
// of both, and the tool's p99 over the baseline's.
//
// Cost: the same session paced at the line rate through the real window, the
// trace going to standard output (sent to /dev/null here); CPU time of the
// tool's threads (the process less the peer) per second of line time, in
// percent of one core, the window thread's and the port thread's shares of
// it, the CPU time of one list refresh with its repaint, and what the bare
// echo's thread spends on the same session (the floor for the port thread:
// one poll, read and write per chunk, as the port thread makes them) and the
// port thread's CPU over it, the port thread's wake-ups per 100-byte chunk
// and how often it was put off the processor, and the window thread's share
// of a core with the tab open and no traffic.
#include "station/app_context.h"
#include "shell/diag_form.h"
#include "session.h"
#include "sniffer/sniffer_page.h"
#include "tests/support/pty_pair.h"
#include "tests/support/qt_wait.h"

#include <benchmark/benchmark.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

enum class Window { Idle, Busy };

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The contents of /proc/self/task/<tid>/`file` of each thread of this
// process named `name` (the port thread is "serial port").
std::vector<QByteArray> namedThreadFiles(const char* name, const char* file)
{
    std::vector<QByteArray> contents;
    QDir tasks("/proc/self/task");
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + "/comm"));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name)
            continue;
        QFile f(tasks.filePath(tid + "/" + file));
        if (f.open(QIODevice::ReadOnly))
            contents.push_back(f.readAll());
    }
    return contents;
}

// CPU seconds of the threads named `name`, from the scheduler's own account.
double namedThreadCpuSeconds(const char* name)
{
    double total = 0;
    for (const QByteArray& schedstat : namedThreadFiles(name, "schedstat"))
        total += schedstat.split(' ').value(0).toDouble() / 1e9;
    return total;
}

// Context switches (voluntary, forced) of the threads named `name`.
std::pair<double, double> namedThreadSwitches(const char* name)
{
    std::pair<double, double> total{0, 0};
    for (const QByteArray& status : namedThreadFiles(name, "status"))
        for (const QByteArray& line : status.split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:"))
                total.first += line.split(':').value(1).trimmed().toDouble();
            else if (line.startsWith("nonvoluntary_ctxt_switches:"))
                total.second += line.split(':').value(1).trimmed().toDouble();
        }
    return total;
}

double processCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

teststreams::Bytes sessions(int n)
{
    teststreams::Bytes stream;
    for (int k = 0; k < n; ++k)
        teststreams::append(stream, benchstreams::session160(k));
    return stream;
}

struct PeerResult {
    std::vector<double> latenciesMs; // per chunk, write to last byte back
    size_t echoed = 0;
    double cpuSeconds = 0;           // the peer thread's own
};

// Plays the loop on the master side: writes `stream` in 4 ms chunks and reads
// the echo back. Runs on a thread of its own.
PeerResult playLoop(const testsupport::PtyPair& pty, const teststreams::Bytes& stream)
{
    PeerResult r;
    const double cpu0 = threadCpuSeconds();
    constexpr size_t chunk = 100; // 4 ms at 250000 Bd
    std::vector<std::pair<size_t, Clock::time_point>> pending;
    size_t sent = 0;
    auto next = Clock::now();
    const auto giveUp = next + 90s;
    while (r.echoed < stream.size() && Clock::now() < giveUp) {
        if (sent < stream.size() && Clock::now() >= next) {
            const size_t n = std::min(chunk, stream.size() - sent);
            const auto t = Clock::now();
            pty.write(teststreams::Bytes(stream.begin() + static_cast<long>(sent),
                                         stream.begin() + static_cast<long>(sent + n)));
            sent += n;
            pending.emplace_back(sent, t);
            next += 4ms;
        }
        const auto untilNext = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
        pollfd p{pty.masterFd(), POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::clamp<long>(untilNext, 0, 4))) > 0) {
            uint8_t buf[4096];
            const ssize_t n = ::read(pty.masterFd(), buf, sizeof buf);
            if (n > 0)
                r.echoed += static_cast<size_t>(n);
        }
        const auto now = Clock::now();
        while (!pending.empty() && r.echoed >= pending.front().first) {
            r.latenciesMs.push_back(std::chrono::duration<double, std::milli>(now - pending.front().second).count());
            pending.erase(pending.begin());
        }
    }
    r.cpuSeconds = threadCpuSeconds() - cpu0;
    return r;
}

// Sets `done` and wakes the window thread to see it.
void finish(std::atomic<bool>& done, QAbstractEventDispatcher* window)
{
    done = true;
    window->wakeUp();
}

// Keeps the window thread going until `done`: its own event loop when idle,
// or long stretches of computing between short turns of it when busy. Idle,
// it looks at `done` only when it is about to sleep, so the bench adds no
// timer of its own to the window's CPU time; whoever sets `done` from another
// thread wakes it (finish).
void runWindowThread(Window mode, const std::atomic<bool>& done)
{
    if (mode == Window::Idle) {
        QEventLoop loop;
        QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &loop, [&] {
            if (done)
                loop.quit();
        });
        if (!done)
            loop.exec();
        return;
    }
    while (!done) {
        const auto end = Clock::now() + 50ms;
        while (Clock::now() < end) {
        } // the window thread computes something long
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

// Plays `stream` as the loop into `pty` on a thread of its own while the
// window thread runs in `mode`, until the loop has played it all.
PeerResult playWhileWindowRuns(testsupport::PtyPair& pty, const teststreams::Bytes& stream, Window mode)
{
    std::atomic<bool> done{false};
    PeerResult r;
    QAbstractEventDispatcher* window = QAbstractEventDispatcher::instance();
    std::thread peer([&] {
        r = playLoop(pty, stream);
        finish(done, window);
    });
    runWindowThread(mode, done);
    peer.join();
    return r;
}

// The baseline: what a pty echo costs with nothing in between. `echoCpu`
// gets the echoing thread's CPU seconds.
PeerResult bareEcho(Window mode, const teststreams::Bytes& stream, double* echoCpu = nullptr)
{
    testsupport::PtyPair pty;
    const int fd = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    std::atomic<bool> stop{false};
    std::thread echo([&] {
        const double cpu0 = threadCpuSeconds();
        uint8_t buf[4096];
        while (!stop) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const ssize_t n = ::read(fd, buf, sizeof buf);
            for (ssize_t off = 0; n > 0 && off < n;) {
                const ssize_t w = ::write(fd, buf + off, static_cast<size_t>(n - off));
                if (w > 0)
                    off += w;
            }
        }
        if (echoCpu)
            *echoCpu = threadCpuSeconds() - cpu0;
    });
    const PeerResult r = playWhileWindowRuns(pty, stream, mode);
    stop = true;
    echo.join();
    ::close(fd);
    return r;
}

struct Tool {
    testsupport::PtyPair pty;
    diag_form form;

    Tool()
    {
        form.show();
        QSignalSpy opened(&form.context().link, &SerialLink::opened);
        form.context().link.open(QString::fromStdString(pty.slavePath()));
        testsupport::waitFor([&] { return opened.count() == 1; }, 2000);
        form.tabControl1->setCurrentWidget(form.tabSniffer);
        // The frame the start-up mode switch sends once its pause is over.
        testsupport::waitFor([&] { return !form.modeSwitchPending(); }, 2000);
        form.context().link.sync();
        pty.read(0, 100ms);
    }
    ~Tool() { form.close(); }

    PeerResult run(Window mode, const teststreams::Bytes& stream)
    {
        return playWhileWindowRuns(pty, stream, mode);
    }
};

double percentile(std::vector<double> v, int pct)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, v.size() * static_cast<size_t>(pct) / 100)];
}

// Short rounds of bare echo and tool echo in turn (two sessions each, under
// two seconds), with one window open for all of them: a p99 from one stretch
// moves with whatever else the machine (or the host of a virtual one) does in
// those seconds, so the two take turns often and each side's p99 is taken
// over all its rounds; the median of the rounds' own ratios is given beside.
constexpr int echoRounds = 12;

void echo(benchmark::State& state, Window mode)
{
    bus::Trace::setSink([](std::string_view, bus::TraceColour) {});
    const teststreams::Bytes stream = sessions(2);
    std::vector<double> bare, tool, roundRatios;
    bool exact = true;
    for (auto _ : state) {
        Tool t;
        for (int round = 0; round < echoRounds; ++round) {
            const PeerResult b = bareEcho(mode, stream);
            const PeerResult x = t.run(mode, stream);
            exact = exact && x.echoed == stream.size();
            roundRatios.push_back(percentile(x.latenciesMs, 99) / std::max(1e-9, percentile(b.latenciesMs, 99)));
            bare.insert(bare.end(), b.latenciesMs.begin(), b.latenciesMs.end());
            tool.insert(tool.end(), x.latenciesMs.begin(), x.latenciesMs.end());
        }
    }
    state.counters["bare_median_ms"] = percentile(bare, 50);
    state.counters["bare_p99_ms"] = percentile(bare, 99);
    state.counters["tool_median_ms"] = percentile(tool, 50);
    state.counters["tool_p99_ms"] = percentile(tool, 99);
    state.counters["bare_max_ms"] = percentile(bare, 100);
    state.counters["tool_max_ms"] = percentile(tool, 100);
    state.counters["p99_ratio"] = state.counters["tool_p99_ms"] / std::max(1e-9, double(state.counters["bare_p99_ms"]));
    state.counters["round_ratio_median"] = percentile(roundRatios, 50);
    state.counters["chunks"] = static_cast<double>(tool.size());
    state.counters["exact"] = exact ? 1 : 0;
    bus::Trace::setSink({});
}

void BM_Echo_IdleWindow(benchmark::State& s) { echo(s, Window::Idle); }
void BM_Echo_BusyWindow(benchmark::State& s) { echo(s, Window::Busy); }

void BM_SnifferCost_LineRate(benchmark::State& state)
{
    // The trace goes to standard output as in use; the console is /dev/null.
    fflush(stdout);
    const int savedStdout = ::dup(STDOUT_FILENO);
    const int devNull = ::open("/dev/null", O_WRONLY);
    ::dup2(devNull, STDOUT_FILENO);
    const teststreams::Bytes stream = sessions(15);
    PeerResult r;
    double toolCpu = 0, windowCpu = 0, portCpu = 0, lineSeconds = 0, refreshMs = 0, bareCpu = 0, idleWindowPct = 0;
    double portWakes = 0, portPreempted = 0;
    for (auto _ : state) {
        bareEcho(Window::Idle, stream, &bareCpu);
        Tool t;
        bus::Trace::flush(1000ms);
        // One list refresh with its repaint, as the page makes it after a
        // chain whose voltages moved.
        double refreshCpu = 0;
        for (int i = 0; i < 20; ++i) {
            {
                AppContext& ctx = t.form.context();
                std::lock_guard lock(ctx.tables.mutex);
                for (int id = 1; id <= 160; ++id)
                    ctx.tables.storeCellMeasurement(
                        teststreams::measurementRecord(id, 3300 + (id + i) % 50, 100 * (id % 7), 215, 0).data());
                ctx.state.numCells = 160;
            }
            const double refresh0 = threadCpuSeconds();
            t.form.UpdateCellData();
            QCoreApplication::processEvents();
            refreshCpu += threadCpuSeconds() - refresh0;
        }
        refreshMs = refreshCpu / 20 * 1000;
        // The window with the tab open and no traffic: its own timers and labels.
        {
            std::atomic<bool> quiet{false};
            const double idle0 = threadCpuSeconds();
            QTimer::singleShot(3000, [&] { quiet = true; });
            runWindowThread(Window::Idle, quiet);
            idleWindowPct = 100.0 * (threadCpuSeconds() - idle0) / 3.0;
        }
        const double process0 = processCpuSeconds();
        const double window0 = threadCpuSeconds();
        const double port0 = namedThreadCpuSeconds("serial port");
        const auto switches0 = namedThreadSwitches("serial port");
        const auto wall0 = Clock::now();
        r = t.run(Window::Idle, stream);
        bus::Trace::flush(2000ms);
        lineSeconds = std::chrono::duration<double>(Clock::now() - wall0).count();
        windowCpu = threadCpuSeconds() - window0;
        portCpu = namedThreadCpuSeconds("serial port") - port0;
        const auto switches1 = namedThreadSwitches("serial port");
        portWakes = switches1.first - switches0.first;
        portPreempted = switches1.second - switches0.second;
        toolCpu = processCpuSeconds() - process0 - r.cpuSeconds;
    }
    fflush(stdout);
    ::dup2(savedStdout, STDOUT_FILENO);
    ::close(savedStdout);
    ::close(devNull);
    state.counters["line_s"] = lineSeconds;
    state.counters["tool_cpu_s"] = toolCpu;
    state.counters["core_pct"] = 100.0 * toolCpu / std::max(1e-9, lineSeconds);
    state.counters["window_cpu_s"] = windowCpu;
    state.counters["port_cpu_s"] = portCpu;
    state.counters["refresh_cpu_ms"] = refreshMs;
    state.counters["bare_echo_cpu_s"] = bareCpu;
    // The machine's load moves both; their ratio moves less.
    state.counters["port_over_bare"] = portCpu / std::max(1e-9, bareCpu);
    state.counters["idle_window_pct"] = idleWindowPct;
    // Chunks of 100 bytes: one wake-up each is the floor.
    state.counters["port_wakes_per_chunk"] = portWakes / std::max(1.0, static_cast<double>(stream.size()) / 100);
    state.counters["port_preempted"] = portPreempted;
    state.counters["bytes"] = static_cast<double>(stream.size());
    state.counters["exact"] = r.echoed == stream.size() ? 1 : 0;
}

} // namespace

BENCHMARK(BM_Echo_IdleWindow)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Echo_BusyWindow)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SnifferCost_LineRate)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
