/*
 * Turns a view of the loop into judged measurements: voltage, temperature and current for each
 * balancer, and the voltage spread for each battery. evaluateCells() needs only the step and a
 * view and appends to the caller's list; CellsRun calls it on the first view it gets, passes the
 * rows to the host and finishes on that same poll. The limits are judged row by row inside make(),
 * so the Pass given to finish() says only that there were balancers.
 */
#include "plans/steps/step.h"

#include "plans/evaluate.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace plans {

void evaluateCells(const CellsStep& step, const LoopView& view, int64_t timeUs, std::vector<Measurement>& out)
{
    using steps::make;
    // An unmeasured balancer keeps its row with NaN, since the view's default of 0 would look like
    // a reading.
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const bool v = step.voltage.any();
    const bool t = step.temperature.any();
    const bool c = step.current.any();
    for (const BalancerView& b : view.balancers) {
        const std::string battery = steps::batteryOf(view, b);
        const std::string id = std::to_string(b.id);
        if (v)
            out.push_back(make("voltage " + id, b.measured ? b.voltage : nan, "V", step.voltage, timeUs, battery, b.id));
        if (t)
            out.push_back(make("temperature " + id, b.measured ? b.temperature : nan, "degC", step.temperature, timeUs, battery, b.id));
        // A balancer that cannot measure current gets no row at all, unlike one that merely lacks
        // a measurement.
        if (c && b.measuresCurrent)
            out.push_back(make("current " + id, b.measured ? b.current : nan, "A", step.current, timeUs, battery, b.id));
    }
    if (!step.spread.any())
        return;
    for (size_t k = 0; k < view.batteries.size(); ++k) {
        const BatteryView& bat = view.batteries[k];
        double lo = std::numeric_limits<double>::infinity();
        double hi = -lo;
        // One unmeasured balancer makes the whole battery's spread NaN: the spread of the others
        // could hide the cell that matters.
        bool all = !bat.balancers.empty();
        for (int i : bat.balancers) {
            const BalancerView& b = view.balancers[static_cast<size_t>(i)];
            if (!b.measured) {
                all = false;
                break;
            }
            lo = std::min(lo, b.voltage);
            hi = std::max(hi, b.voltage);
        }
        // In mV, rounded to whole mV: the voltages are whole mV on the wire,
        // and a difference of doubles must not fail a limit by 1e-13.
        const double spread = all ? std::round((hi - lo) * 1000.0) : nan;
        out.push_back(make("spread " + std::to_string(k + 1), spread, "mV", step.spread, timeUs, bat.serial));
    }
}

namespace steps {

namespace {

class CellsRun : public StepRun {
public:
    CellsRun(const CellsStep& p, Host& h) : p_(p), h_(h) {}

    void run(const LoopView* view, int64_t nowUs) override
    {
        if (!view)
            return;
        std::vector<Measurement> out;
        evaluateCells(p_, *view, h_.wallUs(nowUs), out);
        for (Measurement& m : out)
            h_.add(std::move(m));
        // An empty view adds no rows, so without this test the step would pass having measured
        // nothing.
        if (view->balancers.empty())
            h_.finish(Verdict::Fail, noBalancers(h_), nowUs);
        else
            h_.finish(Verdict::Pass, {}, nowUs);
    }

private:
    const CellsStep& p_;
    Host& h_;
};

} // namespace

std::unique_ptr<StepRun> cellsRun(const CellsStep& p, Host& host) { return std::make_unique<CellsRun>(p, host); }

} // namespace steps
} // namespace plans
