#pragma once
// The simulated BMS: bus master of its own loop. Once a second it asks for
// balancer info until a chain has come back, then for cell measurements with
// one request slot per balancer it knows; three unanswered queries send it
// back to discovery, as does a preset-changed notice. Every answer is checked
// against what the BMS was told to expect (count, product id, capacity,
// serial, CRCs, ids in order, values in range) and counted good or bad.
// Not thread-safe; one owner.
#include "sim/config.h"
#include "sim/transaction_reader.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// The simulated BMS's own identity on the bus.
inline constexpr uint16_t simBmsProductId = 0xB301;
inline constexpr std::string_view simBmsSerial = "SIMBMS00001";
inline constexpr Micros bmsPollPeriodUs = 1'000'000;
inline constexpr int bmsMissesBeforeRediscovery = 3;

struct BmsExpectation {
    int balancers = 0;
    uint16_t productId = 0;
    uint16_t capacityAh = 0;
    std::string serialPrefix;  // the part of the serial all batteries share
    int minMv = 1000, maxMv = 5095;
    int minDeciC = -400, maxDeciC = 800;
};

// What a BMS expects of the BMS tester's bank with `batteries` of preset row `row`.
BmsExpectation expectEmulatedBank(int row, int batteries);
// What it expects of the simulation's own balancers.
BmsExpectation expectSimulatedBank(const Config& config);

class BmsMaster {
public:
    // learn: take the bank of the first info answer as the expectation.
    BmsMaster(BmsExpectation expect, Stats& stats, bool learn = false)
        : expect_(std::move(expect)), stats_(stats), learn_(learn) {}

    // The query due at `now` (wake-up preamble, header and request slots), or
    // nothing. The first query goes out on the first call.
    std::vector<uint8_t> due(Micros now);
    // An answer (or any transaction) that reached the BMS.
    void onTransaction(const Transaction& t);

    int knownBalancers() const { return known_; }

private:
    std::vector<uint8_t> infoQuery() const;
    std::vector<uint8_t> measurementQuery() const;
    void checkInfo(const Transaction& t);
    void checkMeasurements(const Transaction& t);
    void verdict(const std::string& problem);

    BmsExpectation expect_;
    Stats& stats_;
    Micros nextAt_ = -1;
    bool awaiting_ = false;
    int misses_ = 0;
    int known_ = 0;
    bool learn_ = false;
    std::vector<std::array<uint8_t, 7>> last_;  // per id: status, packed, temperature word
};

} // namespace sim
