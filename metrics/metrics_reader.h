#pragma once
// Reading a metrics file back for display, one instance at a time, and the
// display decisions of the metrics viewer (which instance, what the label
// says). Files come from the user's drop, so any content must be survivable:
// a file that breaks the layout is reported, never half-shown.
//
// Threading: the free reading functions are pure (any thread); the ones
// taking MetricsState run on the window thread with the state.
#include "metrics/metrics_state.h"

#include <array>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>

namespace metrics {

// "{d}d{h}h{m}m{s}s", parts truncated toward zero.
std::string metricsSecondsFormatting(int32_t totalSeconds);

enum class MetricsReadError {
    None,
    CannotOpen,
    BadCount,        // line 1 has no colon or no decimal count
    NoSuchInstance,  // the selected instance is beyond the count
    EndsEarly,       // the file stops before the instance is complete
    BadValue,        // a value line without colon or unsigned decimal value
    BadMatrixValue,  // a matrix piece that is no decimal number
    MatrixValueOutOfRange,
    TooManyMatrixValues,
    LineTooLong,
};

struct MetricsReadResult {
    MetricsReadError error = MetricsReadError::None;
    std::optional<int32_t> nrOfInstances;     // set once line 1 was read
    std::array<std::string, 13> values;       // texts after the colons, trimmed
    MetricsMatrix matrix{};                   // the previous matrix with the file's pieces put in
    bool ok() const { return error == MetricsReadError::None; }
};

// Reads instance `instance` (from 1) of a metrics file. Matrix cells for which
// a line has no piece keep their value from `previous`.
MetricsReadResult readMetricsInstance(std::istream& in, int32_t instance, const MetricsMatrix& previous);

inline constexpr std::string_view unreadableFileLabel = "Instance: - (file could not be read)";
// A readable file that has fewer instances than the one selected.
std::string missingInstanceLabel(int32_t nrOfInstances);

// What the viewer shows after displayMetricData.
struct MetricsDisplay {
    enum class Outcome { Reset, Shown, Unreadable } outcome = Outcome::Reset;
    std::string label;                  // the instance label's new text
    std::array<std::string, 13> values; // for Shown only
    MetricsReadError error = MetricsReadError::None;
};

// Shows instance selectedMetricInstanceToDisplay of selectedMetricsFileToDisplay:
// on success the matrix and the instance count of the state are updated; on a
// malformed file only the count (when line 1 was readable) changes.
MetricsDisplay displayMetricData(MetricsState& state);

// Navigation: moves the selection within 1 .. selectedMetricsFileNrOfInstances
// and returns whether the new instance should be shown.
bool incrementSelectedMetricToDisplay(MetricsState& state);
bool decrementSelectedMetricToDisplay(MetricsState& state);

} // namespace metrics
