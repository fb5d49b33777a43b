#pragma once
// Balancer records written straight into the tables, for tests that start
// from what the receive path would have filed.
#include "bus/records.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace testsupport {

struct Balancer {
    std::string serial = "SN000000001";
    uint8_t status = 0;        // info status: bit 0 measures current, bit 1 high range
    int mv = 3300;             // 0: no measurement (packed 0)
    int ma = 0;
    int16_t tempWord = 0;
    uint8_t measStatus = 0;    // bit 7 test mode
    uint16_t productId = 0xA602;
    uint16_t capacityAh = 100;
    uint32_t fwVersion = 0x000102FF;
    uint32_t bootVersion = 0x00020006;
    uint8_t hwRevision = 3;
    uint8_t inBootloader = 0;
    uint16_t voltageGain = 0, currentGain = 0, currentOffset = 0;
};

inline void put(bus::BalancerTables& t, int id, const Balancer& b)
{
    auto& i = t.balInfo[static_cast<size_t>(id)];
    i = {};
    i.status = b.status;
    i.id = static_cast<uint16_t>(id);
    std::memcpy(i.serial, b.serial.data(), std::min<size_t>(b.serial.size(), sizeof i.serial));
    i.productId = b.productId;
    i.capacityAh = b.capacityAh;
    i.fwVersion = b.fwVersion;
    i.bootVersion = b.bootVersion;
    i.hwRevision = b.hwRevision;
    i.inBootloader = b.inBootloader;

    auto& m = t.balancer[static_cast<size_t>(id)];
    m = {};
    m.status = b.measStatus;
    m.id = static_cast<uint16_t>(id);
    m.packed = b.mv == 0 ? 0 : bus::packMeasurement(b.mv, b.ma);
    m.temperature = b.tempWord;

    auto& c = t.balCalData[static_cast<size_t>(id)];
    c = {};
    c.id = static_cast<uint16_t>(id);
    c.voltageGain = b.voltageGain;
    c.currentGain = b.currentGain;
    c.currentOffset = b.currentOffset;
}

// Balancers 1...n from a list.
inline void putAll(bus::BalancerTables& t, const std::vector<Balancer>& bs)
{
    for (size_t k = 0; k < bs.size(); ++k)
        put(t, static_cast<int>(k + 1), bs[k]);
}

// Cells of equal voltage grouped by serial, e.g. serials {"A","A","B"}.
inline std::vector<Balancer> bySerials(const std::vector<std::string>& serials, int mv = 3300)
{
    std::vector<Balancer> out;
    for (const auto& s : serials) {
        Balancer b;
        b.serial = s;
        b.mv = mv;
        out.push_back(b);
    }
    return out;
}

} // namespace testsupport
