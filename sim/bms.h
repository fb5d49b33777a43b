#pragma once
// The simulated BMS: bus master of its own loop. Once a second it asks for
// balancer info until a chain has come back, then for cell measurements with
// one request slot per balancer it knows; three unanswered queries send it
// back to discovery, as does a preset-changed notice. Every answer is checked
// against what the BMS was told to expect (count, product id, capacity,
// serial, CRCs, ids in order, values in range) and counted good or bad.
//
// Like a real BMS it acts on what it measured (bmsDecide): each measurement
// query carries a balancing setpoint that follows the lowest cell once the
// cells drift apart, the system voltage as the sum of the cells and a status
// word that flags a cell over or under its limits and a balancer that
// stopped answering.
// Not thread-safe; one owner.
#include "sim/config.h"
#include "sim/transaction_reader.h"

#include "bus/records.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sim {

// The simulated BMS's own identity on the bus.
inline constexpr uint16_t simBmsProductId = 0xB301;
inline constexpr std::string_view simBmsSerial = "SIMBMS00001";
inline constexpr Micros bmsPollPeriodUs = 1'000'000;
inline constexpr int bmsMissesBeforeRediscovery = 3;

// The rules the simulated BMS acts by (LiFePO4 cells).
inline constexpr uint16_t bmsIdleSetpointMv = 3450;   // while the cells agree
inline constexpr int bmsBalanceSpreadMv = 20;         // above this, balance down to the lowest cell
inline constexpr int bmsCellHighMv = 3650;            // a cell above this is over its upper limit
inline constexpr int bmsCellLowMv = 2500;             // a cell below this is under its lower limit
inline constexpr int16_t bmsCurrentDeciA = -25;

// Status word bits of the simulated BMS's measurement queries.
inline constexpr uint16_t bmsStatusRunning = 0x0001;       // always set while it polls
inline constexpr uint16_t bmsStatusCellHigh = 0x0002;      // a cell over bmsCellHighMv
inline constexpr uint16_t bmsStatusCellLow = 0x0004;       // a cell under bmsCellLowMv
inline constexpr uint16_t bmsStatusBalancerSilent = 0x0008; // a known balancer left out of answers
// A balancer is taken as silent after this many answers in a row without its
// record (a record with a wrong CRC is no record), so one corrupt record
// does not raise the alarm.
inline constexpr int bmsMissesBeforeSilent = 2;

// What the BMS measured: each battery's cell voltages (mV) in loop order,
// only of the balancers that answered.
struct BmsView {
    std::vector<std::vector<int>> batteriesMv;
    bool balancerSilent = false;
};
// What it sends with its next measurement query.
struct BmsDecision {
    uint16_t setpointMv = bmsIdleSetpointMv;
    // The batteries are in parallel: the sum of a battery's cells, averaged
    // over the batteries, in 0.1 V. 0 before anything was measured.
    uint16_t systemDeciV = 0;
    uint16_t status = bmsStatusRunning;
    bool operator==(const BmsDecision&) const = default;
};
BmsDecision bmsDecide(const BmsView& view);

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
    BmsMaster(BmsExpectation expect, Stats& stats, bool learn = false, Micros periodUs = bmsPollPeriodUs)
        : expect_(std::move(expect)), stats_(stats), learn_(learn), periodUs_(std::max<Micros>(periodUs, 1000)) {}

    // The query due at `now` (wake-up preamble, header and request slots), or
    // nothing. The first query goes out on the first call.
    std::vector<uint8_t> due(Micros now);
    // An answer (or any transaction) that reached the BMS.
    void onTransaction(const Transaction& t);

    int knownBalancers() const { return known_; }
    // What the next measurement query will carry.
    BmsDecision decision() const;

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
    Micros periodUs_;
    // The last info and measurement records by id; the measurement records
    // of balancers that were left out are kept as they were.
    std::unique_ptr<bus::BalancerTables> tables_ = std::make_unique<bus::BalancerTables>();
    std::vector<int> missed_;     // per id: answers in a row without its record
};

} // namespace sim
