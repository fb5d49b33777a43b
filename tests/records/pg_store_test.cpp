// The store on a real PostgreSQL server started by the test: the same
// schema and answers, two writer processes at once, and the outbox across
// a server that goes away in the middle of a run.
#include "bus/serial_text.h"
#include "records/codec.h"
#include "records/pg_db.h"
#include "records/sink.h"
#include "records/sqlite_db.h"
#include "records/store.h"
#include "records/writer.h"
#include "pg_fixture.h"
#include "support.h"

#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace records;
using recordstest::TempDir;



// Checks the record store against a live PostgreSQL server, from the rewriting of placeholders up
// to delivery after an outage. The PgStore tests get the server's address in url_, stop and start
// it through server_, and count rows with scalar(), past the store's own reading code. Records
// take two paths: Store over PgDb writes straight to the server, while SharedSink also keeps a
// local SQLite file with an outbox of what is still to be sent. The row counts are exact, so these
// tests need a database that holds only their own records.
TEST(PgPlaceholders, AreNumberedOutsideQuotedText)
{
    // Only replaced marks are counted: the one after "x =" is the fourth question mark in the text
    // but becomes $2.
    EXPECT_EQ(PgDb::numberPlaceholders("SELECT ?, '?', \"a?\" FROM t WHERE x = ? AND y = ?"),
              "SELECT $1, '?', \"a?\" FROM t WHERE x = $2 AND y = $3");
}

TEST_F(PgStore, TheSameSchemaKeepsOddSerialsAndRuns)
{
    Store store(std::make_unique<PgDb>(url_));
    ASSERT_TRUE(store.writable()) << store.notice();
    // The explicit length of 6 keeps the NUL and what follows; a plain literal would end at "NUL".
    // The last serial is not valid UTF-8 at all.
    const std::vector<std::string> serials = {"O'Brien\"1", "A;DROP TABLE packs;--", std::string("NUL\0IN", 6),
                                              "\xC3\xA9t\xC3\xA9", "\xFF\x80\x81"};
    std::vector<Record> batch;
    for (const auto& s : serials)
        batch.push_back(recordstest::sighting(s, 1, 1'000'000));
    const records::Run r = recordstest::run(serials[2], 4, 3, 2'000'000, "fail");
    batch.push_back(r);
    batch.push_back(Update{newUid(), 3'000'000, "st\xFF", serials[4], balancerSerial(serials[4], 1), 1, 2, false,
                           std::string("cut\0off", 7)});
    EXPECT_EQ(store.write(batch), static_cast<int>(batch.size()));
    // The same uids again add nothing, and write() reports only what it newly stored: first 7, now
    // 0.
    EXPECT_EQ(store.write(batch), 0);

    // The run and the update name packs already sighted, so seven records still make five packs.
    EXPECT_EQ(store.packs().size(), serials.size());
    for (const auto& s : serials) {
        SCOPED_TRACE(bus::terminalSerial(s));
        ASSERT_TRUE(store.pack(s));
        EXPECT_EQ(store.pack(s)->serial, s);
        EXPECT_EQ(store.packOfBalancer(balancerSerial(s, 1)), s);
    }
    // History runs oldest first: the sighting at 1'000'000, then the update at 3'000'000, which
    // h[1] reads.
    const auto h = store.history(serials[4]);
    ASSERT_EQ(h.size(), 2u);
    // Text that PostgreSQL cannot hold (NUL, stray bytes) is made valid, not refused.
    EXPECT_EQ(h[1].station, "st\xEF\xBF\xBD");
    EXPECT_EQ(h[1].text, "cut\xEF\xBF\xBDoff");
    const auto back = store.run(r.uid);
    ASSERT_TRUE(back);
    // 4 balancers times 3 values. A missing high must come back as nullopt, not as zero.
    ASSERT_EQ(back->measurements.size(), 12u);
    EXPECT_EQ(back->measurements[5].value, r.measurements[5].value);
    EXPECT_EQ(back->measurements[5].high, r.measurements[5].high);
    EXPECT_EQ(back->measurements[3].high, std::nullopt);
    EXPECT_EQ(back->packSerial, serials[2]);
    EXPECT_EQ(store.series(balancerSerial(serials[2], 3), "m1").size(), 1u);
    EXPECT_EQ(store.history(serials[2]).back().verdict, "fail");

    // kvst-records reads the same server.
    const std::string cmd = std::string(KVST_RECORDS_BIN) + " --records '" + url_ + "' show 'NUL\\x00IN' 2>&1";
    // A program argument cannot hold a NUL, so the serial is passed in its printed form, \x00 as
    // four characters, and the tool has to map it back.
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        while (size_t n = std::fread(buf, 1, sizeof buf, p))
            out.append(buf, n);
        EXPECT_EQ(::pclose(p), 0) << out;
    }
    EXPECT_NE(out.find("Pack NUL\\x00IN: product A602"), std::string::npos) << out;
    EXPECT_NE(out.find("plan capacity check 3: fail"), std::string::npos) << out;
}

