/*
 * Gives outcomes their lowercase words, and walks or counts a step's measurements across memory
 * and the disk log as one sequence.
 */
#include "plans/result.h"

#include "plans/measurement_log.h"

namespace plans {

std::string_view outcomeName(Outcome o)
{
    switch (o) {
    case Outcome::Pass: return "pass";
    case Outcome::Marginal: return "marginal";
    case Outcome::Fail: return "fail";
    case Outcome::Aborted: return "aborted";
    case Outcome::Error: return "error";
    }
    // Reached only by a value outside the enumerators.
    return "error";
}

bool forEachMeasurement(const StepResult& s, const std::function<bool(const Measurement&)>& visit)
{
    // A visitor that stops among these values returns true, since stopping is no read failure, and
    // the log is not read.
    for (const Measurement& m : s.measurements)
        if (!visit(m))
            return true;
    return !s.spilled || s.spilled->forEach(visit);
}

size_t measurementCount(const StepResult& s) { return s.measurements.size() + (s.spilled ? s.spilled->size() : 0); }

} // namespace plans
