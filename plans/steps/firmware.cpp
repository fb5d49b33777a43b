/*
 * Compares the balancers' firmware and bootloader versions with the plan's and, when the firmware
 * differs and a file is given, has the loop update it first. The first view either settles the
 * step through check() or leads to startUpdate(). After a successful update, updateFinished()
 * restarts the poll count and asks for the versions again, and run() then checks each view until
 * they match or the polls run out. The record in the run result, found through `update_`, carries
 * the versions before and after.
 */
#include "plans/steps/step.h"

#include "plans/evaluate.h"

#include <limits>

namespace plans {

bool versionMatches(uint32_t word, Version want, VersionMatch match) { return versionMatchesWord(word, want, match); }

namespace steps {

namespace {

// Polls a firmware check waits after an update for the balancers to report
// the versions they now run.
constexpr int recheckPolls = 10;

class FirmwareRun : public StepRun {
public:
    FirmwareRun(const FirmwareStep& p, Host& h) : p_(p), h_(h) {}

    void run(const LoopView* view, int64_t nowUs) override
    {
        if (!view)
            return;
        if (!updateAsked_) {
            // Only what fails is acted on: the updater changes the firmware,
            // never the bootloader, so an old bootloader is only reported.
            bool firmwareOk = !view->balancers.empty();
            // Without a wanted firmware version this stays true for a loop with balancers, so no
            // update starts even if a file is named. A balancer in its bootloader counts as wrong
            // whatever version it reports.
            if (p_.firmware)
                for (const BalancerView& b : view->balancers)
                    firmwareOk = firmwareOk && !b.inBootloader && versionMatches(b.firmware, *p_.firmware, p_.match);
            if (firmwareOk || p_.updateFile.empty() || view->balancers.empty()) {
                check(*view, nowUs, true);
                return;
            }
            h_.progress(0.1, "updating the firmware");
            // Both flags are set before startUpdate(), so anything it calls back into already
            // finds the update under way.
            updateAsked_ = true;
            h_.setUpdating(true);
            FirmwareUpdate u;
            u.file = p_.updateFile;
            u.sha256 = p_.updateSha256;
            for (const BalancerView& b : view->balancers)
                u.balancers.push_back({b.id, b.firmware, std::nullopt});
            std::string error;
            const bool started = h_.control().startUpdate(p_.updateFile, p_.updateImage, error);
            if (started) {
                RunResult& r = h_.runResult();
                r.metadata.firmwareSha256[p_.updateFile] = p_.updateSha256;
                r.updates.push_back(std::move(u));
                // Only a started update gets a record. Its index is kept, not a pointer, because
                // adding to the list may move its elements.
                update_ = r.updates.size() - 1;
            }
            // If updating() is already false here, the state changed during the call, and nothing
            // more is judged. Otherwise the versions just seen are reported as final beside the
            // error.
            if (!started && h_.updating()) {
                h_.setUpdating(false);
                h_.result().message = "the update did not start: " + error;
                check(*view, nowUs, true);
            }
            return;
        }
        // After the update: wait for the balancers to show their new versions.
        const int polls = h_.polls();
        // The recheck fills the second half of the progress: poll 4 of 10 shows 0.7.
        h_.progress(0.5 + 0.5 * polls / recheckPolls, "checking the versions again");
        check(*view, nowUs, polls >= recheckPolls);
    }

    void updateFinished(bool ok, std::string_view text, int64_t nowUs) override
    {
        // The recheck polls count from the end of the update, not from the start of the step.
        h_.restartPolls(nowUs);
        if (update_) {
            FirmwareUpdate& u = h_.runResult().updates[*update_];
            u.ok = ok;
            if (!ok)
                u.message = std::string(text);
        }
        if (!ok) {
            // The versions as they were, beside the updater's last words.
            h_.result().message = "the update failed: " + std::string(text);
            // No new versions are awaited after a failure; without any view to report, the step
            // fails with no measurements.
            if (h_.last())
                check(*h_.last(), nowUs, true);
            else
                h_.finish(Verdict::Fail, {}, nowUs);
            return;
        }
        h_.control().rediscover();
    }

private:
    // A mismatch that is not `final` returns before anything is added, so repeated checks leave no
    // duplicate rows. A match finishes the step at once, whatever `final` says.
    void check(const LoopView& view, int64_t nowUs, bool final)
    {
        bool ok = !view.balancers.empty();
        for (const BalancerView& b : view.balancers) {
            if (p_.firmware)
                ok = ok && !b.inBootloader && versionMatches(b.firmware, *p_.firmware, p_.match);
            if (p_.bootloader)
                ok = ok && versionMatches(b.bootloader, *p_.bootloader, p_.match);
        }
        if (!ok && !final)
            return;
        // Matched by id, since the view may have changed over the update. A balancer that is gone
        // or still in its bootloader leaves its `after` empty.
        if (update_)
            for (FirmwareUpdate::Balancer& u : h_.runResult().updates[*update_].balancers)
                for (const BalancerView& b : view.balancers)
                    if (b.id == u.id && !b.inBootloader)
                        u.after = b.firmware;
        const int64_t t = h_.wallUs(nowUs);
        const std::string rel = p_.match == VersionMatch::Equal ? "= " : ">= ";
        auto measure = [&](const char* what, uint32_t word, Version want, const BalancerView& b) {
            Measurement m;
            m.name = std::string(what) + " " + std::to_string(b.id);
            const Version have = versionOf(word);
            // An erased word has no version to show as a number, so it becomes NaN here and "---"
            // in the text.
            m.value = versionErased(word) ? std::numeric_limits<double>::quiet_NaN() : static_cast<double>(word & 0xFFFFFF);
            m.unit = "";
            // The wanted version is packed into one number so that it can stand as a limit: 2.5.1
            // gives 2 * 65536 + 5 * 256 + 1 = 132353.
            m.limit.low = static_cast<double>((want.major << 16) | (want.minor << 8) | want.beta);
            if (p_.match == VersionMatch::Equal)
                m.limit.high = m.limit.low;
            // The verdict comes from versionMatches(), not from the numeric limit, so it agrees
            // with `ok` above. Being in the bootloader fails the firmware row only; the bootloader
            // row is still judged by its version.
            m.verdict = versionMatches(word, want, p_.match) && !(b.inBootloader && std::string_view(what) == "firmware")
                            ? Verdict::Pass
                            : Verdict::Fail;
            m.timeUs = t;
            if (b.battery >= 0)
                m.battery = view.batteries[static_cast<size_t>(b.battery)].serial;
            m.balancer = b.id;
            m.text = versionErased(word) ? "---" : versionText(have);
            if (b.inBootloader && std::string_view(what) == "firmware")
                m.text += " (in its bootloader)";
            m.limitText = rel + versionText(want);
            h_.add(std::move(m));
        };
        for (const BalancerView& b : view.balancers) {
            if (p_.firmware)
                measure("firmware", b.firmware, *p_.firmware, b);
            if (p_.bootloader)
                measure("bootloader", b.bootloader, *p_.bootloader, b);
        }
        h_.finish(ok ? Verdict::Pass : Verdict::Fail, view.balancers.empty() ? noBalancers(h_) : "", nowUs);
    }

    const FirmwareStep& p_;
    Host& h_;
    bool updateAsked_ = false;
    std::optional<size_t> update_;  // in RunResult::updates, once one started
};

} // namespace

std::unique_ptr<StepRun> firmwareRun(const FirmwareStep& p, Host& host) { return std::make_unique<FirmwareRun>(p, host); }

} // namespace steps
} // namespace plans
