// Decoder throughput over a realistic 160-balancer session, with the trace
// on (into a sink that drops it) and off, and the heap allocations it makes
// per byte.
#include "session.h"
#include "sniffer/sniffer_decoder.h"
#include "sniffer/sniffer_mailbox.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "../support/count_allocations.h"

namespace {

void decode(benchmark::State& state, bool traceOn)
{
    const auto session = benchstreams::session160();
    bus::BusState bs;
    bus::BalancerTables tables;
    sniffer::SnifferMailbox mailbox;
    sniffer::SnifferDecoder decoder(bs, tables, mailbox);
    decoder.setTraceEnabled(traceOn);
    bus::Trace::setSink([](std::string_view, bus::TraceColour) {});
    decoder.feed(session); // warm: strings at their size
    mailbox.take();

    const long before = benchsupport::allocations.load();
    for (auto _ : state) {
        // Pieces of one read each, as the port delivers them.
        for (size_t at = 0; at < session.size(); at += 256)
            decoder.feed(std::span(session).subspan(at, std::min<size_t>(256, session.size() - at)));
        benchmark::DoNotOptimize(mailbox.take());
    }
    const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(session.size());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["allocs_per_MB"] = static_cast<double>(benchsupport::allocations.load() - before) / (bytes / 1e6);
    state.counters["session_bytes"] = static_cast<double>(session.size());
    bus::Trace::setSink({});
}

void BM_SnifferDecode_TraceOn(benchmark::State& state) { decode(state, true); }
void BM_SnifferDecode_TraceOff(benchmark::State& state) { decode(state, false); }

} // namespace

BENCHMARK(BM_SnifferDecode_TraceOn);
BENCHMARK(BM_SnifferDecode_TraceOff);
