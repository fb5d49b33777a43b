// The history behind the cell plots: ring order across the wrap, what a
// balancer that drops out leaves behind, emptying, and the CSV text.
#include "tester/cell_history.h"
#include "tables_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using testsupport::Balancer;
using testsupport::putAll;

namespace {

// One tenth of a degree is 32 steps of the table's word, so 20.0 °C is 200 * 32 = 6400. The result
// must fit 16 signed bits, which limits deciC to 1023.
int16_t tempWord(int deciC) { return static_cast<int16_t>(deciC * 32); }

// Fills the tables with fill() and then takes a tick with append(). The count given to append(),
// not the contents of the tables, decides which balancers belong to that tick.
struct HistoryTest : ::testing::Test {
    std::unique_ptr<bus::BalancerTables> t = std::make_unique<bus::BalancerTables>();

    // Balancers 1...mvs.size() with these voltages, one serial, 20.0 °C.
    void fill(const std::vector<int>& mvs)
    {
        std::vector<Balancer> bs;
        for (int mv : mvs) {
            Balancer b;
            b.mv = mv;
            b.tempWord = tempWord(200);
            bs.push_back(b);
        }
        putAll(*t, bs);
    }
};

TEST_F(HistoryTest, WrapKeepsTheNewestTicksOldestFirst)
{
    // With room for three of five ticks, ticks 2, 3 and 4 remain and index 0 is the oldest of
    // them, hence the i + 2 below. The origin still belongs to tick 0, which has already been
    // overwritten.
    tester::CellHistory h(3);
    for (int tick = 0; tick < 5; ++tick) {
        fill({3000 + tick, 3100 + tick});
        h.append(1000 * tick, *t, 2);
    }
    ASSERT_EQ(h.size(), 3);
    EXPECT_EQ(h.appended(), 5u);
    EXPECT_EQ(h.originMs(), 0) << "times stay relative to the first tick";
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(h.timeMs(i), 1000 * (i + 2)) << i;
        EXPECT_EQ(h.sample(1, i).millivolts, 3002 + i) << i;
        EXPECT_EQ(h.sample(2, i).millivolts, 3102 + i) << i;
        EXPECT_EQ(h.sample(2, i).deciC, 200) << i;
    }
}

TEST_F(HistoryTest, BalancerThatDropsOutKeepsItsOlderSamples)
{
    tester::CellHistory h(3);
    fill({3300, 3301, 3302});
    h.append(0, *t, 3);
    h.append(1000, *t, 3);
    // The list shrinks to two; the ring wraps over slots where balancer 3 was.
    h.append(2000, *t, 2);
    // The fourth tick reuses the slot of the first, where balancer 3 had 3302 mV. The slot must be
    // emptied for balancers outside the new count, or sample(3, 2) would show that old value as
    // current.
    h.append(3000, *t, 2);

    EXPECT_TRUE(h.known(3));
    EXPECT_EQ(h.sample(3, 0).millivolts, 3302);
    EXPECT_FALSE(h.sample(3, 1).present());
    EXPECT_FALSE(h.sample(3, 2).present());
    EXPECT_TRUE(h.sample(2, 2).present());
    EXPECT_FALSE(h.known(4));
    EXPECT_FALSE(h.sample(4, 0).present());
}

TEST_F(HistoryTest, CurrentOnlyWhereMeasuredAndNoVoltageWithoutMeasurement)
{
    Balancer measuring;
    measuring.status = 0x01;
    measuring.mv = 3400;
    measuring.ma = -1500;
    Balancer silent;
    silent.mv = 0;
    // A nonzero temperature word counts as measured even when the voltage is missing, so -0.5 °C
    // survives here.
    silent.tempWord = tempWord(-5);
    putAll(*t, {measuring, silent});

    tester::CellHistory h(2);
    h.append(0, *t, 2);
    EXPECT_TRUE(h.sample(1, 0).hasCurrent());
    EXPECT_EQ(h.sample(1, 0).currentMa, -1500);
    EXPECT_FALSE(h.sample(2, 0).hasCurrent());
    EXPECT_FALSE(h.sample(2, 0).hasVoltage());
    EXPECT_TRUE(h.sample(2, 0).present());
    EXPECT_EQ(h.sample(2, 0).deciC, -5);
}

