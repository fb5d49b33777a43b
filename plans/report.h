#pragma once
// Reports of a run: JSON in the layout hardware test frameworks write (dut_id,
// start and end times in milliseconds, outcome, phases with measurements and
// their outcomes, metadata), JUnit XML for a CI server (one test case per
// step) and a printable HTML protocol (serials, values against limits,
// failures first, hashes, a signature field). Everything that came from the
// wire or the plan is escaped for its format. Any thread.
#include "plans/result.h"

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace plans {

// How a measurement reads for people, in the reports, on the terminal and in
// the window alike: versions as the lists write them ("v01.03"), product ids
// in hex ("A60D"), "no value" for a value never measured, and the marginal
// band beside the limits.
std::string shownValue(const Measurement& m);   // "3.912 V", "v01.03", "A60D", "no value"
std::string shownLimits(const Measurement& m);  // "3 <= x <= 3.6 (marginal outside 3.1 <= x <= 3.5)", ">= v01.04"
// "firmware 7 [SIMA6070001] = v01.03, limit >= v01.04": the serial goes
// through `serial`, which makes it safe for where the line is shown.
std::string failureText(const Measurement& m, std::string (*serial)(std::string_view));

std::string jsonReport(const RunResult& r);
std::string junitReport(const RunResult& r);
// The HTML protocol; Print is the form laid out on pages (the PDF): the
// verdict large, the failing and marginal measurements with their limits,
// the run's own measurements, and one row per balancer with each step's
// values for it instead of one row per measurement.
enum class HtmlForm { Full, Print };
std::string htmlReport(const RunResult& r, HtmlForm form = HtmlForm::Full);

// What every page of a printed protocol repeats: plan, pack and run.
// "Quick 1 · pack SIMA60D0001 · run 2027-01-15 08:00:00 UTC"
std::string pageHeading(const RunResult& r);

// "<first serial>_<YYYYMMDD-HHMMSS>" of the run's start (UTC); characters of
// the serial other than letters, digits, '-' and '_' become '_', and a run
// without a serial is "unknown".
std::string reportBaseName(const RunResult& r);

struct ReportFiles {
    std::string json;
    std::string junit;
    std::string html;
    std::vector<std::string> all() const { return {json, junit, html}; }
};

struct ReportError {
    std::string path;
    std::string message;
    std::string text() const;  // "Reports/x.json: No space left on device"
};

using ReportsOrError = std::variant<ReportFiles, ReportError>;

// Writes the three reports into `dir` (created when missing): each is written
// beside its name and renamed, and an existing report is never overwritten
// (the base name gets "-2", "-3", ...). On an error nothing of this run is
// left behind and the error names the file.
ReportsOrError writeReports(const RunResult& r, const std::string& dir);

// Whether reports can be written into `dir` (created when missing), found
// before a run starts rather than after it: a file is made there and removed.
// Returns the reason it cannot, empty when it can.
std::string checkReportDir(const std::string& dir);

// A file written beside `path` and renamed onto it, refusing to replace an
// existing file; for other report forms of the same run (a PDF). Returns the
// error text, empty on success.
std::string writeNewFile(const std::string& path, std::string_view bytes);

} // namespace plans
