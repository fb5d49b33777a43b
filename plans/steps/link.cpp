#include "plans/steps/step.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace plans::steps {

namespace {

class LinkRun : public StepRun {
public:
    LinkRun(const LinkStep& p, Host& h) : p_(p), h_(h) {}

    void run(const LoopView* view, int64_t nowUs) override
    {
        if (!view)
            return;
        if (!first_) {
            // The counters to compare against; this poll opens the window.
            first_ = *view;
            h_.restartPolls(nowUs);
            return;
        }
        if (view->link.lastChainUs > 0 && view->link.lastLineTimeUs > 0) {
            const double f = static_cast<double>(view->link.lastChainUs) / static_cast<double>(view->link.lastLineTimeUs);
            worstChain_ = std::isnan(worstChain_) ? f : std::max(worstChain_, f);
        }
        const int polls = h_.polls();
        h_.progress(static_cast<double>(polls) / p_.polls, "poll " + std::to_string(polls) + " of " + std::to_string(p_.polls));
        if (polls < p_.polls)
            return;
        const int64_t t = h_.wallUs(nowUs);
        const uint64_t records = view->link.records - first_->link.records;
        const uint64_t crc = view->link.crcErrors - first_->link.crcErrors;
        if (p_.crcPercent.any())
            h_.add(make("crc errors", records > 0 ? 100.0 * static_cast<double>(crc) / static_cast<double>(records) : nan(), "%", p_.crcPercent, t));
        // Missing: a balancer whose missing count grew, or that is gone.
        int missing = 0;
        std::string names;
        for (const BalancerView& b0 : first_->balancers) {
            const auto it = std::find_if(view->balancers.begin(), view->balancers.end(), [&b0](const BalancerView& b) { return b.id == b0.id; });
            if (it == view->balancers.end() || it->missing > b0.missing) {
                ++missing;
                names += (names.empty() ? "" : ", ") + std::to_string(b0.id);
            }
        }
        if (first_->balancers.empty())
            missing = -1;  // nothing to watch is no clean loop
        h_.add(make("missing balancers", missing < 0 ? nan() : missing, "", p_.missing, t));
        if (p_.chainFactor.any())
            h_.add(make("chain time", worstChain_, "x line time", p_.chainFactor, t));
        h_.finish(Verdict::Pass, names.empty() ? std::string() : "missing: " + names, nowUs);
    }

private:
    static double nan() { return std::numeric_limits<double>::quiet_NaN(); }

    const LinkStep& p_;
    Host& h_;
    std::optional<LoopView> first_;  // counters at the start
    double worstChain_ = nan();      // the largest chain/line ratio seen
};

} // namespace

std::unique_ptr<StepRun> linkRun(const LinkStep& p, Host& host) { return std::make_unique<LinkRun>(p, host); }

} // namespace plans::steps
