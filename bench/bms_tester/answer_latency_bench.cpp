// How fast the BMS tester answers over a real pseudo-terminal: from the last
// byte of a BMS's request written on the far end to the first answer byte
// readable there. The whole path runs: the port thread's notifier, the
// receive dispatch, the responder with its snapshot copy, the write and the
// flush. Reported per request as iteration time, with median and p99 as
// counters (in microseconds).
#include "station/app_context.h"
#include "bms_tester/bms_tester_page.h"
#include "tests/support/pty_pair.h"
#include "tests/support/qt_wait.h"

#include "bus/commands.h"
#include "bus/crc8.h"
#include "bus/frames.h"
#include "bus/trace.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QSignalSpy>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <memory>
#include <poll.h>
#include <stdexcept>
#include <vector>

using testsupport::waitFor;

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr size_t preambleSize = 10;

Bytes measurementQuery(int n)
{
    Bytes q = bus::queryCellMeasurementsHeader(3300, 0, 132, 0);
    for (int id = 1; id <= n; ++id) {
        const auto s = bus::requestSlot(bus::RECORD_CELL_MEASUREMENT, 0, id, nullptr, id == n);
        q.insert(q.end(), s.begin(), s.end());
    }
    return q;
}


// The BMS tester tab on its port, in BMS-tester mode, with a bank of
// `batteries` batteries of the model at list position `preset`.
class Rig {
public:
    Rig(int preset, int batteries)
    {
        ctx.state.bConnectionTab = false;
        ctx.state.bBatteryMode = true;
        page = new BmsTesterPage(ctx, &host);
        page->firstShown();
        page->selectDefaultFirmware();
        page->findChild<QComboBox*>("cbBatteryPresets")->setCurrentIndex(preset);
        page->findChild<QLineEdit*>("tbNumBat")->setText(QString::number(batteries));
        QSignalSpy opened(&ctx.link, &SerialLink::opened);
        ctx.link.open(QString::fromStdString(pty.slavePath()));
        if (!waitFor([&] { return opened.count() == 1; }, 3000))
            throw std::runtime_error("cannot open the pseudo-terminal");
        balancers = batteries * cellsOf(preset);
        // Measurement answers carry records only after an info answer.
        ask(bus::queryBalancerInfo(), infoAnswerSize());
    }
    ~Rig() { ctx.shutdown(); }

    static int cellsOf(int preset) { return preset >= 11 ? 16 : preset >= 6 ? 8 : 4; }
    size_t infoAnswerSize() const { return preambleSize + 22 + 32 * static_cast<size_t>(balancers); }
    size_t measurementAnswerSize() const { return preambleSize + 26 + 12 * static_cast<size_t>(balancers); }

    // Writes the request and returns the time to the first answer byte; the
    // rest of the answer is read before returning.
    Clock::duration ask(const Bytes& query, size_t answerSize)
    {
        pty.write(query);
        const auto sent = Clock::now();
        pollfd p{pty.masterFd(), POLLIN, 0};
        if (::poll(&p, 1, 2000) <= 0)
            throw std::runtime_error("no answer");
        const auto first = Clock::now();
        const Bytes answer = pty.read(answerSize, 2000ms);
        if (answer.size() != answerSize)
            throw std::runtime_error("short answer");
        // The window thread's share: the hand-overs of this answer.
        QCoreApplication::processEvents();
        return first - sent;
    }

    testsupport::PtyPair pty;
    AppContext ctx;
    QWidget host;
    BmsTesterPage* page = nullptr;
    int balancers = 0;
};

void run(benchmark::State& st, Rig& rig, const Bytes& query, size_t answerSize)
{
    std::vector<double> us;
    for (auto _ : st) {
        const auto latency = rig.ask(query, answerSize);
        const double seconds = std::chrono::duration<double>(latency).count();
        st.SetIterationTime(seconds);
        us.push_back(seconds * 1e6);
    }
    std::sort(us.begin(), us.end());
    auto at = [&](double q) { return us[std::min(us.size() - 1, static_cast<size_t>(q * static_cast<double>(us.size())))]; };
    st.counters["median_us"] = at(0.5);
    st.counters["p99_us"] = at(0.99);
    st.counters["answer_bytes"] = static_cast<double>(answerSize);
}

// The shipped configuration: one battery of the first model.
void BM_InfoQueryFirstAnswerByte(benchmark::State& st)
{
    Rig rig(0, 1);
    run(st, rig, bus::queryBalancerInfo(), rig.infoAnswerSize());
}
BENCHMARK(BM_InfoQueryFirstAnswerByte)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_MeasurementQueryFirstAnswerByte(benchmark::State& st)
{
    Rig rig(0, 1);
    run(st, rig, measurementQuery(rig.balancers), rig.measurementAnswerSize());
}
BENCHMARK(BM_MeasurementQueryFirstAnswerByte)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A full bank: ten batteries of sixteen cells, 160 balancers.
void BM_InfoQueryFirstAnswerByte160(benchmark::State& st)
{
    Rig rig(11, 10);
    run(st, rig, bus::queryBalancerInfo(), rig.infoAnswerSize());
}
BENCHMARK(BM_InfoQueryFirstAnswerByte160)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_MeasurementQueryFirstAnswerByte160(benchmark::State& st)
{
    Rig rig(11, 10);
    run(st, rig, measurementQuery(rig.balancers), rig.measurementAnswerSize());
}
BENCHMARK(BM_MeasurementQueryFirstAnswerByte160)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
