/*
 * Works out where axis ticks and labels go, by arithmetic on doubles with no shared state. For a
 * time axis, timeTicks asks timeStepSeconds for a step and lists its multiples inside the view;
 * secondsLabel turns a time into text and axisColumn maps a value to a pixel column. A value axis
 * gets its range and tick count from niceRange, which rounds through roundNumber.
 */
#include "plotting/time_ticks.h"

#include <cmath>
#include <iterator>

namespace plotting {

int timeStepSeconds(double spanMs, int most)
{
    static constexpr int steps[] = {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 14400, 43200};
    const double spanS = spanMs / 1000.0;
    for (int s : steps)
        if (spanS / s <= most)
            return s;
    // Even the longest step gives more than `most` intervals here, so the tick count may exceed
    // it.
    return steps[std::size(steps) - 1];
}

std::vector<double> timeTicks(double startMs, double endMs, double baseMs, int most)
{
    std::vector<double> ticks;
    // The negated comparison also turns NaN away.
    if (!(endMs >= startMs) || !std::isfinite(startMs) || !std::isfinite(endMs))
        return ticks;
    const double stepMs = timeStepSeconds(endMs - startMs, most) * 1000.0;
    // Counted in whole steps from the base, so that no error piles up.
    for (double k = std::ceil((startMs - baseMs) / stepMs);; k += 1) {
        const double at = baseMs + k * stepMs;
        if (at > endMs)
            break;
        ticks.push_back(at);
    }
    return ticks;
}

std::string secondsLabel(double atMs, double originMs)
{
    const double s = std::round((atMs - originMs) / 1000.0);
    return std::to_string(static_cast<long long>(s == 0 ? 0 : s));
}

int axisColumn(double value, double min, double max, int width)
{
    if (!(max > min) || width <= 0 || !std::isfinite(value) || !std::isfinite(min) || !std::isfinite(max))
        return -1;
    const double c = std::floor((value - min) / (max - min) * width + 0.5);
    return c < 0 || c > width ? -1 : static_cast<int>(c);
}

namespace {

// The round number near `x`: at or above it, or the closest.
double roundNumber(double x, bool atOrAbove)
{
    const double power = std::pow(10.0, std::floor(std::log10(x)));
    const double q = x / power;
    double r;
    if (atOrAbove)
        r = q <= 1 ? 1 : q <= 2 ? 2 : q <= 5 ? 5 : 10;
    else
        r = q < 1.5 ? 1 : q < 3 ? 2 : q < 7 ? 5 : 10;
    return r * power;
}

} // namespace

NiceRange niceRange(double lo, double hi, int ticks)
{
    if (!std::isfinite(lo) || !std::isfinite(hi) || !(hi > lo))
        return {lo, hi, std::max(ticks, 2)};
    // For 0.3 to 8.7 with 5 ticks, the span 8.4 becomes 10, 10 / 4 = 2.5 becomes step 2, and the
    // axis runs from 0 to 10 with 6 ticks.
    const double step = roundNumber(roundNumber(hi - lo, true) / (std::max(ticks, 2) - 1), false);
    const double first = std::floor(lo / step), last = std::ceil(hi / step);
    return {first * step, last * step, static_cast<int>(last - first) + 1};
}

} // namespace plotting
