#pragma once
// One poll's values against a step's limits, as the runner judges them; on
// their own for benchmarks and tests. Pure functions, any thread.
#include "plans/plan.h"
#include "plans/result.h"
#include "plans/runner.h"

#include <cstdint>
#include <vector>

namespace plans {

// Appends per balancer "voltage <id>", "temperature <id>", "current <id>"
// (where it measures current) and per battery "spread <n>" (1-based), each
// only when its limit has a bound. A balancer without a measurement gives
// NaN, which fails. `timeUs` stamps every measurement.
void evaluateCells(const CellsStep& step, const LoopView& view, int64_t timeUs, std::vector<Measurement>& out);

// Whether a balancer's version word satisfies the wanted version; an erased
// word never does.
bool versionMatches(uint32_t word, Version want, VersionMatch match);

} // namespace plans
