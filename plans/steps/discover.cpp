#include "plans/steps/step.h"

#include <algorithm>

namespace plans::steps {

namespace {

class DiscoverRun : public StepRun {
public:
    DiscoverRun(const DiscoverStep& p, Host& h) : p_(p), h_(h) {}

    void run(const LoopView* view, int64_t nowUs) override
    {
        if (!view)
            return;
        // Right after the port opened the loop shows its balancers before any
        // of them was asked for a measurement: such a poll gives nobody a
        // chance to answer, so a few of them do not count.
        bool anyMeasured = false;
        for (const BalancerView& b : view->balancers)
            anyMeasured = anyMeasured || b.measured;
        if (!view->balancers.empty() && !anyMeasured && waived_ < maxWaived) {
            ++waived_;
            return;
        }
        int answeringCount = 0;
        for (const BalancerView& b : view->balancers)
            answeringCount += answering(b, h_.last()) ? 1 : 0;
        const int expected = p_.batteries * p_.cells;
        bool ok = answeringCount == static_cast<int>(view->balancers.size()) && !view->balancers.empty();
        if (expected > 0)
            ok = ok && static_cast<int>(view->balancers.size()) == expected &&
                 static_cast<int>(view->batteries.size()) == p_.batteries;
        if (p_.cells > 0)
            for (const BatteryView& b : view->batteries)
                ok = ok && static_cast<int>(b.balancers.size()) == p_.cells;
        if (p_.productId)
            for (const BatteryView& b : view->batteries)
                ok = ok && b.productId == *p_.productId;
        const int polls = h_.polls() - waived_;
        h_.progress(static_cast<double>(polls) / p_.polls, "poll " + std::to_string(polls) + " of " + std::to_string(p_.polls));
        if (!ok && polls < p_.polls)
            return;
        const int64_t t = h_.wallUs(nowUs);
        if (p_.batteries > 0)
            h_.add(make("batteries", static_cast<double>(view->batteries.size()), "", exactly(p_.batteries), t));
        const double total = static_cast<double>(view->balancers.size());
        h_.add(make("balancers", total, "", expected > 0 ? exactly(expected) : atLeast(1), t));
        h_.add(make("answering", answeringCount, "", atLeast(std::max(1.0, total)), t));
        for (size_t k = 0; k < view->batteries.size(); ++k) {
            const BatteryView& b = view->batteries[k];
            if (p_.cells > 0)
                h_.add(make("cells " + std::to_string(k + 1), static_cast<double>(b.balancers.size()), "", exactly(p_.cells), t, b.serial));
            if (p_.productId)
                h_.add(make("product id " + std::to_string(k + 1), b.productId, "", exactly(*p_.productId), t, b.serial));
        }
        // Name the balancers that did not answer, so the operator knows where
        // to look. While one sits in its bootloader the loop is not measured
        // at all, so that one is the cause and the others are not named.
        std::string silent;
        std::string boot;
        int bootCount = 0;
        for (const BalancerView& b : view->balancers) {
            if (b.inBootloader) {
                boot += (boot.empty() ? "" : ", ") + std::to_string(b.id);
                ++bootCount;
            } else if (!answering(b, h_.last())) {
                silent += (silent.empty() ? "" : ", ") + std::to_string(b.id);
            }
        }
        std::string message;
        if (ok)
            message.clear();
        else if (bootCount > 0)
            message = (bootCount == 1 ? "balancer " + boot + " is in its bootloader"
                                      : "balancers " + boot + " are in their bootloader") +
                      " (the loop is not measured while a balancer is)";
        else if (!silent.empty())
            message = "not answering: " + silent;
        else
            message = "not as expected";
        h_.finish(ok ? Verdict::Pass : Verdict::Fail, std::move(message), nowUs);
    }

private:
    static constexpr int maxWaived = 3;

    const DiscoverStep& p_;
    Host& h_;
    int waived_ = 0;
};

} // namespace

std::unique_ptr<StepRun> discoverRun(const DiscoverStep& p, Host& host) { return std::make_unique<DiscoverRun>(p, host); }

} // namespace plans::steps
