/*
 * Builds the log line and frame for one metrics instance, and resets the fetch and display
 * selection before a run over all instances, handing the request back to the caller.
 */
#include "metrics/metrics_state.h"

namespace metrics {

MetricsRequest metricsRequest(int32_t instance)
{
    return {"Fetching instance " + std::to_string(instance), bus::requestMetrics(instance)};
}

MetricsRequest startFetchAll(MetricsState& state)
{
    state.instanceIDToFetch = 1;
    state.nrOfInstances = 4;
    state.activeMetricsFileName.clear();
    state.selectedMetricsFileToDisplay.clear();
    state.selectedMetricsFileNrOfInstances = 0;
    state.selectedMetricInstanceToDisplay = 1;
    return metricsRequest(state.instanceIDToFetch);
}

std::string instanceLabel(int32_t instance) { return "Instance: " + std::to_string(instance); }

} // namespace metrics
