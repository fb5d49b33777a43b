// The outbox's encoding and the writer thread's queue.
#include "records/codec.h"
#include "records/db.h"
#include "records/writer.h"
#include "support.h"

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <mutex>

using namespace records;

TEST(Codec, EveryKindComesBackAndNoTruncationIsAccepted)
{
    records::Run run = recordstest::run(std::string("R\0\xFF", 3), 2, 2, 7);
    run.measurements[0].low.reset();
    run.measurements[1].time = 9;
    run.packs = {{"R", 0xA602, "100 Ah"}, {std::string("\0", 1), -1, ""}};
    const std::vector<Record> all = {
        recordstest::sighting("S'1", 3, 11),
        Update{newUid(), 12, "st", "P", "P#001", 1, 2, true, "ok"},
        Calibration{newUid(), 13, "st", "P", "P#002", "current gain", "gain=3", true},
        run,
    };
    for (const auto& r : all) {
        const std::string bytes = encode(r);
        const auto back = decode(bytes);
        ASSERT_TRUE(back);
        EXPECT_EQ(encode(*back), bytes);
        EXPECT_EQ(uidOf(*back), uidOf(r));
        for (size_t n = 0; n < bytes.size(); ++n)
            ASSERT_FALSE(decode(std::string_view(bytes).substr(0, n))) << "cut at " << n;
        EXPECT_FALSE(decode(bytes + "x"));
    }
    const auto r = std::get<records::Run>(*decode(encode(run)));
    EXPECT_EQ(r.packSerial, std::string("R\0\xFF", 3));
    EXPECT_FALSE(r.measurements[0].low);
    EXPECT_EQ(r.measurements[1].high, 3600);
    EXPECT_FALSE(r.measurements[0].time);
    EXPECT_EQ(r.measurements[1].time, 9);
    ASSERT_EQ(r.packs.size(), 2u);
    EXPECT_EQ(r.packs[0].productId, 0xA602);
    EXPECT_EQ(r.packs[0].model, "100 Ah");
    EXPECT_EQ(r.packs[1].serial, std::string("\0", 1));
}

// A long run waits as its head and parts of its values: a part read as a
// record (by this build or an older one) would be sent as something else.
TEST(Codec, APartOfARunsValuesIsNeverReadAsARecordNorARecordAsAPart)
{
    const records::Run run = recordstest::run("P", 2, 3, 7);
    const std::string part = encodePart(run.measurements);
    const auto back = decodePart(part);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), run.measurements.size());
    EXPECT_EQ(encodePart(*back), part);
    EXPECT_FALSE(decode(part));
    for (size_t n = 0; n < part.size(); ++n)
        ASSERT_FALSE(decodePart(std::string_view(part).substr(0, n))) << "cut at " << n;
    EXPECT_FALSE(decodePart(part + "x"));
    EXPECT_FALSE(decodePart(encode(run)));

    const auto head = decode(encodeHead(run));
    ASSERT_TRUE(head);
    EXPECT_TRUE(std::get<records::Run>(*head).measurements.empty());
    EXPECT_EQ(std::get<records::Run>(*head).packSerial, "P");
    EXPECT_FALSE(decodePart(encodeHead(run)));

    std::ifstream in(KVST_OUTBOX_CORPUS "/part", std::ios::binary);
    const std::string seed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(decodePart(seed));
    EXPECT_EQ(decodePart(seed)->size(), 2u);
}

TEST(Codec, AnEntryAnOlderBuildLeftInTheOutboxStillReads)
{
    // A run as the first format wrote it: no packs, no measurement times.
    std::ifstream in(KVST_OUTBOX_CORPUS "/run", std::ios::binary);
    const std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(old.substr(0, 2), std::string("\x01\x03", 2));
    const auto back = decode(old);
    ASSERT_TRUE(back);
    const auto& r = std::get<records::Run>(*back);
    EXPECT_EQ(r.plan, "capacity check");
    ASSERT_FALSE(r.measurements.empty());
    for (const auto& m : r.measurements)
        EXPECT_FALSE(m.time);
    EXPECT_TRUE(r.packs.empty());
    // Written again in today's format, it reads back the same.
    const std::string now = encode(*back);
    EXPECT_NE(now[0], old[0]);
    ASSERT_TRUE(decode(now));
    EXPECT_EQ(encode(*decode(now)), now);
}

