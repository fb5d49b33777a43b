// The way to a shared server: no run lost between stations sharing one
// file, each entry to its own store, a server that cannot take records now
// (read-only, a locked table) keeps them waiting, a refusal of the data is
// set aside and shown, and the texts say what became of a run.
#include "common/numbers.h"
#include "records/codec.h"
#include "records/run_store.h"
#include "records/sink.h"
#include "records/sqlite_db.h"
#include "records/store.h"
#include "records/writer.h"
#include "pg_fixture.h"
#include "support.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

using namespace records;
using recordstest::TempDir;

namespace {

class PgOutbox : public PgStore {};

struct Cli {
    int code;
    std::string out;
};

// A shell command's output (both streams) and exit status.
Cli shell(const std::string& cmd)
{
    Cli r{-1, {}};
    if (FILE* p = ::popen((cmd + " 2>&1").c_str(), "r")) {
        char buf[4096];
        while (size_t n = std::fread(buf, 1, sizeof buf, p))
            r.out.append(buf, n);
        const int st = ::pclose(p);
        r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    return r;
}

// kvst-records with the station file under `dataHome`.
Cli cli(const std::string& dataHome, const std::string& args)
{
    return shell("XDG_DATA_HOME='" + dataHome + "' " KVST_RECORDS_BIN " " + args);
}

} // namespace

TEST_F(PgOutbox, AnEntryIsDeletedOnlyByTheProgramThatSentIt)
{
    TempDir dir;
    const std::string local = dir.file("station.sqlite");
    SharedSink a(url_, local);
    a.retrySeconds = 3600;  // a's own sending only when the test says
    const records::Run first = recordstest::run("SEQ-1", 1, 1, 10);
    const records::Run other = recordstest::run("SEQ-2", 1, 1, 20);
    server_->stop();
    a.write({first});
    ASSERT_EQ(a.pending(), 1);
    server_->start();
    // Between the server's commit and a's delete, another program on the
    // station sends the same entry and deletes it, then stores a run of its
    // own while its server is away: the number the first entry had becomes
    // free and is handed out again.
    bool once = false;
    a.afterServerCommit = [&] {
        if (std::exchange(once, true))
            return;
        SqliteDb other_(local);
        other_.exec("DELETE FROM outbox");
        Stmt& st = other_.prepare("INSERT INTO outbox (uid, payload, target) VALUES (?, ?, ?)");
        st.bindText(1, other.uid);
        st.bindBlob(2, encode(other));
        st.bindText(3, storeKey(url_));
        st.step();
    };
    // a sends the other run too: it is for the same store.
    EXPECT_TRUE(a.flush());
    EXPECT_EQ(scalar("SELECT count(*) FROM runs"), 2);
    EXPECT_EQ(a.pending(), 0);
}

TEST_F(PgOutbox, EightStationsOnOneFileLoseNoRun)
{
    TempDir dir;
    const std::string local = dir.file("station.sqlite");
    constexpr int kStations = 8, kRuns = 25;
    recordstest::inStations(kStations, [&](int station) {
        RunStoreOptions o;
        o.localPath = local;
        // Eight writers queue for one file; on a loaded machine a turn can
        // take long. The bound itself is tested elsewhere.
        o.busyWaitMs = 600000;
        auto rs = RunStore::open(parseTarget(url_), o);
        bool ok = true;
        for (int i = 0; i < kRuns; ++i) {
            const auto res = rs->store({recordstest::run("CONC-" + std::to_string(station), 2, 2, i)});
            if (res.outcome == RunStore::Outcome::failed) {
                std::fprintf(stderr, "station %d: %s\n", station, res.text.c_str());
                ok = false;
            }
        }
        return ok;
    });
    // Whatever was still waiting when a station ended goes now.
    SharedSink sink(url_, local);
    EXPECT_TRUE(sink.flush()) << sink.serverProblem();
    EXPECT_EQ(scalar("SELECT count(*) FROM runs"), kStations * kRuns);
    EXPECT_EQ(scalar("SELECT count(*) FROM measurements"), kStations * kRuns * 4);
    EXPECT_EQ(openSqliteStore(local)->packs().size(), static_cast<size_t>(kStations));
}

TEST_F(PgOutbox, EachEntryGoesOnlyToItsOwnStore)
{
    TempDir dir;
    const std::string local = dir.file("station.sqlite");
    const std::string missing = urlOf("nosuchdb");
    const records::Run lost = recordstest::run("TGT-1", 1, 1, 10);
    {
        SharedSink wrong(missing, local);
        wrong.write({lost});
        EXPECT_EQ(wrong.pending(), 1);
        EXPECT_NE(wrong.serverProblem().find("nosuchdb"), std::string::npos) << wrong.serverProblem();
    }
    const std::string second = newDatabase();
    SharedSink right(second, local);
    EXPECT_EQ(right.pending(), 0);  // the other store's entry is not ours
    right.write({recordstest::run("TGT-2", 1, 1, 20)});
    EXPECT_TRUE(right.flush());
    EXPECT_EQ(scalarOn(second, "SELECT count(*) FROM runs"), 1);
    EXPECT_EQ(scalarOn(second, "SELECT count(*) FROM packs WHERE serial = 'TGT-1'::bytea"), 0);
    EXPECT_TRUE(right.waits(lost.uid));
    // The same store spelt another way is the same store.
    EXPECT_EQ(storeKey(second), storeKey(second + "&port=5432"));
    EXPECT_NE(storeKey(second), storeKey(missing));
}

TEST_F(PgOutbox, AServerThatComesBackReadOnlyKeepsRunsWaitingUntilWritable)
{
    TempDir dir;
    const std::string local = dir.file("station.sqlite");
    { Store schema(std::make_unique<PgDb>(url_)); }
    const size_t from = url_.find(":///") + 4;
    const std::string db = url_.substr(from, url_.find('?') - from);
    {
        PgDb admin(server_->url());
        admin.exec("ALTER DATABASE " + db + " SET default_transaction_read_only = on");
    }
    SharedSink sink(url_, local);
    sink.retrySeconds = 0;
    const records::Run r = recordstest::run("RO-1", 2, 2, 10);
    sink.write({r});
    EXPECT_FALSE(sink.flush());
    EXPECT_EQ(sink.pending(), 1);
    EXPECT_EQ(sink.refused(), 0);
    EXPECT_NE(sink.serverProblem().find("read-only"), std::string::npos) << sink.serverProblem();
    {
        PgDb admin(server_->url());
        admin.exec("ALTER DATABASE " + db + " SET default_transaction_read_only = off");
    }
    EXPECT_TRUE(sink.flush()) << sink.serverProblem();
    EXPECT_EQ(sink.pending(), 0);
    EXPECT_EQ(scalar("SELECT count(*) FROM measurements"), 4);
}

TEST_F(PgOutbox, ALockedTableTimesOutAndTheRunIsKeptWithTheReason)
{
    TempDir dir;
    RunStoreOptions o;
    o.localPath = dir.file("station.sqlite");
    o.statementTimeoutMs = 300;
    auto rs = RunStore::open(parseTarget(url_), o);
    EXPECT_EQ(rs->warning(), "");
    const records::Run r = recordstest::run("LOCK-1", 1, 1, 10);
    {
        PgDb holder(url_, 0);
        holder.exec("BEGIN");
        holder.exec("LOCK TABLE runs IN ACCESS EXCLUSIVE MODE");
        const auto res = rs->store({r});
        EXPECT_EQ(res.outcome, RunStore::Outcome::kept);
        EXPECT_EQ(res.text.find("Kept in " + o.localPath + ", 1 waiting for "), 0u) << res.text;
        EXPECT_NE(res.text.find("statement timeout"), std::string::npos) << res.text;
    }  // the holder's session ends, and its lock with it
    const Cli sync = cli(dir.path.string() + "/none", "--records '" + url_ + "' sync");
    EXPECT_EQ(sync.code, 0) << sync.out;  // another station file: nothing of ours there
    SharedSink sink(url_, o.localPath);
    EXPECT_TRUE(sink.flush()) << sink.serverProblem();
    EXPECT_EQ(scalar("SELECT count(*) FROM runs"), 1);
}

TEST_F(PgOutbox, ARefusalOfTheDataIsSetAsideCountedAndListed)
{
    TempDir dir;
    const std::string home = dir.path.string();
    const std::string local = home + "/kvst/records.sqlite";
    { Store schema(std::make_unique<PgDb>(url_)); }
    {
        PgDb admin(url_);
        admin.exec("ALTER TABLE runs ADD CONSTRAINT no_bad_plans CHECK (plan <> 'bad plan')");
    }
    records::Run bad = recordstest::run("REF-1", 1, 1, 10);
    bad.plan = "bad plan";
    const records::Run good = recordstest::run("REF-2", 1, 1, 20);
    RecordWriter w([&] { return std::make_unique<SharedSink>(url_, local); }, 100, 10);
    w.submit(bad);
    w.submit(good);
    ASSERT_TRUE(w.waitIdle(10000));
    const auto st = w.status();
    EXPECT_EQ(st.outbox, 0);
    EXPECT_EQ(st.refused, 1);
    EXPECT_NE(st.text().find("1 records refused by the shared store"), std::string::npos) << st.text();
    EXPECT_EQ(scalar("SELECT count(*) FROM runs"), 1);

    const Cli list = cli(home, "outbox");
    EXPECT_EQ(list.code, 0) << list.out;
    EXPECT_NE(list.out.find("refused  run bad plan"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("no_bad_plans"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("0 waiting, 1 refused"), std::string::npos) << list.out;
}

namespace {

// A long run's values, made as they are read and never held: a run that
// recorded for hours keeps them on disk.
struct Generated final : MeasurementSource {
    static constexpr Micros kStart = 1'700'000'000'000'000;
    explicit Generated(int n) : n(n) {}
    int n;
    bool forEach(const std::function<bool(const Measurement&)>& visit) const override
    {
        for (int i = 0; i < n; ++i)
            if (!visit(at(i)))
                return true;
        return true;
    }
    static Measurement at(int i)
    {
        Measurement m;
        m.name = "cell " + std::to_string(i % 16);
        m.value = i == 7 ? std::nan("") : 3.0 + (i % 1000) * 0.000123;
        m.unit = "V";
        m.low = 2.5;
        m.verdict = "pass";
        m.battery = "LONG-1";
        m.balancer = balancerSerial("LONG-1", 1 + i % 4);
        m.time = kStart + i;
        return m;
    }
};

// A run with one value of its own and `n` more read from its source.
records::Run longRun(int n)
{
    records::Run r = recordstest::run("LONG-1", 1, 1, 10);
    r.more = std::make_shared<Generated>(n);
    return r;
}

int64_t localScalar(const std::string& path, const std::string& sql, const std::string& uid = {})
{
    SqliteDb db(path);
    Stmt& st = db.prepare(sql);
    if (!uid.empty())
        st.bindText(1, uid);
    EXPECT_TRUE(st.step()) << sql;
    return st.colInt(0);
}

} // namespace

// A long run stored while the server is away waits as its head and parts of
// a bounded number of values, beside an entry an older build left in its
// own layout; both reach the server whole once it is back, and neither
// queueing nor sending held more than a part of the values.
TEST_F(PgOutbox, ALongRunWaitsInBoundedPartsAndReachesTheServerWhole)
{
    TempDir dir;
    const std::string local = dir.file("station.sqlite");
    const std::string key = storeKey(url_);
    const records::Run old = recordstest::run("OLD-1", 1, 2, 10);
    {
        // The outbox as an older build made it, with one entry of its own.
        SqliteDb db(local);
        db.exec("CREATE TABLE outbox (seq INTEGER PRIMARY KEY AUTOINCREMENT, uid TEXT NOT NULL UNIQUE, "
                "payload BLOB NOT NULL, rejected TEXT, target TEXT)");
        Stmt& st = db.prepare("INSERT INTO outbox (uid, payload, target) VALUES (?, ?, ?)");
        st.bindText(1, old.uid);
        st.bindBlob(2, encode(old));
        st.bindText(3, key);
        st.step();
    }
    constexpr int kValues = 20000;
    const records::Run run = longRun(kValues);
    server_->stop();
    SharedSink sink(url_, local);
    sink.write({run});
    EXPECT_EQ(sink.pending(), 2);
    EXPECT_EQ(localScalar(local, "SELECT count(*) FROM outbox_parts WHERE uid = ?", run.uid), 5);
    EXPECT_LT(localScalar(local, "SELECT length(payload) FROM outbox WHERE uid = ?", run.uid), 1000);
    EXPECT_LE(sink.mostValuesHeld(), 4096u);
    // An older build takes only entries addressed exactly to its store.
    SqliteDb db(local);
    Stmt& older = db.prepare("SELECT uid FROM outbox WHERE rejected IS NULL AND target = ?");
    older.bindText(1, key);
    ASSERT_TRUE(older.step());
    EXPECT_EQ(older.colText(0), old.uid);
    EXPECT_FALSE(older.step());
    older.reset();
    const auto listed = readOutbox(local);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[1].uid, run.uid);
    EXPECT_EQ(listed[1].store, key);
    EXPECT_TRUE(listed[1].what.ends_with(", 20001 values")) << listed[1].what;
    EXPECT_TRUE(listed[0].what.ends_with(", 2 values")) << listed[0].what;

    server_->start();
    EXPECT_TRUE(sink.flush()) << sink.serverProblem();
    EXPECT_EQ(sink.pending(), 0);
    EXPECT_LE(sink.mostValuesHeld(), 4096u + 2);
    EXPECT_EQ(localScalar(local, "SELECT count(*) FROM outbox"), 0);
    EXPECT_EQ(localScalar(local, "SELECT count(*) FROM outbox_parts"), 0);
    EXPECT_EQ(scalar("SELECT count(*) FROM runs"), 2);
    EXPECT_EQ(scalar("SELECT count(*) FROM measurements m JOIN runs r ON r.id = m.run_id WHERE r.uid = '" +
                     run.uid + "'"),
              kValues + 1);
    EXPECT_EQ(scalar("SELECT count(*) FROM measurements m JOIN runs r ON r.id = m.run_id WHERE r.uid = '" +
                     old.uid + "'"),
              2);
    Store server(std::make_unique<PgDb>(url_));
    const auto back = server.run(run.uid);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->measurements.size(), static_cast<size_t>(kValues + 1));
    EXPECT_EQ(back->measurements[0].name, run.measurements[0].name);
    for (int i : {0, 7, 4095, 4096, 12345, kValues - 1}) {
        SCOPED_TRACE(i);
        const auto& got = back->measurements[static_cast<size_t>(i) + 1];
        const auto want = Generated::at(i);
        EXPECT_EQ(got.name, want.name);
        EXPECT_TRUE(std::isnan(want.value) ? std::isnan(got.value) : got.value == want.value) << got.value;
        EXPECT_EQ(got.time, want.time);
        EXPECT_EQ(got.balancer, want.balancer);
        EXPECT_EQ(got.low, want.low);
    }
}

// A long run that cannot go (a part damaged on disk, or a value the server
// refuses in the middle of its values) is set aside whole: none of it on the
// server, its parts kept with its entry, and what waits behind it still goes.
TEST_F(PgOutbox, ALongRunThatCannotGoIsSetAsideWithAllItsParts)
{
    TempDir dir;
    const Micros refusedTime = Generated::kStart + 15000;  // in the fourth part
    const struct {
        const char* what;
        bool damage;
        std::string reason;
    } cases[] = {
        {"a damaged part", true, "damaged outbox entry"},
        {"a value the server refuses", false, "no_such_time"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string url = newDatabase();
        const std::string local = dir.file(c.damage ? "damaged.sqlite" : "refused.sqlite");
        {
            Store schema(std::make_unique<PgDb>(url));
            PgDb admin(url);
            admin.exec("ALTER TABLE measurements ADD CONSTRAINT no_such_time CHECK (time IS NULL OR time <> " +
                       std::to_string(refusedTime) + ")");
        }
        const records::Run run = longRun(c.damage ? 14000 : 20000);
        const records::Run after = recordstest::run("AFTER-1", 1, 3, 20);
        server_->stop();
        SharedSink sink(url, local);
        sink.retrySeconds = 0;
        sink.write({run, after});
        if (c.damage) {
            SqliteDb db(local);
            db.exec("UPDATE outbox_parts SET payload = substr(payload, 1, 100) WHERE part = 2");
        }
        server_->start();
        EXPECT_TRUE(sink.flush()) << sink.serverProblem();
        EXPECT_EQ(sink.pending(), 0);
        EXPECT_EQ(sink.refused(), 1);
        EXPECT_EQ(scalarOn(url, "SELECT count(*) FROM runs"), 1);
        EXPECT_EQ(scalarOn(url, "SELECT count(*) FROM measurements"), 3);
        EXPECT_EQ(localScalar(local, "SELECT count(*) FROM outbox_parts WHERE uid = ?", run.uid), c.damage ? 4 : 5);
        const auto listed = readOutbox(local);
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].uid, run.uid);
        EXPECT_NE(listed[0].refused.find(c.reason), std::string::npos) << listed[0].refused;
        EXPECT_EQ(listed[0].what.find("damaged") != std::string::npos, c.damage) << listed[0].what;
    }
}

