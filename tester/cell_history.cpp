/*
 * Files one tick per call into per-balancer rings and writes the kept ticks out as CSV. append()
 * picks a slot, stores a sample for every id there and feeds the same values under one running
 * tick number to the min/max summaries. slot() maps tick order to storage, so readers find the
 * oldest tick at 0 however far the ring has turned. LiveClock only supplies times and shares no
 * state with the history.
 */
#include "tester/cell_history.h"

#include "tester/battery_groups.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace tester {

namespace {

// `units` in thousandths (or tenths with decimals = 1) as fixed-point text,
// exact and independent of the locale.
void appendFixed(std::string& out, int64_t units, int decimals)
{
    const int64_t scale = decimals == 3 ? 1000 : 10;
    if (units < 0)
        out.push_back('-');
    // Negating in unsigned arithmetic keeps even INT64_MIN defined.
    const uint64_t mag = units < 0 ? uint64_t(0) - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
    out += std::to_string(mag / static_cast<uint64_t>(scale));
    out.push_back('.');
    std::string frac = std::to_string(mag % static_cast<uint64_t>(scale));
    // Pads the fraction: 3005 with three decimals leaves 5, which needs two zeros to read 3.005.
    out.append(static_cast<size_t>(decimals) - frac.size(), '0');
    out += frac;
}

// CSV quoting: a text with a comma, quote or line break is wrapped in quotes and its own quotes
// are doubled.
void appendField(std::string& out, std::string_view text)
{
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += text;
        return;
    }
    out.push_back('"');
    for (char c : text) {
        if (c == '"')
            out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

} // namespace

int64_t LiveClock::systemMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t LiveClock::steadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t LiveClock::now()
{
    const int64_t steady = steady_();
    if (!anchored_) {
        wallAt_ = wall_();
        steadyAt_ = steady;
        anchored_ = true;
    }
    // Anchored at wall 1000000 and steady 500, a steady reading of 1500 gives 1001000.
    return wallAt_ + (steady - steadyAt_);
}

CellHistory::CellHistory(int capacity)
    : capacity_(std::max(capacity, 1)),
      // Default-initialised: pages are touched only as ticks fill them.
      samples_(new CellSample[static_cast<size_t>(capacity_) * ids]),
      times_(new int64_t[static_cast<size_t>(capacity_)]), voltages_(ids, capacity_), temperatures_(ids, capacity_)
{
}

void CellHistory::append(int64_t timeMs, const bus::BalancerTables& t, int numCells, TimeSource source)
{
    numCells = std::clamp(numCells, 0, ids);
    if (numCells == 0)
        return;
    if (source != source_) {
        clear();
        source_ = source;
    }
    // Has to read the newest time before size_ or first_ moves; afterwards slot(size_ - 1) is the
    // slot being filled.
    if (size_ > 0)
        timeMs = std::max(timeMs, times_[slot(size_ - 1)]);

    size_t s;
    if (size_ < capacity_) {
        s = slot(size_);
        ++size_;
    } else {
        // Full ring: the oldest slot is reused. With capacity 3 and first_ 0, slot 0 is written
        // and first_ becomes 1, so tick 2 maps to slot 0.
        s = static_cast<size_t>(first_);
        first_ = first_ + 1 == capacity_ ? 0 : first_ + 1;
    }
    const uint64_t number = appended_;
    if (appended_++ == 0)
        originMs_ = timeMs;
    times_[s] = timeMs;

    int battery = 0;
    for (int id = 1; id <= ids; ++id) {
        CellSample& out = samples_[static_cast<size_t>(id - 1) * static_cast<size_t>(capacity_) + s];
        if (id > numCells) {
            // Ids past the list are written too, or a reused slot would still show the dropped
            // tick's sample.
            out = {CellSample::noCurrent, 0, CellSample::absentTemp};
            voltages_.add(id - 1, number, false, 0);
            temperatures_.add(id - 1, number, false, 0);
            continue;
        }
        const auto& info = t.balInfo[static_cast<size_t>(id)];
        const auto& m = t.balancer[static_cast<size_t>(id)];
        if (m.packed != 0 || m.temperature != 0) {
            // A record with only a temperature stores 0 mV, which hasVoltage() reads as no value.
            out.millivolts = m.packed != 0 ? static_cast<uint16_t>(bus::cellVoltageMv(m.packed)) : 0;
            out.currentMa = (info.status & 0x01) ? bus::cellCurrentMa(m.packed) : CellSample::noCurrent;
            out.deciC = static_cast<int16_t>(bus::temperatureDeciC(m.temperature));
        } else {
            // Listed but no record filed yet (the first chain after
            // discovery): nothing to draw, rather than 0 degC.
            out = {CellSample::noCurrent, 0, CellSample::noTemp};
        }
        voltages_.add(id - 1, number, out.hasVoltage(), out.millivolts);
        temperatures_.add(id - 1, number, out.hasTemperature(), out.deciC);

        // Batteries as the list groups them (tester/battery_groups.h).
        const std::string_view serial = bus::serialOf(info);
        // startsBattery is true for id 1, which must stay battery 0.
        if (id > 1 && startsBattery(t, id))
            ++battery;
        Balancer& b = balancers_[static_cast<size_t>(id)];
        char printable[sizeof b.serial]{};
        {
            const std::string text = bus::serialText(serial);
            const size_t n = std::min(text.size(), sizeof printable - 1);
            std::memcpy(printable, text.data(), n);
        }
        // printable is zero-filled, so the whole arrays can be compared and the version moves only
        // on a real change.
        if (!b.known || b.battery != battery || std::memcmp(printable, b.serial, sizeof printable) != 0) {
            b.known = true;
            b.battery = battery;
            std::memcpy(b.serial, printable, sizeof printable);
            ++balancersVersion_;
        }
    }
}

void CellHistory::clear()
{
    first_ = 0;
    size_ = 0;
    appended_ = 0;
    originMs_ = 0;
    balancers_ = {};
    // The version goes on rising instead of restarting, so a reader comparing versions notices the
    // clear.
    ++balancersVersion_;
}

std::string_view CellHistory::serial(int id) const
{
    if (!valid(id))
        return {};
    // The view points into balancers_, so a later append() or clear() can change its text.
    return balancers_[static_cast<size_t>(id)].serial;
}

std::string CellHistory::csv(std::span<const int> idList) const
{
    std::string out;
    out += "time [s]";
    // The literal is split because the hex escape would otherwise take the C as another digit.
    for (const char* unit : {"V", "\xC2\xB0" "C"}) {
        for (int id : idList) {
            out.push_back(',');
            std::string name = "cell " + std::to_string(id);
            if (!serial(id).empty()) {
                name.push_back(' ');
                name += serial(id);
            }
            name += " [";
            name += unit;
            name.push_back(']');
            appendField(out, name);
        }
    }
    out += "\r\n";

    for (int tick = 0; tick < size_; ++tick) {
        // Once the ring has dropped ticks, the first line can start above 0.
        appendFixed(out, timeMs(tick) - originMs_, 3);
        for (int id : idList) {
            out.push_back(',');
            // valid() comes first because sample() does not check its id.
            if (valid(id) && sample(id, tick).hasVoltage())
                appendFixed(out, sample(id, tick).millivolts, 3);
        }
        for (int id : idList) {
            out.push_back(',');
            if (valid(id) && sample(id, tick).hasTemperature())
                appendFixed(out, sample(id, tick).deciC, 1);
        }
        out += "\r\n";
    }
    return out;
}

} // namespace tester
