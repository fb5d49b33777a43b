// The store on SQLite: schema, migration, read-only newer files, what is
// written comes back whole, odd serials, and a writer killed mid-burst.
#include "bus/serial_text.h"
#include "records/codec.h"
#include "records/run_store.h"
#include "records/schema.h"
#include "records/sink.h"
#include "records/sqlite_db.h"
#include "records/store.h"
#include "support.h"

#include <fstream>
#include <gtest/gtest.h>
#include <signal.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace records;
using recordstest::TempDir;

namespace {

int64_t scalar(Db& db, const char* sql)
{
    Stmt& st = db.prepare(sql);
    EXPECT_TRUE(st.step()) << sql;
    const int64_t v = st.colInt(0);
    st.reset();
    return v;
}

std::string text(Db& db, const char* sql)
{
    Stmt& st = db.prepare(sql);
    EXPECT_TRUE(st.step()) << sql;
    std::string v = st.colText(0);
    st.reset();
    return v;
}

} // namespace

TEST(SqliteStore, CreatesTheSchemaInWalMode)
{
    TempDir dir;
    const std::string path = dir.file("sub/records.sqlite");  // folder made too
    {
        auto store = openSqliteStore(path);
        EXPECT_TRUE(store->writable());
        EXPECT_EQ(storedVersion(store->db()), kSchemaVersion);
    }
    SqliteDb db(path, true);
    EXPECT_EQ(text(db, "PRAGMA journal_mode"), "wal");
    for (const char* table : {"packs", "balancers", "sightings", "updates", "calibrations", "runs", "measurements"}) {
        Stmt& st = db.prepare("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?");
        st.bindText(1, table);
        ASSERT_TRUE(st.step());
        EXPECT_EQ(st.colInt(0), 1) << table;
    }
}

TEST(SqliteStore, MigratesAVersionOneFileWithItsData)
{
    TempDir dir;
    const std::string path = dir.file("v1.sqlite");
    {
        // A file as the first release wrote it.
        SqliteDb db(path);
        migrate(db, 1);
        db.exec("INSERT INTO packs (id, serial, product_id, model, first_seen, last_seen) "
                "VALUES (1, CAST('PACK-1' AS BLOB), 42498, '100 Ah', 1000000, 1000000)");
        db.exec("INSERT INTO balancers (id, serial, product_id, hardware, pack_id) "
                "VALUES (1, CAST('PACK-1#001' AS BLOB), 42498, 3, 1)");
        db.exec("INSERT INTO sightings (uid, time, station, pack_id, balancer_id, fw_version, boot_version, position) "
                "VALUES ('u1', 1000000, 'old', 1, 1, 16843263, 131078, 1)");
        db.exec("INSERT INTO updates (uid, time, station, pack_id, balancer_id, from_version, to_version, ok, result) "
                "VALUES ('u2', 2000000, 'old', 1, 1, 16843263, 16843519, 1, 'done')");
        EXPECT_EQ(storedVersion(db), 1);
    }
    auto store = openSqliteStore(path);
    ASSERT_TRUE(store->writable()) << store->notice();
    EXPECT_EQ(storedVersion(store->db()), kSchemaVersion);
    EXPECT_EQ(scalar(store->db(), "SELECT count(*) FROM sqlite_master WHERE name = 'balancers_pack'"), 1);
    auto h = store->history("PACK-1");
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[0].kind, Event::Kind::sighting);
    EXPECT_EQ(h[0].station, "old");
    EXPECT_EQ(h[0].balancer, "PACK-1#001");
    EXPECT_EQ(h[1].kind, Event::Kind::update);
    EXPECT_EQ(h[1].text, "done");
    // The new tables take a run of the old pack.
    store->write({recordstest::run("PACK-1", 2, 2, 3000000)});
    h = store->history("PACK-1");
    ASSERT_EQ(h.size(), 3u);
    EXPECT_EQ(h[2].kind, Event::Kind::run);
    EXPECT_EQ(store->pack("PACK-1")->model, "100 Ah");
}

