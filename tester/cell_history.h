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
// Memory: capacity x 255 x 8 bytes of samples plus capacity x 8 bytes of
// times; the default hour at one tick per second is about 7.4 MB.
//
// Threading: window thread only, like the lists.
#include "bus/records.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tester {

struct CellSample {
    int32_t currentMa;    // noCurrent when the balancer does not measure current
    uint16_t millivolts;  // 0 when the balancer had no measurement ("-" in the list)
    int16_t deciC;        // absentTemp when the balancer was not in the list at this tick

    static constexpr int32_t noCurrent = INT32_MIN;
    static constexpr int16_t absentTemp = INT16_MIN;  // the temperature word cannot produce it

    bool present() const { return deciC != absentTemp; }
    bool hasVoltage() const { return present() && millivolts != 0; }
    bool hasCurrent() const { return present() && currentMa != noCurrent; }
};
static_assert(sizeof(CellSample) == 8);

class CellHistory {
public:
    static constexpr int defaultCapacity = 3600;  // one hour at one refresh per second
    static constexpr int ids = bus::maxBalancers;

    explicit CellHistory(int capacity = defaultCapacity);

    // One tick: balancers 1...numCells of `t` at `timeMs` (wall-clock
    // milliseconds). Nothing is appended while no balancer is known. When
    // the ring is full the oldest tick goes.
    void append(int64_t timeMs, const bus::BalancerTables& t, int numCells);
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
        return static_cast<size_t>(capacity) * (ids * sizeof(CellSample) + sizeof(int64_t));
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
    std::unique_ptr<CellSample[]> samples_;  // id-major: one ring of `capacity_` per id
    std::unique_ptr<int64_t[]> times_;
    std::array<Balancer, ids + 1> balancers_{};  // index = id; 0 unused
};

} // namespace tester
