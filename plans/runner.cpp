#include "plans/runner.h"

#include "plans/evaluate.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

namespace plans {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// A step that waits for polls gives up when none comes for this long: a loop
// that shows nothing must not hold the run (and the load) forever.
constexpr int64_t stallUs = 10'000'000;
// Polls a firmware check waits after an update for the balancers to report
// the versions they now run.
constexpr int recheckPolls = 10;

Measurement make(std::string name, double value, std::string unit, const Limit& limit, int64_t timeUs,
                 std::string battery = {}, int balancer = 0)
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

std::string seconds(double s)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3g s", s);
    return buf;
}

} // namespace

bool versionMatches(uint32_t word, Version want, VersionMatch match)
{
    if (versionErased(word))
        return false;
    const Version have = versionOf(word);
    return match == VersionMatch::Equal ? have == want : have >= want;
}

void evaluateCells(const CellsStep& step, const LoopView& view, int64_t timeUs, std::vector<Measurement>& out)
{
    const bool v = step.voltage.any();
    const bool t = step.temperature.any();
    const bool c = step.current.any();
    for (const BalancerView& b : view.balancers) {
        const std::string battery =
            b.battery >= 0 && static_cast<size_t>(b.battery) < view.batteries.size() ? view.batteries[static_cast<size_t>(b.battery)].serial : std::string();
        const std::string id = std::to_string(b.id);
        if (v)
            out.push_back(make("voltage " + id, b.measured ? b.voltage : nan, "V", step.voltage, timeUs, battery, b.id));
        if (t)
            out.push_back(make("temperature " + id, b.measured ? b.temperature : nan, "degC", step.temperature, timeUs, battery, b.id));
        if (c && b.measuresCurrent)
            out.push_back(make("current " + id, b.measured ? b.current : nan, "A", step.current, timeUs, battery, b.id));
    }
    if (!step.spread.any())
        return;
    for (size_t k = 0; k < view.batteries.size(); ++k) {
        const BatteryView& bat = view.batteries[k];
        double lo = std::numeric_limits<double>::infinity();
        double hi = -lo;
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

struct Runner::Impl {
    enum class State { Idle, Running, Prompt, Updating, Done };

    Plan plan;
    LoopControl& control;
    RunListener& listener;
    RunInfo info;
    RunResult result;
    State state = State::Idle;
    int step = -1;
    int64_t startNowUs = 0;
    int64_t wallStartUs = 0;

    std::optional<LoopView> last;   // the newest view, across steps

    // The running step.
    int64_t stepStartUs = 0;
    int64_t lastPollUs = 0;
    int polls = 0;
    int phase = 0;
    size_t target = 0;              // load, each: index into `targets`
    std::vector<int> targets;       // load: balancer ids in turn (0: all)
    int64_t phaseStartUs = 0;
    std::optional<LoopView> first;  // link: counters at the start
    std::map<int, double> before;   // load: voltage per balancer before the load
    std::map<int, double> lowest;   // load: lowest voltage under load
    std::map<int, double> current;  // load: last current under load
    double worstChain = nan;        // link: the largest chain/line ratio seen
    bool updated = false;           // firmware: the update ran

    Impl(Plan p, LoopControl& c, RunListener& l, RunInfo i)
        : plan(std::move(p)), control(c), listener(l), info(std::move(i)) {}

    const Step& current_() const { return plan.steps[static_cast<size_t>(step)]; }
    StepResult& stepResult() { return result.steps.back(); }
    int64_t wallUs(int64_t nowUs) const { return wallStartUs + (nowUs - startNowUs); }

    void start(int64_t nowUs)
    {
        if (state != State::Idle)
            return;
        startNowUs = nowUs;
        wallStartUs = info.wallStartUs != 0
                          ? info.wallStartUs
                          : std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::system_clock::now().time_since_epoch()).count();
        result.startUs = wallStartUs;
        RunMetadata& m = result.metadata;
        m.planName = plan.name;
        m.planVersion = plan.version;
        m.planPath = plan.path;
        m.planSha256 = plan.sha256;
        m.toolVersion = info.toolVersion;
        m.port = info.port;
        m.station = info.station;
        m.operatorName = info.operatorName;
        for (const Step& s : plan.steps)
            if (const auto* f = std::get_if<FirmwareStep>(&s.params); f && !f->updateFile.empty())
                m.firmwareSha256[f->updateFile] = f->updateSha256;
        state = State::Running;
        beginStep(0, nowUs);
    }

    void beginStep(int index, int64_t nowUs)
    {
        if (index >= static_cast<int>(plan.steps.size())) {
            endRun(std::nullopt, {}, nowUs);
            return;
        }
        step = index;
        const Step& s = current_();
        StepResult r;
        r.index = index;
        r.name = s.name;
        r.kind = s.kind();
        r.verdict = Verdict::Pass;
        r.startUs = wallUs(nowUs);
        result.steps.push_back(std::move(r));
        stepStartUs = nowUs;
        lastPollUs = nowUs;
        polls = 0;
        phase = 0;
        target = 0;
        targets.clear();
        phaseStartUs = nowUs;
        first.reset();
        before.clear();
        lowest.clear();
        current.clear();
        worstChain = nan;
        updated = false;
        state = State::Running;
        listener.stepStarted(index, s);
        // A listener may end the run from inside any callback (an abort
        // button served at once, a prompt answered at once): after each one
        // the run goes on only if it is still running.
        if (state != State::Running)
            return;
        if (const auto* p = std::get_if<PromptStep>(&s.params)) {
            state = State::Prompt;
            listener.prompt(p->text);
        }
    }

    void add(Measurement m)
    {
        if (state == State::Done)
            return;
        StepResult& r = stepResult();
        r.verdict = worse(r.verdict, m.verdict);
        r.measurements.push_back(std::move(m));
        // Kept before it is told, so what the listener saw is in the result
        // even when it aborts the run right here.
        listener.measured(r.measurements.back());
    }

    // Ends the running step with its measurements' verdict, or worse.
    void finishStep(Verdict v, std::string message, int64_t nowUs)
    {
        if (state == State::Done)
            return;
        StepResult& r = stepResult();
        r.verdict = worse(r.verdict, v);
        if (!message.empty())
            r.message = std::move(message);
        r.endUs = wallUs(nowUs);
        const Verdict verdict = r.verdict;
        listener.stepFinished(r);
        if (state == State::Done)
            return;
        if (verdict == Verdict::Fail && current_().stopOnFail) {
            endRun(Outcome::Fail, "stopped after the failed step \"" + current_().name + "\"", nowUs);
            return;
        }
        beginStep(step + 1, nowUs);
    }

    // The end steps, then the verdict; `forced` when the run did not get to
    // its own end.
    void endRun(std::optional<Outcome> forced, std::string message, int64_t nowUs)
    {
        if (state == State::Done)
            return;
        state = State::Done;
        control.setLoad(false, 0);
        control.setTestMode(false, 0);
        for (size_t i = result.steps.size(); i < plan.steps.size(); ++i) {
            StepResult r;
            r.index = static_cast<int>(i);
            r.name = plan.steps[i].name;
            r.kind = plan.steps[i].kind();
            r.verdict = Verdict::Skipped;
            result.steps.push_back(std::move(r));
        }
        Outcome o = Outcome::Pass;
        if (forced) {
            o = *forced;
        } else {
            Verdict worst = Verdict::Pass;
            for (const StepResult& r : result.steps)
                worst = worse(worst, r.verdict);
            switch (worst) {
            case Verdict::Aborted: o = Outcome::Aborted; break;
            case Verdict::Error: o = Outcome::Error; break;
            case Verdict::Fail: o = Outcome::Fail; break;
            case Verdict::Marginal: o = Outcome::Marginal; break;
            default: o = Outcome::Pass; break;
            }
        }
        result.outcome = o;
        result.message = std::move(message);
        result.endUs = wallUs(nowUs);
        step = -1;
        listener.finished(result);
    }

    void stop(Verdict stepVerdict, Outcome o, std::string message, int64_t nowUs)
    {
        if (state == State::Idle || state == State::Done)
            return;
        StepResult& r = stepResult();
        if (r.endUs == 0) {
            r.verdict = worse(r.verdict, stepVerdict);
            r.message = message;
            r.endUs = wallUs(nowUs);
            listener.stepFinished(r);
        }
        endRun(o, std::move(message), nowUs);
    }

    void see(const LoopView& view)
    {
        // Balancers in their bootloader (an update) report no identity: the
        // pack stays the one the loop showed before.
        const bool identified = std::none_of(view.batteries.begin(), view.batteries.end(),
                                             [](const BatteryView& b) { return b.serial.empty(); });
        if (!view.batteries.empty() && (identified || result.dutIds.empty())) {
            result.dutIds.clear();
            result.batteries.clear();
            for (const BatteryView& b : view.batteries) {
                result.dutIds.push_back(b.serial);
                BatterySeen seen{b.serial, b.productId, {}};
                for (int i : b.balancers)
                    seen.balancers.push_back(view.balancers[static_cast<size_t>(i)].id);
                result.batteries.push_back(std::move(seen));
            }
        }
    }

    // Whether balancer `b` answered the newest poll: it has a measurement
    // and its missing count did not grow since the view before. Without a
    // view before, a record left from earlier polls could pass for an
    // answer, so it does not count yet.
    bool answering(const BalancerView& b) const
    {
        if (!b.measured || b.inBootloader || !last)
            return false;
        for (const BalancerView& p : last->balancers)
            if (p.id == b.id)
                return b.missing == p.missing;
        return false;
    }

    void progress(double fraction, std::string text) { listener.progress(std::clamp(fraction, 0.0, 1.0), text); }

    // The time-based end of the running step, if it has one now.
    std::optional<int64_t> deadline() const
    {
        if (state != State::Running || step < 0)
            return std::nullopt;
        const Step& s = current_();
        std::optional<int64_t> d;
        auto secondsAfter = [](int64_t from, double s) { return from + static_cast<int64_t>(std::llround(s * 1e6)); };
        if (const auto* p = std::get_if<SettleStep>(&s.params); p && p->seconds)
            d = secondsAfter(stepStartUs, *p->seconds);
        if (const auto* p = std::get_if<RecordStep>(&s.params); p && p->seconds)
            d = secondsAfter(stepStartUs, *p->seconds);
        if (const auto* p = std::get_if<LoadStep>(&s.params); p && phase == 1)
            d = secondsAfter(phaseStartUs, p->seconds);
        const int64_t stall = lastPollUs + stallUs;
        return d ? std::min(*d, stall) : stall;
    }

    void onPoll(const LoopView& view, int64_t nowUs)
    {
        if (state == State::Done)
            return;
        if (state != State::Idle)
            see(view);
        if (state == State::Running) {
            lastPollUs = nowUs;
            ++polls;
            runStep(&view, nowUs);
        }
        last = view;
    }

    void onTime(int64_t nowUs)
    {
        if (state != State::Running)
            return;
        runStep(nullptr, nowUs);
        if (state == State::Running && nowUs - lastPollUs >= stallUs)
            stop(Verdict::Error, Outcome::Error, "the loop showed nothing new for " + seconds(stallUs / 1e6), nowUs);
    }

    void runStep(const LoopView* view, int64_t nowUs)
    {
        const Step& s = current_();
        std::visit([&](const auto& p) { run(p, view, nowUs); }, s.params);
    }

    // --- the step kinds; `view` is null when only time passed ---

    void run(const DiscoverStep& p, const LoopView* view, int64_t nowUs)
    {
        if (!view)
            return;
        int answeringCount = 0;
        for (const BalancerView& b : view->balancers)
            answeringCount += answering(b) ? 1 : 0;
        const int expected = p.batteries * p.cells;
        bool ok = answeringCount == static_cast<int>(view->balancers.size()) && !view->balancers.empty();
        if (expected > 0)
            ok = ok && static_cast<int>(view->balancers.size()) == expected &&
                 static_cast<int>(view->batteries.size()) == p.batteries;
        if (p.cells > 0)
            for (const BatteryView& b : view->batteries)
                ok = ok && static_cast<int>(b.balancers.size()) == p.cells;
        if (p.productId)
            for (const BatteryView& b : view->batteries)
                ok = ok && b.productId == *p.productId;
        progress(static_cast<double>(polls) / p.polls, "poll " + std::to_string(polls) + " of " + std::to_string(p.polls));
        if (!ok && polls < p.polls)
            return;
        const int64_t t = wallUs(nowUs);
        if (p.batteries > 0)
            add(make("batteries", static_cast<double>(view->batteries.size()), "", exactly(p.batteries), t));
        const double total = static_cast<double>(view->balancers.size());
        add(make("balancers", total, "", expected > 0 ? exactly(expected) : atLeast(1), t));
        add(make("answering", answeringCount, "", atLeast(std::max(1.0, total)), t));
        for (size_t k = 0; k < view->batteries.size(); ++k) {
            const BatteryView& b = view->batteries[k];
            if (p.cells > 0)
                add(make("cells " + std::to_string(k + 1), static_cast<double>(b.balancers.size()), "", exactly(p.cells), t, b.serial));
            if (p.productId)
                add(make("product id " + std::to_string(k + 1), b.productId, "", exactly(*p.productId), t, b.serial));
        }
        // Name the balancers that did not answer, so the operator knows where to look.
        std::string silent;
        for (const BalancerView& b : view->balancers)
            if (!answering(b))
                silent += (silent.empty() ? "" : ", ") + std::to_string(b.id);
        finishStep(ok ? Verdict::Pass : Verdict::Fail,
                   ok ? std::string() : silent.empty() ? "not as expected" : "not answering: " + silent, nowUs);
    }

    void run(const SettleStep& p, const LoopView* view, int64_t nowUs)
    {
        const double elapsed = (nowUs - stepStartUs) / 1e6;
        const bool timeUp = p.seconds && elapsed >= *p.seconds;
        const bool pollsUp = p.polls && polls >= *p.polls;
        if (view) {
            int measured = 0;
            for (const BalancerView& b : view->balancers)
                measured += b.measured ? 1 : 0;
            const bool all = !view->balancers.empty() && measured == static_cast<int>(view->balancers.size());
            if (p.polls)
                progress(static_cast<double>(polls) / *p.polls, "poll " + std::to_string(polls) + " of " + std::to_string(*p.polls));
            else
                progress(elapsed / *p.seconds, seconds(elapsed) + " of " + seconds(*p.seconds));
            if (all || timeUp || pollsUp) {
                add(make("measured", measured, "", atLeast(std::max<double>(1, static_cast<double>(view->balancers.size()))), wallUs(nowUs)));
                finishStep(Verdict::Pass, all ? std::string() : "not every balancer has a measurement", nowUs);
            }
            return;
        }
        if (timeUp) {
            add(make("measured", nan, "", atLeast(1), wallUs(nowUs)));
            finishStep(Verdict::Fail, "no poll arrived in " + seconds(*p.seconds), nowUs);
        }
    }

    void run(const CellsStep& p, const LoopView* view, int64_t nowUs)
    {
        if (!view)
            return;
        std::vector<Measurement> out;
        evaluateCells(p, *view, wallUs(nowUs), out);
        for (Measurement& m : out)
            add(std::move(m));
        if (view->balancers.empty())
            finishStep(Verdict::Fail, "no balancers", nowUs);
        else
            finishStep(Verdict::Pass, {}, nowUs);
    }

    void checkVersions(const FirmwareStep& p, const LoopView& view, int64_t nowUs, bool final)
    {
        bool ok = !view.balancers.empty();
        for (const BalancerView& b : view.balancers) {
            if (p.firmware)
                ok = ok && !b.inBootloader && versionMatches(b.firmware, *p.firmware, p.match);
            if (p.bootloader)
                ok = ok && versionMatches(b.bootloader, *p.bootloader, p.match);
        }
        if (!ok && !final)
            return;
        const int64_t t = wallUs(nowUs);
        const std::string rel = p.match == VersionMatch::Equal ? "= " : ">= ";
        auto measure = [&](const char* what, uint32_t word, Version want, const BalancerView& b) {
            Measurement m;
            m.name = std::string(what) + " " + std::to_string(b.id);
            const Version have = versionOf(word);
            m.value = versionErased(word) ? nan : static_cast<double>(word & 0xFFFFFF);
            m.unit = "";
            m.limit.low = static_cast<double>((want.major << 16) | (want.minor << 8) | want.beta);
            if (p.match == VersionMatch::Equal)
                m.limit.high = m.limit.low;
            m.verdict = versionMatches(word, want, p.match) && !(b.inBootloader && std::string_view(what) == "firmware")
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
            add(std::move(m));
        };
        for (const BalancerView& b : view.balancers) {
            if (p.firmware)
                measure("firmware", b.firmware, *p.firmware, b);
            if (p.bootloader)
                measure("bootloader", b.bootloader, *p.bootloader, b);
        }
        finishStep(ok ? Verdict::Pass : Verdict::Fail, view.balancers.empty() ? "no balancers" : "", nowUs);
    }

    void run(const FirmwareStep& p, const LoopView* view, int64_t nowUs)
    {
        if (!view)
            return;
        if (phase == 0) {
            bool ok = !view->balancers.empty();
            for (const BalancerView& b : view->balancers) {
                if (p.firmware)
                    ok = ok && !b.inBootloader && versionMatches(b.firmware, *p.firmware, p.match);
                if (p.bootloader)
                    ok = ok && versionMatches(b.bootloader, *p.bootloader, p.match);
            }
            if (ok || p.updateFile.empty() || view->balancers.empty()) {
                checkVersions(p, *view, nowUs, true);
                return;
            }
            progress(0.1, "updating the firmware");
            phase = 1;
            state = State::Updating;
            std::string error;
            const bool started = control.startUpdate(p.updateFile, error);
            if (!started && state == State::Updating) {
                state = State::Running;
                stepResult().message = "the update did not start: " + error;
                checkVersions(p, *view, nowUs, true);
            }
            return;
        }
        // After the update: wait for the balancers to show their new versions.
        progress(0.5 + 0.5 * polls / recheckPolls, "checking the versions again");
        checkVersions(p, *view, nowUs, polls >= recheckPolls);
    }

    void updateFinished(bool ok, std::string_view text, int64_t nowUs)
    {
        if (state != State::Updating)
            return;
        state = State::Running;
        updated = true;
        polls = 0;
        lastPollUs = nowUs;
        if (!ok) {
            // The versions as they were, beside the updater's last words.
            stepResult().message = "the update failed: " + std::string(text);
            if (last)
                checkVersions(std::get<FirmwareStep>(current_().params), *last, nowUs, true);
            else
                finishStep(Verdict::Fail, {}, nowUs);
            return;
        }
        control.rediscover();
    }

    void run(const LoadStep& p, const LoopView* view, int64_t nowUs)
    {
        if (phase == 0) {
            // The values before the load, then test mode and load on.
            if (!view)
                return;
            if (view->balancers.empty()) {
                finishStep(Verdict::Fail, "no balancers", nowUs);
                return;
            }
            if (targets.empty()) {
                if (p.each)
                    for (const BalancerView& b : view->balancers)
                        targets.push_back(b.id);
                else
                    targets.push_back(0);
            }
            for (const BalancerView& b : view->balancers)
                if (b.measured && (targets[target] == 0 || targets[target] == b.id)) {
                    before[b.id] = b.voltage;
                    lowest[b.id] = b.voltage;
                }
            control.setTestMode(true, targets[target]);
            control.setLoad(true, targets[target]);
            phase = 1;
            phaseStartUs = nowUs;
            return;
        }
        if (view)
            for (const BalancerView& b : view->balancers) {
                if (!b.measured || !(targets[target] == 0 || targets[target] == b.id))
                    continue;
                if (auto it = lowest.find(b.id); it != lowest.end())
                    it->second = std::min(it->second, b.voltage);
                if (b.measuresCurrent)
                    current[b.id] = b.current;
            }
        const double elapsed = (nowUs - phaseStartUs) / 1e6;
        const double total = p.seconds * static_cast<double>(targets.size());
        progress((static_cast<double>(target) * p.seconds + std::min(elapsed, p.seconds)) / total,
                 targets[target] == 0 ? "load on, " + seconds(std::min(elapsed, p.seconds)) + " of " + seconds(p.seconds)
                                      : "balancer " + std::to_string(targets[target]) + " under load");
        if (elapsed < p.seconds)
            return;
        control.setLoad(false, targets[target]);
        control.setTestMode(false, targets[target]);
        judgeLoad(p, view ? *view : last ? *last : LoopView{}, nowUs);
        if (++target < targets.size()) {
            phase = 0;
            return;
        }
        finishStep(Verdict::Pass, {}, nowUs);
    }

    // Every balancer of the turn that was there before the load is judged;
    // one without values gives NaN, which fails.
    void judgeLoad(const LoadStep& p, const LoopView& view, int64_t nowUs)
    {
        const int64_t t = wallUs(nowUs);
        int judged = 0;
        for (const BalancerView& b : view.balancers) {
            if (!(targets[target] == 0 || targets[target] == b.id))
                continue;
            ++judged;
            const std::string battery =
                b.battery >= 0 ? view.batteries[static_cast<size_t>(b.battery)].serial : std::string();
            const auto bf = before.find(b.id);
            const auto lo = lowest.find(b.id);
            const double drop = bf != before.end() && lo != lowest.end() ? std::round((bf->second - lo->second) * 1000.0) : nan;
            if (p.drop.any())
                add(make("drop " + std::to_string(b.id), drop, "mV", p.drop, t, battery, b.id));
            if (p.current.any() && b.measuresCurrent) {
                const auto c = current.find(b.id);
                add(make("load current " + std::to_string(b.id), c != current.end() ? c->second : nan, "A", p.current, t, battery, b.id));
            }
        }
        if (judged == 0) {
            StepResult& r = stepResult();
            r.verdict = worse(r.verdict, Verdict::Fail);
            r.message = "the balancers were gone when the load ended";
        }
    }

    void run(const LinkStep& p, const LoopView* view, int64_t nowUs)
    {
        if (!view)
            return;
        if (!first) {
            // The counters to compare against; this poll opens the window.
            first = *view;
            polls = 0;
            return;
        }
        if (view->link.lastChainUs > 0 && view->link.lastLineTimeUs > 0) {
            const double f = static_cast<double>(view->link.lastChainUs) / static_cast<double>(view->link.lastLineTimeUs);
            worstChain = std::isnan(worstChain) ? f : std::max(worstChain, f);
        }
        progress(static_cast<double>(polls) / p.polls, "poll " + std::to_string(polls) + " of " + std::to_string(p.polls));
        if (polls < p.polls)
            return;
        const int64_t t = wallUs(nowUs);
        const uint64_t records = view->link.records - first->link.records;
        const uint64_t crc = view->link.crcErrors - first->link.crcErrors;
        if (p.crcPercent.any())
            add(make("crc errors", records > 0 ? 100.0 * static_cast<double>(crc) / static_cast<double>(records) : nan, "%", p.crcPercent, t));
        // Missing: a balancer whose missing count grew, or that is gone.
        int missing = 0;
        std::string names;
        for (const BalancerView& b0 : first->balancers) {
            const auto it = std::find_if(view->balancers.begin(), view->balancers.end(), [&b0](const BalancerView& b) { return b.id == b0.id; });
            if (it == view->balancers.end() || it->missing > b0.missing) {
                ++missing;
                names += (names.empty() ? "" : ", ") + std::to_string(b0.id);
            }
        }
        if (first->balancers.empty())
            missing = -1;  // nothing to watch is no clean loop
        add(make("missing balancers", missing < 0 ? nan : missing, "", p.missing, t));
        if (p.chainFactor.any())
            add(make("chain time", worstChain, "x line time", p.chainFactor, t));
        finishStep(Verdict::Pass, names.empty() ? std::string() : "missing: " + names, nowUs);
    }

    void run(const PromptStep&, const LoopView*, int64_t) {}

    void run(const RecordStep& p, const LoopView* view, int64_t nowUs)
    {
        const double elapsed = (nowUs - stepStartUs) / 1e6;
        if (view) {
            const int64_t t = wallUs(nowUs);
            const std::string n = " #" + std::to_string(polls);
            for (const BalancerView& b : view->balancers) {
                if (!b.measured)
                    continue;
                const std::string battery = b.battery >= 0 ? view->batteries[static_cast<size_t>(b.battery)].serial : std::string();
                const std::string id = std::to_string(b.id);
                for (const std::string& v : p.values) {
                    if (v == "voltage")
                        add(make("voltage " + id + n, b.voltage, "V", {}, t, battery, b.id));
                    else if (v == "temperature")
                        add(make("temperature " + id + n, b.temperature, "degC", {}, t, battery, b.id));
                    else if (v == "current" && b.measuresCurrent)
                        add(make("current " + id + n, b.current, "A", {}, t, battery, b.id));
                }
            }
            if (p.polls)
                progress(static_cast<double>(polls) / *p.polls, "poll " + std::to_string(polls) + " of " + std::to_string(*p.polls));
            else
                progress(elapsed / *p.seconds, seconds(elapsed) + " of " + seconds(*p.seconds));
        }
        const bool done = (p.polls && polls >= *p.polls) || (p.seconds && elapsed >= *p.seconds);
        if (!done)
            return;
        finishStep(stepResult().measurements.empty() ? Verdict::Fail : Verdict::Pass,
                   stepResult().measurements.empty() ? "no values arrived" : "", nowUs);
    }
};

Runner::Runner(Plan plan, LoopControl& control, RunListener& listener, RunInfo info)
    : d_(std::make_unique<Impl>(std::move(plan), control, listener, std::move(info)))
{
}

Runner::~Runner() = default;

void Runner::start(int64_t nowUs) { d_->start(nowUs); }
void Runner::onPoll(const LoopView& view, int64_t nowUs) { d_->onPoll(view, nowUs); }
void Runner::onTime(int64_t nowUs) { d_->onTime(nowUs); }
void Runner::onUpdateFinished(bool ok, std::string_view text, int64_t nowUs) { d_->updateFinished(ok, text, nowUs); }

void Runner::answer(bool proceed, int64_t nowUs)
{
    if (d_->state != Impl::State::Prompt)
        return;
    if (!proceed) {
        d_->stop(Verdict::Aborted, Outcome::Aborted, "aborted by the operator", nowUs);
        return;
    }
    d_->state = Impl::State::Running;
    d_->finishStep(Verdict::Pass, {}, nowUs);
}

void Runner::abort(int64_t nowUs, const std::string& why) { d_->stop(Verdict::Aborted, Outcome::Aborted, why, nowUs); }
void Runner::portLost(int64_t nowUs) { d_->stop(Verdict::Error, Outcome::Error, "the port was lost", nowUs); }

bool Runner::started() const { return d_->state != Impl::State::Idle; }
bool Runner::done() const { return d_->state == Impl::State::Done; }
bool Runner::waitingForAnswer() const { return d_->state == Impl::State::Prompt; }
bool Runner::updating() const { return d_->state == Impl::State::Updating; }
int Runner::currentStep() const { return d_->state == Impl::State::Done ? -1 : d_->step; }
std::optional<int64_t> Runner::nextDeadlineUs() const { return d_->deadline(); }
const Plan& Runner::plan() const { return d_->plan; }
const RunResult& Runner::result() const { return d_->result; }

} // namespace plans
