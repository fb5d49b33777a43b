// Capture cost on the port thread per read (stamp, block, queue; the writer
// thread drains to a real file meanwhile), and how fast a capture is read
// back and cut into frames. Targets: a few microseconds per read; replay well
// above 20 MB/s.
#include "bus/crc8.h"
#include "bus/frames.h"
#include "capture/capture_reader.h"
#include "capture/capture_writer.h"
#include "capture/frame_splitter.h"
#include "capture/replay.h"
#include "sniffer/sniffer_decoder.h"
#include "sniffer/sniffer_mailbox.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

namespace {

std::filesystem::path scratch(const char* name)
{
    std::random_device rd;
    return std::filesystem::temp_directory_path() / (std::string(name) + std::to_string(rd()) + ".pcapng");
}

void BM_RecordPerRead(benchmark::State& state)
{
    const auto path = scratch("kvst_bench_record_");
    capture::CaptureOptions o;
    o.path = path.string();
    o.maxPending = size_t{1} << 30; // measure the cost, not the give-up
    std::string error;
    auto w = capture::CaptureWriter::start(o, error);
    if (!w) {
        state.SkipWithError(error.c_str());
        return;
    }
    const std::vector<uint8_t> read(static_cast<size_t>(state.range(0)), 0x5A);
    for (auto _ : state)
        w->record(capture::Direction::Inbound, read);
    w->stop();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    std::filesystem::remove(path);
}
// 1 byte: the sniffer's echo; 32: a typical read at 250000 Bd; 4096: a full read buffer.
BENCHMARK(BM_RecordPerRead)->Arg(1)->Arg(32)->Arg(4096);

// A sniffer session's shape: 255 balancers' measurement chains, inbound in
// 32-byte reads, each read's echo as one outbound packet (as the link's tap
// records it).
std::filesystem::path sessionCapture(size_t& inboundBytes)
{
    std::vector<uint8_t> chain = bus::queryCellMeasurementsHeader(3400, 0, 0, 0);
    for (int id = 1; id <= 255; ++id) {
        std::vector<uint8_t> r(12, 0);
        r[0] = 2;
        r[2] = static_cast<uint8_t>(id);
        r[4] = 0xFC;
        r[5] = 0x08;
        r[10] = id == 255 ? 0 : 2;
        bus::calcCRC(r.data(), 11);
        chain.insert(chain.end(), r.begin(), r.end());
    }
    const auto path = scratch("kvst_bench_session_");
    capture::CaptureOptions o;
    o.path = path.string();
    o.maxPending = size_t{1} << 30;
    std::string error;
    auto w = capture::CaptureWriter::start(o, error);
    inboundBytes = 0;
    for (int round = 0; round < 200; ++round)
        for (size_t at = 0; at < chain.size(); at += 32) {
            const auto piece = std::span(chain).subspan(at, std::min<size_t>(32, chain.size() - at));
            w->record(capture::Direction::Inbound, piece);
            w->record(capture::Direction::Outbound, piece);
            inboundBytes += piece.size();
        }
    w->stop();
    return path;
}

void BM_ReplayReadAndSplit(benchmark::State& state)
{
    size_t inbound = 0;
    const auto path = sessionCapture(inbound);
    size_t frames = 0;
    for (auto _ : state) {
        capture::ReadError e;
        std::string msg;
        auto r = capture::CaptureReader::openFile(path.string(), e, msg);
        capture::FrameSplitter splitter;
        const auto sink = [&frames](const capture::SplitFrame&) { ++frames; };
        capture::PacketView p;
        while (r->next(p) == capture::CaptureReader::Status::Packet)
            if (p.direction == capture::Direction::Inbound)
                splitter.feed(p.data, sink);
    }
    benchmark::DoNotOptimize(frames);
    // Inbound bytes: what a replay feeds on.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * inbound));
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    std::filesystem::remove(path);
}
BENCHMARK(BM_ReplayReadAndSplit)->Unit(benchmark::kMillisecond);

// "Open capture…" as fast as it can: the capture read back and its inbound
// bytes fed through the sniffer's decoder into the tables (trace off, as the
// replay has it).
void BM_ReplayThroughSnifferDecoder(benchmark::State& state)
{
    size_t inbound = 0;
    const auto path = sessionCapture(inbound);
    bus::BusState busState;
    bus::BalancerTables tables;
    sniffer::SnifferMailbox mailbox;
    for (auto _ : state) {
        sniffer::SnifferDecoder decoder(busState, tables, mailbox);
        decoder.setTraceEnabled(false);
        capture::ReadError e;
        std::string msg;
        auto replay = capture::CaptureReplay::open(path.string(), e, msg);
        while (replay->feed([&decoder](std::span<const uint8_t> b) { decoder.feed(b); }, 64 * 1024) ==
               capture::CaptureReplay::State::More)
            mailbox.take();
    }
    benchmark::DoNotOptimize(busState.numCells.load());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * inbound));
    std::filesystem::remove(path);
}
BENCHMARK(BM_ReplayThroughSnifferDecoder)->Unit(benchmark::kMillisecond);

} // namespace
