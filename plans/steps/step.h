#pragma once
// One step kind's run behind the small interface the runner drives. The
// runner keeps the order of the steps, the time, the result and the end
// steps; a step kind only looks at what each poll shows, asks the loop for
// what it needs and says when it is done. One file per kind.
//
// Threading: the runner's (one thread); see plans/runner.h.
#include "plans/plan.h"
#include "plans/result.h"
#include "plans/runner.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace plans::steps {

// What a step kind may use of the runner that runs it.
class Host {
public:
    virtual ~Host() = default;
    virtual LoopControl& control() = 0;
    // Books a measurement on the running step and tells the listener.
    virtual void add(Measurement m) = 0;
    // Ends the running step with its measurements' verdict, or worse; the
    // next step starts from inside this call.
    virtual void finish(Verdict v, std::string message, int64_t nowUs) = 0;
    virtual void progress(double fraction, std::string text) = 0;
    virtual int64_t wallUs(int64_t nowUs) const = 0;
    virtual StepResult& result() = 0;
    virtual RunResult& runResult() = 0;
    // The view the poll before this one showed, across steps.
    virtual const std::optional<LoopView>& last() const = 0;
    // Polls since the step began, or since restartPolls().
    virtual int polls() const = 0;
    virtual void restartPolls(int64_t nowUs) = 0;
    // When the step began, on the caller's clock.
    virtual int64_t startUs() const = 0;
    // False once a listener ended the run from inside a callback.
    virtual bool running() const = 0;
    // A discover step began earlier in the run.
    virtual bool discovered() const = 0;
    // A firmware update the step started is under way: polls and time pass
    // the step by until the update ends.
    virtual void setUpdating(bool on) = 0;
    virtual bool updating() const = 0;
};

class StepRun {
public:
    virtual ~StepRun() = default;
    // `view` is null when only time passed.
    virtual void run(const LoopView* view, int64_t nowUs) = 0;
    // The step's own time-based end, if it has one now.
    virtual std::optional<int64_t> deadline() const { return std::nullopt; }
    virtual void updateFinished(bool /*ok*/, std::string_view /*text*/, int64_t /*nowUs*/) {}
};

std::unique_ptr<StepRun> makeRun(const Step& step, Host& host);

std::unique_ptr<StepRun> discoverRun(const DiscoverStep& p, Host& host);
std::unique_ptr<StepRun> settleRun(const SettleStep& p, Host& host);
std::unique_ptr<StepRun> cellsRun(const CellsStep& p, Host& host);
std::unique_ptr<StepRun> firmwareRun(const FirmwareStep& p, Host& host);
std::unique_ptr<StepRun> loadRun(const LoadStep& p, Host& host);
std::unique_ptr<StepRun> linkRun(const LinkStep& p, Host& host);
std::unique_ptr<StepRun> recordRun(const RecordStep& p, Host& host);

// --- shared by the step kinds ---

Measurement make(std::string name, double value, std::string unit, const Limit& limit, int64_t timeUs,
                 std::string battery = {}, int balancer = 0);
Limit exactly(double v);
Limit atLeast(double v);
std::string secondsText(double s);  // "2.5 s"
int64_t secondsAfter(int64_t fromUs, double s);
// The serial of the battery a balancer belongs to; empty when it has none.
std::string batteryOf(const LoopView& view, const BalancerView& b);
// Whether balancer `b` answered the newest poll: it has a measurement and its
// missing count did not grow since `before`; without a view before (or one
// without it), it answered and was never missing since the port opened.
bool answering(const BalancerView& b, const std::optional<LoopView>& before);
// "no balancers", and what to do about it when no discover step ran first.
std::string noBalancers(const Host& h);

} // namespace plans::steps
