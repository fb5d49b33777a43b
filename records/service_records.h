#pragma once
// Records of the service actions, built from what the tables say about the
// balancers at the moment of the action (window thread, tables read under
// their mutex).
#include "bus/records.h"
#include "records/record.h"

#include <cstdint>
#include <string>
#include <vector>

namespace records {

// A balancer as the tables show it now.
struct BalancerNow {
    Bytes pack;
    int id = 0;
    uint32_t fwVersion = 0;
};

// Every balancer with an info record, in id order.
std::vector<BalancerNow> balancersNow(const bus::BalancerTables& live);

// A calibration step (or its save) sent to balancer `id`.
Calibration calibrationOf(const bus::BalancerTables& live, int id, std::string action, std::string values,
                          bool saved);

// Battery parameters go to every balancer on the loop: one record per pack
// known before, or one under the new serial when none was known.
std::vector<Calibration> parametersSent(const bus::BalancerTables& live, const Bytes& newSerial, int capacityAh,
                                        int productId);

// One update record per balancer known when the image was dropped.
std::vector<Update> updatesOf(const std::vector<BalancerNow>& before, uint32_t toVersion, bool ok,
                              const std::string& result);

} // namespace records
