// A full discovery of 255 balancers by the real tool against the simulated
// loop, on the real clock: from the poll tick that sends the info query to the
// moment the receive path has the whole chain, beside the line time of the
// frames involved.
#include "shell/diag_form.h"
#include "connection/simulation_panel.h"
#include "sim/loop.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QSpinBox>
#include <QTabWidget>
#include <QThread>
#include <QTimer>

namespace {

bool waitFor(const std::function<bool()>& cond, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

} // namespace

void BM_Discovery255(benchmark::State& state)
{
    diag_form w;
    w.simulationPanel->simBatteries->setValue(16);  // 256 cells: ids 1..255
    w.show();
    w.diag_form_Activated();
    w.comboBox1->setCurrentIndex(w.comboBox1->count() - 1);
    w.tabControl1->setCurrentWidget(w.tabBMS);
    if (!waitFor([&] { return !w.modeSwitchPending(); }, 3000)) {
        state.SkipWithError("mode switch did not finish");
        return;
    }
    auto& st = w.context().state;
    for (auto _ : state) {
        w.timerBMS->stop();
        // Let the loop fall quiet, then forget everything the tool knew.
        waitFor([] { return false; }, 600);
        st.balancersInfo = false;
        st.numCells = 0;
        QElapsedTimer t;
        t.start();
        w.timerBMS_Tick();
        if (!waitFor([&] { return st.balancersInfo.load(); }, 5000)) {
            state.SkipWithError("no complete info chain");
            return;
        }
        state.SetIterationTime(static_cast<double>(t.nsecsElapsed()) / 1e9);
        state.counters["balancers"] = st.numCells.load();
    }
    // Query with preamble, then the query back and 255 info records.
    const double lineMs = (10 + 22 + 22 + 255 * 32) * static_cast<double>(sim::byteTimeUs) / 1000.0;
    state.counters["line_time_ms"] = lineMs;
    state.counters["answer_delay_ms"] = static_cast<double>(sim::answerLatencyUs) / 1000.0;
}
BENCHMARK(BM_Discovery255)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
