#pragma once
// What one poll tick publishes, taken from the tick's own copy of the tables,
// its aggregates and the link health, and the messages made of it.
//
// Pure functions over plain values, any thread; the caller (the window's poll
// tick, kvst-monitor) builds a TickView on its poll thread and hands the
// messages to the Publisher, which never blocks it.
#include "telemetry/topic.h"
#include "tester/bms_params.h"
#include "tester/link_health.h"
#include "tester/poll_cycle.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace telemetry {

struct CellValue {
    int id = 0;                     // balancer id
    std::optional<int> voltageMv;   // none: no measurement yet
    std::optional<double> temperatureC;
    std::optional<int> currentMa;   // only balancers that measure current
    bool measuresCurrent = false;
    uint64_t answered = 0;          // chains it answered, from the link health
};

// One battery: a run of balancers with the same serial, as the tool groups them.
struct PackView {
    std::string serial;   // as on the wire (any bytes)
    int index = 0;        // 0-based position in the loop
    std::string model;    // product id in hex, from the first balancer
    std::string firmware; // firmware version of the first balancer
    std::vector<CellValue> cells;
    std::optional<int> currentMa;  // the battery's blended current
    // Link health summed over the battery's balancers.
    uint64_t answered = 0, missing = 0, crcErrors = 0;
};

struct TickView {
    int64_t timeMs = 0;   // wall clock, ms since the epoch
    std::vector<PackView> packs;
    int cells = 0;
    // The loop's aggregates, none unless every cell they are made of was
    // measured: the poll computes them with 1 V for a cell it has no value
    // for, and that must never reach a chart as a reading.
    std::optional<int> batVoltageMv;
    std::optional<int> batCurrentMa;
    std::optional<int> balancerSetpointMv;
    tester::LoopHealth loop;
};

// The view of a tick. `health` may be null (no link health kept).
TickView viewOf(const tester::TablesSnapshot& snap, const tester::BmsParams& params,
                const tester::LinkHealth* health, int64_t timeMs);

// Views of successive ticks that publish a cell's values only in the tick
// after the balancer answered again: the tables keep a balancer's last record
// through a loop break (and until the chain after it), and that record must
// not go out again with a new time. Without link health every record counts
// as new, as viewOf has it. One per publishing station; poll thread only.
class TickViewer {
public:
    TickView view(const tester::TablesSnapshot& snap, const tester::BmsParams& params,
                  const tester::LinkHealth* health, int64_t timeMs);

private:
    std::vector<uint64_t> answered_;  // by balancer id, as the previous tick saw it
};

// A battery's figures over its measured cells; the sum only when every cell
// was measured.
struct PackStats {
    int measured = 0;
    std::optional<int> minMv, maxMv, spreadMv, sumMv;
    std::optional<double> maxTemperatureC;
};
PackStats packStats(const PackView& p);

struct Message {
    std::string topic;
    std::string payload;
    bool retained = false;
    int qos = 0;
};

// kvst/<station>/<serial>/battery per battery, kvst/<station>/aggregates and
// kvst/<station>/link: JSON objects (keys in README.md).
std::vector<Message> tickMessages(const Topics& topics, const TickView& view);

// What Home Assistant is told about.
enum class DiscoveryScope { Aggregates, AggregatesAndCells };

// Retained homeassistant/sensor/<node>/<object>/config messages: per battery
// its aggregates and, with AggregatesAndCells, each cell's voltage; per
// station the loop's aggregates. `station` is the name as the user gave it.
std::vector<Message> discoveryMessages(const Topics& topics, std::string_view station, const TickView& view,
                                       DiscoveryScope scope);

// The station's node in discovery topics, and the filter that finds every
// configuration it ever announced.
std::string discoveryNode(std::string_view station);
std::string discoveryFilter(std::string_view station);

// What decides whether discovery must be sent again: the packs, their cell
// counts and device data.
std::string discoveryKey(const TickView& view);

} // namespace telemetry
