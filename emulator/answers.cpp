/*
 * Builds answer bytes by growing the caller's vector and filling the new records in place, so what
 * it already held stays in front. Cell values are first reduced to a MeasurementSet, which the
 * appenders pack into fields at the header's offsets. Each record's CRC is computed after its
 * other fields are settled, and spoiling CRCs is a separate pass over records already appended.
 */
#include "emulator/answers.h"

#include "bus/bytes.h"
#include "bus/commands.h"
#include "bus/crc8.h"

#include <algorithm>

namespace emulator {

MeasurementSet measurementsFrom(const CellValues& cells, int cellsInSeries)
{
    MeasurementSet m;
    // The clamp keeps c inside the fixed arrays whatever count comes in.
    const int n = std::clamp(cellsInSeries, 0, maxCellsPerBattery);
    for (int c = 0; c < n; ++c) {
        m.voltage[static_cast<size_t>(c)] = cells.voltageMv[static_cast<size_t>(c)];
        m.temp[static_cast<size_t>(c)] = cells.temperatureDeciC[static_cast<size_t>(c)];
    }
    m.current = currentMilliAmps(cells.currentA);
    return m;
}

// Current takes the upper 20 bits in two's complement, voltage the lower 12 as an offset from 1000
// mV, so 1000 to 5095 mV fit. 3300 mV and -2 mA give 0xFFFFE000 | 0x8FC = 0xFFFFE8FC.
uint32_t packedMeasurement(int voltageMv, int currentMa)
{
    return (static_cast<uint32_t>(currentMa) << 12) | (static_cast<uint32_t>(voltageMv - 1000) & 0xFFFu);
}

// Tenths of a degree sit above five zero bits: 25.0 degC is 250, sent as 8000 (0x1F40). The shift
// is done unsigned so negative values keep their two's complement bits.
uint16_t temperatureWord(int temperatureDeciC) { return static_cast<uint16_t>(static_cast<uint32_t>(temperatureDeciC) << 5); }

void appendBalancerInfoRecords(std::vector<uint8_t>& out, const BatteryPresetInfo& preset,
                               const BatterySerial& serial, int numbat)
{
    const int n = preset.cellsInSeries;
    const int total = n * std::max(numbat, 0);
    // A positive total also means n is positive, so i / n below cannot divide by zero.
    if (total <= 0)
        return;
    const uint16_t capacity = static_cast<uint16_t>(std::max(preset.capacityAh, minReportedCapacityAh));
    // An offset, not a pointer, since the resize may move the buffer.
    size_t pos = out.size();
    out.resize(pos + static_cast<size_t>(total) * infoRecord::size);
    for (int i = 0; i < total; ++i, pos += infoRecord::size) {
        uint8_t* r = out.data() + pos;
        // Fields not written below, such as hwRevision and bootloaderActive, go out as 0.
        std::fill_n(r, infoRecord::size, uint8_t{0});
        r[infoRecord::type] = bus::RECORD_BALANCER_INFO;
        // The first of every four balancers measures current on the low-range
        // sensor, the third on the high-range one.
        r[infoRecord::status] = i % 4 == 0 ? 0x01 : i % 4 == 2 ? 0x03 : 0x00;
        bus::putU16(r + infoRecord::id, static_cast<uint16_t>((i + 1) & 0xFF));
        std::copy_n(serial.data(), 10, r + infoRecord::serial);
        // With n = 4, records 0 to 3 carry '1' and records 4 to 7 carry '2'.
        r[infoRecord::batteryDigit] = static_cast<uint8_t>('1' + i / n);
        bus::putU16(r + infoRecord::productId, static_cast<uint16_t>(preset.productId));
        bus::putU16(r + infoRecord::capacityAh, capacity);
        bus::putU32(r + infoRecord::fwVersion, reportedFwVersion);
        bus::putU32(r + infoRecord::bootVersion, reportedBootVersion);
        r[infoRecord::following] = i == total - 1 ? 0 : 1;
        bus::calcCRC(r, infoRecord::crc);
    }
}

void appendCellMeasurementRecords(std::vector<uint8_t>& out, const MeasurementSet& values, int cellsInSeries,
                                  int numbat, uint8_t idHighBits, uint8_t seqNum)
{
    // One copy of the same values per battery lets the span overload do the work; the array's size
    // is why numbat is capped at maxBatteries.
    std::array<MeasurementSet, maxBatteries> batteries;
    const int count = std::clamp(numbat, 0, maxBatteries);
    std::fill_n(batteries.begin(), count, values);
    appendCellMeasurementRecords(out, std::span<const MeasurementSet>(batteries.data(), static_cast<size_t>(count)),
                                 cellsInSeries, idHighBits, seqNum);
}

void appendCellMeasurementRecords(std::vector<uint8_t>& out, std::span<const MeasurementSet> batteries,
                                  int cellsInSeries, uint8_t idHighBits, uint8_t seqNum, int silentId)
{
    const int n = std::clamp(cellsInSeries, 0, maxCellsPerBattery);
    const int numbat = static_cast<int>(batteries.size());
    const int total = n * numbat;
    if (total <= 0)
        return;
    // Only the counter's low nibble is sent: idHighBits 2 with seqNum 0x13 gives 0x32.
    const uint8_t byte3 = static_cast<uint8_t>((idHighBits & 0x0F) | ((seqNum & 0x0F) << 4));
    // A silentId outside 1..total leaves nothing out, so the buffer must shrink by one record only
    // when the id is really met in the loop.
    const bool skips = silentId >= 1 && silentId <= total;
    size_t pos = out.size();
    out.resize(pos + static_cast<size_t>(total - (skips ? 1 : 0)) * cellRecord::size);
    uint8_t* lastRecord = nullptr;
    for (int b = 0; b < numbat; ++b) {
        const MeasurementSet& values = batteries[static_cast<size_t>(b)];
        for (int c = 0; c < n; ++c) {
            // Ids run on from battery to battery, starting at 1: with n = 16, the third cell of
            // the second battery is 2 + 16 + 1 = 19.
            const int id = c + n * b + 1;
            if (id == silentId)
                continue;
            uint8_t* r = out.data() + pos;
            pos += cellRecord::size;
            const auto ci = static_cast<size_t>(c);
            r[cellRecord::type] = bus::RECORD_CELL_MEASUREMENT;
            r[cellRecord::status] = measurementStatus;
            r[cellRecord::id] = static_cast<uint8_t>(id);
            r[cellRecord::idHigh] = byte3;
            bus::putU32(r + cellRecord::packed, packedMeasurement(values.voltage[ci], values.current));
            bus::putU16(r + cellRecord::temperature, temperatureWord(values.temp[ci]));
            r[cellRecord::following] = bus::RECORD_CELL_MEASUREMENT;
            lastRecord = r;
        }
    }
    // Every record was marked as followed by another; the last one written gets 0 here, which may
    // not be the last id when that one is silent.
    if (lastRecord)
        lastRecord[cellRecord::following] = 0;
    // CRCs wait until the chain's end is marked, and cover only the records this call appended.
    for (uint8_t* r = out.data() + pos - static_cast<size_t>(total - (skips ? 1 : 0)) * cellRecord::size;
         r < out.data() + pos; r += cellRecord::size)
        bus::calcCRC(r, cellRecord::crc);
}

void spoilCrcShare(std::vector<uint8_t>& out, size_t start, size_t recordSize, double share, double& carry)
{
    // Written as a negation so that a NaN share is turned away too.
    if (!(share > 0) || recordSize == 0)
        return;
    // Each step takes at most 1 off carry, so a larger share would let it grow without end.
    share = std::min(share, 1.0);
    for (size_t at = start; at + recordSize <= out.size(); at += recordSize) {
        carry += share;
        // From carry 0 and share 0.25 the sums are 0.25, 0.5, 0.75, 1.0: the fourth record is
        // spoiled and carry returns to 0.
        if (carry >= 1.0) {
            carry -= 1.0;
            // The CRC is the last byte of both record layouts, and XOR with a nonzero value is
            // sure to change it.
            out[at + recordSize - 1] ^= 0xA5;
        }
    }
}

} // namespace emulator
