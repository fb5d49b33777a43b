#pragma once
// Byte streams of a BMS and its balancers as they pass the sniffer: headers
// and the records the balancers append, each with its CRC.
#include "bus/bytes.h"
#include "bus/commands.h"
#include "bus/crc8.h"
#include "bus/frames.h"

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace teststreams {

using Bytes = std::vector<uint8_t>;

inline void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// QUERY_BALANCER_INFO as the BMS sends it: pid in bytes 4-5, serial in 8-18.
inline Bytes infoHeader(uint16_t pid, std::string_view serial, uint8_t following)
{
    Bytes f = bus::queryBalancerInfo();
    bus::putU16(&f[4], pid);
    std::memset(&f[8], 0, 11);
    std::memcpy(&f[8], serial.data(), std::min<size_t>(serial.size(), 11));
    f[20] = following;
    bus::calcCRC(f.data(), f.size() - 1);
    return f;
}

// QUERY_CELL_MEASUREMENTS: setpoint mV, current in 0.1 A, Vbat in 0.1 V, status word.
inline Bytes cellsHeader(uint16_t setpoint, int16_t deciAmps, uint16_t deciVolts, uint16_t status, uint8_t following)
{
    Bytes f = bus::queryCellMeasurementsHeader(setpoint, deciAmps, deciVolts, status);
    f[24] = following;
    bus::calcCRC(f.data(), f.size() - 1);
    return f;
}

inline Bytes infoRecord(int id, std::string_view serial, uint8_t status, uint8_t following)
{
    Bytes r(32, 0);
    r[0] = bus::RECORD_BALANCER_INFO;
    r[1] = status;
    bus::putU16(&r[2], static_cast<uint16_t>(id));
    std::memcpy(&r[4], serial.data(), std::min<size_t>(serial.size(), 11));
    bus::putU16(&r[16], 0xA602);
    bus::putU16(&r[18], 100);
    bus::putU32(&r[20], 0x000102FF);
    bus::putU32(&r[24], 0x00020006);
    r[28] = 3;
    r[30] = following;
    bus::calcCRC(r.data(), 31);
    return r;
}

inline Bytes measurementRecord(int id, int mv, int ma, int deciC, uint8_t following)
{
    Bytes r(12, 0);
    r[0] = bus::RECORD_CELL_MEASUREMENT;
    bus::putU16(&r[2], static_cast<uint16_t>(id));
    bus::putU32(&r[4], static_cast<uint32_t>(bus::packMeasurement(mv, ma)));
    bus::putU16(&r[8], static_cast<uint16_t>(deciC * 32));
    r[10] = following;
    bus::calcCRC(r.data(), 11);
    return r;
}

// A measurement chain of `n` balancers behind its header.
inline Bytes measurementChain(int n, int16_t deciAmps = 0, uint16_t deciVolts = 530)
{
    Bytes out = cellsHeader(3400, deciAmps, deciVolts, 0, bus::RECORD_CELL_MEASUREMENT);
    for (int id = 1; id <= n; ++id)
        append(out, measurementRecord(id, 3300 + id % 50, 100 * (id % 7), 215, id == n ? 0 : bus::RECORD_CELL_MEASUREMENT));
    return out;
}

} // namespace teststreams