TEST_F(HistoryTest, ABalancerWithoutARecordHasNoTemperatureNorVoltage)
{
    // Discovered, no measurement filed yet: the tables hold zeros.
    Balancer fresh;
    fresh.mv = 0;
    fresh.tempWord = 0;
    putAll(*t, {fresh});
    tester::CellHistory h(4);
    h.append(0, *t, 1);
    EXPECT_TRUE(h.sample(1, 0).present());
    EXPECT_FALSE(h.sample(1, 0).hasTemperature());
    EXPECT_FALSE(h.sample(1, 0).hasVoltage());
    // The summary must stay empty too, otherwise a plot drawn from it would show a false 0.0 °C.
    EXPECT_TRUE(h.temperatureSummary().bucket(0, 0, 0).empty());
    const int ids[] = {1};
    // The degree literal is split before the C because a hex escape takes in all hex digits that
    // follow it.
    EXPECT_EQ(h.csv(ids), "time [s],cell 1 SN000000001 [V],cell 1 SN000000001 [\xC2\xB0" "C]\r\n0.000,,\r\n");
}

TEST_F(HistoryTest, TimesKeepRisingAndClocksDoNotMix)
{
    fill({3300});
    tester::CellHistory h(8);
    // The clock stepped back between the second and third tick.
    for (int64_t ms : {5000, 6000, 2000, 7000})
        h.append(ms, *t, 1);
    EXPECT_EQ(h.timeMs(2), 6000);
    EXPECT_EQ(h.timeMs(3), 7000);

    // A replayed capture starts its own history, and live ticks after it theirs.
    h.append(1'000'000, *t, 1, tester::TimeSource::Capture);
    EXPECT_EQ(h.size(), 1);
    EXPECT_EQ(h.originMs(), 1'000'000);
    EXPECT_EQ(h.source(), tester::TimeSource::Capture);
    // 8000 lies far below the capture's time but is not raised to it: the change of source empties
    // the history first.
    h.append(8000, *t, 1);
    EXPECT_EQ(h.size(), 1);
    EXPECT_EQ(h.timeMs(0), 8000);
}

TEST(LiveClock, RisesWithTheSteadyClockWhateverTheWallClockDoes)
{
    int64_t wall = 1'765'000'000'000, steady = 500;
    // Both clocks are captured by reference, so the changes to wall and steady below are what the
    // next now() sees.
    tester::LiveClock clock([&] { return wall; }, [&] { return steady; });
    EXPECT_EQ(clock.now(), 1'765'000'000'000);
    wall -= 3'600'000;  // set back an hour
    steady += 1000;
    EXPECT_EQ(clock.now(), 1'765'000'001'000);
    // Reanchoring takes effect at the next now(), not at once: the steady second added after it
    // does not show in the result, which is exactly the set-back wall time.
    clock.reanchor();
    steady += 1000;
    EXPECT_EQ(clock.now(), 1'764'996'400'000) << "a new history reads the wall clock afresh";
}

TEST_F(HistoryTest, SummariesFollowTheSamples)
{
    tester::CellHistory h(16);
    for (int i = 0; i < 20; ++i) {
        fill({3300 + i % 5, 3400});
        h.append(i * 1000, *t, i == 6 ? 1 : 2);
    }
    // Ticks 16...19 form bucket 4 of four ticks; 4...7 (bucket 1) lost balancer 2 at tick 6.
    const auto& v = h.voltageSummary();
    // Buckets are numbered by ticks since the start, not by ring slot, so tick 16 opens bucket 16
    // / 4 = 4 although the ring holds only 16 ticks. Its voltages for balancer 1 are 3301 to 3304,
    // and hiAt counts from the start of the bucket.
    EXPECT_EQ(v.bucket(0, 0, 4).lo, 3301);
    EXPECT_EQ(v.bucket(0, 0, 4).hi, 3304);
    EXPECT_EQ(v.bucket(0, 0, 4).hiAt, 3);
    // Twenty ticks in a ring of 16 leave tick 4 as the oldest, so index 0 has the number 4.
    EXPECT_EQ(h.number(0), 4u);
    EXPECT_EQ(h.temperatureSummary().bucket(1, 1, 0).hi, 200);
}

