#pragma once
// Runs a plan over the battery tester's loop. The runner owns no thread,
// timer or port: whoever drives the loop tells it the time and shows it what
// each poll saw, and it asks for actions (test mode, load, firmware update)
// through `LoopControl`. It never blocks and never sleeps, so a simulated
// loop that polls as fast as it can runs a plan as fast as it polls; waits
// count polls or seconds of the time it is fed.
//
// The end steps (load off, test mode off) always run when the run ends:
// after a failed step with stop_on_fail, after the last step, on abort and on
// a lost port.
//
// Threading: one thread (whichever feeds it); callbacks come on that thread,
// from inside the call that caused them. A callback may call answer() or
// abort() at once; it must not destroy the runner.
#include "plans/plan.h"
#include "plans/result.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tester {
class PollCycle;
class LinkHealth;
struct TablesSnapshot;
} // namespace tester

namespace plans {

// One balancer as one poll refresh shows it.
struct BalancerView {
    int id = 0;                 // 1..255
    int battery = -1;           // index into LoopView::batteries
    bool measured = false;      // has a measurement record (voltage present)
    double voltage = 0;         // V
    double temperature = 0;     // degC
    bool measuresCurrent = false;
    double current = 0;         // A, the battery current (when measuresCurrent)
    uint16_t productId = 0;
    uint32_t firmware = 0;      // version words as reported
    uint32_t bootloader = 0;
    bool inBootloader = false;
    bool testMode = false;      // status bit of its last measurement
    // Link health counters since the port opened (cumulative).
    uint64_t answered = 0;
    uint64_t missing = 0;
    uint64_t crcErrors = 0;
};

struct BatteryView {
    std::string serial;         // as the wire sent it
    uint16_t productId = 0;
    std::vector<int> balancers; // indices into LoopView::balancers
    int capacityAh = -1;        // as its first balancer reports it
};

// The loop's counters since the port opened (cumulative).
struct LinkView {
    uint64_t chainsComplete = 0;
    uint64_t chainsTimedOut = 0;
    uint64_t records = 0;
    uint64_t crcErrors = 0;
    int64_t lastChainUs = -1;   // -1 before the first chain
    int64_t lastLineTimeUs = 0;
};

struct LoopView {
    std::vector<BatteryView> batteries;   // in order of their first balancer id
    std::vector<BalancerView> balancers;  // by ascending id
    LinkView link;
    // The number of the measurement query these measurements answer, and of
    // the newest query that had left when the view was handed over (queries
    // are numbered from 1 as they leave; 0: none, or a view without numbers).
    // A frame the runner sends from onPoll() follows query `lastQuery`, so
    // its effect shows only in a view whose `answers` is larger.
    uint64_t answers = 0;
    uint64_t lastQuery = 0;
};

// The view of one refresh: the poll's snapshot grouped into batteries as the
// aggregates group them (tester/battery_groups.h), with the link health's counters.
LoopView viewOf(const tester::PollCycle& poll, const tester::LinkHealth& health);
// The balancers and batteries of a copy of the tables alone (a sniffed
// chain's), with each balancer's health counters when `health` is given.
LoopView viewOf(const tester::TablesSnapshot& snap, const tester::LinkHealth* health = nullptr);

// What a step may ask of the loop. Implemented over the service actions and
// the updater by whoever drives the loop; tests record the calls.
class LoopControl {
public:
    virtual ~LoopControl() = default;
    // balancerId 0: every balancer. The loop's test-control command reaches
    // every balancer at once; an implementation that cannot address one
    // balancer switches all of them.
    virtual void setTestMode(bool on, int balancerId) = 0;
    virtual void setLoad(bool on, int balancerId) = 0;
    // Starts a firmware update with `image`, the bytes the plan read and
    // checked from `path` (named in logs only); the driver calls
    // Runner::onUpdateFinished when it ends. Returns false with `error` set
    // when it could not start (onUpdateFinished is not called then).
    virtual bool startUpdate(const std::string& path, const std::vector<uint8_t>& image, std::string& error) = 0;
    // Asks the balancers for their info again (versions after an update).
    virtual void rediscover() {}
};

// What the runner reports while it runs; every method has an empty default.
class RunListener {
public:
    virtual ~RunListener() = default;
    virtual void stepStarted(int /*index*/, const Step& /*step*/) {}
    // fraction 0..1 of the current step; text such as "poll 3 of 10".
    virtual void progress(double /*fraction*/, std::string_view /*text*/) {}
    virtual void measured(const Measurement& /*m*/) {}
    virtual void stepFinished(const StepResult& /*r*/) {}
    // Wants Runner::answer(): true to continue, false to abort.
    virtual void prompt(std::string_view /*text*/) {}
    virtual void finished(const RunResult& /*r*/) {}
};

// What the caller knows about the run that the plan does not: tool, port,
// station, operator, and the wall clock when start() is called.
struct RunInfo {
    std::string toolVersion;
    std::string port;
    std::string station;
    std::string operatorName;
    int64_t wallStartUs = 0;  // 0: read the system clock at start()
    // A step's measurements held in memory; those that follow wait in a
    // temporary file (StepResult::spilled), so a record step of hours stays
    // within bounds.
    size_t heldMeasurements = 4096;
};

class Runner {
public:
    Runner(Plan plan, LoopControl& control, RunListener& listener, RunInfo info = {});

    // Times are microseconds on one monotonic clock of the caller's.
    void start(int64_t nowUs);
    void onPoll(const LoopView& view, int64_t nowUs);
    void onTime(int64_t nowUs);
    void onUpdateFinished(bool ok, std::string_view text, int64_t nowUs);
    // The operator's answer to a prompt.
    void answer(bool proceed, int64_t nowUs);
    // Ends the run now: the end steps run and the run is Aborted, with `why`
    // as the message.
    void abort(int64_t nowUs, const std::string& why = "aborted");
    // The port is gone: the end steps are asked for anyway, the run is an Error.
    void portLost(int64_t nowUs);

    ~Runner();
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    bool started() const;
    bool done() const;
    bool waitingForAnswer() const;   // a prompt is open
    bool updating() const;           // a firmware update it started is running
    // Index of the step that runs, -1 before start and after the end.
    int currentStep() const;
    // When the runner next wants onTime() without a poll, if ever.
    std::optional<int64_t> nextDeadlineUs() const;

    const Plan& plan() const;
    // Filled as the run goes; complete once done().
    const RunResult& result() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

} // namespace plans
