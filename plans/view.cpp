/*
 * Turns the tester's tables into the LoopView that plan steps read, with values in volts, degrees
 * and amperes and balancers grouped into batteries. The snapshot overload builds balancers and
 * batteries in one pass by id; the poll overload calls it, then adds the query and link figures of
 * the whole loop.
 */
#include "plans/runner.h"

#include "bus/records.h"
#include "tester/battery_groups.h"
#include "tester/link_health.h"
#include "tester/poll_cycle.h"

#include <string_view>

namespace plans {

LoopView viewOf(const tester::PollCycle& poll, const tester::LinkHealth& health)
{
    LoopView v = viewOf(poll.snapshot(), &health);
    const tester::LoopHealth l = health.loop();
    v.answers = poll.answeredQuery();
    v.lastQuery = poll.lastQuery();
    v.link = {l.chainsComplete, l.chainsTimedOut, l.records, l.crcErrors, l.lastChainUs, l.lastLineTimeUs};
    return v;
}

LoopView viewOf(const tester::TablesSnapshot& snap, const tester::LinkHealth* health)
{
    const bus::BalancerTables& t = snap.tables;
    LoopView v;
    v.balancers.reserve(static_cast<size_t>(snap.numCells));
    // Ids count from 1 and index the tables directly, while v.balancers counts from 0.
    for (int id = 1; id <= snap.numCells; ++id) {
        const auto i = static_cast<size_t>(id);
        const bus::balancerinfo& info = t.balInfo[i];
        const bus::cellmeasurements& m = t.balancer[i];
        BalancerView b;
        b.id = id;
        // A packed word of 0 means no measurement yet, and the values then keep their defaults.
        b.measured = m.packed != 0;
        if (b.measured) {
            // Millivolts to volts, so 3312 becomes 3.312; the temperature comes in tenths, so 251
            // becomes 25.1.
            b.voltage = bus::cellVoltageMv(m.packed) / 1000.0;
            b.temperature = bus::temperatureDeciC(m.temperature) / 10.0;
        }
        b.measuresCurrent = (info.status & 0x01) != 0;
        if (b.measuresCurrent && b.measured)
            b.current = bus::cellCurrentMa(m.packed) / 1000.0;
        b.productId = info.productId;
        b.firmware = info.fwVersion;
        b.bootloader = info.bootVersion;
        b.inBootloader = info.inBootloader != 0;
        b.testMode = (m.status & 0x80) != 0;
        if (health) {
            const tester::BalancerHealth h = health->balancer(id);
            b.answered = h.answered;
            b.missing = h.missing;
            b.crcErrors = h.crcErrors;
        }

        // The aggregates' batteries (tester/battery_groups.h): a serial that
        // comes back later in the loop is a battery of its own.
        if (tester::startsBattery(t, id))
            v.batteries.push_back({std::string(bus::serialOf(info)), info.productId, {}, info.capacityAh});
        // The newest battery is the current one. The first id has to start a battery, or back()
        // below would act on an empty vector.
        b.battery = static_cast<int>(v.batteries.size()) - 1;
        // Stores the index this balancer is about to get, so it must run before the push_back
        // below: id 1 is stored as 0.
        v.batteries.back().balancers.push_back(static_cast<int>(v.balancers.size()));
        v.balancers.push_back(b);
    }
    return v;
}

} // namespace plans
