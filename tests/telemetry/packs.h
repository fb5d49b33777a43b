#pragma once
// A loop of batteries as one tick's copy of the tables, with its aggregates.
#include "tester/bms_params.h"
#include "tester/poll_cycle.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace telemetry_test {

struct PackSpec {
    std::string serial;  // up to 11 bytes
    int cells;
    int firstMv;         // cell k has firstMv + k
    bool measuresCurrent = false;
};

struct Loop {
    tester::TablesSnapshot snap;
    tester::BmsParams params;
};

inline std::unique_ptr<Loop> makeLoop(const std::vector<PackSpec>& packs, int offsetMv = 0)
{
    auto out = std::make_unique<Loop>();
    Loop& l = *out;
    int id = 0;
    for (const auto& p : packs) {
        for (int k = 0; k < p.cells; ++k) {
            ++id;
            auto& I = l.snap.tables.balInfo[static_cast<size_t>(id)];
            auto& M = l.snap.tables.balancer[static_cast<size_t>(id)];
            I.id = static_cast<uint16_t>(id);
            std::memcpy(I.serial, p.serial.data(), std::min(p.serial.size(), sizeof I.serial));
            I.productId = 0xA60D;
            I.fwVersion = 0x00010203;
            I.status = p.measuresCurrent && k == 0 ? 0x01 : 0x00;
            M.id = static_cast<uint16_t>(id);
            M.packed = bus::packMeasurement(p.firstMv + k + offsetMv, p.measuresCurrent && k == 0 ? -1500 : 0);
            M.temperature = static_cast<int16_t>((250 + k) * 32);
        }
    }
    l.snap.numCells = id;
    tester::CalcBMSParams(l.snap.tables, id, 12, tester::defaultSetpointCorrection, l.params);
    return out;
}

} // namespace telemetry_test
