#include "plans/report.h"

namespace plans {

std::string jsonReport(const RunResult&) { return {}; }
std::string junitReport(const RunResult&) { return {}; }
std::string htmlReport(const RunResult&) { return {}; }
std::string reportBaseName(const RunResult&) { return "unknown"; }
std::string ReportError::text() const { return path + ": " + message; }
ReportsOrError writeReports(const RunResult&, const std::string& dir) { return ReportError{dir, "not built yet"}; }
std::string writeNewFile(const std::string& path, std::string_view) { return path + ": not built yet"; }

} // namespace plans
