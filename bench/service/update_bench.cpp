// A whole firmware update of a full image (49 blocks) over a real
// pseudo-terminal, with a bootloader on the far end that answers every frame
// at once (arg 0) or only after the frame's line time at 250000 Bd (arg 1).
// Counters (milliseconds): total, the block phase from the first block's
// arrival to the last block's answer, per_block (block phase / 48 gaps), and
// fixed = total - block phase: the sequence's own pauses. With instant
// answers per_block is the tool's overhead per block; with line-paced ones
// it is line time plus that overhead.
#include "station/app_context.h"
#include "service/updater_group.h"
#include "tests/support/pty_pair.h"
#include "tests/support/qt_wait.h"

#include "bus/commands.h"
#include "bus/trace.h"
#include "service/bootloader_peer.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QListWidget>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

using testsupport::waitFor;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr int blocks = 49;
constexpr double lineSecondsPerByte = 10.0 / 250000.0; // 8N1

class Bootloader {
public:
    Bootloader(testsupport::PtyPair& pty, bool paced) : pty_(pty), paced_(paced), thread_([this] { run(); }) {}
    ~Bootloader()
    {
        stop_ = true;
        thread_.join();
    }
    Clock::time_point firstBlock{}, lastAnswer{};
    int blocksSeen = 0;

private:
    void run()
    {
        while (!stop_) {
            const auto in = pty_.read(1, 5ms);
            if (in.empty())
                continue;
            const int before = peer_.blocksReceived();
            const auto out = peer_.feed(in);
            if (peer_.blocksReceived() > before && before == 0)
                firstBlock = Clock::now();
            if (out.empty())
                continue;
            if (paced_) {
                // The answer can only come once the frame has crossed the line.
                const size_t frameBytes = peer_.blocksReceived() > before ? bus::flashBlockFrameSize : 22;
                std::this_thread::sleep_for(std::chrono::duration<double>(frameBytes * lineSecondsPerByte));
            }
            pty_.write(out);
            if (peer_.blocksReceived() > before) {
                lastAnswer = Clock::now();
                blocksSeen = peer_.blocksReceived();
            }
        }
    }
    testsupport::PtyPair& pty_;
    bool paced_;
    service::BootloaderPeer peer_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void BM_FullUpdateOverPty(benchmark::State& state)
{
    const bool paced = state.range(0) != 0;
    std::mt19937 gen(5);
    std::vector<uint8_t> image(service::imageBufferSize);
    for (auto& b : image)
        b = static_cast<uint8_t>(gen());

    double total = 0, blockPhase = 0;
    int runs = 0;
    for (auto _ : state) {
        testsupport::PtyPair pty;
        AppContext ctx;
        ctx.state.bConnectionTab = false; // answers go to the frame assembly
        UpdaterGroup group(ctx, nullptr);
        ctx.link.open(QString::fromStdString(pty.slavePath()));
        if (!waitFor([&] { return ctx.link.isOpen(); }, 3000)) {
            state.SkipWithError("pseudo-terminal did not open");
            return;
        }
        Bootloader bootloader(pty, paced);
        const auto start = Clock::now();
        group.updater().start(service::FirmwareImage(image));
        const bool done = waitFor(
            [&] {
                return group.listBox1->count() > 0 &&
                       group.listBox1->item(group.listBox1->count() - 1)->text().startsWith("Firmware updated to ");
            },
            30000);
        const auto end = Clock::now();
        if (!done || bootloader.blocksSeen != blocks) {
            state.SkipWithError("update did not complete");
            return;
        }
        total += std::chrono::duration<double, std::milli>(end - start).count();
        blockPhase += std::chrono::duration<double, std::milli>(bootloader.lastAnswer - bootloader.firstBlock).count();
        ++runs;
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    state.counters["total_ms"] = total / runs;
    state.counters["block_phase_ms"] = blockPhase / runs;
    state.counters["per_block_ms"] = blockPhase / runs / (blocks - 1);
    state.counters["fixed_ms"] = (total - blockPhase) / runs;
    state.counters["line_time_ms"] = blocks * bus::flashBlockFrameSize * lineSecondsPerByte * 1000.0;
}
BENCHMARK(BM_FullUpdateOverPty)->Arg(0)->Arg(1)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
