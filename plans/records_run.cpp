#include "plans/records_run.h"

#include <filesystem>

namespace plans {

namespace {

records::Measurement recordOf(const StepResult& s, const Measurement& m)
{
    records::Measurement rm;
    // Names are unique within a step only; the step keeps them apart.
    rm.name = records::cleanText(s.name + ": " + m.name);
    // A missing value stays NaN: the store keeps it as no value
    // (NULL) with its failing verdict beside it, never as 0.
    rm.value = m.value;
    rm.unit = m.unit;
    rm.low = m.limit.low;
    rm.high = m.limit.high;
    rm.verdict = std::string(verdictName(m.verdict));
    rm.battery = m.battery;
    if (m.balancer > 0)
        rm.balancer = records::balancerSerial(m.battery, m.balancer);
    if (m.timeUs > 0)
        rm.time = m.timeUs;
    return rm;
}

// The values from the first step that kept some on disk onwards, read and
// converted as the store takes them.
class StepsSource final : public records::MeasurementSource {
public:
    explicit StepsSource(std::vector<StepResult> steps) : steps_(std::move(steps)) {}
    bool forEach(const std::function<bool(const records::Measurement&)>& visit) const override
    {
        bool go = true;
        for (const StepResult& s : steps_) {
            const bool read = forEachMeasurement(s, [&](const Measurement& m) { return go = visit(recordOf(s, m)); });
            if (!read)
                return false;
            if (!go)
                return true;
        }
        return true;
    }

private:
    std::vector<StepResult> steps_;
};

} // namespace

records::Run toRecordsRun(const RunResult& r, const std::vector<std::string>& reportFiles)
{
    records::Run run;
    run.uid = records::newUid();
    run.plan = records::cleanText(r.metadata.planName);
    run.planVersion = records::cleanText(r.metadata.planVersion);
    run.planHash = r.metadata.planSha256;
    run.verdict = std::string(outcomeName(r.outcome));
    run.started = r.startUs;
    run.finished = r.endUs;
    run.operatorName = records::cleanText(r.metadata.operatorName);
    run.station = records::cleanText(r.metadata.station);
    run.packSerial = r.dutIds.empty() ? records::Bytes() : r.dutIds.front();
    for (const BatterySeen& b : r.batteries)
        run.packs.push_back({b.serial, b.productId, b.capacityAh < 0 ? std::string() : records::packModel(b.capacityAh)});
    // Absolute: the record is read later from elsewhere (another folder,
    // another station's window), where a relative path means nothing.
    for (const auto& f : reportFiles) {
        std::error_code ec;
        const auto full = std::filesystem::absolute(f, ec);
        run.reportFiles.push_back(ec ? f : full.lexically_normal().string());
    }
    // Held values go into the run as they are; from the first step with
    // values on disk on, they are read when the store takes them, in the
    // same order.
    size_t i = 0;
    for (; i < r.steps.size() && !r.steps[i].spilled; ++i)
        for (const Measurement& m : r.steps[i].measurements)
            run.measurements.push_back(recordOf(r.steps[i], m));
    if (i < r.steps.size()) {
        for (const Measurement& m : r.steps[i].measurements)
            run.measurements.push_back(recordOf(r.steps[i], m));
        StepResult rest = r.steps[i];
        rest.measurements.clear();
        std::vector<StepResult> steps{std::move(rest)};
        steps.insert(steps.end(), r.steps.begin() + static_cast<ptrdiff_t>(i) + 1, r.steps.end());
        run.more = std::make_shared<StepsSource>(std::move(steps));
    }
    return run;
}

} // namespace plans