TEST(SqliteStore, AFailedMigrationLeavesTheFileAsItWas)
{
    TempDir dir;
    const std::string path = dir.file("v1.sqlite");
    {
        SqliteDb db(path);
        migrate(db, 1);
        // Step 2 creates this table; its failure must undo the whole step.
        db.exec("CREATE TABLE measurements (x INTEGER)");
    }
    EXPECT_THROW(openSqliteStore(path), DbError);
    SqliteDb db(path, true);
    EXPECT_EQ(storedVersion(db), 1);
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM sqlite_master WHERE name = 'runs'"), 0);
}

TEST(SqliteStore, AFileOfANewerVersionIsOpenedReadOnly)
{
    TempDir dir;
    const std::string path = dir.file("new.sqlite");
    {
        auto store = openSqliteStore(path);
        store->write({recordstest::sighting("P", 1, 5)});
        store->db().exec("UPDATE meta SET value = '9' WHERE key = 'schema_version'");
    }
    auto store = openSqliteStore(path);
    EXPECT_FALSE(store->writable());
    EXPECT_NE(store->notice().find("newer version"), std::string::npos) << store->notice();
    EXPECT_NE(store->notice().find("read-only"), std::string::npos) << store->notice();
    EXPECT_EQ(store->packs().size(), 1u);  // still readable
    EXPECT_THROW(store->write({recordstest::sighting("P", 2, 6)}), DbError);
    EXPECT_EQ(store->history("P").size(), 1u);
}

TEST(SqliteStore, WhatIsWrittenComesBackAndADuplicateIsStoredOnce)
{
    TempDir dir;
    auto store = openSqliteStore(dir.file("r.sqlite"));
    const records::Run r = recordstest::run("PACK-7", 3, 2, 10'000'000, "fail");
    Update u{newUid(), 20'000'000, "st", "PACK-7", balancerSerial("PACK-7", 2), 0x000101FF, 0x000102FF, true, "ok"};
    Calibration c{newUid(), 30'000'000, "st", "PACK-7", "", "battery parameters", "cells=16", false};
    std::vector<Record> batch{recordstest::sighting("PACK-7", 1, 1'000'000), r, u, c};
    EXPECT_EQ(store->write(batch), 4);
    EXPECT_EQ(store->write(batch), 0);  // the outbox may send a record twice

    const auto back = store->run(r.uid);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->plan, r.plan);
    EXPECT_EQ(back->planHash, r.planHash);
    EXPECT_EQ(back->verdict, "fail");
    EXPECT_EQ(back->finished, r.finished);
    EXPECT_EQ(back->reportFiles, r.reportFiles);
    // Measurements go in many rows per statement: a run of a few rows and
    // one of a full statement plus a rest both come back whole and in order.
    const records::Run big = recordstest::run("PACK-8", 7, 5, 11'000'000);
    EXPECT_EQ(store->write({big}), 1);
    for (const records::Run* sent : {&r, &big}) {
        const auto got = store->run(sent->uid);
        ASSERT_TRUE(got);
        ASSERT_EQ(got->measurements.size(), sent->measurements.size());
        for (size_t k = 0; k < sent->measurements.size(); ++k) {
            EXPECT_EQ(got->measurements[k].name, sent->measurements[k].name);
            EXPECT_EQ(got->measurements[k].value, sent->measurements[k].value);
            EXPECT_EQ(got->measurements[k].low, sent->measurements[k].low);
            EXPECT_EQ(got->measurements[k].high, sent->measurements[k].high);
            EXPECT_EQ(got->measurements[k].balancer, sent->measurements[k].balancer);
            EXPECT_EQ(got->measurements[k].battery, sent->packSerial);
        }
    }

    const auto h = store->history("PACK-7");
    ASSERT_EQ(h.size(), 4u);
    EXPECT_EQ(h[0].summary(), "firmware v01.02, bootloader v02.00-beta06, position 1");
    EXPECT_EQ(h[1].kind, Event::Kind::run);
    EXPECT_EQ(h[1].runUid, r.uid);
    EXPECT_EQ(h[2].summary(), "v01.01 -> v01.02, done: ok");
    EXPECT_EQ(h[3].summary(), "battery parameters cells=16, not saved");

    const auto pack = store->pack("PACK-7");
    ASSERT_TRUE(pack);
    EXPECT_EQ(pack->balancers, 3);
    EXPECT_EQ(pack->runs, 1);
    EXPECT_EQ(store->packOfBalancer(balancerSerial("PACK-7", 3)), "PACK-7");
    EXPECT_EQ(store->measurementNames(balancerSerial("PACK-7", 2)), (std::vector<std::string>{"m0", "m1"}));
    const auto pts = store->series(balancerSerial("PACK-7", 2), "m1");
    ASSERT_EQ(pts.size(), 1u);
    EXPECT_EQ(pts[0].value, 3302.5);
    EXPECT_EQ(pts[0].unit, "mV");
}

