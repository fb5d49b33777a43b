#pragma once
// How balancers form batteries. All balancers of a battery carry its serial,
// and the loop numbers them in order, so a battery is a run of consecutive ids
// with equal serials: a balancer starts a new battery when it is the first
// one or its serial differs from the previous balancer's. A serial that comes
// back later in the loop (A A B B A A) starts a battery of its own. The lists'
// aggregates, a test plan's view of the loop and telemetry all group by this.
#include "bus/records.h"

#include <string_view>
#include <vector>

namespace tester {

struct BatteryRun {
    int firstId = 0;          // balancer ids firstId...lastId
    int lastId = 0;
    std::string_view serial;  // points into the tables it was taken from

    int balancers() const { return lastId - firstId + 1; }
};

// Whether balancer `id` (1-based) starts a battery.
bool startsBattery(const bus::BalancerTables& t, int id);

// The batteries of balancers 1...numCells, in loop order.
std::vector<BatteryRun> batteryRuns(const bus::BalancerTables& t, int numCells);

} // namespace tester
