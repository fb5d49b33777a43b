// Thinning from the min/max summary against a plain scan of every tick:
// same extremes, same points where nothing needs thinning, whatever the ring
// dropped and however the buckets fall against the view.
#include "plotting/thinning.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

namespace {

using plotting::MinMaxSummary;
using plotting::Point;
using plotting::ValueRange;
using plotting::View;

// A ring of `capacity` ticks, one second apart, that keeps a summary as the
// cell history does; value 0 stands for "no value".
struct Ring {
    explicit Ring(int capacity) : capacity(capacity), summary(1, capacity) {}
    void add(int v)
    {
        // The size before the push is the tick's running number, which goes on rising when the
        // ring wraps. The flag tells the summary to leave a 0 out of its extremes.
        summary.add(0, all.size(), v != 0, static_cast<int16_t>(v));
        all.push_back(v);
    }
    void restart()
    {
        // The summary is left alone on purpose of the restart test: the next add() begins at
        // number 0 again, and the summary has to notice that by itself.
        all.clear();
    }
    int size() const { return std::min<int>(capacity, static_cast<int>(all.size())); }
    // Turns a position in the ring, 0 being the oldest kept, into the running number: with
    // capacity 100 and 250 added, position 0 is number 150.
    uint64_t number(int tick) const { return all.size() - static_cast<uint64_t>(size()) + static_cast<uint64_t>(tick); }
    double timeMs(int tick) const { return static_cast<double>(number(tick)) * 1000.0; }
    // Writes v even when it returns false, so callers must go by the result.
    bool value(int tick, int16_t& v) const
    {
        v = static_cast<int16_t>(all[number(tick)]);
        return v != 0;
    }

