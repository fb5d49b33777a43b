/*
 * Chooses the run object for a plan step and holds the helpers the steps share: building a judged
 * measurement, simple limits, deadlines, and telling from a balancer's counters whether it
 * answers.
 */
#include "plans/steps/step.h"

#include "common/numbers.h"

#include <cmath>
#include <utility>
#include <variant>

namespace plans::steps {

namespace {

// The operator's step: the runner opens the prompt and closes it on the answer.
class PromptRun : public StepRun {
public:
    // Ignores polls and time alike, so a prompt never finishes by itself.
    void run(const LoopView*, int64_t) override {}
};

} // namespace

// The step runs keep references to the parameters inside `step` and to `host`, so both must
// outlive the returned object. A parameter type without its own branch falls through to PromptRun
// and would wait for an answer, with no compile error to warn of it.
std::unique_ptr<StepRun> makeRun(const Step& step, Host& host)
{
    return std::visit(
        [&host](const auto& p) -> std::unique_ptr<StepRun> {
            using T = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<T, DiscoverStep>)
                return discoverRun(p, host);
            else if constexpr (std::is_same_v<T, SettleStep>)
                return settleRun(p, host);
            else if constexpr (std::is_same_v<T, CellsStep>)
                return cellsRun(p, host);
            else if constexpr (std::is_same_v<T, FirmwareStep>)
                return firmwareRun(p, host);
            else if constexpr (std::is_same_v<T, LoadStep>)
                return loadRun(p, host);
            else if constexpr (std::is_same_v<T, LinkStep>)
                return linkRun(p, host);
            else if constexpr (std::is_same_v<T, RecordStep>)
                return recordRun(p, host);
            else
                return std::make_unique<PromptRun>();
        },
        step.params);
}

// The verdict is taken from `value` and `limit` here, once; changing either in the returned
// measurement leaves the verdict stale.
Measurement make(std::string name, double value, std::string unit, const Limit& limit, int64_t timeUs,
                 std::string battery, int balancer)
{
    Measurement m;
    m.name = std::move(name);
    m.value = value;
    m.unit = std::move(unit);
    m.limit = limit;
    m.verdict = limit.judge(value);
    m.timeUs = timeUs;
    m.battery = std::move(battery);
    m.balancer = balancer;
    return m;
}

Limit exactly(double v)
{
    Limit l;
    l.low = v;
    l.high = v;
    return l;
}

Limit atLeast(double v)
{
    Limit l;
    l.low = v;
    return l;
}

// Goes into step messages, which the reports carry for machines too.
std::string secondsText(double s) { return common::generalNumber(s, 3) + " s"; }

// Seconds become whole microseconds by rounding: 1.5 s after 2000000 is 3500000.
int64_t secondsAfter(int64_t fromUs, double s) { return fromUs + static_cast<int64_t>(std::llround(s * 1e6)); }

// A balancer without a valid battery index gives an empty serial.
std::string batteryOf(const LoopView& view, const BalancerView& b)
{
    return b.battery >= 0 && static_cast<size_t>(b.battery) < view.batteries.size()
               ? view.batteries[static_cast<size_t>(b.battery)].serial
               : std::string();
}

// With an earlier view, an unchanged missing count means the balancer answered since: 3 then 3 is
// answering, 3 then 4 is not. Old misses are thus forgiven. A balancer the earlier view lacks
// falls through to the stricter test below, where a single miss since the port opened counts
// against it.
bool answering(const BalancerView& b, const std::optional<LoopView>& before)
{
    if (!b.measured || b.inBootloader)
        return false;
    if (before)
        for (const BalancerView& p : before->balancers)
            if (p.id == b.id)
                return b.missing == p.missing;
    // The counts run since the port opened: a balancer that answered and
    // never went missing answered the newest chain too.
    return b.answered > 0 && b.missing == 0;
}

std::string noBalancers(const Host& h)
{
    return h.discovered() ? "no balancers" : "no balancers: a 'discover' step must come first";
}

} // namespace plans::steps
