#include "plans/steps/step.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <vector>

namespace plans::steps {

namespace {

class LoadRun : public StepRun {
public:
    LoadRun(const LoadStep& p, Host& h) : p_(p), h_(h) {}

    void run(const LoopView* view, int64_t nowUs) override
    {
        if (!loadOn_) {
            // The values before the load, then test mode and load on.
            if (!view)
                return;
            if (view->balancers.empty()) {
                h_.finish(Verdict::Fail, "no balancers", nowUs);
                return;
            }
            if (targets_.empty()) {
                if (p_.each)
                    for (const BalancerView& b : view->balancers)
                        targets_.push_back(b.id);
                else
                    targets_.push_back(0);
            }
            for (const BalancerView& b : view->balancers)
                if (b.measured && inTurn(b.id)) {
                    before_[b.id] = b.voltage;
                    lowest_[b.id] = b.voltage;
                }
            h_.control().setTestMode(true, targets_[target_]);
            h_.control().setLoad(true, targets_[target_]);
            loadOn_ = true;
            onSinceUs_ = nowUs;
            return;
        }
        if (view)
            for (const BalancerView& b : view->balancers) {
                if (!b.measured || !inTurn(b.id))
                    continue;
                if (auto it = lowest_.find(b.id); it != lowest_.end())
                    it->second = std::min(it->second, b.voltage);
                if (b.measuresCurrent)
                    current_[b.id] = b.current;
            }
        const double elapsed = (nowUs - onSinceUs_) / 1e6;
        const double total = p_.seconds * static_cast<double>(targets_.size());
        h_.progress((static_cast<double>(target_) * p_.seconds + std::min(elapsed, p_.seconds)) / total,
                    targets_[target_] == 0
                        ? "load on, " + secondsText(std::min(elapsed, p_.seconds)) + " of " + secondsText(p_.seconds)
                        : "balancer " + std::to_string(targets_[target_]) + " under load");
        if (elapsed < p_.seconds)
            return;
        h_.control().setLoad(false, targets_[target_]);
        h_.control().setTestMode(false, targets_[target_]);
        judge(view ? *view : h_.last() ? *h_.last() : LoopView{}, nowUs);
        if (++target_ < targets_.size()) {
            loadOn_ = false;
            return;
        }
        h_.finish(Verdict::Pass, {}, nowUs);
    }

    std::optional<int64_t> deadline() const override
    {
        if (loadOn_)
            return secondsAfter(onSinceUs_, p_.seconds);
        return std::nullopt;
    }

private:
    bool inTurn(int id) const { return targets_[target_] == 0 || targets_[target_] == id; }

    // Every balancer of the turn that was there before the load is judged;
    // one without values gives NaN, which fails.
    void judge(const LoopView& view, int64_t nowUs)
    {
        constexpr double nan = std::numeric_limits<double>::quiet_NaN();
        const int64_t t = h_.wallUs(nowUs);
        int judged = 0;
        for (const BalancerView& b : view.balancers) {
            if (!inTurn(b.id))
                continue;
            ++judged;
            const std::string battery = batteryOf(view, b);
            const auto bf = before_.find(b.id);
            const auto lo = lowest_.find(b.id);
            const double drop =
                bf != before_.end() && lo != lowest_.end() ? std::round((bf->second - lo->second) * 1000.0) : nan;
            if (p_.drop.any())
                h_.add(make("drop " + std::to_string(b.id), drop, "mV", p_.drop, t, battery, b.id));
            if (p_.current.any() && b.measuresCurrent) {
                const auto c = current_.find(b.id);
                h_.add(make("load current " + std::to_string(b.id), c != current_.end() ? c->second : nan, "A", p_.current, t, battery, b.id));
            }
        }
        if (judged == 0) {
            StepResult& r = h_.result();
            r.verdict = worse(r.verdict, Verdict::Fail);
            r.message = "the balancers were gone when the load ended";
        }
    }

    const LoadStep& p_;
    Host& h_;
    bool loadOn_ = false;
    size_t target_ = 0;             // index into targets_
    std::vector<int> targets_;      // balancer ids in turn (0: all)
    int64_t onSinceUs_ = 0;
    std::map<int, double> before_;  // voltage per balancer before the load
    std::map<int, double> lowest_;  // lowest voltage under load
    std::map<int, double> current_; // last current under load
};

} // namespace

std::unique_ptr<StepRun> loadRun(const LoadStep& p, Host& host) { return std::make_unique<LoadRun>(p, host); }

} // namespace plans::steps
