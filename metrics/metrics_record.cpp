/*
 * Flattens a metrics record's named scalars into one array in the same order as metricKeys, so
 * index i pairs value with key; 16-bit fields widen to 32 bits.
 */
#include "metrics/metrics_record.h"

namespace metrics {

std::array<uint32_t, 13> metricValues(const MetricsMetadata& m)
{
    return {m.secsLifeSpan,
            m.cyclesBeforeEOL,
            m.secsAtIRRange100_110perc,
            m.secsAtIRRange110_120perc,
            m.secsAtIRRange120_130perc,
            m.secsAtIRRange130_150perc,
            m.secsAtIRRange150_175perc,
            m.secsAtIRRange175_200perc,
            m.secsAtIRRange200_225perc,
            m.secsAtIRAbove225perc,
            m.secsInUndervoltage,
            m.secsInOvervoltage,
            m.secsInSub01C};
}

} // namespace metrics
