#pragma once
// Which ticks of a line a plot draws. Where more ticks than two per pixel
// column fall in view, each column keeps only its lowest and highest value,
// in time order, so the drawing looks the same and its cost stops growing
// with the span. Dense views read the MinMaxSummary instead of every tick:
// an hour of one line is a few hundred buckets.
//
// A series is anything with
//   double timeMs(int tick) const;        // rising
//   uint64_t number(int tick) const;      // the tick's number in the summary, consecutive
//   bool value(int tick, T& v) const;     // false: no value at that tick
// over kept ticks 0 ... size-1.
#include "plotting/min_max_summary.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <span>
#include <utility>
#include <vector>

namespace plotting {

struct Point {
    int tick;
    int value;
    bool operator==(const Point&) const = default;
};

// Appends to a thinned line. Flattened: a refresh appends hundreds of
// thousands of points, and a call each costs a good share of thinning.
[[gnu::flatten]] inline void append(std::vector<Point>& out, Point p)
{
    out.push_back(p);
}

// The time span drawn and the pixel columns across it.
struct View {
    double startMs = 0, endMs = 0;
    int columns = 1;
};

// Lowest and highest value drawn, over any number of lines.
struct ValueRange {
    int lo = INT_MAX, hi = INT_MIN;
    bool empty() const { return lo > hi; }
    void add(int v)
    {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
};

// Ticks [from, to) of `n` rising times that a view needs: those inside it
// plus one on each side, so that lines run to the edges.
template <class TimeOf>
std::pair<int, int> ticksInView(int n, const TimeOf& timeMs, double startMs, double endMs)
{
    auto firstAfter = [&](double ms, bool orAt) {
        int lo = 0, hi = n;
        while (lo < hi) {
            const int mid = lo + (hi - lo) / 2;
            const double t = timeMs(mid);
            if (t < ms || (!orAt && t == ms))
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    };
    const int from = std::max(0, firstAfter(startMs, true) - 1);
    const int to = std::min(n, firstAfter(endMs, false) + 1);
    return {from, std::max(from, to)};
}

// The pixel column of a tick at `ms` in `view`; -1 and `view.columns` stand
// for anything left and right of it.
inline int columnAt(double ms, const View& view, double perMs)
{
    const double c = std::floor((ms - view.startMs) * perMs);
    return static_cast<int>(std::clamp(c, -1.0, static_cast<double>(view.columns)));
}

// The column of each of ticks [from, to), into `out`: all lines of a plot
// share their times, so a refresh finds them once instead of once per line.
template <class TimeOf>
void tickColumns(const TimeOf& timeMs, int from, int to, const View& view, std::vector<int>& out)
{
    out.resize(static_cast<size_t>(std::max(0, to - from)));
    const double perMs = view.endMs > view.startMs ? view.columns / (view.endMs - view.startMs) : 0.0;
    for (int tick = from; tick < to; ++tick)
        out[static_cast<size_t>(tick - from)] = columnAt(timeMs(tick), view, perMs);
}

// The points of ticks [from, to) of `series` (row `row` of `summary`) for
// `view`, into `out`; the values drawn widen `range`. `columns`, when given,
// holds tickColumns() of the same ticks and view.
//
// `breaks`, when given, gets the indices into `out` where the line breaks:
// a tick without a value lies between out[i - 1] and out[i], and a line
// drawn across it would show a value nobody measured. In a dense view a
// tick without a value between two of one column's is less than a pixel and
// is not a break; one between columns is.
template <class T, class Series>
void thin(const MinMaxSummary<T>& summary, int row, const Series& series, int from, int to, const View& view,
          std::vector<Point>& out, ValueRange& range, std::span<const int> columns = {},
          std::vector<size_t>* breaks = nullptr)
{
    out.clear();
    if (breaks)
        breaks->clear();
    const int n = to - from;
    if (n <= 0)
        return;
    T v{};
    // A tick without a value since the last point.
    bool missing = false;
    auto breakHere = [&] {
        if (breaks && missing && !out.empty())
            breaks->push_back(out.size());
        missing = false;
    };
    if (n <= 2 * view.columns || view.endMs <= view.startMs || view.columns <= 0) {
        for (int tick = from; tick < to; ++tick)
            if (series.value(tick, v)) {
                breakHere();
                append(out, {tick, static_cast<int>(v)});
                range.add(static_cast<int>(v));
            } else {
                missing = true;
            }
        return;
    }

    const double perMs = view.columns / (view.endMs - view.startMs);
    const bool known = columns.size() == static_cast<size_t>(n);
    auto columnOf = [&](int tick) {
        return known ? columns[static_cast<size_t>(tick - from)] : columnAt(series.timeMs(tick), view, perMs);
    };
    int column = INT_MIN;
    int minTick = -1, maxTick = -1, minV = 0, maxV = 0;
    auto flush = [&] {
        if (minTick < 0)
            return;
        if (minTick == maxTick) {
            append(out, {minTick, minV});
        } else if (minTick < maxTick) {
            append(out, {minTick, minV});
            append(out, {maxTick, maxV});
        } else {
            append(out, {maxTick, maxV});
            append(out, {minTick, minV});
        }
        minTick = maxTick = -1;
    };
    auto take = [&](int c, int loTick, int lo, int hiTick, int hi) {
        if (c != column) {
            flush();
            breakHere();
            column = c;
        }
        missing = false;
        if (minTick < 0 || lo < minV) {
            minTick = loTick;
            minV = lo;
        }
        if (maxTick < 0 || hi > maxV) {
            maxTick = hiTick;
            maxV = hi;
        }
        range.add(lo);
        range.add(hi);
    };
    auto takeTick = [&](int tick) {
        if (series.value(tick, v))
            take(columnOf(tick), tick, static_cast<int>(v), tick, static_cast<int>(v));
        else
            missing = true;
    };

    // The coarsest buckets that still fit in a column.
    const double perColumn = static_cast<double>(n) / view.columns;
    int level = -1;
    for (int l = MinMaxSummary<T>::levels - 1; l >= 0; --l)
        if (MinMaxSummary<T>::bucketTicks(l) <= perColumn) {
            level = l;
            break;
        }
    int tick = from;
    if (level >= 0) {
        const int size = MinMaxSummary<T>::bucketTicks(level);
        const auto mask = static_cast<uint64_t>(size - 1);
        // Ticks before the first whole bucket, then whole buckets (all their
        // ticks are kept and added), then the rest one by one.
        for (; tick < to && (series.number(tick) & mask) != 0; ++tick)
            takeTick(tick);
        const int shift = 2 + 2 * level;
        for (; tick + size <= to; tick += size) {
            const auto& b = summary.bucket(level, row, series.number(tick) >> shift);
            if (b.empty()) {
                missing = true;
                continue;
            }
            // Ticks without a value between its first and last are inside
            // one column: no break.
            if (b.firstAt > 0)
                missing = true;
            take(columnOf(tick), tick + b.loAt, static_cast<int>(b.lo), tick + b.hiAt, static_cast<int>(b.hi));
            if (b.lastAt < size - 1)
                missing = true;
        }
    }
    for (; tick < to; ++tick)
        takeTick(tick);
    flush();
}

} // namespace plotting