TEST_F(PgStore, TwoStationsWriteAtOnce)
{
    // Both start on an empty database: the schema is created once.
    constexpr int kBatches = 40;
    // Each station opens its own Store and so its own session. With 40 batches, station * 100 + i
    // keeps the two ranges of balancer numbers apart.
    recordstest::inStations(2, [&](int station) {
        Store store(std::make_unique<PgDb>(url_));
        for (int i = 0; i < kBatches; ++i) {
            auto s = recordstest::sighting("SHARED", station * 100 + i, i);
            s.station = "station-" + std::to_string(station);
            // Both records name the pack the other station is writing too, so the two sessions
            // meet on one pack row, which must stay single.
            store.write({s, recordstest::run("SHARED", 2, 2, i)});
        }
        return true;
    });
    EXPECT_EQ(scalar("SELECT count(*) FROM packs"), 1);
    EXPECT_EQ(scalar("SELECT count(*) FROM sightings"), 2 * kBatches);
    EXPECT_EQ(scalar("SELECT count(DISTINCT station) FROM sightings"), 2);
    EXPECT_EQ(scalar("SELECT count(*) FROM runs"), 2 * kBatches);
    EXPECT_EQ(scalar("SELECT count(*) FROM measurements"), 2 * kBatches * 4);
    EXPECT_EQ(scalar("SELECT count(*) FROM meta"), 1);
}

TEST_F(PgStore, TheOutboxDeliversEveryRecordOnceAcrossAServerOutage)
{
    TempDir dir;
    const std::string local = dir.file("station.sqlite");
    RecordWriter w(
        [&] {
            auto s = std::make_unique<SharedSink>(url_, local);
            // A short retry pause, so that delivery resumes well within the polling limit further
            // down.
            s->retrySeconds = 0.05;
            return s;
        },
        10000, 20);
    std::set<std::string> uids;
    const auto submit = [&](Record r) {
        // The uid is noted before the record is moved away. A failed ASSERT_TRUE leaves only this
        // lambda; the test itself runs on.
        uids.insert(uidOf(r));
        ASSERT_TRUE(w.submit(std::move(r)));
    };
    // A run in progress: discovery, then measurements and a calibration.
    for (int i = 1; i <= 16; ++i)
        submit(recordstest::sighting("OUT-1", i, i));
    // The outbox must be empty before the server stops, or the count of 31 below would include
    // earlier records.
    ASSERT_TRUE(w.waitIdle(10000));
    EXPECT_EQ(w.status().outbox, 0);

    server_->stop();
    for (int i = 0; i < 30; ++i) {
        submit(Calibration{newUid(), 100 + i, "st", "OUT-1", balancerSerial("OUT-1", i % 16 + 1), "voltage gain",
                           "gain=" + std::to_string(i), true});
        if (i % 10 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    submit(recordstest::run("OUT-1", 16, 10, 200));
    // Idle does not mean delivered: with the server down, the 30 calibrations and the run are
    // still in the outbox.
    ASSERT_TRUE(w.waitIdle(10000));
    auto st = w.status();
    EXPECT_EQ(st.outbox, 31);
    EXPECT_FALSE(st.server.empty());
    EXPECT_NE(st.text().find("31 records wait for the shared store"), std::string::npos) << st.text();
    {
        // Everything is in the station's own file meanwhile.
        auto mine = openSqliteStore(local);
        // The local file keeps its copy after delivery, so the 16 sightings sent before the outage
        // count here as well.
        EXPECT_EQ(mine->history("OUT-1").size(), 16u + 30u + 1u);
    }

    server_->start();
    // Nothing new is submitted, so the writer has to retry by itself; it gets up to 400 times 25
    // ms, 10 seconds.
    for (int i = 0; i < 400 && w.status().outbox > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    st = w.status();
    EXPECT_EQ(st.outbox, 0);
    EXPECT_TRUE(st.server.empty()) << st.server;
    // 16 + 30 + 1 = 47 rows for 47 uids: a lost record would lower the sum, a repeated one would
    // raise it.
    EXPECT_EQ(scalar("SELECT count(*) FROM sightings") + scalar("SELECT count(*) FROM calibrations") +
                  scalar("SELECT count(*) FROM runs"),
              static_cast<int64_t>(uids.size()));
    EXPECT_EQ(scalar("SELECT count(*) FROM measurements"), 160);
}

TEST_F(PgStore, AResendAfterACrashIsStoredOnce)
{
    TempDir dir;
    const std::string local = dir.file("station.sqlite");
    const records::Run r = recordstest::run("CR-1", 3, 2, 5);
    {
        SharedSink sink(url_, local);
        sink.write({r});
        EXPECT_EQ(sink.pending(), 0);
    }
    {
        // The station died after the server's commit, before the outbox
        // entry was deleted: the entry is still there at the next start.
        SqliteDb db(local);
        Stmt& st = db.prepare("INSERT INTO outbox (uid, payload, target) VALUES (?, ?, ?)");
        st.bindText(1, r.uid);
        st.bindBlob(2, encode(r));
        // The key made from the same address files the entry under this server, so the new sink
        // counts it as pending.
        st.bindText(3, storeKey(url_));
        st.step();
        // And an entry no build can read must not stop the others.
        Stmt& bad = db.prepare("INSERT INTO outbox (uid, payload, target) VALUES ('junk', x'0102', ?)");
        bad.bindText(1, storeKey(url_));
        bad.step();
    }
    SharedSink sink(url_, local);
    EXPECT_EQ(sink.pending(), 2);
    EXPECT_TRUE(sink.flush());
    // The run's uid is already on the server, so its resend adds no row. The junk entry stays in
    // the table but no longer counts as pending; refused() counts it instead.
    EXPECT_EQ(sink.pending(), 0);
    EXPECT_EQ(scalar("SELECT count(*) FROM runs"), 1);
    EXPECT_EQ(scalar("SELECT count(*) FROM measurements"), 6);
    SqliteDb db(local, true);
    Stmt& st = db.prepare("SELECT rejected FROM outbox WHERE uid = 'junk'");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.colText(0), "damaged outbox entry (cannot be read); kept aside, not sent");
    EXPECT_EQ(sink.refused(), 1);
}
