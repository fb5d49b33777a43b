#include "plans/runner.h"

namespace plans {

struct Runner::Impl {
    Plan plan;
    RunResult result;
};

Runner::Runner(Plan plan, LoopControl&, RunListener&, RunInfo) : d_(std::make_unique<Impl>()) { d_->plan = std::move(plan); }
Runner::~Runner() = default;
void Runner::start(int64_t) {}
void Runner::onPoll(const LoopView&, int64_t) {}
void Runner::onTime(int64_t) {}
void Runner::onUpdateFinished(bool, std::string_view, int64_t) {}
void Runner::answer(bool, int64_t) {}
void Runner::abort(int64_t) {}
void Runner::portLost(int64_t) {}
bool Runner::started() const { return false; }
bool Runner::done() const { return false; }
bool Runner::waitingForAnswer() const { return false; }
bool Runner::updating() const { return false; }
int Runner::currentStep() const { return -1; }
std::optional<int64_t> Runner::nextDeadlineUs() const { return std::nullopt; }
const Plan& Runner::plan() const { return d_->plan; }
const RunResult& Runner::result() const { return d_->result; }

} // namespace plans
