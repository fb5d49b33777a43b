#include "plans/records_run.h"

namespace plans {

records::Run toRecordsRun(const RunResult&, const std::vector<std::string>&) { return {}; }

} // namespace plans
