/*
 * Keeps one plotted line per known and ticked balancer and turns the history's ticks into points,
 * line breaks, axis ranges and tick positions for the two charts. syncLines() settles which lines
 * exist; update() then moves the time window, finds the ticks in view and thins each line to the
 * pixel columns. A line added by syncLines() has no points until the next update(). Panning and
 * resetting touch only the window and axes, so the stored points wait for that call too.
 */
#include "tester/cell_plot_data.h"

#include <algorithm>
#include <limits>
#include <string_view>

namespace tester {

namespace {

// One balancer's quantity as plotting::thin reads it.
template <class T, bool voltage>
struct SeriesOf {
    const CellHistory& h;
    int id;
    double timeMs(int tick) const { return static_cast<double>(h.timeMs(tick)); }
    uint64_t number(int tick) const { return h.number(tick); }
    // `v` is written even when the result is false, so it means nothing to the caller then.
    bool value(int tick, T& v) const
    {
        const CellSample& s = h.sample(id, tick);
        if constexpr (voltage) {
            v = s.millivolts;
            return s.hasVoltage();
        } else {
            v = s.deciC;
            return s.hasTemperature();
        }
    }
};

} // namespace

bool CellPlotData::syncLines(const std::function<bool(int id)>& ticked)
{
    // Most refreshes change neither the ticked rows nor the balancers.
    if (!selectionDirty_ && syncedBalancers_ == history_.balancersVersion())
        return false;
    selectionDirty_ = false;
    syncedBalancers_ = history_.balancersVersion();
    bool changed = false;
    for (int id = 1; id <= CellHistory::ids; ++id) {
        const bool wanted = history_.known(id) && ticked(id);
        auto it = lines_.find(id);
        if (!wanted) {
            if (it != lines_.end()) {
                lines_.erase(it);
                changed = true;
            }
            continue;
        }
        if (it == lines_.end()) {
            it = lines_.emplace(id, Line{}).first;
            changed = true;
        }
        Line& line = it->second;
        // Only a view: the assignment below copies the characters, so the line does not depend on
        // the history's storage.
        const std::string_view serial = history_.serial(id);
        if (line.battery != history_.battery(id) || line.serial != serial) {
            line.battery = history_.battery(id);
            line.serial = serial;
            changed = true;
        }
    }
    return changed;
}

std::vector<int> CellPlotData::lineIds() const
{
    std::vector<int> ids;
    for (const auto& [id, line] : lines_)
        ids.push_back(id);
    return ids;
}

void CellPlotData::pan(int chart, double timeShare, double valueShare)
{
    window_.pan(timeShare);
    if (chart >= 0 && chart < 2 && valueShare != 0)
        axes_[static_cast<size_t>(chart)].pan(valueShare);
}

void CellPlotData::resetView()
{
    window_.followAgain();
    for (plotting::ValueAxis& a : axes_)
        a.fitAgain();
}

void CellPlotData::update(bool follow, int columns, int64_t nowMs)
{
    const int n = history_.size();
    if (n == 0)
        window_.followAgain();
    if (window_.following() && follow) {
        if (n == 0)
            window_.followNow(static_cast<double>(nowMs));
        else
            window_.follow(static_cast<double>(history_.timeMs(0)), static_cast<double>(history_.timeMs(n - 1)));
    }
    // Must follow the window's move, because an empty history takes the new view's start as its
    // origin.
    originMs_ = n > 0 ? history_.originMs() : static_cast<int64_t>(window_.startMs());

    auto timeOf = [this](int tick) { return static_cast<double>(history_.timeMs(tick)); };
    const auto [from, to] = plotting::ticksInView(n, timeOf, window_.startMs(), window_.endMs());
    const plotting::View view{window_.startMs(), window_.endMs(), columns};
    // Every line has the same ticks in view: their columns and places on the
    // time axis are found once, not once per line.
    plotting::tickColumns(timeOf, from, to, view, tickColumn_);
    // Pixels per millisecond, 0 for a view without width to avoid dividing by zero. With 600
    // columns over 60,000 ms it is 0.01, so a tick 1,500 ms after the start lies at 15.0.
    const double perMs = view.endMs > view.startMs ? view.columns / (view.endMs - view.startMs) : 0.0;
    const double origin = static_cast<double>(originMs_);
    from_ = from;
    columns_ = columns;
    // With 800 columns, 1,600 ticks are not yet dense and 1,601 are.
    dense_ = to - from > 2 * columns;
    tickX_.resize(tickColumn_.size());
    tickPx_.resize(tickColumn_.size());
    for (int tick = from; tick < to; ++tick) {
        // The origin is subtracted while still in double: a large absolute time would use up a
        // float's 24 significant bits.
        tickX_[static_cast<size_t>(tick - from)] = static_cast<float>((timeOf(tick) - origin) / 1000.0);
        tickPx_[static_cast<size_t>(tick - from)] = (timeOf(tick) - view.startMs) * perMs;
    }
    // One range per chart goes through thin() for all lines, so the axis is fitted to them
    // together.
    plotting::ValueRange mv, deciC;
    for (auto& [id, line] : lines_) {
        plotting::thin(history_.voltageSummary(), id - 1, SeriesOf<uint16_t, true>{history_, id}, from, to, view,
                       line.points[voltageChart], mv, tickColumn_, &line.breaks[voltageChart]);
        plotting::thin(history_.temperatureSummary(), id - 1, SeriesOf<int16_t, false>{history_, id}, from, to, view,
                       line.points[temperatureChart], deciC, tickColumn_, &line.breaks[temperatureChart]);
    }
    constexpr double inf = std::numeric_limits<double>::infinity();
    // A chart without values passes an inverted range (+inf, -inf), which no measurement can give.
    // Otherwise stored units become chart units: 3300 mV is 3.3 V, and below 250 tenths is 25.0
    // °C.
    axes_[voltageChart].fit(mv.empty() ? inf : mv.lo / 1000.0, mv.empty() ? -inf : mv.hi / 1000.0);
    axes_[temperatureChart].fit(deciC.empty() ? inf : deciC.lo / 10.0, deciC.empty() ? -inf : deciC.hi / 10.0);
}

} // namespace tester
