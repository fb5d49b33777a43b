#include "plans/steps/step.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

namespace plans::steps {

namespace {

// How long past its time a load stays on waiting for the first chain
// measured under it (a slow or busy loop); then the balancers that did not
// confirm fail. Shorter than the runner's wait for a silent loop, so this
// one speaks first.
constexpr double confirmWaitS = 5;

// The load reaches every balancer at once (the loop's test-control command
// is not addressed). The runner hands this step only views whose
// measurements answer a query sent after its last test-control frame, so
// once the load is on, every view shows the balancers as the load left them.
class LoadRun : public StepRun {
public:
    LoadRun(const LoadStep& p, Host& h) : p_(p), h_(h) {}

    void run(const LoopView* view, int64_t nowUs) override
    {
        if (!on_) {
            // The values before the load, then test mode and load on.
            if (!view)
                return;
            if (view->balancers.empty()) {
                h_.finish(Verdict::Fail, noBalancers(h_), nowUs);
                return;
            }
            for (const BalancerView& b : view->balancers)
                if (b.measured)
                    before_[b.id] = b.voltage;
            h_.control().setTestMode(true, 0);
            h_.control().setLoad(true, 0);
            on_ = true;
            onSinceUs_ = nowUs;
            return;
        }
        if (view) {
            ++loadedChains_;
            for (const BalancerView& b : view->balancers) {
                // Its own status says whether it is in test mode, and so
                // whether the load reached it; without that, no value of
                // this chain is a value under load.
                if (!b.measured || !b.testMode)
                    continue;
                confirmed_.insert(b.id);
                auto [it, fresh] = lowest_.try_emplace(b.id, b.voltage);
                if (!fresh)
                    it->second = std::min(it->second, b.voltage);
                if (b.measuresCurrent)
                    current_[b.id] = b.current;
            }
        }
        const double elapsed = (nowUs - onSinceUs_) / 1e6;
        const bool waiting = elapsed >= p_.seconds;
        h_.progress(std::min(elapsed, p_.seconds) / p_.seconds,
                    waiting ? "load on, waiting for a chain measured under it"
                            : "load on, " + secondsText(elapsed) + " of " + secondsText(p_.seconds));
        if (elapsed < p_.seconds || (loadedChains_ == 0 && elapsed < p_.seconds + confirmWaitS))
            return;
        h_.control().setLoad(false, 0);
        h_.control().setTestMode(false, 0);
        judge(view ? *view : h_.last() ? *h_.last() : LoopView{}, nowUs);
    }

    std::optional<int64_t> deadline() const override
    {
        if (!on_)
            return std::nullopt;
        return secondsAfter(onSinceUs_, loadedChains_ > 0 ? p_.seconds : p_.seconds + confirmWaitS);
    }

private:
    // Every balancer there at the end is judged. One that never confirmed
    // the load has no value under load, and fails.
    void judge(const LoopView& view, int64_t nowUs)
    {
        constexpr double nan = std::numeric_limits<double>::quiet_NaN();
        const int64_t t = h_.wallUs(nowUs);
        std::string unconfirmed;
        int unconfirmedCount = 0;
        for (const BalancerView& b : view.balancers) {
            const bool confirmed = confirmed_.count(b.id) != 0;
            if (!confirmed) {
                unconfirmed += (unconfirmed.empty() ? "" : ", ") + std::to_string(b.id);
                ++unconfirmedCount;
            }
            const std::string battery = batteryOf(view, b);
            const auto bf = before_.find(b.id);
            const auto lo = lowest_.find(b.id);
            const double drop =
                confirmed && bf != before_.end() && lo != lowest_.end() ? std::round((bf->second - lo->second) * 1000.0) : nan;
            if (p_.drop.any())
                h_.add(make("drop " + std::to_string(b.id), drop, "mV", p_.drop, t, battery, b.id));
            if (p_.current.any() && b.measuresCurrent) {
                const auto c = current_.find(b.id);
                h_.add(make("load current " + std::to_string(b.id), c != current_.end() ? c->second : nan, "A", p_.current, t, battery, b.id));
            }
        }
        if (view.balancers.empty()) {
            h_.finish(Verdict::Fail, "the balancers were gone when the load ended", nowUs);
            return;
        }
        if (unconfirmedCount == 0) {
            h_.finish(Verdict::Pass, {}, nowUs);
            return;
        }
        std::string message;
        if (loadedChains_ == 0)
            message = "no chain was measured under load: load not confirmed by any balancer";
        else if (unconfirmedCount == static_cast<int>(view.balancers.size()))
            message = "load not confirmed by any balancer";
        else
            message = (unconfirmedCount == 1 ? "load not confirmed by balancer " : "load not confirmed by balancers ") + unconfirmed;
        h_.finish(Verdict::Fail, std::move(message), nowUs);
    }

    const LoadStep& p_;
    Host& h_;
    bool on_ = false;
    int64_t onSinceUs_ = 0;
    int loadedChains_ = 0;
    std::map<int, double> before_;   // voltage per balancer before the load
    std::map<int, double> lowest_;   // lowest voltage under load, confirmed
    std::map<int, double> current_;  // last current under load, confirmed
    std::set<int> confirmed_;        // balancers that reported test mode under load
};

} // namespace

std::unique_ptr<StepRun> loadRun(const LoadStep& p, Host& host) { return std::make_unique<LoadRun>(p, host); }

} // namespace plans::steps
