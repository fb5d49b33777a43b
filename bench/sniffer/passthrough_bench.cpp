// Pass-through delay of the Data Sniffer over a real pseudo-terminal: the
// peer writes a 160-balancer session back to back in 4 ms chunks (the line
// rate), and for every chunk the time from its write to the moment its last
// byte is read back is taken. The whole tool runs: the main window with the
// sniffer tab selected, the port thread's echo and decoder, and the window's
// list updates. Once with an idle window thread, once with the window thread
// busy in 50 ms chunks, and both again with the echo alone (no decoder) as
// the baseline. Median and p99 in milliseconds as counters.
#include "shell/diag_form.h"
#include "session.h"
#include "sniffer/sniffer_page.h"
#include "tests/support/pty_pair.h"
#include "tests/support/qt_wait.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTabWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

enum class Window { Idle, Busy };

void passThrough(benchmark::State& state, Window mode, bool decoder)
{
    bus::Trace::setSink([](std::string_view, bus::TraceColour) {});
    testsupport::PtyPair pty;
    diag_form form;
    form.show();
    QSignalSpy opened(&form.context().link, &SerialLink::opened);
    form.context().link.open(QString::fromStdString(pty.slavePath()));
    testsupport::waitFor([&] { return opened.count() == 1; }, 2000);
    form.tabControl1->setCurrentWidget(form.tabSniffer);
    pty.read(0, std::chrono::milliseconds(200)); // the frame the Connection tab's step sends on leaving
    if (!decoder)
        form.context().dispatcher.setSniffer(nullptr);

    teststreams::Bytes stream;
    for (int k = 0; k < 3; ++k)
        teststreams::append(stream, benchstreams::session160());

    std::vector<double> latencies;
    for (auto _ : state) {
        std::atomic<bool> done{false};
        std::thread peer([&] {
            constexpr size_t chunk = 100; // 4 ms at 250000 Bd
            std::vector<std::pair<size_t, Clock::time_point>> pending;
            size_t sent = 0, echoed = 0;
            auto next = Clock::now();
            const auto giveUp = next + 60s;
            while (echoed < stream.size() && Clock::now() < giveUp) {
                if (sent < stream.size() && Clock::now() >= next) {
                    const size_t n = std::min(chunk, stream.size() - sent);
                    const auto t = Clock::now();
                    pty.write(teststreams::Bytes(stream.begin() + static_cast<long>(sent),
                                                 stream.begin() + static_cast<long>(sent + n)));
                    sent += n;
                    pending.emplace_back(sent, t);
                    next += 4ms;
                }
                pollfd p{pty.masterFd(), POLLIN, 0};
                if (::poll(&p, 1, 1) > 0) {
                    uint8_t buf[4096];
                    const ssize_t n = ::read(pty.masterFd(), buf, sizeof buf);
                    if (n > 0)
                        echoed += static_cast<size_t>(n);
                }
                const auto now = Clock::now();
                while (!pending.empty() && echoed >= pending.front().first) {
                    latencies.push_back(std::chrono::duration<double, std::milli>(now - pending.front().second).count());
                    pending.erase(pending.begin());
                }
            }
            done = true;
        });
        while (!done) {
            if (mode == Window::Busy) {
                const auto end = Clock::now() + 50ms;
                while (Clock::now() < end) {
                } // the window thread computes something long
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            std::this_thread::sleep_for(1ms);
        }
        peer.join();
    }
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty()) {
        state.counters["median_ms"] = latencies[latencies.size() / 2];
        state.counters["p99_ms"] = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
        state.counters["max_ms"] = latencies.back();
        state.counters["chunks"] = static_cast<double>(latencies.size());
    }
    form.close();
    bus::Trace::setSink({});
}

void BM_PassThrough_IdleWindow(benchmark::State& s) { passThrough(s, Window::Idle, true); }
void BM_PassThrough_BusyWindow(benchmark::State& s) { passThrough(s, Window::Busy, true); }
void BM_PassThrough_EchoOnly_IdleWindow(benchmark::State& s) { passThrough(s, Window::Idle, false); }
void BM_PassThrough_EchoOnly_BusyWindow(benchmark::State& s) { passThrough(s, Window::Busy, false); }

} // namespace

BENCHMARK(BM_PassThrough_EchoOnly_IdleWindow)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PassThrough_EchoOnly_BusyWindow)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PassThrough_IdleWindow)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PassThrough_BusyWindow)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