#ifdef KVST_MONITOR_BIN
// kvst-monitor's summary counts the records the server refused for good.
TEST_F(PgOutbox, TheMonitorsSummaryCountsWhatTheServerRefused)
{
    TempDir dir;
    const std::string home = dir.path.string();
    { Store schema(std::make_unique<PgDb>(url_)); }
    {
        PgDb admin(url_);
        admin.exec("ALTER TABLE sightings ADD CONSTRAINT no_line_9 CHECK (station <> 'line-9')");
    }
    // Summaries every second until the refusal shows, then a stop signal;
    // the time-out only ends a monitor that never shows it.
    const std::string pidFile = home + "/pid";
    const std::string cmd = "sh -c 'echo $$ > \"" + pidFile + "\"; XDG_DATA_HOME=\"" + home +
                            "\" exec timeout -s INT 60 " KVST_MONITOR_BIN
                            " --simulated --batteries 1x4 --summary 1 --station line-9 --records \"" + url_ +
                            "\"' 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out, shown;
    char line[4096];
    while (std::fgets(line, sizeof line, p)) {
        out += line;
        // Each of the four balancers' sightings, once discovery found them all.
        if (shown.empty() &&
            std::string_view(line).find("4 records refused by the shared store") != std::string_view::npos) {
            shown = line;
            std::ifstream pid(pidFile);
            pid_t monitor = 0;
            pid >> monitor;
            if (monitor > 0)
                ::kill(monitor, SIGINT);
        }
    }
    ::pclose(p);
    ASSERT_FALSE(shown.empty()) << out;
    EXPECT_NE(shown.find("; records: "), std::string::npos) << shown;
    EXPECT_EQ(scalar("SELECT count(*) FROM sightings"), 0);
    const Cli list = cli(home, "outbox");
    EXPECT_NE(list.out.find("0 waiting, 4 refused"), std::string::npos) << list.out;
}
#endif

