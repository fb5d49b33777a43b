#include "plans/records_run.h"

#include <filesystem>

namespace plans {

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
    for (const StepResult& s : r.steps)
        for (const Measurement& m : s.measurements) {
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
            run.measurements.push_back(std::move(rm));
        }
    return run;
}

} // namespace plans