TEST(SqliteStore, SerialsAreStoredAndShownAsTheyAre)
{
    const std::vector<std::string> serials = {
        "O'Brien\"1", "A;DROP TABLE packs;--", std::string("NUL\0IN", 6), "\xC3\xA9t\xC3\xA9", "\xFF\x80\x81",
        "back\\slash", "x'); DELETE FROM runs; --",
    };
    TempDir dir;
    auto store = openSqliteStore(dir.file("r.sqlite"));
    std::vector<Record> batch;
    for (const auto& s : serials) {
        batch.push_back(recordstest::sighting(s, 1, 1'000'000));
        batch.push_back(recordstest::run(s, 1, 1, 2'000'000));
    }
    store->write(batch);
    EXPECT_EQ(store->packs().size(), serials.size());
    for (const auto& s : serials) {
        SCOPED_TRACE(bus::terminalSerial(s));
        const auto p = store->pack(s);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->serial, s);
        EXPECT_EQ(store->history(s).size(), 2u);
        EXPECT_EQ(store->packOfBalancer(balancerSerial(s, 1)), s);
        // What a user types from the listing finds the same pack.
        EXPECT_EQ(bus::parseTerminalSerial(bus::terminalSerial(s)), s);
    }
    EXPECT_EQ(bus::terminalSerial(std::string("NUL\0IN", 6)), "NUL\\x00IN");
    EXPECT_EQ(bus::terminalSerial("\xC3\xA9t\xC3\xA9"), "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(bus::terminalSerial("\xFF\x80"), "\\xFF\\x80");
    EXPECT_EQ(bus::terminalSerial("a\x1B[2Jb"), "a\\x1B[2Jb");

    // The export writes them as the lists do, so it is valid UTF-8; quotes
    // are doubled inside quoted fields.
    std::ostringstream csv;
    store->exportCsv(csv, std::nullopt);
    const std::string out = csv.str();
    EXPECT_TRUE(isCleanText(out));
    EXPECT_NE(out.find("\"O'Brien\"\"1\""), std::string::npos);
    EXPECT_NE(out.find("\"NUL\\x00IN\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"\\xFF\\x80\\x81\""), std::string::npos) << out;
}

TEST(SqliteStore, ExportSinceADate)
{
    TempDir dir;
    auto store = openSqliteStore(dir.file("r.sqlite"));
    const Micros day = 86'400'000'000;
    const Micros t0 = *parseDate("2026-03-01");
    store->write({recordstest::sighting("OLD", 1, t0 - day), recordstest::run("NEW", 2, 1, t0 + day)});
    std::ostringstream csv;
    store->exportCsv(csv, parseDate("2026-03-01"));
    const std::string out = csv.str();
    EXPECT_EQ(out.find("OLD"), std::string::npos);
    // The header, the run and its two measurements.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 4);
    EXPECT_NE(out.find("2026-03-02 00:00:00,run,\"bench-1\",\"NEW\",\"\",\"capacity check\""), std::string::npos)
        << out;
    EXPECT_NE(out.find(",measurement,\"bench-1\",\"NEW\",\"NEW#002\",\"m0\",3302,\"mV\",3000,,\"pass\""),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("time_utc,"), 0u);
    EXPECT_NE(out.find(",\"3\",\"op\"\r\n"), std::string::npos) << "plan version and operator: " << out;
}

