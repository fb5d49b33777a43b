/*
 * Turns service actions into records ready for the store, each with a fresh uid. Pack serials and
 * firmware versions come from the live balancer tables, either read here under their mutex or
 * passed in as a list taken earlier with balancersNow(). Nothing is written here; the caller gets
 * plain values.
 */
#include "records/service_records.h"

#include "bus/serial_text.h"

#include <cstdio>
#include <mutex>
#include <set>

namespace records {

std::vector<BalancerNow> balancersNow(const bus::BalancerTables& live)
{
    std::vector<BalancerNow> out;
    std::lock_guard lock(live.mutex);
    // Loop ids start at 1 and index the table directly; a slot whose id is 0 holds no balancer and
    // is skipped.
    for (int id = 1; id <= bus::maxBalancers; ++id) {
        const auto& i = live.balInfo[static_cast<size_t>(id)];
        if (i.id != 0)
            out.push_back({Bytes(bus::serialOf(i)), id, i.fwVersion});
    }
    return out;
}

Calibration calibrationOf(const bus::BalancerTables& live, int id, std::string action, std::string values, bool saved)
{
    Calibration c;
    c.uid = newUid();
    c.time = nowMicros();
    // An id outside 1..maxBalancers would index past the table's balancers, so the pack serial
    // stays empty for it.
    if (id >= 1 && id <= bus::maxBalancers) {
        std::lock_guard lock(live.mutex);
        c.packSerial = Bytes(bus::serialOf(live.balInfo[static_cast<size_t>(id)]));
    }
    c.balancerSerial = balancerSerial(c.packSerial, id);
    c.action = std::move(action);
    c.values = std::move(values);
    c.saved = saved;
    return c;
}

std::vector<Calibration> parametersSent(const bus::BalancerTables& live, const Bytes& newSerial, int capacityAh,
                                        int productId)
{
    char values[96];
    std::snprintf(values, sizeof values, "capacity=%d Ah product=%04X serial=", capacityAh, productId);
    // The set folds balancers into packs: eight balancers sharing two serials give two records.
    std::set<Bytes> packs;
    for (const auto& b : balancersNow(live))
        packs.insert(b.pack);
    if (packs.empty())
        packs.insert(newSerial);
    std::vector<Calibration> out;
    const Micros now = nowMicros();
    for (const auto& p : packs) {
        Calibration c;
        c.uid = newUid();
        c.time = now;
        c.packSerial = p;
        c.action = "battery parameters";
        c.values = values + bus::terminalSerial(newSerial);
        c.saved = true;  // the balancers keep them
        out.push_back(std::move(c));
    }
    return out;
}

std::vector<Update> updatesOf(const std::vector<BalancerNow>& before, uint32_t toVersion, bool ok,
                              const std::string& result)
{
    std::vector<Update> out;
    const Micros now = nowMicros();
    // The old version comes from the list, so it must be taken before the new firmware runs; ok
    // and result are the same for every balancer in it.
    for (const auto& b : before) {
        Update u;
        u.uid = newUid();
        u.time = now;
        u.packSerial = b.pack;
        u.balancerSerial = balancerSerial(b.pack, b.id);
        u.fromVersion = b.fwVersion;
        u.toVersion = toVersion;
        u.ok = ok;
        u.result = result;
        out.push_back(std::move(u));
    }
    return out;
}

} // namespace records