TEST_F(HistoryTest, ClearForgetsTicksAndBalancersAndNothingIsAppendedWithoutBalancers)
{
    tester::CellHistory h(4);
    fill({3300, 3300});
    h.append(0, *t, 2);
    // A tick without balancers is dropped, so it takes no slot in the ring.
    h.append(0, *t, 0);
    EXPECT_EQ(h.size(), 1);

    h.clear();
    EXPECT_EQ(h.size(), 0);
    EXPECT_EQ(h.appended(), 0u);
    EXPECT_FALSE(h.known(1));
    EXPECT_EQ(h.serial(1), "");

    fill({3200});
    h.append(5000, *t, 1);
    ASSERT_EQ(h.size(), 1);
    EXPECT_EQ(h.timeMs(0), 5000);
    EXPECT_EQ(h.originMs(), 5000);
    EXPECT_EQ(h.sample(1, 0).millivolts, 3200);
}

TEST_F(HistoryTest, BatteriesAndSerialsFollowTheList)
{
    auto bs = testsupport::bySerials({"A", "A", "B", "A"});
    // The explicit length makes the serial exactly 11 bytes. In the text the control byte becomes
    // a question mark and each byte above 0x7F becomes its two-byte UTF-8 form.
    bs[2].serial = std::string("B\x01,\"x\xE9\xFF\xFF\xFF\xFF\xFF", 11); // one unprintable, Latin-1 above 0x7F
    putAll(*t, bs);
    tester::CellHistory h(2);
    h.append(0, *t, 4);
    EXPECT_EQ(h.battery(1), 0);
    EXPECT_EQ(h.battery(2), 0);
    EXPECT_EQ(h.battery(3), 1);
    // Serial A returns after B and therefore opens a third battery instead of rejoining battery 0.
    EXPECT_EQ(h.battery(4), 2);
    EXPECT_EQ(h.serial(3), bus::serialText(bs[2].serial));
    EXPECT_EQ(h.serial(3), "B?,\"x\u00E9\u00FF\u00FF\u00FF\u00FF\u00FF");
}

TEST_F(HistoryTest, CsvOfASmallHistory)
{
    auto bs = testsupport::bySerials({"SN-A", "SN-A", "S,\"B"});
    bs[0].mv = 3301;
    bs[0].tempWord = tempWord(251);
    bs[1].mv = 0;  // no measurement: voltage field empty, temperature kept
    bs[1].tempWord = tempWord(-5);
    bs[2].mv = 2650;
    bs[2].tempWord = tempWord(1000);
    putAll(*t, bs);

    tester::CellHistory h(3);
    h.append(1'700'000'000'250, *t, 3);
    bs[0].mv = 3299;
    putAll(*t, bs);
    // The tables still hold balancer 3; the count of 2 alone removes it. Its columns stay in the
    // CSV, with empty fields from this tick on.
    h.append(1'700'000'001'250, *t, 2);  // balancer 3 left the list

    // Columns follow the order of the ids, all voltages before all temperatures. Headers
    // containing commas or quotes are quoted, with inner quotes doubled.
    const int ids[] = {1, 3, 2};
    EXPECT_EQ(h.csv(ids),
              "time [s],cell 1 SN-A [V],\"cell 3 S,\"\"B [V]\",cell 2 SN-A [V],"
              "cell 1 SN-A [\xC2\xB0" "C],\"cell 3 S,\"\"B [\xC2\xB0" "C]\",cell 2 SN-A [\xC2\xB0" "C]\r\n"
              "0.000,3.301,2.650,,25.1,100.0,-0.5\r\n"
              "1.000,3.299,,,25.1,,-0.5\r\n");
}

} // namespace