// A file of the release before measurement times: its runs keep no time for
// their values (empty in the export, not the run's), new runs keep each one's.
TEST(SqliteStore, EachMeasurementKeepsItsOwnTimeAndOlderRunsStayReadable)
{
    TempDir dir;
    const std::string path = dir.file("v3.sqlite");
    {
        SqliteDb db(path);
        migrate(db, 3);
        db.exec("INSERT INTO packs (id, serial, first_seen, last_seen) VALUES (1, CAST('OLD' AS BLOB), 1, 1)");
        db.exec("INSERT INTO runs (id, uid, plan, verdict, started, finished, station, pack_id) "
                "VALUES (1, 'r1', 'capacity check', 'pass', 1000000, 2000000, 'old', 1)");
        db.exec("INSERT INTO run_packs (pack_id, run_id, verdict) VALUES (1, 1, 'pass')");
        db.exec("INSERT INTO measurements (run_id, seq, name, value, unit, verdict, pack_id) "
                "VALUES (1, 0, 'v', 3.25, 'V', 'pass', 1)");
    }
    auto store = openSqliteStore(path);
    ASSERT_TRUE(store->writable()) << store->notice();
    EXPECT_EQ(storedVersion(store->db()), kSchemaVersion);
    ASSERT_EQ(store->run("r1")->measurements.size(), 1u);
    EXPECT_FALSE(store->run("r1")->measurements[0].time);

    const Micros t = *parseDate("2026-03-02 10:00:00");
    records::Run r = recordstest::run("NEW", 1, 2, t);
    r.measurements[0].time = t + 61'000'000;
    r.measurements[1].time.reset();
    store->write({r});
    const auto back = store->run(r.uid);
    ASSERT_EQ(back->measurements.size(), 2u);
    EXPECT_EQ(back->measurements[0].time, t + 61'000'000);
    EXPECT_FALSE(back->measurements[1].time);

    std::ostringstream csv;
    store->exportCsv(csv, std::nullopt);
    const std::string out = csv.str();
    EXPECT_NE(out.find("\r\n,measurement,\"old\",\"OLD\",\"\",\"v\",3.25,\"V\""), std::string::npos) << out;
    EXPECT_NE(out.find("\r\n2026-03-02 10:01:01,measurement,\"bench-1\",\"NEW\",\"NEW#001\",\"m0\","),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\r\n,measurement,\"bench-1\",\"NEW\",\"NEW#001\",\"m1\","), std::string::npos) << out;
}

// kvst-test alone (no discovery in the window) names every pack of its loop
// with the product and model the loop reported.
TEST(SqliteStore, PacksOnlyATestRunSawKeepTheirProductAndModel)
{
    TempDir dir;
    auto store = openSqliteStore(dir.file("r.sqlite"));
    records::Run r = recordstest::run("T1", 1, 1, 5'000'000);
    r.packs = {{"T1", 0xA60D, "50 Ah"}, {"T2", 0xA602, ""}};
    store->write({r});
    const struct {
        const char* serial;
        int product;
        const char* model;
    } want[] = {{"T1", 0xA60D, "50 Ah"}, {"T2", 0xA602, ""}};
    for (const auto& w : want) {
        SCOPED_TRACE(w.serial);
        const auto p = store->pack(w.serial);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->productId, w.product);
        EXPECT_EQ(p->model, w.model);
        EXPECT_EQ(p->runs, 1);
        EXPECT_EQ(p->firstSeen, 5'000'000);
    }
    // A later run that knows less takes nothing away.
    records::Run again = recordstest::run("T2", 1, 1, 6'000'000);
    again.packs = {{"T2", -1, ""}};
    store->write({again});
    EXPECT_EQ(store->pack("T2")->productId, 0xA602);
    EXPECT_EQ(store->pack("T2")->runs, 2);
}

TEST(SqliteStore, DatesAreReadStrictly)
{
    struct Case {
        const char* text;
        bool ok;
    };
    for (const Case& c : {Case{"2026-12-14", true}, Case{"2026-12-14 08:30", true}, Case{"2026-12-14T08:30:05", true},
                          Case{"2026-02-31", false}, Case{"2026-13-01", false}, Case{"yesterday", false},
                          Case{"2026-12-14x", false}, Case{"", false}})
        EXPECT_EQ(parseDate(c.text).has_value(), c.ok) << c.text;
    EXPECT_EQ(formatTime(*parseDate("2026-12-14T08:30:05")), "2026-12-14 08:30:05");
}

