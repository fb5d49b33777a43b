// One refresh of the cell plots as the window runs it after a list refresh:
// a new tick appended, every line's points rebuilt for an hour in view
// (3600 ticks per line, thinned to two points per pixel column), the axes
// laid out and the window repainted offscreen by its event loop. The 5-minute span shows the
// cost without thinning (300 ticks per line).
//
// Goals, per refresh of an hour in view: 32 lines (two batteries) within
// 4 ms, a full loop of 255 lines within 16 ms, so that zooming and panning
// stay smooth. The label of each run names its goal. A drag across a full
// loop's hour takes the same path without a new tick.
#include "shared/cell_list_model.h"
#include "plot/cell_plot_window.h"
#include "tester/cell_history.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// 255 balancers in batteries of 8.
void name(bus::BalancerTables& t)
{
    for (int id = 1; id <= 255; ++id) {
        auto& i = t.balInfo[static_cast<size_t>(id)];
        i.id = static_cast<uint16_t>(id);
        char serial[12];
        std::snprintf(serial, sizeof serial, "SER%08d", (id - 1) / 8);
        std::memcpy(i.serial, serial, sizeof i.serial);
        t.balancer[static_cast<size_t>(id)].id = static_cast<uint16_t>(id);
    }
}

// Voltages and temperatures drifting with `tick`, with a little noise on the
// voltages so that every pixel column has a spread to draw.
void fill(bus::BalancerTables& t, int tick)
{
    for (int id = 1; id <= 255; ++id) {
        auto& m = t.balancer[static_cast<size_t>(id)];
        const int mv = 3300 + static_cast<int>(80 * std::sin(tick / 300.0 + id)) + (tick * 7 + id * 13) % 5;
        m.packed = bus::packMeasurement(mv, 0);
        m.temperature = static_cast<int16_t>((250 + static_cast<int>(30 * std::sin(tick / 900.0 + id))) << 5);
    }
}

// A history of 255 balancers, full: an hour of ticks a second apart.
struct FullHistory {
    std::unique_ptr<bus::BalancerTables> tables = std::make_unique<bus::BalancerTables>();
    std::unique_ptr<tester::CellHistory> history = std::make_unique<tester::CellHistory>();
    int64_t now = 1'765'000'000'000;
    int tick = 0;

    FullHistory()
    {
        name(*tables);
        for (; tick < tester::CellHistory::defaultCapacity; ++tick, now += 1000) {
            fill(*tables, tick);
            history->append(now, *tables, 255);
        }
    }
};

void BM_PlotRefresh(benchmark::State& s)
{
    const int lines = static_cast<int>(s.range(0));
    const int spanIndex = static_cast<int>(s.range(1));
    FullHistory full;
    auto& tables = full.tables;
    auto& history = full.history;
    int64_t& now = full.now;
    int& tick = full.tick;

    tester::CellLists lists;
    CellListModel model(lists, CellListModel::Kind::Cells);
    for (int row = 0; row < lines; ++row)
        model.setSelected(row, true);
    CellPlotWindow plot(*history, &model, "bench");
    plot.findChild<QComboBox*>("cbSpan")->setCurrentIndex(spanIndex);
    plot.show();

    for (auto _ : s) {
        fill(*tables, tick++);
        history->append(now, *tables, 255);
        now += 1000;
        plot.refresh();
        // What the window does next: lay the axes out and repaint (the
        // offscreen platform paints into its backing store as a screen would).
        QCoreApplication::processEvents();
    }
    s.counters["points_per_line"] = static_cast<double>(plot.voltagePoints(1).size());
    if (spanIndex == 3)
        s.SetLabel(lines <= 32 ? "goal: <= 4 ms a refresh" : "goal: <= 16 ms a refresh");
    else
        s.SetLabel("nothing to thin");
}
// A drag across the voltage chart of a full loop: the view moves in time
// and in value, with no new tick.
void BM_PlotDrag(benchmark::State& s)
{
    FullHistory full;
    tester::CellLists lists;
    CellListModel model(lists, CellListModel::Kind::Cells);
    for (int row = 0; row < 255; ++row)
        model.setSelected(row, true);
    CellPlotWindow plot(*full.history, &model, "bench");
    plot.findChild<QComboBox*>("cbSpan")->setCurrentIndex(3);
    plot.show();
    QCoreApplication::processEvents();
    double share = 0.002;
    for (auto _ : s) {
        plot.pan(0, share, share);
        share = -share;  // to and fro, so the view stays on the data
        QCoreApplication::processEvents();
    }
    s.SetLabel("goal: <= 16 ms a step");
}
BENCHMARK(BM_PlotDrag)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_PlotRefresh)
    ->ArgNames({"lines", "span"})
    ->Args({32, 3})   // 60 min
    ->Args({255, 3})
    ->Args({255, 1})  // 5 min: 300 ticks per line, nothing to thin
    ->Unit(benchmark::kMillisecond);

} // namespace
