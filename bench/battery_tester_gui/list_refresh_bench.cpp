// One poll tick with 255 balancers in 32 batteries as the window runs it
// (lists rendered into all three models and the aggregates, no port), and the
// repaint of the visible battery-tester list.
#include "bus/bytes.h"
#include "shell/diag_form.h"
#include "tester/poll_cycle.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>

#include <cstdio>
#include <cstring>

namespace {

// Fills entries 1 to 255 of both tables under their mutex; entry 0 is left alone because ids start
// at 1.
void fill(AppContext& ctx)
{
    std::lock_guard lock(ctx.tables.mutex);
    for (int id = 1; id <= 255; ++id) {
        auto& i = ctx.tables.balInfo[static_cast<size_t>(id)];
        i.id = static_cast<uint16_t>(id);
        // The first id of each group of eight gets the other status: 1, 9, 17 and so on up to 249.
        i.status = id % 8 == 1 ? 0x03 : 0x00;
        char serial[12];
        // Eight ids share a serial: 1 to 8 give SER00000000, and 249 to 255 give SER00000031, a
        // last group of seven. Eleven characters and the terminator fill the 12 bytes exactly.
        std::snprintf(serial, sizeof serial, "SER%08d", (id - 1) / 8); // 32 batteries
        std::memcpy(i.serial, serial, sizeof i.serial);
        i.productId = 0xA602;
        i.fwVersion = 0x000102FF;
        i.bootVersion = 0x00020006;
        auto& m = ctx.tables.balancer[static_cast<size_t>(id)];
        m.id = static_cast<uint16_t>(id);
        // Gives 3301 to 3555, a different first value for each id.
        m.packed = bus::packMeasurement(3300 + id % 500, -1500);
        m.temperature = static_cast<int16_t>(250 << 5);
    }
    ctx.state.numCells = 255;
    ctx.state.balancersInfo = true;
}

void BM_PollTickAllLists(benchmark::State& s)
{
    // The window's own timer is stopped so that the ticks come from the calls below.
    diag_form w;
    w.timerBMS->stop();
    w.tabControl1->setCurrentWidget(w.tabBMS);
    fill(w.context());
    for (auto _ : s) {
        // Set back before each tick, so every iteration starts from the same count.
        w.context().state.battCommTimeout = 0;
        w.timerBMS_Tick();
    }
}
BENCHMARK(BM_PollTickAllLists)->Unit(benchmark::kMillisecond);

void BM_RepaintVisibleList(benchmark::State& s)
{
    diag_form w;
    w.timerBMS->stop();
    w.show();
    w.tabControl1->setCurrentWidget(w.tabBMS);
    fill(w.context());
    w.context().state.battCommTimeout = 0;
    // One tick before the timed loop puts the rows into the list; the loop then measures drawing
    // alone.
    w.timerBMS_Tick();
    QTableView* v = w.batteryTesterGridView;
    // Made once, after show(), and reused, so its allocation is not timed.
    QPixmap target(v->viewport()->size());
    for (auto _ : s)
        v->viewport()->render(&target);
}
BENCHMARK(BM_RepaintVisibleList)->Unit(benchmark::kMillisecond);

} // namespace
