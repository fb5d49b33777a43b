#pragma once
// What the cell plots draw, apart from the drawing: which balancers have a
// line (known in the history and ticked in a list), each line's points
// thinned to the view's pixel columns, the time window and the value axes,
// and the plotted lines as CSV. A tick without a value (a balancer not yet
// measured, not in the list then, or not answering) gives no point, so it
// is never drawn as 0, and breaks the line, so it is never bridged either.
//
// Threading: window thread only, like the history.
#include "plotting/plot_view.h"
#include "plotting/thinning.h"
#include "tester/cell_history.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tester {

class CellPlotData {
public:
    enum Chart { voltageChart = 0, temperatureChart = 1 };
    // One stored value in the chart's unit (V, °C).
    static constexpr std::array<double, 2> unit{0.001, 0.1};

    struct Line {
        // By chart: the ticks drawn (counted in the history) and their
        // stored values (millivolts or tenths of a degree).
        std::array<std::vector<plotting::Point>, 2> points;
        // By chart: where the line breaks (plotting::thin), before
        // points[chart][i]: a tick between was not measured.
        std::array<std::vector<size_t>, 2> breaks;
        int battery = -1;
        std::string serial;  // UTF-8
    };

    explicit CellPlotData(const CellHistory& history) : history_(history) {}

    // The ticked rows changed: the next syncLines() looks at them again.
    void selectionChanged() { selectionDirty_ = true; }
    // A line for every id known in the history that `ticked`; true when a
    // line came or went or its battery or serial changed.
    bool syncLines(const std::function<bool(int id)>& ticked);
    // By balancer id; a line's points stay where they are while it lives.
    const std::map<int, Line>& lines() const { return lines_; }
    std::vector<int> lineIds() const;

    // Thins every line for a view `columns` wide and fits the value axes.
    // `follow`: a time window that follows moves to the newest tick first
    // (to `nowMs` while the history is empty). An emptied history follows
    // again: the old view means nothing for what comes next.
    void update(bool follow, int columns, int64_t nowMs);

    plotting::TimeWindow& window() { return window_; }
    const plotting::TimeWindow& window() const { return window_; }
    const plotting::ValueAxis& axis(int chart) const { return axes_[static_cast<size_t>(chart)]; }
    // A drag: the time window by `timeShare`, the value axis of `chart` (if
    // one) by `valueShare`.
    void pan(int chart, double timeShare, double valueShare);
    // Follow again, both value axes fitted.
    void resetView();

    // What time 0 on the axis is: the history's origin, or the view's start
    // while there is none.
    int64_t originMs() const { return originMs_; }
    // Of the ticks in view at the last update(), from firstTick() on: their
    // places in pixel columns (fractional) and in seconds since originMs().
    int firstTick() const { return from_; }
    const std::vector<double>& tickColumns() const { return tickPx_; }
    double seconds(int tick) const { return tickX_[static_cast<size_t>(tick - from_)]; }
    int columns() const { return columns_; }
    // More ticks than two per column: the lines are thinned to each
    // column's extremes.
    bool dense() const { return dense_; }

    // The kept ticks of the lines drawn (CellHistory::csv).
    std::string csv() const { return history_.csv(lineIds()); }

private:
    const CellHistory& history_;
    std::map<int, Line> lines_;
    bool selectionDirty_ = true;    // ticked rows changed since syncLines()
    uint64_t syncedBalancers_ = 0;  // the history's balancersVersion() then
    plotting::TimeWindow window_;
    std::array<plotting::ValueAxis, 2> axes_{plotting::ValueAxis(2.5, 4.0, 0.02), plotting::ValueAxis(0.0, 50.0, 1.0)};
    int64_t originMs_ = 0;
    int from_ = 0;
    int columns_ = 1;
    bool dense_ = false;
    std::vector<int> tickColumn_;  // whole columns, for the thinning
    std::vector<double> tickPx_;
    std::vector<float> tickX_;
};

} // namespace tester