// A writer killed in the middle of a burst: every committed run has all its
// measurements and every sighting batch is whole; nothing half-written.
TEST(SqliteStore, AWriterKilledMidBurstLeavesOnlyWholeRecords)
{
    TempDir dir;
    const std::string path = dir.file("burst.sqlite");
    openSqliteStore(path);  // schema first, so the child only writes
    constexpr int kPerRun = 40, kBatch = 16;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        try {
            auto store = openSqliteStore(path);
            for (int i = 0;; ++i) {
                std::vector<Record> batch;
                for (int b = 1; b <= kBatch; ++b)
                    batch.push_back(recordstest::sighting("P" + std::to_string(i), b, i));
                batch.push_back(recordstest::run("P" + std::to_string(i), kPerRun, 1, i));
                store->write(batch);
            }
        } catch (...) {
        }
        ::_exit(1);
    }
    // Let it commit a good number of bursts, then kill it without warning.
    {
        SqliteDb watch(path, true);
        for (int tries = 0; tries < 24000; ++tries) {  // bounded by progress, not by a clock
            if (scalar(watch, "SELECT count(*) FROM runs") >= 50)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ::kill(child, SIGKILL);
    int st = 0;
    ::waitpid(child, &st, 0);
    ASSERT_TRUE(WIFSIGNALED(st));

    auto store = openSqliteStore(path);  // recovers the WAL
    Db& db = store->db();
    EXPECT_EQ(text(db, "PRAGMA integrity_check"), "ok");
    const int64_t runs = scalar(db, "SELECT count(*) FROM runs");
    EXPECT_GE(runs, 50);
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM measurements"), runs * kPerRun);
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM sightings"), runs * kBatch);
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM runs r WHERE (SELECT count(*) FROM measurements m "
                         "WHERE m.run_id = r.id) <> 40"),
              0);
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM packs"), runs);
}

TEST(SqliteStore, ABusyFileIsWaitedForWithABoundAndTheTextTellsTheTruth)
{
    TempDir dir;
    const std::string path = dir.file("busy.sqlite");
    RunStoreOptions o;
    o.busyWaitMs = 200;
    auto rs = RunStore::open(parseTarget(path), o);
    const records::Run r = recordstest::run("BUSY-1", 1, 1, 10);
    {
        // Another program holds the write lock for longer than the bound.
        SqliteDb other(path);
        other.begin();
        const auto res = rs->store({r});
        EXPECT_EQ(res.outcome, RunStore::Outcome::failed);
        EXPECT_NE(res.text.find("busy (another program writing) for 200 ms; nothing was written"), std::string::npos)
            << res.text;
        other.rollback();
    }
    // Not stored means not stored: a re-test makes no duplicate.
    EXPECT_FALSE(openSqliteStore(path)->run(r.uid));
    const auto res = rs->store({r});
    EXPECT_EQ(res.outcome, RunStore::Outcome::stored);
    EXPECT_EQ(res.text, "Stored in " + path);
    EXPECT_TRUE(openSqliteStore(path)->run(r.uid));
}

TEST(SqliteStore, AStoreThatCannotBeWrittenIsFoundBeforeTheRun)
{
    TempDir dir;
    const std::string newer = dir.file("newer.sqlite");
    openSqliteStore(newer)->db().exec("UPDATE meta SET value = '99' WHERE key = 'schema_version'");
    for (const std::string& where : {newer, dir.file("a-file/under-a-file.sqlite")}) {
        SCOPED_TRACE(where);
        if (where != newer)
            std::ofstream(dir.file("a-file")) << "x";
        EXPECT_THROW(RunStore::open(parseTarget(where)), DbError);
    }
}

