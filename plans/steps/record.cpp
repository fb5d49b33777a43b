/*
 * Records the values a step asks for, from each measured balancer at each poll, until the step's
 * poll count or its time is reached. A call of run() with a view books values through take() and
 * reports progress; a call without one only tests for the end, so a silent loop still ends a timed
 * step. The count kept by take() then decides between Pass and Fail.
 */
#include "plans/steps/step.h"

namespace plans::steps {

namespace {

class RecordRun : public StepRun {
public:
    RecordRun(const RecordStep& p, Host& h) : p_(p), h_(h) {}

    void run(const LoopView* view, int64_t nowUs) override
    {
        const double elapsed = (nowUs - h_.startUs()) / 1e6;
        const int polls = h_.polls();
        if (view) {
            const int64_t t = h_.wallUs(nowUs);
            // The poll number keeps names apart: balancer 3's voltage at poll 2 is booked as
            // "voltage 3 #2".
            const std::string n = " #" + std::to_string(polls);
            for (const BalancerView& b : view->balancers) {
                if (!b.measured)
                    continue;
                const std::string battery = batteryOf(*view, b);
                const std::string id = std::to_string(b.id);
                for (const std::string& v : p_.values) {
                    if (v == "voltage")
                        take(make("voltage " + id + n, b.voltage, "V", {}, t, battery, b.id));
                    else if (v == "temperature")
                        take(make("temperature " + id + n, b.temperature, "degC", {}, t, battery, b.id));
                    else if (v == "current" && b.measuresCurrent)
                        take(make("current " + id + n, b.current, "A", {}, t, battery, b.id));
                }
            }
            // Without a poll count p_.seconds is read unchecked, so a step must set at least one
            // of the two.
            if (p_.polls)
                h_.progress(static_cast<double>(polls) / *p_.polls, "poll " + std::to_string(polls) + " of " + std::to_string(*p_.polls));
            else
                h_.progress(elapsed / *p_.seconds, secondsText(elapsed) + " of " + secondsText(*p_.seconds));
        }
        const bool done = (p_.polls && polls >= *p_.polls) || (p_.seconds && elapsed >= *p_.seconds);
        if (!done)
            return;
        const bool none = taken_ == 0;
        // finish() starts the next step from inside the call, so nothing may follow it here.
        h_.finish(none ? Verdict::Fail : Verdict::Pass, none ? "no values arrived" : "", nowUs);
    }

    std::optional<int64_t> deadline() const override
    {
        if (p_.seconds)
            return secondsAfter(h_.startUs(), *p_.seconds);
        return std::nullopt;
    }

private:
    void take(Measurement m)
    {
        ++taken_;
        h_.add(std::move(m));
    }

    const RecordStep& p_;
    Host& h_;
    // Counted as they come: most of a long step's values are not in memory.
    uint64_t taken_ = 0;
};

} // namespace

std::unique_ptr<StepRun> recordRun(const RecordStep& p, Host& host) { return std::make_unique<RecordRun>(p, host); }

} // namespace plans::steps
