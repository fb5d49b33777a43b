#pragma once
// What the cell plots draw: per balancer id a ring of samples (voltage,
// current where measured, temperature), one per list refresh, taken from the
// same snapshot the lists are rendered from.
//
// All rings share one clock: a refresh appends one tick, and every id 1...255
// gets a slot in it, marked absent when the balancer was not in the list, so
// that a balancer that drops out keeps its older samples and its line. The
// storage is allocated once; append() allocates nothing.
//
// Beside the samples, each id keeps a min/max summary of its voltages and
// temperatures (plotting::MinMaxSummary), grown with every append, from
// which a plot of the whole hour draws without rescanning it.
//
// Times rise: a tick stamped earlier than the newest one is filed at the
// newest one's time, so that lookups by time stay sound whatever the clock
// did. Live ticks and ticks replayed from a capture are on different clocks
// and never share a history.
//
// Memory: capacity x 255 x 8 bytes of samples, capacity x 8 bytes of times
// and the summaries; the default hour at one tick per second is about 12 MB.
//
// Threading: window thread only, like the lists.
#include "bus/records.h"
#include "plotting/min_max_summary.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tester {

struct CellSample {
    int32_t currentMa;    // noCurrent when the balancer does not measure current
    uint16_t millivolts;  // 0 when the balancer had no measurement ("-" in the list)
    int16_t deciC;        // absentTemp when the balancer was not in the list at this tick, noTemp
                          // when it was but had no measurement

    static constexpr int32_t noCurrent = INT32_MIN;
    // The temperature word cannot produce either.
    static constexpr int16_t absentTemp = INT16_MIN;
    static constexpr int16_t noTemp = INT16_MIN + 1;

    bool present() const { return deciC != absentTemp; }
    bool hasVoltage() const { return present() && millivolts != 0; }
    bool hasCurrent() const { return present() && currentMa != noCurrent; }
    bool hasTemperature() const { return present() && deciC != noTemp; }
};
static_assert(sizeof(CellSample) == 8);

// Where a tick's time comes from: the tool's own rising clock (milliseconds,
// counted so that they read as wall-clock time; see LiveClock), or the
// stamps of a capture being replayed.
enum class TimeSource : uint8_t { Live, Capture };

// Milliseconds for live ticks: a steady clock, read as wall-clock time from
// the moment it was anchored, so that ticks keep rising when the system
// clock is set back and "Clock time" still reads as the time of day.
class LiveClock {
public:
    using Source = std::function<int64_t()>;
    static int64_t systemMs();
    static int64_t steadyMs();

    explicit LiveClock(Source wallMs = systemMs, Source steadyMs = LiveClock::steadyMs)
        : wall_(std::move(wallMs)), steady_(std::move(steadyMs)) {}

    int64_t now();
    // The next now() takes the wall clock afresh (a new history begins).
    void reanchor() { anchored_ = false; }

private:
    Source wall_, steady_;
    bool anchored_ = false;
    int64_t wallAt_ = 0, steadyAt_ = 0;
};

class CellHistory {
public:
    static constexpr int defaultCapacity = 3600;  // one hour at one refresh per second
    static constexpr int ids = bus::maxBalancers;
    using VoltageSummary = plotting::MinMaxSummary<uint16_t>;      // millivolts
    using TemperatureSummary = plotting::MinMaxSummary<int16_t>;   // 0.1 degC

    explicit CellHistory(int capacity = defaultCapacity);

    // One tick: balancers 1...numCells of `t` at `timeMs` (milliseconds
    // since the epoch, from `source`). Nothing is appended while no balancer
    // is known. When the ring is full the oldest tick goes. A tick from
    // another source than the kept ones empties the history first.
    void append(int64_t timeMs, const bus::BalancerTables& t, int numCells, TimeSource source = TimeSource::Live);
    // Forgets every tick and every balancer.
    void clear();

    int capacity() const { return capacity_; }
    // Ticks kept; tick 0 is the oldest.
    int size() const { return size_; }
    // Ticks appended since the last clear(), including those the ring dropped.
    uint64_t appended() const { return appended_; }
    int64_t timeMs(int tick) const { return times_[slot(tick)]; }
    // Time of the first tick since the last clear(); it stays when the ring
    // drops that tick, so times relative to it do not shift.
    int64_t originMs() const { return originMs_; }
    // Balancer `id` (1...255) at `tick`.
    const CellSample& sample(int id, int tick) const
    {
        return samples_[static_cast<size_t>(id - 1) * static_cast<size_t>(capacity_) + slot(tick)];
    }

    TimeSource source() const { return source_; }
    // The summaries' tick number of `tick`.
    uint64_t number(int tick) const { return appended_ - static_cast<uint64_t>(size_) + static_cast<uint64_t>(tick); }
    // Row id - 1 of each summarises balancer id.
    const VoltageSummary& voltageSummary() const { return voltages_; }
    const TemperatureSummary& temperatureSummary() const { return temperatures_; }
    // Changes whenever a balancer becomes known or its serial or battery changes.
    uint64_t balancersVersion() const { return balancersVersion_; }

    // Whether balancer `id` was in the list at any tick since the last clear().
    bool known(int id) const { return valid(id) && balancers_[static_cast<size_t>(id)].known; }
    // Its serial as last seen, as bus::serialText gives it (UTF-8).
    std::string_view serial(int id) const;
    // Its battery as last seen: 0 for the first run of equal serials in the
    // list, 1 for the next, ... (the list shades every second one).
    int battery(int id) const { return valid(id) ? balancers_[static_cast<size_t>(id)].battery : 0; }

    // The kept ticks of balancers `ids` as CSV text: a header, then one line
    // per tick with the time in seconds since originMs(), the
    // voltages in V of every id in turn, then their temperatures in °C.
    // A balancer without a value at a tick leaves its field empty. Numbers
    // use '.' whatever the locale; lines end in CR LF.
    std::string csv(std::span<const int> ids) const;

    // Bytes the storage of a history of `capacity` ticks takes.
    static constexpr size_t storageBytes(int capacity)
    {
        return static_cast<size_t>(capacity) * (ids * sizeof(CellSample) + sizeof(int64_t)) +
               VoltageSummary::storageBytes(ids, capacity) + TemperatureSummary::storageBytes(ids, capacity);
    }

private:
    struct Balancer {
        char serial[23]{};  // NUL-terminated UTF-8: 11 characters of up to 2 bytes
        int battery = 0;
        bool known = false;
    };

    static bool valid(int id) { return id >= 1 && id <= ids; }
    size_t slot(int tick) const
    {
        const int s = first_ + tick;
        return static_cast<size_t>(s >= capacity_ ? s - capacity_ : s);
    }

    int capacity_;
    int first_ = 0;  // slot of tick 0
    int size_ = 0;
    uint64_t appended_ = 0;
    int64_t originMs_ = 0;
    TimeSource source_ = TimeSource::Live;
    uint64_t balancersVersion_ = 0;
    std::unique_ptr<CellSample[]> samples_;  // id-major: one ring of `capacity_` per id
    std::unique_ptr<int64_t[]> times_;
    std::array<Balancer, ids + 1> balancers_{};  // index = id; 0 unused
    VoltageSummary voltages_;
    TemperatureSummary temperatures_;
};

} // namespace tester
