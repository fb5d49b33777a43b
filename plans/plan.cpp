#include "plans/plan.h"

namespace plans {

PlanOrError loadPlan(const std::string& path) { return PlanError{path, 0, 0, "not built yet"}; }
PlanOrError parsePlan(std::string_view, const std::string& name) { return PlanError{name, 0, 0, "not built yet"}; }

} // namespace plans
