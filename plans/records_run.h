#pragma once
// A run as the pack record store keeps it, to be handed to a RecordWriter.
#include "plans/result.h"
#include "records/record.h"

#include <string>
#include <vector>

namespace plans {

// Every measurement with its limits, the pack and the balancer (named the
// way discovery names it); the first pack serial is the run's pack.
records::Run toRecordsRun(const RunResult& r, const std::vector<std::string>& reportFiles = {});

} // namespace plans
