#pragma once
// A realistic stretch of a busy loop: the BMS's info chain and measurement
// chains over 160 balancers, a metrics request, and line noise between them.
#include "tests/sniffer/bus_streams.h"

namespace benchstreams {

inline teststreams::Bytes session160()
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
        append(s, measurementChain(160, static_cast<int16_t>(k - 4), static_cast<uint16_t>(530 + k)));
        append(s, noise);
    }
    append(s, bus::buildHeader(bus::REQUEST_METRICS, Bytes{0, 1}, 0));
    return s;
}

} // namespace benchstreams
