/*
 * Files received wire records into the id-indexed tables and copies serials back out into a
 * caller's buffer. The three store functions share one pattern: take the id from the record,
 * return early if it lies past the table, then decode the fields from their wire offsets. They
 * rely on the caller for the mutex and for a complete record.
 */
#include "bus/records.h"

#include "bus/bytes.h"

#include <cstring>

namespace bus {

std::string balancerinfo::serialText() const { return bus::serialText(serialOf(*this)); }

void BalancerTables::clearData()
{
    balInfo.fill(balancerinfo{});
    balancer.fill(cellmeasurements{});
}

void BalancerTables::replaceSerial(uint8_t* data, int index, int id) const
{
    // The id is a signed caller value here, so negatives are refused too; data then stays as it
    // was.
    if (id < 0 || id >= tableSize)
        return;
    std::memcpy(data + index, balInfo[static_cast<size_t>(id)].serial, 11);
}

void BalancerTables::storeBalancerInfo(const uint8_t* rec)
{
    const int id = recordId(rec);
    if (id >= tableSize)
        return;
    auto& r = balInfo[static_cast<size_t>(id)];
    r.status = rec[1];
    r.id = static_cast<uint16_t>(id);
    std::memcpy(r.serial, rec + 4, 11);
    r.serialEnd = 0;
    r.productId = getU16(rec + 16);
    r.capacityAh = getU16(rec + 18);
    r.fwVersion = getU32(rec + 20);
    r.bootVersion = getU32(rec + 24);
    r.hwRevision = rec[28];
    r.inBootloader = rec[29];
    r.crc = rec[31];
}

void BalancerTables::storeCellMeasurement(const uint8_t* rec)
{
    const int id = recordId(rec);
    if (id >= tableSize)
        return;
    auto& r = balancer[static_cast<size_t>(id)];
    r.status = rec[1];
    r.id = static_cast<uint16_t>(id);
    // Kept packed and signed: -5492 has low 12 bits 2700, so it reads back as 3700 mV and -2 mA.
    r.packed = getI32(rec + 4);
    r.temperature = getI16(rec + 8);
    r.following = rec[10];
    r.crc = rec[11];
}

void BalancerTables::storeCalibration(const uint8_t* rec)
{
    const int id = recordId(rec);
    if (id >= tableSize)
        return;
    auto& r = balCalData[static_cast<size_t>(id)];
    r.status = rec[1];
    r.id = static_cast<uint16_t>(id);
    r.voltageGain = getU16(rec + 4);
    r.currentGain = getU16(rec + 6);
    r.currentOffset = getU16(rec + 8);
    r.following = rec[10];
    r.crc = rec[11];
}

} // namespace bus
