#pragma once
// The metrics record a battery keeps about its own use, one per instance,
// and the range labels of its time-in-range matrix. Plain values; any thread.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace metrics {

inline constexpr int socRanges = 5;
inline constexpr int temperatureRanges = 4;
inline constexpr int cRateRanges = 5;
inline constexpr int timeInRangeCount = socRanges * temperatureRanges * cRateRanges;

inline constexpr std::array<std::string_view, socRanges> socRangeLabels{
    "0-10% SoC", "10-30% SoC", "30-70% SoC", "70-90% SoC", "90-100% SoC"};
inline constexpr std::array<std::string_view, temperatureRanges> temperatureRangeLabels{
    "<0C\u00b0", "0-20C\u00b0", "20-40C\u00b0", "40-60C\u00b0"};
inline constexpr std::array<std::string_view, cRateRanges> cRateRangeLabels{
    "0-0.5C", "0.5-1C", "1.0-1.5C", "1.5-2.0C", ">2.0C"};

struct MetricsMetadata {
    uint32_t secsLifeSpan = 0;
    uint16_t cyclesBeforeEOL = 0;
    uint16_t secsAtIRRange100_110perc = 0;
    uint16_t secsAtIRRange110_120perc = 0;
    uint16_t secsAtIRRange120_130perc = 0;
    uint16_t secsAtIRRange130_150perc = 0;
    uint16_t secsAtIRRange150_175perc = 0;
    uint16_t secsAtIRRange175_200perc = 0;
    uint16_t secsAtIRRange200_225perc = 0;
    uint16_t secsAtIRAbove225perc = 0;
    uint32_t secsInUndervoltage = 0;
    uint32_t secsInOvervoltage = 0;
    uint32_t secsInSub01C = 0;
    // State of charge outermost, then temperature, C-rate innermost.
    std::array<uint32_t, timeInRangeCount> timeInRangeSecs{};
    uint16_t instance = 0;

    uint32_t& timeInRange(int soc, int temperature, int cRate)
    {
        return timeInRangeSecs[static_cast<size_t>((soc * temperatureRanges + temperature) * cRateRanges + cRate)];
    }
    uint32_t timeInRange(int soc, int temperature, int cRate) const
    {
        return timeInRangeSecs[static_cast<size_t>((soc * temperatureRanges + temperature) * cRateRanges + cRate)];
    }
};

// The thirteen named values in file and display order, as unsigned numbers.
std::array<uint32_t, 13> metricValues(const MetricsMetadata& m);

// The keys of the thirteen value lines of a metrics file, in order.
inline constexpr std::array<std::string_view, 13> metricKeys{
    "secsLifeSpan",           "cyclesBeforeEOL",          "secsAtIRRange100_110perc", "secsAtIRRange110_120perc",
    "secsAtIRRange120_130perc", "secsAtIRRange130_150perc", "secsAtIRRange150_175perc", "secsAtIRRange175_200perc",
    "secsAtIRRange200_225perc", "secsAtIRAbove225perc",     "secsInUndervoltage",       "secsInOvervoltage",
    "secsInSub01C"};

} // namespace metrics
