#pragma once
// Which balancers discovery has shown since the port was opened, so that
// each is recorded once per connection (again only when something about it
// changed: a new pack in the loop, new firmware after an update).
//
// Window thread (the poll tick).
#include "bus/records.h"
#include "records/record.h"

#include <array>
#include <set>
#include <string>
#include <vector>

namespace records {

class SightingLog {
public:
    // Sightings for the info records 1...numCells not logged yet.
    std::vector<Sighting> take(const std::array<bus::balancerinfo, bus::tableSize>& info, int numCells,
                               const std::string& station, Micros now);
    // A new connection: everything is new again.
    void reset() { seen_.clear(); }

private:
    std::set<std::string> seen_;
};

} // namespace records
