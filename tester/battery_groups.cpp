/*
 * Cuts the loop into batteries by comparing each balancer's serial with its predecessor's; one
 * test decides every boundary.
 */
#include "tester/battery_groups.h"

#include <algorithm>

namespace tester {

bool startsBattery(const bus::BalancerTables& t, int id)
{
    return id <= 1 || bus::serialOf(t.balInfo[static_cast<size_t>(id)]) != bus::serialOf(t.balInfo[static_cast<size_t>(id - 1)]);
}

std::vector<BatteryRun> batteryRuns(const bus::BalancerTables& t, int numCells)
{
    std::vector<BatteryRun> runs;
    const int n = std::clamp(numCells, 0, bus::maxBalancers);
    for (int id = 1; id <= n; ++id) {
        // Id 1 always starts a run, so back() below never meets an empty vector.
        if (startsBattery(t, id))
            runs.push_back({id, id, bus::serialOf(t.balInfo[static_cast<size_t>(id)])});
        else
            runs.back().lastId = id;
    }
    return runs;
}

} // namespace tester
