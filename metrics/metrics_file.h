#pragma once
// Metrics files: one count line, then one 40-line section per stored
// instance. The count line ends in LF and every section line in CR LF; the
// reader of the viewer and existing files depend on exactly that layout.
//
// Threading: one thread at a time (the window thread in the tool).
#include "metrics/metrics_record.h"
#include "metrics/metrics_state.h"

#include <filesystem>
#include <functional>
#include <string>

namespace metrics {

struct LocalTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
LocalTime localNow();

// "DD-MM-YYYY_HH;MM;SS": the characters are safe in file names everywhere.
std::string metricsTimeStamp(const LocalTime& t);

inline constexpr std::string_view countPrefix = "Number of instances: ";

// The count line's text, padded with spaces to `width`; longer when the
// count does not fit.
std::string countLineText(int64_t count, size_t width);

// The 40 lines of one instance, each ended by CR LF.
std::string metricsSection(const MetricsMetadata& record);

class MetricsFileWriter {
public:
    using Clock = std::function<LocalTime()>;

    explicit MetricsFileWriter(std::filesystem::path directory = "Metrics", Clock clock = localNow);

    const std::filesystem::path& directory() const { return directory_; }

    // Creates a fresh metrics file and makes it the active one. A name that is
    // already taken (two files in one second) gets a suffix instead of
    // overwriting the earlier file. On failure the active file is unchanged
    // and `error` holds a text for the log.
    bool createMetricsDataFile(MetricsState& state, std::string& error);

    // Appends `record` as one section to the active file (creating one first
    // when none is active) and sets the count line to the record's instance.
    // Returns false, with a text for the log, when the record did not reach
    // the file; a half-written section is taken back.
    bool storeMetricsInActiveFile(MetricsState& state, const MetricsMetadata& record, std::string& error);

private:
    std::filesystem::path directory_;
    Clock clock_;
};

} // namespace metrics