TEST(SqliteStore, ARolledBackOutboxWriteLeavesNoStaleIds)
{
    TempDir dir;
    const std::string local = dir.file("station.sqlite");
    SharedSink sink("postgresql:///none?host=" + dir.path.string(), local);
    sink.retrySeconds = 3600;
    // The outbox refuses one record (a full disk, say) after its pack row
    // was written in the same transaction.
    sink.write({recordstest::sighting("EARLY", 1, 1)});
    SqliteDb(local).exec("CREATE TRIGGER full BEFORE INSERT ON outbox WHEN NEW.uid = 'no-room' "
                         "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    auto first = recordstest::run("NEW-PACK", 1, 1, 10);
    first.uid = "no-room";
    EXPECT_THROW(sink.write({first}), DbError);
    // The next run of that pack must not point at the pack row that was
    // rolled back.
    const auto second = recordstest::run("NEW-PACK", 1, 1, 20);
    sink.write({second});
    auto store = openSqliteStore(local);
    ASSERT_TRUE(store->pack("NEW-PACK"));
    EXPECT_EQ(store->pack("NEW-PACK")->runs, 1);
    EXPECT_EQ(store->run(second.uid)->packSerial, "NEW-PACK");
    EXPECT_EQ(sink.pending(), 2);
}

TEST(SqliteStore, EachPackOfARunHasTheVerdictOfItsOwnMeasurements)
{
    TempDir dir;
    auto store = openSqliteStore(dir.file("v.sqlite"));
    const auto measured = [](const std::string& pack, const std::string& verdict) {
        records::Measurement m;
        m.name = "cell";
        m.value = 3.3;
        m.verdict = verdict;
        m.battery = pack;
        m.balancer = balancerSerial(pack, 1);
        return m;
    };
    struct Case {
        const char* runVerdict;
        const char* a;  // all pass
        const char* b;  // one fail, one marginal
        const char* c;  // marginal
        const char* d;  // the run's pack, nothing of its own
    };
    for (const Case& k : {Case{"fail", "pass", "fail", "marginal", "fail"},
                          Case{"aborted", "aborted", "aborted", "aborted", "aborted"}}) {
        SCOPED_TRACE(k.runVerdict);
        const std::string tag = k.runVerdict;
        records::Run r = recordstest::run("D-" + tag, 0, 0, 10, k.runVerdict);
        for (const auto& [pack, verdict] : std::vector<std::pair<std::string, std::string>>{
                 {"A-" + tag, "pass"}, {"B-" + tag, "marginal"}, {"B-" + tag, "fail"}, {"C-" + tag, "marginal"},
                 {"A-" + tag, "skipped"}})
            r.measurements.push_back(measured(pack, verdict));
        store->write({r});
        EXPECT_EQ(store->history("A-" + tag).back().verdict, k.a);
        EXPECT_EQ(store->history("B-" + tag).back().verdict, k.b);
        EXPECT_EQ(store->history("C-" + tag).back().verdict, k.c);
        EXPECT_EQ(store->history("D-" + tag).back().verdict, k.d);
        EXPECT_EQ(store->run(r.uid)->verdict, k.runVerdict);
    }
}

namespace {
// Makes a file and its folder unwritable for this process: by mode for a
// user, as immutable for root (whom modes do not stop); undone at the end.
struct Unwritable {
    std::string file, folder;
    Unwritable(std::string f, std::string d) : file(std::move(f)), folder(std::move(d)) { set(true); }
    ~Unwritable() { set(false); }
    void set(bool on)
    {
        const std::string cmd = ::geteuid() == 0
                                    ? std::string("chattr ") + (on ? "+i" : "-i") + " '" + file + "' '" + folder + "'"
                                    : std::string("chmod ") + (on ? "a-w" : "u+w") + " '" + file + "' '" + folder + "'";
        ok = std::system(cmd.c_str()) == 0;
    }
    bool ok = false;
};
} // namespace

TEST(SqliteStore, AFileThatCanOnlyBeReadIsOpenedReadOnlyWithAMessage)
{
    TempDir dir;
    const std::string folder = dir.file("shelf");
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/r.sqlite";
    openSqliteStore(path)->write({recordstest::sighting("RO", 1, 5)});
    Unwritable lock(path, folder);
    if (!lock.ok)
        GTEST_SKIP() << "this file system cannot make a file unwritable";
    auto store = openSqliteStore(path);
    EXPECT_FALSE(store->writable());
    EXPECT_NE(store->notice().find("cannot be written"), std::string::npos) << store->notice();
    EXPECT_EQ(store->packs().size(), 1u);
    EXPECT_EQ(store->history("RO").size(), 1u);
    EXPECT_THROW(RunStore::open(parseTarget(path)), DbError);
}
