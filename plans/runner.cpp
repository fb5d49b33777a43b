#include "plans/runner.h"

#include "plans/measurement_log.h"
#include "plans/steps/step.h"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

namespace plans {

namespace {

// A step that waits for polls gives up when none comes for this long: a loop
// that shows nothing must not hold the run (and the load) forever.
constexpr int64_t stallUs = 10'000'000;

// The loop's controls as a step sees them: a test-control frame moves the
// fence, and views whose measurements answer a query sent before it are not
// handed to the steps, as they cannot show what the frame did.
class FencedControl final : public LoopControl {
public:
    FencedControl(LoopControl& c, const uint64_t& newest, uint64_t& fence) : c_(c), newest_(newest), fence_(fence) {}
    void setTestMode(bool on, int balancerId) override
    {
        fence_ = newest_;
        c_.setTestMode(on, balancerId);
    }
    void setLoad(bool on, int balancerId) override
    {
        fence_ = newest_;
        c_.setLoad(on, balancerId);
    }
    bool startUpdate(const std::string& path, const std::vector<uint8_t>& image, std::string& error) override
    {
        return c_.startUpdate(path, image, error);
    }
    void rediscover() override { c_.rediscover(); }

private:
    LoopControl& c_;
    const uint64_t& newest_;
    uint64_t& fence_;
};

} // namespace

struct Runner::Impl final : steps::Host {
    enum class State { Idle, Running, Prompt, Updating, Done };

    Plan plan;
    LoopControl& control_;
    RunListener& listener;
    RunInfo info;
    RunResult result_;
    State state = State::Idle;
    int step = -1;
    int64_t startNowUs = 0;
    int64_t wallStartUs = 0;

    std::optional<LoopView> last_;  // the newest view, across steps
    uint64_t newestQuery = 0;       // the newest query known to have left
    uint64_t fence = 0;             // the query the last test-control frame followed
    FencedControl fenced{control_, newestQuery, fence};

    // The running step.
    // Every step's run stays until the runner goes: a step ends from inside
    // its own call, and the next one starts right there.
    std::vector<std::unique_ptr<steps::StepRun>> runs;
    steps::StepRun* run = nullptr;
    int64_t stepStartUs = 0;
    int64_t lastPollUs = 0;
    int polls_ = 0;
    int waived = 0;              // polls passed by before the loop showed a measurement
    bool discoverRan = false;    // a discover step began earlier in the run
    bool spillRefused = false;   // no temporary file could be made

    Impl(Plan p, LoopControl& c, RunListener& l, RunInfo i)
        : plan(std::move(p)), control_(c), listener(l), info(std::move(i)) {}

    const Step& current_() const { return plan.steps[static_cast<size_t>(step)]; }

    // --- steps::Host ---
    LoopControl& control() override { return fenced; }
    StepResult& result() override { return result_.steps.back(); }
    RunResult& runResult() override { return result_; }
    int64_t wallUs(int64_t nowUs) const override { return wallStartUs + (nowUs - startNowUs); }
    const std::optional<LoopView>& last() const override { return last_; }
    int polls() const override { return polls_; }
    void restartPolls(int64_t nowUs) override
    {
        polls_ = 0;
        lastPollUs = nowUs;
    }
    int64_t startUs() const override { return stepStartUs; }
    bool running() const override { return state == State::Running; }
    bool discovered() const override { return discoverRan; }
    void setUpdating(bool on) override
    {
        if (state == State::Running || state == State::Updating)
            state = on ? State::Updating : State::Running;
    }
    bool updating() const override { return state == State::Updating; }
    void progress(double fraction, std::string text) override { listener.progress(std::clamp(fraction, 0.0, 1.0), text); }

    void add(Measurement m) override
    {
        if (state == State::Done)
            return;
        StepResult& r = result();
        r.verdict = worse(r.verdict, m.verdict);
        // Kept before it is told, so what the listener saw is in the result
        // even when it aborts the run right here.
        if (r.measurements.size() >= info.heldMeasurements && spill(r, m)) {
            listener.measured(m);
            return;
        }
        r.measurements.push_back(std::move(m));
        listener.measured(r.measurements.back());
    }

    // False when the value cannot go to disk: it is then held in memory
    // rather than lost.
    bool spill(StepResult& r, const Measurement& m)
    {
        if (!r.spilled && !spillRefused) {
            std::string error;
            r.spilled = MeasurementLog::create({}, error);
            spillRefused = !r.spilled;
        }
        return r.spilled && r.spilled->append(m);
    }

