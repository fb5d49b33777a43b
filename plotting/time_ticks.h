#pragma once
// Where the labels of the axes go. Time axis: round steps (1 s ... 12 h), at most
// about eight across the view, on whole multiples of the step counted from a
// base (the first tick for seconds, midnight UTC for clock times).
#include <string>
#include <vector>

namespace plotting {

// The step, in seconds, for a view `spanMs` long.
int timeStepSeconds(double spanMs, int most = 8);

// Tick times in [startMs, endMs], ascending.
std::vector<double> timeTicks(double startMs, double endMs, double baseMs, int most = 8);

// Whole seconds from `originMs` to `atMs`, as the axis shows them.
std::string secondsLabel(double atMs, double originMs);

// The pixel column, counted from a plot's left edge, where `value` lies on
// an axis from `min` to `max` drawn `width` pixels wide: the nearest one,
// so that a label and its grid line agree. -1 when it falls outside
// columns 0 ... width.
int axisColumn(double value, double min, double max, int width);

// A value axis on round steps (1, 2 or 5 times a power of ten) that covers
// [lo, hi], with about `ticks` labels.
struct NiceRange {
    double min, max;
    int ticks;
    bool operator==(const NiceRange&) const = default;
};
NiceRange niceRange(double lo, double hi, int ticks = 5);

} // namespace plotting
