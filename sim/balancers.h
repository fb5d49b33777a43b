#pragma once
// The simulated balancers: one per cell of every battery, each with its
// identity, a cell that drifts slowly with noise on every reading, a
// temperature, the battery current where it has a sensor, calibration values,
// test mode, balancing load and a bootloader that keeps the blocks it is sent.
// answer() gives the loop's bytes for one transaction from the master.
// Deterministic for a given seed. Not thread-safe; one owner.
#include "sim/config.h"
#include "sim/rng.h"
#include "sim/transaction_reader.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sim {

// Identity values every simulated balancer reports.
inline constexpr uint32_t simFirmwareVersion = 0x000104FFu;   // v01.04
inline constexpr uint32_t simOldFirmwareVersion = 0x000100FFu; // v01.00, the oldfw fault's
inline constexpr uint32_t simBootloaderVersion = 0x000201FFu; // v02.01
inline constexpr uint8_t simHardwareRevision = 3;
// Status bit 6: set in every answer a balancer writes, clear in the master's slots.
inline constexpr uint8_t answerFlag = 0x40;
inline constexpr uint8_t testModeFlag = 0x80;
// What the test load pulls a cell's reading down by at once: its current
// through the cell's resistance and the sense leads. On top of it the cell
// sags slowly while the load stays on.
inline constexpr int simTestLoadDropMv = 20;

struct SimBalancer {
    int id = 0;
    int battery = 0;              // 0-based
    int cell = 0;                 // 0-based within its battery
    std::array<char, 11> serial{};
    uint8_t infoStatus = 0;       // bit 0 current sensor, bit 1 high range
    uint16_t productId = 0;
    uint16_t capacityAh = 0;
    uint32_t fwVersion = simFirmwareVersion;
    uint32_t bootVersion = simBootloaderVersion;
    bool inBootloader = false;
    bool testMode = false;
    bool load = false;
    double cellMv = 3300;         // the cell as it is
    double baseMv = 3300;         // where its drift is pulled back to
    int temperatureDeciC = 220;
    uint16_t voltageGain = 0;
    uint16_t currentGain = 0;
    uint16_t currentOffset = 0;
    uint8_t sequence = 0;         // 4-bit answer counter
};

class BalancerBank {
public:
    BalancerBank(const Config& config, Rng& rng, Stats& stats);

    // The loop's answer to one transaction the master sent: empty when the
    // loop stays quiet. Faults of the config are applied here.
    std::vector<uint8_t> answer(const Transaction& t);

    const std::vector<SimBalancer>& balancers() const { return bal_; }

    // The bootloader's state: blocks kept by number.
    const std::map<int, std::vector<uint8_t>>& flashBlocks() const { return blocks_; }

    // The battery serial of battery b: "SIM" + product id in hex + battery number.
    static std::array<char, 11> serialFor(uint16_t productId, int battery);

private:
    std::vector<uint8_t> infoAnswer(const Transaction& t);
    std::vector<uint8_t> measurementAnswer(const Transaction& t);
    std::vector<uint8_t> calibrationAnswer(const Transaction& t);
    std::vector<uint8_t> flashBlockAnswer(const Transaction& t);
    std::vector<uint8_t> echo(const Transaction& t);
    void step(uint16_t setpointMv);
    bool answers(const SimBalancer& b) const;
    void seal(uint8_t* frame, size_t size);
    void applyCut(std::vector<uint8_t>& out, size_t headerLength);
    bool wordIs(const Transaction& t, size_t offset, std::string_view word) const;

    const Config& cfg_;
    Rng& rng_;
    Stats& stats_;
    std::vector<SimBalancer> bal_;
    std::vector<int> currentMa_;   // per battery
    std::map<int, std::vector<uint8_t>> blocks_;
    bool updateMode_ = false;
    uint32_t imageVersion_ = 0;
};

} // namespace sim
