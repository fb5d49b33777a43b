#include "plans/steps/step.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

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
        if (view->link.lastChainUs > 0 && view->link.lastLineTimeUs > 0)
            factors_.push_back(static_cast<double>(view->link.lastChainUs) / static_cast<double>(view->link.lastLineTimeUs));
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
        if (p_.chainFactor.any()) {
            // A busy host stretches a single chain now and then; the loop's
            // own pace is the typical chain, so the median is judged and the
            // worst shown beside it.
            double median = nan();
            double worst = nan();
            if (!factors_.empty()) {
                std::vector<double> f = factors_;
                std::sort(f.begin(), f.end());
                const size_t n = f.size();
                median = n % 2 ? f[n / 2] : (f[n / 2 - 1] + f[n / 2]) / 2;
                worst = f.back();
            }
            h_.add(make("chain time", median, "x line time", p_.chainFactor, t));
            h_.add(make("chain time worst", worst, "x line time", {}, t));
        }
        h_.finish(Verdict::Pass, names.empty() ? std::string() : "missing: " + names, nowUs);
    }

private:
    static double nan() { return std::numeric_limits<double>::quiet_NaN(); }

    const LinkStep& p_;
    Host& h_;
    std::optional<LoopView> first_;  // counters at the start
    std::vector<double> factors_;    // chain time / line time of each poll
};

} // namespace

std::unique_ptr<StepRun> linkRun(const LinkStep& p, Host& host) { return std::make_unique<LinkRun>(p, host); }

} // namespace plans::steps
