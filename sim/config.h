#pragma once
// What a simulated loop is made of: who sits on it, how many batteries of
// which model, which faults are injected and how it is paced. Plain values.
#include <cstdint>
#include <string>

namespace sim {

// Time on the simulation's clock, in microseconds. The caller owns the clock.
using Micros = int64_t;

// One byte on the line at 250000 Bd, 8N1: ten bits.
inline constexpr Micros byteTimeUs = 40;

enum class Role {
    Balancers,         // balancers answering a master (the battery tester)
    Bms,               // a BMS alone, polling whatever answers (the BMS tester)
    BmsWithBalancers,  // a BMS polling the balancers through the tool (the sniffer)
};

struct Faults {
    double crcRate = 0;      // share of answered frames and records sent with a wrong CRC
    double noiseRate = 0;    // chance of a burst of noise bytes ahead of an answer
    int silentBalancer = 0;  // balancer id that is discovered but then never answers (0: none)
    Micros breakAtUs = -1;   // the loop goes silent at this time after the start (-1: never) ...
    Micros breakForUs = 0;   // ... for this long, and then comes back
    int stuckBalancer = 0;   // balancer id that stays in its bootloader (0: none)
    double cutRate = 0;      // chance that an answer chain is cut short
    int oddCell = 0;         // balancer id whose cell sits at oddCellMv (0: none) ...
    int oddCellMv = 0;       // ... a level outside what a healthy pack shows
    int oldFirmware = 0;     // balancer id that reports simOldFirmwareVersion until updated (0: none)
    int deafBalancer = 0;    // balancer id that ignores test control: no test mode, no load (0: none)

    bool operator==(const Faults&) const = default;
};

struct Config {
    Role role = Role::Balancers;
    int batteries = 2;
    int presetRow = 11;         // row of the battery model table (16 cells, 100 Ah)
    int balancerLimit = 255;    // ids must fit 1..255; a larger bank is cut off here
    Faults faults;
    uint64_t seed = 1;
    bool paced = true;          // false: bytes are available at once (tests)

    // What the BMS expects of the batteries it polls in the Bms role: the
    // BMS tester's own settings (one battery of the first model by default).
    int expectedBatteries = 1;
    int expectedPresetRow = 0;
    // Instead, take the bank the first info answer shows as the one to
    // expect from then on (the tool's BMS tester, whose model the user picks).
    bool bmsLearnsBank = false;
    // How often the BMS polls (scripts and tests may ask it to hurry).
    Micros bmsPeriodUs = 1'000'000;
};

// Counters of what the simulation did, for its summary line and for tests.
struct Stats {
    uint64_t framesAnswered = 0;  // transactions the balancers answered
    uint64_t bytesIn = 0;         // from the tool
    uint64_t bytesOut = 0;        // to the tool
    uint64_t crcErrors = 0;       // frames or records sent with a wrong CRC
    uint64_t noiseBursts = 0;
    uint64_t chainsCut = 0;
    uint64_t silentRecords = 0;   // records the silent or stuck balancer left out
    uint64_t bytesLostInBreak = 0;
    uint64_t flashBlocksKept = 0;  // blocks the bootloader holds from the last update

    uint64_t bmsQueries = 0;
    uint64_t bmsAnswersGood = 0;
    uint64_t bmsAnswersBad = 0;
    uint64_t bmsTimeouts = 0;
    std::string bmsLastProblem;   // why the last bad answer was bad

    uint64_t faultsInjected() const { return crcErrors + noiseBursts + chainsCut + silentRecords; }
};

} // namespace sim
