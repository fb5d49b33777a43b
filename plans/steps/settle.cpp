/*
 * Waits until every balancer in the loop has a measurement, or until the step's time or poll count
 * runs out, and books how many were measured. With a view, run() counts, reports progress and
 * tests all three ends; without one, only the time can end the step.
 */
#include "plans/steps/step.h"

#include <algorithm>
#include <limits>

namespace plans::steps {

namespace {

class SettleRun : public StepRun {
public:
    SettleRun(const SettleStep& p, Host& h) : p_(p), h_(h) {}

    void run(const LoopView* view, int64_t nowUs) override
    {
        const double elapsed = (nowUs - h_.startUs()) / 1e6;
        const bool timeUp = p_.seconds && elapsed >= *p_.seconds;
        const int polls = h_.polls();
        const bool pollsUp = p_.polls && polls >= *p_.polls;
        if (view) {
            int measured = 0;
            for (const BalancerView& b : view->balancers)
                measured += b.measured ? 1 : 0;
            // An empty loop must not count as settled, though 0 of 0 would compare equal.
            const bool all = !view->balancers.empty() && measured == static_cast<int>(view->balancers.size());
            if (p_.polls)
                h_.progress(static_cast<double>(polls) / *p_.polls, "poll " + std::to_string(polls) + " of " + std::to_string(*p_.polls));
            else
                h_.progress(elapsed / *p_.seconds, secondsText(elapsed) + " of " + secondsText(*p_.seconds));
            if (all || timeUp || pollsUp) {
                // Pass below is only the best case, since finish() lets the measurements' verdict
                // lower it: 14 measured of 16 is booked as 14 against at least 16. With no
                // balancers the limit is still 1, so 0 falls short.
                h_.add(make("measured", measured, "", atLeast(std::max<double>(1, static_cast<double>(view->balancers.size()))), h_.wallUs(nowUs)));
                h_.finish(Verdict::Pass, all ? std::string() : "not every balancer has a measurement", nowUs);
            }
            return;
        }
        if (timeUp) {
            h_.add(make("measured", std::numeric_limits<double>::quiet_NaN(), "", atLeast(1), h_.wallUs(nowUs)));
            h_.finish(Verdict::Fail, "no poll arrived in " + secondsText(*p_.seconds), nowUs);
        }
    }

    std::optional<int64_t> deadline() const override
    {
        if (p_.seconds)
            return secondsAfter(h_.startUs(), *p_.seconds);
        return std::nullopt;
    }

private:
    const SettleStep& p_;
    Host& h_;
};

} // namespace

std::unique_ptr<StepRun> settleRun(const SettleStep& p, Host& host) { return std::make_unique<SettleRun>(p, host); }

} // namespace plans::steps