    int capacity;
    // Holds the dropped ticks too; number() limits access to the last `capacity` of them.
    std::vector<int> all;
    MinMaxSummary<int16_t> summary;
};

// Also thinned with the columns found beforehand, as the window shares them
// across lines: both ways must give the same points and range.
std::vector<Point> thinned(const Ring& r, int from, int to, const View& view, ValueRange& range)
{
    std::vector<Point> out, shared;
    // Copied before the first call, because thin() widens the range it is given and both ways must
    // start from the same one.
    ValueRange sharedRange = range;
    plotting::thin(r.summary, 0, r, from, to, view, out, range);
    std::vector<int> columns;
    plotting::tickColumns([&r](int tick) { return r.timeMs(tick); }, from, to, view, columns);
    plotting::thin(r.summary, 0, r, from, to, view, shared, sharedRange, columns);
    EXPECT_EQ(shared, out) << "columns found beforehand";
    EXPECT_EQ(sharedRange.lo, range.lo);
    EXPECT_EQ(sharedRange.hi, range.hi);
    return out;
}

// Every column's extremes, tick by tick.
std::vector<Point> scanned(const Ring& r, int from, int to, const View& view)
{
    // Ordered by column, so walking the map gives the points from left to right.
    std::map<int, std::pair<Point, Point>> columns;
    for (int t = from; t < to; ++t) {
        int16_t v;
        if (!r.value(t, v))
            continue;
        // Ticks before the view share column -1 and those after it share column view.columns. With
        // 800 columns over 10 s, a tick at 2 s falls into column 160.
        const int c = static_cast<int>(std::clamp(std::floor((r.timeMs(t) - view.startMs) * view.columns / (view.endMs - view.startMs)),
                                                  -1.0, static_cast<double>(view.columns)));
        auto [it, fresh] = columns.try_emplace(c, Point{t, v}, Point{t, v});
        if (!fresh) {
            // Strict comparisons keep the earliest tick among equal values, which decides which
            // point thin() is expected to return.
            if (v < it->second.first.value)
                it->second.first = {t, v};
            if (v > it->second.second.value)
                it->second.second = {t, v};
        }
    }
    std::vector<Point> out;
    for (auto& [c, mm] : columns) {
        auto [lo, hi] = mm;
        // A column whose lowest and highest value are the same tick gives one point; otherwise the
        // two are put in time order.
        if (lo.tick == hi.tick)
            out.push_back(lo);
        else if (lo.tick < hi.tick)
            out.insert(out.end(), {lo, hi});
        else
            out.insert(out.end(), {hi, lo});
    }
    return out;
}

TEST(Thinning, SparseViewsKeepEveryValueAndSkipGaps)
{
    Ring r(100);
    for (int v : {5, 0, 7, -3, 0, 9})
        r.add(v);
    ValueRange range;
    // The end is exclusive. Ticks 1 and 4 hold 0 and are left out, not drawn as zero.
    EXPECT_EQ(thinned(r, 1, 6, {0, 10'000, 800}, range), (std::vector<Point>{{2, 7}, {3, -3}, {5, 9}}));
    EXPECT_EQ(range.lo, -3);
    EXPECT_EQ(range.hi, 9);
    EXPECT_TRUE(thinned(r, 3, 3, {0, 10'000, 800}, range).empty());
}

TEST(Thinning, ATickWithoutAValueBreaksTheLine)
{
    struct Case {
        const char* what;
        std::vector<int> values;  // one a second; 0: no value
        int columns;
        // Positions in the thinned points, not ticks: 5, 0, 7, -3, 0, 0, 9 leaves the points 5, 7,
        // -3, 9, with breaks before points 1 and 3.
        std::vector<size_t> breaks;
    };
    // All present values are equal, so a column yields a single point. Over 4 columns, losing
    // ticks 16 to 31 empties the second column and the break stands before point 1.
    auto except = [](std::initializer_list<int> missing) {
        std::vector<int> v(64, 100);
        for (int t : missing)
            v[static_cast<size_t>(t)] = 0;
        return v;
    };
    const Case cases[] = {
        {"sparse: before each value after a gap", {5, 0, 7, -3, 0, 0, 9}, 800, {1, 3}},
        {"sparse: none before the first value or after the last", {0, 5, 6, 0}, 800, {}},
        // 16 ticks a column from here on.
        {"dense: a column without values", except({16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31}), 4, {1}},
        {"dense: a gap between two columns", except({15}), 4, {1}},
        {"dense: less than a pixel inside a column", except({5}), 4, {}},
        {"dense: none ahead of the first value", except({0, 1, 2}), 4, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ring r(100);
        for (int v : c.values)
            r.add(v);
        const int n = r.size();
        const View view{0, n * 1000.0, c.columns};
        std::vector<Point> out;
        // Filled beforehand, so a case expecting no breaks also shows that old content is cleared.
        std::vector<size_t> breaks{99};
        ValueRange range;
        plotting::thin(r.summary, 0, r, 0, n, view, out, range, {}, &breaks);
        EXPECT_EQ(breaks, c.breaks);
        std::vector<Point> without;
        ValueRange range2;
        plotting::thin(r.summary, 0, r, 0, n, view, without, range2);
        EXPECT_EQ(out, without) << "the points themselves are the same";
    }
}

TEST(Thinning, ColumnsOnBucketBoundariesMatchATickByTickScan)
{
    // 64 ticks per column, the columns starting on whole buckets of every
    // level, after the ring has wrapped several times.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> value(-500, 500);
    Ring r(4096);
    for (int i = 0; i < 3 * 4096 + 1000; ++i)
        r.add(i % 97 == 0 ? 0 : value(rng));
    // 13288 ticks were added, so the oldest kept is number 9192. The loop below skips 24 to reach
    // 9216, a multiple of 64.
    const int n = r.size();
    int first = 0;
    while (r.number(first) % 64 != 0)
        ++first;
    for (int columns : {16, 30}) {
        SCOPED_TRACE(columns);
        const View view{r.timeMs(first), r.timeMs(first) + columns * 64 * 1000.0, columns};
        // The range reaches one tick past the view on either side, so the outer columns of
        // scanned() are compared too.
        const auto [from, to] = plotting::ticksInView(n, [&](int t) { return r.timeMs(t); }, view.startMs, view.endMs);
        ValueRange range;
        EXPECT_EQ(thinned(r, from, to, view, range), scanned(r, from, to, view));
    }
}

TEST(Thinning, AnyViewKeepsTheExtremesInTimeOrderAndTwoPointsPerColumn)
{
    // A fixed seed repeats the same rounds from run to run, so a failing round can be found again
    // by its number.
    std::mt19937 rng(11);
    for (int round = 0; round < 200; ++round) {
        Ring r(std::uniform_int_distribution<int>(50, 3000)(rng));
        // From a single tick to three times the capacity, which covers rings partly filled as well
        // as wrapped ones.
        const int appended = std::uniform_int_distribution<int>(1, 3 * r.capacity)(rng);
        for (int i = 0; i < appended; ++i)
            r.add(rng() % 13 == 0 ? 0 : std::uniform_int_distribution<int>(-900, 900)(rng));
        const int n = r.size();
        const double t0 = r.timeMs(0), t1 = r.timeMs(n - 1);
        const double a = std::uniform_real_distribution<double>(t0 - 5000, t1)(rng);
        // Starts a millisecond after a, so the view never has zero width; both ends may lie up to
        // 5 s outside the ticks.
        const double b = std::uniform_real_distribution<double>(a + 1, t1 + 5000)(rng);
        const View view{a, b, std::uniform_int_distribution<int>(3, 300)(rng)};
        const auto [from, to] = plotting::ticksInView(n, [&](int t) { return r.timeMs(t); }, a, b);
        SCOPED_TRACE(::testing::Message() << "round " << round << " ticks " << from << "-" << to << " columns " << view.columns);

        ValueRange range;
        const std::vector<Point> pts = thinned(r, from, to, view, range);
        ValueRange expected;
        for (int t = from; t < to; ++t) {
            int16_t v;
            if (r.value(t, v))
                expected.add(v);
        }
        // Checked before the empty case is skipped: with no values in view, both ranges must still
        // have their initial bounds.
        ASSERT_EQ(range.lo, expected.lo);
        ASSERT_EQ(range.hi, expected.hi);
        if (expected.empty())
            continue;
        bool hasLo = false, hasHi = false;
        for (size_t i = 0; i < pts.size(); ++i) {
            int16_t v;
            ASSERT_TRUE(r.value(pts[i].tick, v));
            ASSERT_EQ(pts[i].value, v);
            if (i > 0) {
                // Strictly rising ticks also rule out a point given twice when it is both extremes
                // of its column.
                ASSERT_LT(pts[i - 1].tick, pts[i].tick);
            }
            hasLo |= v == expected.lo;
            hasHi |= v == expected.hi;
        }
        EXPECT_TRUE(hasLo && hasHi);
        // Two points for each column and for the two outside the view: 100 columns allow 204. When
        // fewer points than ticks are not needed, the number of ticks is the limit.
        EXPECT_LE(pts.size(), static_cast<size_t>(std::max(2 * (view.columns + 2), to - from)));
    }
}

TEST(Thinning, NumberingThatRestartsEmptiesTheBuckets)
{
    Ring r(256);
    for (int i = 0; i < 256; ++i)
        r.add(900);
    r.restart();
    // Reuses the numbers 0 to 255, so a bucket not emptied would still hold 900 as its highest
    // value.
    for (int i = 0; i < 256; ++i)
        r.add(i % 2 ? 10 : 20);
    ValueRange range;
    const auto pts = thinned(r, 0, 256, {0, 256'000, 4}, range);
    EXPECT_EQ(range.hi, 20) << "nothing of the ticks before the restart";
    // Four columns of 64 ticks, each with a 10 and a 20, give two points apiece.
    EXPECT_EQ(pts.size(), 8u);
}

TEST(Thinning, TicksInViewTakeOneMoreOnEachSide)
{
    // Two ticks share 2000 ms, as equal times are allowed; the search needs them in order, not
    // distinct.
    const std::vector<double> times{0, 1000, 2000, 2000, 3000, 4000};
    auto at = [&](int t) { return times[static_cast<size_t>(t)]; };
    using R = std::pair<int, int>;
    // Ticks 1 to 4 lie in the view with its ends included; one more on each side gives 0 to 5, and
    // the end is exclusive.
    EXPECT_EQ(plotting::ticksInView(6, at, 1000, 3000), (R{0, 6}));
    EXPECT_EQ(plotting::ticksInView(6, at, 1500, 2500), (R{1, 5}));
    // A view past the last tick still gets that tick, and one before the first gets the first.
    EXPECT_EQ(plotting::ticksInView(6, at, 5000, 6000), (R{5, 6}));
    EXPECT_EQ(plotting::ticksInView(6, at, -3000, -1000), (R{0, 1}));
    EXPECT_EQ(plotting::ticksInView(0, at, 0, 1000), (R{0, 0}));
}

} // namespace
