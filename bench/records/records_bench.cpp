// Storing one test run (255 balancers x 10 measurements), reading one
// pack's history among 100,000 runs and listing 10,000 packs, in SQLite and on a local PostgreSQL
// server started for the benchmark (unix socket, as the user nobody); a run of 100,000 values
// through a station's outbox to the server, with the most values held at once.
#include "../../tests/records/pg_server.h"
#include "../../tests/records/support.h"
#include "records/pg_db.h"
#include "records/sink.h"
#include "records/sqlite_db.h"
#include "records/store.h"

#include <benchmark/benchmark.h>
#include <cstdio>

using namespace records;

namespace {

constexpr int kRuns = 100'000;
constexpr int kPacks = 1000;

std::string packName(int i)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "ZR%09d", i);
    return buf;
}

// 100,000 runs over 1000 packs (100 each, two values each), plus a
// discovery per run: the store of a busy workshop. (The history does not
// read measurements; a fuller fill only makes the set-up slower.)
void fill(Store& store)
{
    std::vector<Record> batch;
    for (int i = 0; i < kRuns; ++i) {
        const std::string pack = packName(i % kPacks);
        const Micros t = 1'700'000'000'000'000 + static_cast<Micros>(i) * 60'000'000;
        batch.push_back(recordstest::run(pack, 1, 2, t, i % 17 ? "pass" : "fail"));
        batch.push_back(recordstest::sighting(pack, 1 + i % 16, t - 1000));
        if (batch.size() >= 2000) {
            store.write(batch);
            batch.clear();
        }
    }
    store.write(batch);
}

constexpr int kListedPacks = 10'000;

// 10,000 packs of 8 balancers, one run each: the pack list counts both.
void fillPacks(Store& store)
{
    std::vector<Record> batch;
    for (int i = 0; i < kListedPacks; ++i) {
        const std::string pack = "LP" + packName(i);
        const Micros t = 1'700'000'000'000'000 + static_cast<Micros>(i) * 60'000'000;
        for (int b = 1; b <= 8; ++b)
            batch.push_back(recordstest::sighting(pack, b, t));
        batch.push_back(recordstest::run(pack, 1, 1, t));
        if (batch.size() >= 2000) {
            store.write(batch);
            batch.clear();
        }
    }
    store.write(batch);
}

void listPacks(benchmark::State& state, Store& store)
{
    size_t n = 0;
    for (auto _ : state) {
        const auto list = store.packs();
        n = list.size();
        benchmark::DoNotOptimize(list.data());
    }
    state.counters["packs"] = static_cast<double>(n);
}

// Each iteration a run of the next pack of a few (packs come back for
// retests), so both new and known balancers are in the mix.
void storeRun(benchmark::State& state, Store& store)
{
    std::vector<records::Run> runs;
    for (int p = 0; p < 8; ++p)
        runs.push_back(recordstest::run("BENCH-" + std::to_string(p), 255, 10, 1));
    size_t i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        records::Run copy = runs[i++ % runs.size()];
        copy.uid = newUid();
        state.ResumeTiming();
        store.write({copy});
    }
    state.counters["measurements"] = static_cast<double>(runs[0].measurements.size());
}

void history(benchmark::State& state, Store& store)
{
    size_t events = 0;
    int i = 0;
    for (auto _ : state) {
        const auto h = store.history(packName(i++ % kPacks));
        events = h.size();
        benchmark::DoNotOptimize(h.data());
    }
    state.counters["events"] = static_cast<double>(events);
}

struct Sqlite {
    recordstest::TempDir dir;
    std::unique_ptr<Store> store = openSqliteStore(dir.file("bench.sqlite"));
};

Sqlite& sqliteEmpty()
{
    static auto s = std::make_unique<Sqlite>();
    return *s;
}

Sqlite& sqliteFull()
{
    static auto s = [] {
        auto x = std::make_unique<Sqlite>();
        fill(*x->store);
        return x;
    }();
    return *s;
}

struct Pg {
    recordstest::PgServer server;
    std::unique_ptr<Store> store = std::make_unique<Store>(std::make_unique<PgDb>(server.url()));
};

Pg& pg()
{
    static auto p = [] {
        auto x = std::make_unique<Pg>();
        fill(*x->store);
        return x;
    }();
    return *p;
}

Sqlite& sqlitePacks()
{
    static auto s = [] {
        auto x = std::make_unique<Sqlite>();
        fillPacks(*x->store);
        return x;
    }();
    return *s;
}

// A server of its own: the list does not wait for the 100,000 runs.
Store& pgPacks()
{
    static auto s = [] {
        auto x = std::make_unique<Pg>();
        fillPacks(*x->store);
        return x;
    }();
    return *s->store;
}

// A long run's values, made as they are read (a run that recorded for hours).
struct Generated final : MeasurementSource {
    explicit Generated(int n) : n(n) {}
    int n;
    bool forEach(const std::function<bool(const Measurement&)>& visit) const override
    {
        for (int i = 0; i < n; ++i) {
            Measurement m;
            m.name = "cell " + std::to_string(i % 16);
            m.value = 3.0 + (i % 1000) * 0.000123;
            m.unit = "V";
            m.low = 2.5;
            m.verdict = "pass";
            m.battery = "LONG";
            m.balancer = balancerSerial("LONG", 1 + i % 16);
            m.time = 1'700'000'000'000'000 + i;
            if (!visit(m))
                return false;
        }
        return true;
    }
};

// Queued in a fresh station file (its own store too) and sent to the server.
void outboxLongRun(benchmark::State& state)
{
    static recordstest::PgServer server;
    constexpr int kValues = 100'000;
    size_t held = 0;
    for (auto _ : state) {
        state.PauseTiming();
        recordstest::TempDir dir;
        records::Run run = recordstest::run("LONG", 1, 1, 1);
        run.measurements.clear();
        run.more = std::make_shared<Generated>(kValues);
        state.ResumeTiming();
        SharedSink sink(server.url(), dir.file("station.sqlite"));
        sink.write({run});
        if (!sink.flush())
            state.SkipWithError(sink.serverProblem().c_str());
        held = std::max(held, sink.mostValuesHeld());
    }
    state.counters["values"] = kValues;
    state.counters["most held"] = static_cast<double>(held);
}

void BM_SqliteStoreRun255x10(benchmark::State& s) { storeRun(s, *sqliteEmpty().store); }
void BM_SqlitePackHistoryAmong100kRuns(benchmark::State& s) { history(s, *sqliteFull().store); }
void BM_PgStoreRun255x10(benchmark::State& s) { storeRun(s, *pg().store); }
void BM_PgPackHistoryAmong100kRuns(benchmark::State& s) { history(s, *pg().store); }
void BM_SqliteList10kPacks(benchmark::State& s) { listPacks(s, *sqlitePacks().store); }
void BM_PgList10kPacks(benchmark::State& s) { listPacks(s, pgPacks()); }
void BM_OutboxRunOf100kValuesToPg(benchmark::State& s) { outboxLongRun(s); }

} // namespace

BENCHMARK(BM_SqliteStoreRun255x10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqlitePackHistoryAmong100kRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PgStoreRun255x10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PgPackHistoryAmong100kRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteList10kPacks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PgList10kPacks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OutboxRunOf100kValuesToPg)->Unit(benchmark::kMillisecond);
