/*
 * Moves a plot's time window and value axis. fit() leaves a panned axis alone by itself, but
 * follow() and followNow() do not test following_, so callers must.
 */
#include "plotting/plot_view.h"

#include "plotting/time_ticks.h"

#include <algorithm>

namespace plotting {

void TimeWindow::setSpan(int ms)
{
    spanMs_ = ms;
    following_ = true;
}

void TimeWindow::follow(double firstMs, double newestMs)
{
    startMs_ = std::max(newestMs - spanMs_, firstMs);
    endMs_ = startMs_ + spanMs_;
}

void TimeWindow::followNow(double nowMs)
{
    startMs_ = nowMs - spanMs_;
    endMs_ = nowMs;
}

bool TimeWindow::zoom(double factor, double atMs)
{
    // Scales both sides about atMs, which keeps its place on screen: 0 to 10000 with factor 0.5
    // about 2000 becomes 1000 to 6000.
    const double start = atMs - (atMs - startMs_) * factor;
    const double end = atMs + (endMs_ - atMs) * factor;
    if (end - start < minSpanMs || end - start > maxSpanMs)
        return false;
    following_ = false;
    startMs_ = start;
    endMs_ = end;
    return true;
}

void TimeWindow::pan(double share)
{
    following_ = false;
    const double dt = share * (endMs_ - startMs_);
    startMs_ += dt;
    endMs_ += dt;
}

void ValueAxis::fit(double lo, double hi)
{
    if (!automatic_)
        return;
    if (lo > hi) {
        lo = emptyLo_;
        hi = emptyHi_;
    }
    // At least half of minSpan_ on each side, so a flat line still gets a range of minSpan_ before
    // rounding.
    const double pad = std::max((hi - lo) * 0.08, minSpan_ / 2);
    const NiceRange r = niceRange(lo - pad, hi + pad);
    min_ = r.min;
    max_ = r.max;
    ticks_ = r.ticks;
}

void ValueAxis::pan(double share)
{
    automatic_ = false;
    const double dv = share * (max_ - min_);
    min_ += dv;
    max_ += dv;
}

} // namespace plotting
