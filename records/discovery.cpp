/*
 * Turns a table of balancer info records into sightings and can be handed the same table over and
 * over, since seen_ keeps the identifying bytes of each record between calls and lets only new
 * ones through.
 */
#include "records/discovery.h"

#include <algorithm>
#include <cstring>

namespace records {

std::vector<Sighting> SightingLog::take(const std::array<bus::balancerinfo, bus::tableSize>& info, int numCells,
                                        const std::string& station, Micros now)
{
    std::vector<Sighting> out;
    const int n = std::clamp(numCells, 0, bus::maxBalancers);
    for (int id = 1; id <= n; ++id) {
        const bus::balancerinfo& i = info[static_cast<size_t>(id)];
        if (i.id == 0)
            continue;  // no record came for this id
        // Id, serial, product, capacity, versions and hardware as bytes; the
        // status and bootloader flags change without the balancer changing.
        const std::string key(reinterpret_cast<const char*>(&i) + offsetof(bus::balancerinfo, id),
                              offsetof(bus::balancerinfo, inBootloader) - offsetof(bus::balancerinfo, id));
        // The insert tests and marks in one step, before the sighting is built: a caller that
        // drops the returned list does not get these again until reset(), and a balancer going
        // back to firmware already logged stays silent.
        if (!seen_.insert(key).second)
            continue;
        Sighting s;
        s.uid = newUid();
        s.time = now;
        s.station = station;
        s.pack.serial = std::string(bus::serialOf(i));
        s.pack.productId = i.productId;
        s.pack.model = packModel(i.capacityAh);
        s.balancer.serial = balancerSerial(s.pack.serial, i.id);
        s.balancer.productId = i.productId;
        s.balancer.hardware = i.hwRevision;
        s.fwVersion = i.fwVersion;
        s.bootVersion = i.bootVersion;
        s.position = i.id;
        out.push_back(std::move(s));
    }
    return out;
}

} // namespace records