TEST(Codec, AValueItsFieldCannotHoldMarksTheEntryDamaged)
{
    const Update u{newUid(), 12, "st", "P", "P#001", 1, 2, true, "ok"};
    const std::string good = encode(u);
    // Offsets from the end: ok (8 bytes) then the result text (4 + 2).
    const size_t okAt = good.size() - 6 - 8, toAt = okAt - 8;
    const auto with = [&](size_t at, std::string_view bytes) {
        std::string b = good;
        b.replace(at, bytes.size(), bytes);
        return b;
    };
    ASSERT_TRUE(decode(good));
    EXPECT_FALSE(decode(with(okAt, std::string("\x03", 1)))) << "a flag of 3";
    EXPECT_FALSE(decode(with(toAt + 4, std::string("\x01", 1)))) << "a version past 32 bits";
    EXPECT_FALSE(decode(with(toAt, std::string(8, '\xFF')))) << "a negative version";

    records::Run r = recordstest::run("P", 1, 1, 7);
    r.measurements[0].low = 1.5;
    std::string run = encode(r);
    const size_t flag = run.find(std::string("\x01\x00\x00\x00\x00\x00\x00\xF8\x3F", 9));  // present, 1.5
    ASSERT_NE(flag, std::string::npos);
    run[flag] = 2;
    EXPECT_FALSE(decode(run)) << "a presence byte of 2";

    // What a fuzzer found: a version of -1 and a flag of 256 in an update.
    std::ifstream in(KVST_OUTBOX_CORPUS "/update_flag_too_wide", std::ios::binary);
    const std::string found((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(found.size(), 96u);
    EXPECT_FALSE(decode(found));
}

namespace {

// A sink that can be held (a slow disk) or made to fail (a full one).
struct TestSink final : Sink {
    struct Control {
        std::mutex gate;
        std::atomic<bool> failing{false};
        std::mutex m;
        std::condition_variable entered;
        int writes = 0;  // batches that reached the sink (under m)
        std::vector<std::string> uids;
    };
    explicit TestSink(Control& c) : c(c) {}
    void write(const std::vector<Record>& batch) override
    {
        {
            std::lock_guard lock(c.m);
            ++c.writes;
        }
        c.entered.notify_all();
        std::lock_guard hold(c.gate);
        if (c.failing)
            throw DbError("disk full");
        std::lock_guard lock(c.m);
        for (const auto& r : batch)
            c.uids.push_back(uidOf(r));
    }
    Control& c;
};

} // namespace

TEST(RecordWriter, AFullQueueDropsAndCountsWithoutWaiting)
{
    TestSink::Control c;
    std::unique_lock hold(c.gate);  // the sink hangs
    RecordWriter w([&c] { return std::make_unique<TestSink>(c); }, 4, 10);
    // One record goes first and the writer thread is known to hang with it
    // in the sink: how many the thread took before it hung no longer
    // depends on how the threads were scheduled.
    ASSERT_TRUE(w.submit(recordstest::sighting("P", 0, 0)));
    {
        std::unique_lock lock(c.m);
        c.entered.wait(lock, [&c] { return c.writes == 1; });
    }
    int accepted = 0;
    for (int i = 1; i <= 20; ++i)
        accepted += w.submit(recordstest::sighting("P", i, i)) ? 1 : 0;
    EXPECT_EQ(accepted, 4);
    EXPECT_EQ(w.status().dropped, 16u);
    EXPECT_NE(w.status().text().find("16 records dropped (queue full)"), std::string::npos) << w.status().text();
    hold.unlock();
    ASSERT_TRUE(w.waitIdle(5000));
    EXPECT_EQ(w.status().written, 5u);
    EXPECT_EQ(c.uids.size(), 5u);
}

TEST(RecordWriter, AFailingStoreIsShownAndTheBatchKeptUntilItRecovers)
{
    TestSink::Control c;
    c.failing = true;
    RecordWriter w([&c] { return std::make_unique<TestSink>(c); }, 100, 10);
    for (int i = 0; i < 3; ++i)
        w.submit(recordstest::sighting("P", i, i));
    EXPECT_FALSE(w.waitIdle(200));
    auto st = w.status();
    EXPECT_GE(st.failures, 1u);
    EXPECT_NE(st.text().find("Records not stored: disk full"), std::string::npos) << st.text();
    c.failing = false;
    ASSERT_TRUE(w.waitIdle(5000));
    st = w.status();
    EXPECT_EQ(st.written, 3u);
    EXPECT_TRUE(st.healthy()) << st.text();
    EXPECT_EQ(c.uids.size(), 3u);
}

TEST(RecordWriter, AnOpenerThatFailsIsTriedAgain)
{
    TestSink::Control c;
    std::atomic<int> attempts{0};
    RecordWriter w(
        [&] {
            if (attempts++ < 2)
                throw DbError("cannot open /nowhere/records.sqlite");
            return std::make_unique<TestSink>(c);
        },
        100, 10);
    w.submit(recordstest::sighting("P", 1, 1));
    ASSERT_TRUE(w.waitIdle(5000));
    EXPECT_EQ(c.uids.size(), 1u);
    EXPECT_GE(w.status().failures, 2u);
}
