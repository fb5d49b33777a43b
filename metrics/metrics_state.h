#pragma once
// What the metrics tab remembers between handlers: the fetch in progress,
// the metrics file being filled, the file and instance on display and the
// matrix drawn from it. Owned by the window; window thread only.
#include "bus/frames.h"
#include "metrics/metrics_record.h"

#include <array>
#include <cstdint>
#include <string>

namespace metrics {

// Row r: C-rate range r / 5, state-of-charge range r % 5; column: temperature range.
inline constexpr int matrixRows = socRanges * cRateRanges;
inline constexpr int matrixColumns = temperatureRanges;
using MetricsMatrix = std::array<std::array<int32_t, matrixColumns>, matrixRows>;

struct MetricsState {
    int32_t instanceIDToFetch = 0;
    int32_t nrOfInstances = 0;
    std::string activeMetricsFileName;

    std::string selectedMetricsFileToDisplay;
    int32_t selectedMetricsFileNrOfInstances = 0;
    int32_t selectedMetricInstanceToDisplay = 1;

    MetricsMatrix MatrixData{};
    bool MatrixDataContainsActualData = false;

    // The record the store operation writes; filled by whoever decodes a reply.
    MetricsMetadata metricsMetadata;
};

// One request on the bus: the log line and the frame (without preamble).
struct MetricsRequest {
    std::string logLine;
    bus::Frame frame;
};
MetricsRequest metricsRequest(int32_t instance);

// "Get All Metrics": forget the active file and the display selection and
// return the request for the first instance.
MetricsRequest startFetchAll(MetricsState& state);

inline constexpr std::string_view noInstanceLabel = "Instance: -";
std::string instanceLabel(int32_t instance);

} // namespace metrics
