#pragma once
// A realistic stretch of a busy loop: the BMS's info chain and measurement
// chains over 160 balancers, a metrics request, and line noise between them.
// Every cell's voltage moves from one measurement chain to the next (and from
// one `round` to the next), so each list refresh has a whole column to
// repaint, as under load or while balancing.
#include "tests/sniffer/bus_streams.h"

namespace benchstreams {

// A measurement chain of 160 balancers at step `k` of the voltages' drift.
inline teststreams::Bytes drifting160(int k, int16_t deciAmps, uint16_t deciVolts)
{
    using namespace teststreams;
    Bytes out = cellsHeader(3400, deciAmps, deciVolts, 0, bus::RECORD_CELL_MEASUREMENT);
    for (int id = 1; id <= 160; ++id)
        append(out, measurementRecord(id, 3300 + (id + k) % 50, 100 * (id % 7), 215,
                                      id == 160 ? 0 : bus::RECORD_CELL_MEASUREMENT));
    return out;
}

inline teststreams::Bytes session160(int round = 0)
{
    using namespace teststreams;
    Bytes s;
    Bytes noise;
    for (int i = 0; i < 23; ++i)
        noise.push_back(static_cast<uint8_t>(0x11 * i + 3) == 0xAA ? 0x55 : static_cast<uint8_t>(0x11 * i + 3));
    append(s, Bytes(10, 0));
    append(s, infoHeader(0xE4A3, "BMS00012345", bus::RECORD_BALANCER_INFO));
    for (int id = 1; id <= 160; ++id)
        append(s, infoRecord(id, id <= 80 ? "ZR2200A6021" : "ZR2200A6022", id == 1 ? 1 : 0, id == 160 ? 0 : 1));
    append(s, noise);
    for (int k = 0; k < 8; ++k) {
        append(s, Bytes(10, 0));
        append(s, drifting160(8 * round + k, static_cast<int16_t>(k - 4), static_cast<uint16_t>(530 + k)));
        append(s, noise);
    }
    append(s, bus::buildHeader(bus::REQUEST_METRICS, Bytes{0, 1}, 0));
    return s;
}

} // namespace benchstreams
