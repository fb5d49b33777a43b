// Any bytes as a dropped metrics file, read at a few selections: the reader
// must refuse or read, never run past its input or fail an invariant.
#include "metrics/metrics_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string content(reinterpret_cast<const char*>(data), size);
    metrics::MetricsMatrix previous{};
    previous[24][3] = 77;
    for (int32_t instance : {0, 1, 2, 3}) {
        std::istringstream in(content);
        const auto r = metrics::readMetricsInstance(in, instance, previous);
        if (r.ok()) {
            if (!r.nrOfInstances || *r.nrOfInstances < instance)
                std::abort();
            for (const auto& v : r.values)
                if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos)
                    std::abort();
        }
    }
    (void)metrics::metricsSecondsFormatting(size > 4 ? static_cast<int32_t>(data[0] | data[1] << 8 | data[2] << 16 |
                                                                            static_cast<uint32_t>(data[3]) << 24)
                                                     : 0);
    return 0;
}