    // Ends the running step with its measurements' verdict, or worse.
    void finish(Verdict v, std::string message, int64_t nowUs) override
    {
        if (state == State::Done)
            return;
        StepResult& r = result();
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

    void start(int64_t nowUs)
    {
        if (state != State::Idle)
            return;
        startNowUs = nowUs;
        wallStartUs = info.wallStartUs != 0
                          ? info.wallStartUs
                          : std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::system_clock::now().time_since_epoch()).count();
        result_.startUs = wallStartUs;
        RunMetadata& m = result_.metadata;
        m.planName = plan.name;
        m.planVersion = plan.version;
        m.planPath = plan.path;
        m.planSha256 = plan.sha256;
        m.toolVersion = info.toolVersion;
        m.port = info.port;
        m.station = info.station;
        m.operatorName = info.operatorName;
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
        result_.steps.push_back(std::move(r));
        stepStartUs = nowUs;
        lastPollUs = nowUs;
        polls_ = 0;
        waived = 0;
        runs.push_back(steps::makeRun(s, *this));
        run = runs.back().get();
        state = State::Running;
        if (s.kind() == StepKind::Discover)
            discoverRan = true;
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

    // The end steps, then the verdict; `forced` when the run did not get to
    // its own end.
    void endRun(std::optional<Outcome> forced, std::string message, int64_t nowUs)
    {
        if (state == State::Done)
            return;
        state = State::Done;
        control_.setLoad(false, 0);
        control_.setTestMode(false, 0);
        for (size_t i = result_.steps.size(); i < plan.steps.size(); ++i) {
            StepResult r;
            r.index = static_cast<int>(i);
            r.name = plan.steps[i].name;
            r.kind = plan.steps[i].kind();
            r.verdict = Verdict::Skipped;
            result_.steps.push_back(std::move(r));
        }
        Outcome o = Outcome::Pass;
        if (forced) {
            o = *forced;
        } else {
            Verdict worst = Verdict::Pass;
            for (const StepResult& r : result_.steps)
                worst = worse(worst, r.verdict);
            switch (worst) {
            case Verdict::Aborted: o = Outcome::Aborted; break;
            case Verdict::Error: o = Outcome::Error; break;
            case Verdict::Fail: o = Outcome::Fail; break;
            case Verdict::Marginal: o = Outcome::Marginal; break;
            default: o = Outcome::Pass; break;
            }
        }
        result_.outcome = o;
        result_.message = std::move(message);
        result_.endUs = wallUs(nowUs);
        step = -1;
        listener.finished(result_);
    }

    void stop(Verdict stepVerdict, Outcome o, std::string message, int64_t nowUs)
    {
        if (state == State::Idle || state == State::Done)
            return;
        StepResult& r = result();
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
        if (!view.batteries.empty() && (identified || result_.dutIds.empty())) {
            result_.dutIds.clear();
            result_.batteries.clear();
            for (const BatteryView& b : view.batteries) {
                result_.dutIds.push_back(b.serial);
                BatterySeen seen{b.serial, b.productId, {}, {}, {}, b.capacityAh};
                for (int i : b.balancers) {
                    const BalancerView& bal = view.balancers[static_cast<size_t>(i)];
                    seen.balancers.push_back(bal.id);
                    seen.firmware.push_back(bal.firmware);
                    seen.bootloader.push_back(bal.bootloader);
                }
                result_.batteries.push_back(std::move(seen));
            }
        }
    }

    // The time-based end of the running step, if it has one now.
    std::optional<int64_t> deadline() const
    {
        if (state != State::Running || step < 0 || !run)
            return std::nullopt;
        const std::optional<int64_t> d = run->deadline();
        const int64_t stall = lastPollUs + stallUs;
        return d ? std::min(*d, stall) : stall;
    }

    void onPoll(const LoopView& view, int64_t nowUs)
    {
        if (state == State::Done)
            return;
        if (state != State::Idle)
            see(view);
        newestQuery = std::max(newestQuery, view.lastQuery);
        // A view from before the fence still shows the loop is alive.
        if (state == State::Running)
            lastPollUs = nowUs;
        if (state == State::Running && (fence == 0 || view.answers > fence) && !waive(view)) {
            ++polls_;
            run->run(&view, nowUs);
        }
        last_ = view;
    }

    // A plan that measures before any discover step, started right after
    // the port opened, would judge a loop that shows nothing yet: a few
    // such polls pass by, so the step (and the report's name) sees the pack.
    bool waive(const LoopView& view)
    {
        const StepKind k = current_().kind();
        if (discoverRan || k == StepKind::Discover || k == StepKind::Prompt || k == StepKind::Settle || waived >= 3)
            return false;
        for (const BalancerView& b : view.balancers)
            if (b.measured)
                return false;
        ++waived;
        return true;
    }

    void onTime(int64_t nowUs)
    {
        if (state != State::Running)
            return;
        run->run(nullptr, nowUs);
        if (state == State::Running && nowUs - lastPollUs >= stallUs)
            stop(Verdict::Error, Outcome::Error, "the loop showed nothing new for " + steps::secondsText(stallUs / 1e6), nowUs);
    }

    void updateFinished(bool ok, std::string_view text, int64_t nowUs)
    {
        if (state != State::Updating)
            return;
        state = State::Running;
        run->updateFinished(ok, text, nowUs);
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
    d_->finish(Verdict::Pass, {}, nowUs);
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
const RunResult& Runner::result() const { return d_->result_; }

} // namespace plans
