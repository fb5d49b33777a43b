#pragma once
// What a plot's user has chosen to look at: the time window and the value
// axes. The time window follows the newest tick over the chosen span until
// the user zooms or pans; choosing a span or resetting follows again. A value
// axis fits what is drawn (on round steps) until the user pans it.
//
// Times are milliseconds on the plotted clock. Threading: none of its own.
namespace plotting {

class TimeWindow {
public:
    // Zooming stops at these spans.
    static constexpr double minSpanMs = 2000.0;
    static constexpr double maxSpanMs = 48.0 * 3600 * 1000;

    double startMs() const { return startMs_; }
    double endMs() const { return endMs_; }
    bool following() const { return following_; }
    int spanMs() const { return spanMs_; }

    // Follows again, over `ms`.
    void setSpan(int ms);
    void followAgain() { following_ = true; }
    // While following: the span up to the newest tick, or from the first
    // one while the ticks cover less than the span, so that a young history
    // grows from the left edge.
    void follow(double firstMs, double newestMs);
    // While following with no tick at all: the span up to `nowMs`.
    void followNow(double nowMs);
    // By `factor` (< 1 zooms in) about `atMs`. False, and nothing changes,
    // when the span would leave the limits.
    bool zoom(double factor, double atMs);
    // By a share of the span: positive moves later.
    void pan(double share);

private:
    bool following_ = true;
    int spanMs_ = 5 * 60 * 1000;
    double startMs_ = 0, endMs_ = 0;
};

class ValueAxis {
public:
    ValueAxis(double emptyLo, double emptyHi, double minSpan) : emptyLo_(emptyLo), emptyHi_(emptyHi), minSpan_(minSpan) {}

    double min() const { return min_; }
    double max() const { return max_; }
    int ticks() const { return ticks_; }
    bool automatic() const { return automatic_; }

    // Fits [lo, hi] with a margin, on round steps; lo > hi (nothing drawn)
    // shows the axis' usual range. A panned axis stays.
    void fit(double lo, double hi);
    // By a share of the range: positive moves up. The axis stops fitting.
    void pan(double share);
    void fitAgain() { automatic_ = true; }

private:
    double emptyLo_, emptyHi_, minSpan_;
    bool automatic_ = true;
    double min_ = 0, max_ = 1;
    int ticks_ = 5;
};

} // namespace plotting