TEST_F(PgOutbox, SyncSendsWhatWaitsAndSaysSo)
{
    TempDir dir;
    const std::string home = dir.path.string();
    const std::string local = home + "/kvst/records.sqlite";
    {
        SharedSink sink(url_, local);
        server_->stop();
        sink.write({recordstest::run("SYNC-1", 1, 1, 10), recordstest::run("SYNC-2", 1, 1, 20)});
        EXPECT_EQ(sink.pending(), 2);
    }
    Cli r = cli(home, "--records '" + url_ + "' sync");
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("sent 0, waiting 2, refused 0"), std::string::npos) << r.out;
    r = cli(home, "outbox");
    EXPECT_NE(r.out.find("waiting  run capacity check"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2 waiting, 0 refused"), std::string::npos) << r.out;

    server_->start();
    r = cli(home, "--records '" + url_ + "' sync");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("sent 2, waiting 0, refused 0"), std::string::npos) << r.out;
    EXPECT_EQ(scalar("SELECT count(*) FROM runs"), 2);
}

TEST_F(PgOutbox, AStoreIsCheckedBeforeTheRunAndTheTextSaysWhereTheRunIs)
{
    TempDir dir;
    RunStoreOptions o;
    o.localPath = dir.file("station.sqlite");
    // The server answers but will not take ours: found before the plan.
    for (const std::string& url : {urlOf("nosuchdb"), server_->url() + "x&user=nosuchrole"}) {
        SCOPED_TRACE(url);
        try {
            RunStore::open(parseTarget(url), o);
            ADD_FAILURE() << "opened";
        } catch (const DbError& e) {
            EXPECT_NE(std::string(e.what()).find("PostgreSQL"), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(RunStore::open(parseTarget("postgresql://kvst:secret@db/records"), o), DbError);

    // Reached: stored on the server and said so.
    auto rs = RunStore::open(parseTarget(url_), o);
    auto res = rs->store({recordstest::run("MSG-1", 1, 1, 10)});
    EXPECT_EQ(res.outcome, RunStore::Outcome::stored);
    EXPECT_EQ(res.text, "Stored in " + url_);

    // Gone: kept locally, which is safe, and said so with the reason.
    server_->stop();
    auto later = RunStore::open(parseTarget(url_), o);
    EXPECT_NE(later->warning().find("does not answer"), std::string::npos) << later->warning();
    res = later->store({recordstest::run("MSG-2", 1, 1, 20)});
    EXPECT_EQ(res.outcome, RunStore::Outcome::kept);
    EXPECT_EQ(res.text.find("Kept in " + o.localPath + ", 1 waiting for " + url_ + ": "), 0u) << res.text;
    server_->start();
}

#ifdef KVST_TEST_BIN
#include "../support/decimal_comma.h"

// kvst-test under a German locale puts the run on record in a file and on
// the server with every value whole, and kvst-records exports them with a
// decimal point.
TEST_F(PgOutbox, RunsUnderADecimalCommaLocaleAreStoredAndExportedWhole)
{
    TempDir dir;
    const std::string home = dir.path.string();
    ASSERT_TRUE(testsupport::switchToDecimalComma(home)) << "no locale with a decimal comma";
    std::setlocale(LC_ALL, "C");  // only the programs run under it
    std::locale::global(std::locale::classic());
    const std::string file = home + "/bench.sqlite";
    for (const std::string& store : {file, url_}) {
        const std::string cmd = "LC_ALL=de_DE.UTF-8 XDG_DATA_HOME='" + home + "' " KVST_TEST_BIN " run " KVST_SOURCE_DIR
                                "/examples/plans/quick.toml --simulated --batteries 2x16 --yes --report-dir '" +
                                home + "/reports' --records '" + store + "'";
        const Cli r = shell(cmd);
        EXPECT_TRUE(r.code >= 0 && r.code <= 1) << r.out;
        EXPECT_NE(r.out.find("Stored in " + store), std::string::npos) << r.out;
    }
    // The same values in both, with their fractions.
    const auto values = [](Store& s) {
        std::vector<double> v;
        for (const auto& p : s.packs())
            for (const auto& e : s.history(p.serial))
                if (const auto r = e.kind == Event::Kind::run ? s.run(e.runUid) : std::nullopt)
                    for (const auto& m : r->measurements)
                        if (m.unit == "V" && !std::isnan(m.value))
                            v.push_back(m.value);
        std::sort(v.begin(), v.end());
        return v;
    };
    auto local = openSqliteStore(file);
    Store server(std::make_unique<PgDb>(url_));
    const auto inFile = values(*local), onServer = values(server);
    ASSERT_FALSE(inFile.empty());
    EXPECT_EQ(inFile.size(), onServer.size());
    EXPECT_TRUE(std::any_of(inFile.begin(), inFile.end(), [](double v) { return v != std::floor(v); }))
        << "voltages cut at the comma";
    EXPECT_TRUE(std::all_of(inFile.begin(), inFile.end(), [](double v) { return v > 2 && v < 5; }));
    EXPECT_TRUE(std::all_of(onServer.begin(), onServer.end(), [](double v) { return v > 2 && v < 5; }));

    const Cli csv = cli(home, "--records '" + url_ + "' export --csv '" + home + "/all.csv'");
    EXPECT_EQ(csv.code, 0) << csv.out;
    std::ifstream in(home + "/all.csv");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find(",\"V\","), std::string::npos) << text.substr(0, 2000);
    // A number field is never split by a comma: "3,298" would shift the unit.
    for (size_t at = text.find(",\"V\","); at != std::string::npos; at = text.find(",\"V\",", at + 1)) {
        const size_t start = text.rfind(',', at - 1);
        const std::string value = text.substr(start + 1, at - start - 1);
        // The field before the value is the quoted name: a comma inside
        // the number would leave a digit there.
        EXPECT_EQ(text[start - 1], '"') << text.substr(start - 20, 40);
        EXPECT_TRUE(common::parseNumber(value) || value.empty()) << value;
    }
}

// A server that asks for a password: a wrong one (from the password file or
// the environment) is a store error found before the plan starts, and no
// output shows a password; the right one stores the run.
TEST(PgPassword, AWrongPasswordIsAStoreErrorBeforeThePlanAndNeverShown)
{
    const std::string right = "right-horse-7", wrong = "wrong-staple-9";
    recordstest::PgServer server(right);
    TempDir dir;
    const std::string home = dir.path.string();
    const std::string passFile = home + "/pgpass";
    const auto writePassFile = [&](const std::string& password) {
        std::ofstream(passFile) << "*:*:*:*:" << password << "\n";
        std::filesystem::permissions(passFile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    };
    const auto kvstTest = [&](const std::string& env, const std::string& reports) {
        return shell(env + " XDG_DATA_HOME='" + home + "' " KVST_TEST_BIN " run " KVST_SOURCE_DIR
                     "/examples/plans/quick.toml --simulated --batteries 1x4 --yes --report-dir '" + reports +
                     "' --records '" + server.url() + "'");
    };
    writePassFile(wrong);
    const struct {
        const char* how;
        std::string env;
    } wrongs[] = {
        {"password file", "PGPASSFILE='" + passFile + "'"},
        {"environment", "PGPASSFILE=/nonexistent PGPASSWORD='" + wrong + "'"},
        {"none at all", "PGPASSFILE=/nonexistent"},
    };
    for (const auto& w : wrongs) {
        SCOPED_TRACE(w.how);
        const std::string reports = home + "/reports-" + std::to_string(&w - wrongs);
        const Cli r = kvstTest(w.env, reports);
        EXPECT_EQ(r.code, 2) << r.out;
        EXPECT_NE(r.out.find("record store"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("password"), std::string::npos) << "says what is wrong: " << r.out;
        EXPECT_EQ(r.out.find(wrong), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(right), std::string::npos) << r.out;
        // Before the plan: no step ran, no report was written.
        EXPECT_FALSE(std::filesystem::exists(reports) && !std::filesystem::is_empty(reports)) << r.out;
        EXPECT_EQ(r.out.find("Stored in"), std::string::npos) << r.out;
    }
    writePassFile(right);
    const Cli ok = kvstTest("PGPASSFILE='" + passFile + "'", home + "/reports-ok");
    EXPECT_LE(ok.code, 1) << ok.out;
    EXPECT_NE(ok.out.find("Stored in " + server.url()), std::string::npos) << ok.out;
    EXPECT_EQ(ok.out.find(right), std::string::npos) << ok.out;
}
#endif
