/*
 * Plays the chain of balancers on the bus: answer() takes one transaction from the master, changes
 * the state of the bank as the command asks, and returns the bytes the loop would send back, or
 * nothing when it stays quiet. Query answers are built as the header followed by one sealed record
 * per balancer, and may then be cut short by a configured fault. Cells move on when a measurement
 * query arrives, not with a clock. A firmware update runs through the same state in order: enter
 * the bootloader, start, blocks, end. The random draws come from one shared generator, so their
 * order decides what a given seed produces.
 */
#include "sim/balancers.h"

#include "bus/bytes.h"
#include "bus/commands.h"
#include "bus/crc8.h"
#include "bus/frames.h"
#include "bus/records.h"
#include "bus/settings.h"
#include "emulator/presets.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace sim {
namespace {

// AA 23 01 FF, the length (10), block number, status, 6 reserved bytes,
// following-frames byte, CRC. Receivers learn the length only once 13 bytes
// are in, so a shorter reply would never complete.
constexpr int extendedAnswerSize = 16;

// Rounds first and clamps afterwards, so the result stays inside lo...hi even when v lies a
// fraction outside.
int clampInt(double v, int lo, int hi) { return static_cast<int>(std::clamp(std::lround(v), long(lo), long(hi))); }

} // namespace

// The text is exactly 11 characters, "SIM", four hex digits and four decimal digits, and the
// terminator is left out of the array. Product id 0x0012 and battery 0 give "SIM00120001". The
// modulo holds the number to four digits, since a fifth would push the last one out of the copied
// part.
std::array<char, 11> BalancerBank::serialFor(uint16_t productId, int battery)
{
    char text[16];
    std::snprintf(text, sizeof text, "SIM%04X%04d", productId, (battery + 1) % 10000);
    std::array<char, 11> s{};
    std::memcpy(s.data(), text, s.size());
    return s;
}

// The bank is laid out battery by battery with ids counted from 1. The balancer limit can end it
// inside a battery: two batteries of 4 cells with a limit of 6 leave the second battery with cells
// 0 and 1. Each balancer takes its random values in a fixed order, so a draw added or moved here
// changes every later value for the same seed.
BalancerBank::BalancerBank(const Config& config, Rng& rng, Stats& stats) : cfg_(config), rng_(rng), stats_(stats)
{
    const auto row = static_cast<size_t>(std::clamp(config.presetRow, 0, emulator::presetCount - 1));
    const emulator::BatteryPresetInfo& preset = emulator::batteryInfoArray[row];
    const int cells = preset.cellsInSeries;
    const int total = std::min({std::max(config.batteries, 0) * cells, config.balancerLimit, bus::maxBalancers});
    bal_.reserve(static_cast<size_t>(total));
    for (int i = 0; i < total; ++i) {
        SimBalancer b;
        b.id = i + 1;
        b.battery = i / cells;
        b.cell = i % cells;
        b.serial = serialFor(static_cast<uint16_t>(preset.productId), b.battery);
        // The first cell of a battery carries the low-range current sensor,
        // the third the high-range one.
        b.infoStatus = b.cell == 0 ? 0x01 : b.cell == 2 ? 0x03 : 0x00;
        b.productId = static_cast<uint16_t>(preset.productId);
        b.capacityAh = static_cast<uint16_t>(preset.capacityAh);
        // The draw is made for the odd cell too and then overwritten, so turning that fault on
        // leaves the values of the other balancers as they were.
        b.baseMv = 3280 + rng_.between(0, 60);
        if (b.id == config.faults.oddCell)
            b.baseMv = config.faults.oddCellMv;
        b.cellMv = b.baseMv;
        if (b.id == config.faults.oldFirmware)
            b.fwVersion = simOldFirmwareVersion;
        b.temperatureDeciC = rng_.between(200, 250);
        b.voltageGain = static_cast<uint16_t>(10000 + rng_.between(-50, 50));
        b.currentGain = static_cast<uint16_t>(10000 + rng_.between(-100, 100));
        b.currentOffset = static_cast<uint16_t>(rng_.between(0, 40));
        b.inBootloader = b.id == config.faults.stuckBalancer;
        bal_.push_back(b);
    }
    // Taken from the last balancer rather than the config, so a bank cut by the limit has one
    // current for each battery that really has cells, and b.battery is a valid index into
    // currentMa_.
    const int batteries = total ? bal_.back().battery + 1 : 0;
    for (int k = 0; k < batteries; ++k)
        currentMa_.push_back(-2000 + rng_.between(-500, 500));
}

// Decides who adds a record to measurement and calibration answers. The info answer does not ask
// it, so a silent balancer or one in its bootloader is still listed there.
bool BalancerBank::answers(const SimBalancer& b) const
{
    return !b.inBootloader && b.id != cfg_.faults.silentBalancer;
}

// Closes a record with its CRC in the last byte; fill in everything else before calling it. The
// fault flips bits by XOR with a nonzero value, so a hit always changes the CRC byte.
void BalancerBank::seal(uint8_t* frame, size_t size)
{
    bus::calcCRC(frame, size - 1);
    if (rng_.chance(cfg_.faults.crcRate)) {
        frame[size - 1] ^= 0x5A;
        ++stats_.crcErrors;
    }
}

// Drops the tail of a finished answer. The header and at least one byte of the first record
// remain, so the master sees a chain that began and broke off. An answer with no more than one
// byte behind its header is left whole, which also keeps the argument of below() at 1 or more.
void BalancerBank::applyCut(std::vector<uint8_t>& out, size_t headerLength)
{
    if (out.size() <= headerLength + 1 || !rng_.chance(cfg_.faults.cutRate))
        return;
    out.resize(headerLength + 1 + rng_.below(out.size() - headerLength - 1));
    ++stats_.chainsCut;
}

// The length is compared before the bytes, so a frame too short for the word counts as a mismatch
// and nothing is read past its end.
bool BalancerBank::wordIs(const Transaction& t, size_t offset, std::string_view word) const
{
    return t.bytes.size() >= offset + word.size() &&
           std::memcmp(t.bytes.data() + offset, word.data(), word.size()) == 0;
}

// Returns the header alone, without any records the master sent behind it, and computes its CRC
// anew. It relies on answer() having turned away headers under 6 bytes.
std::vector<uint8_t> BalancerBank::echo(const Transaction& t)
{
    std::vector<uint8_t> out(t.bytes.begin(), t.bytes.begin() + static_cast<std::ptrdiff_t>(t.headerLength));
    bus::calcCRC(out.data(), out.size() - 1);
    return out;
}

// Moves every cell on by one measurement. The pull is 2% of the distance to baseMv, so a cell 100
// mV off comes back by 2 mV. A load takes 0.5 mV per step, which balances that pull at 25 mV below
// the base, noise aside. Outside test mode the load follows the setpoint, and a setpoint under
// 1000 mV switches it off; in test mode the load stays as TEST_CONTROL left it.
void BalancerBank::step(uint16_t setpointMv)
{
    for (SimBalancer& b : bal_) {
        // Slow drift pulled back towards the cell's own level.
        b.cellMv += (b.baseMv - b.cellMv) * 0.02 + (rng_.uniform() - 0.5);
        if (!b.testMode)
            b.load = setpointMv >= 1000 && b.cellMv > setpointMv;
        if (b.load)
            b.cellMv -= 0.5;
        if (rng_.chance(0.1))
            b.temperatureDeciC = std::clamp(b.temperatureDeciC + rng_.between(-1, 1), 150, 350);
    }
    for (int& c : currentMa_)
        c = std::clamp(c + rng_.between(-50, 50), -30000, 30000);
}

// An empty result means silence on the loop and is not counted as answered. Headers under 6 bytes
// are dropped here because the handlers index into the header without checking again.
std::vector<uint8_t> BalancerBank::answer(const Transaction& t)
{
    if (t.headerLength < 6)
        return {};
    std::vector<uint8_t> out;
    switch (t.command()) {
    case bus::QUERY_BALANCER_INFO:
        out = infoAnswer(t);
        break;
    case bus::QUERY_CELL_MEASUREMENTS:
        out = measurementAnswer(t);
        break;
    case bus::QUERY_CALIBRATION_DATA:
        out = calibrationAnswer(t);
        break;
    case bus::TEST_CONTROL:
        for (SimBalancer& b : bal_) {
            // The deaf balancer ignores the command, yet the echo still goes out, so the master
            // can notice the fault through the later records and not through this answer.
            if (b.id == cfg_.faults.deafBalancer)
                continue;
            if (wordIs(t, 4, bus::settings::testEnableWord)) {
                b.testMode = true;
            } else if (wordIs(t, 4, bus::settings::testEndWord)) {
                b.testMode = false;
                b.load = false;
            } else if (wordIs(t, 4, bus::settings::testLoadOnWord)) {
                // The load can be switched on only after test mode was enabled; otherwise the
                // command leaves it off.
                b.load = b.testMode;
            } else if (wordIs(t, 4, bus::settings::testLoadOffWord)) {
                b.load = false;
            }
        }
        out = echo(t);
        break;
    case bus::CALIBRATE:
        // The fields reach up to byte 8 and the CRC follows them, hence 10 bytes. Bytes 6 and 7
        // are the value, byte 4 the balancer and byte 8 the choice of value; a choice outside
        // 1...3 changes nothing but is still echoed.
        if (t.headerLength >= 10) {
            const uint16_t value = bus::getU16(&t.bytes[6]);
            for (SimBalancer& b : bal_) {
                if (b.id != t.bytes[4])
                    continue;
                switch (t.bytes[8]) {
                case 1: b.voltageGain = value; break;
                case 2: b.currentGain = value; break;
                case 3: b.currentOffset = value; break;
                default: break;
                }
            }
        }
        out = echo(t);
        break;
    case bus::ENTER_BOOTLOADER:
        // Without the right word the loop stays quiet and no balancer changes state.
        if (!wordIs(t, 4, bus::settings::bootloaderEntryWord))
            return {};
        for (SimBalancer& b : bal_)
            b.inBootloader = true;
        out = echo(t);
        break;
    case bus::START_UPDATE:
        if (!wordIs(t, 4, bus::settings::updateStartWord) ||
            std::none_of(bal_.begin(), bal_.end(), [](const SimBalancer& b) { return b.inBootloader; }))
            return {};
        // A new start throws away the blocks of an earlier run, so flashBlocks() never mixes two
        // images.
        updateMode_ = true;
        blocks_.clear();
        stats_.flashBlocksKept = 0;
        out = echo(t);
        break;
    case bus::WRITE_FLASH_BLOCK:
        out = flashBlockAnswer(t);
        break;
    case bus::END_UPDATE:
    case bus::EXIT_BOOTLOADER: {
        const bool end = t.command() == bus::END_UPDATE;
        if (!wordIs(t, 4, end ? bus::settings::updateEndWord : bus::settings::bootloaderExitWord))
            return {};
        // The new firmware starts; a balancer stuck in its bootloader stays there.
        const bool flashed = end && updateMode_ && !blocks_.empty();
        for (SimBalancer& b : bal_) {
            if (b.id == cfg_.faults.stuckBalancer)
                continue;
            // A new version needs an end command in update mode with at least one good block kept;
            // leaving the bootloader by EXIT_BOOTLOADER keeps the old one. The test must come
            // before inBootloader is cleared below.
            if (flashed && b.inBootloader)
                b.fwVersion = imageVersion_;
            b.inBootloader = false;
        }
        if (end)
            updateMode_ = false;
        out = echo(t);
        break;
    }
    default:
        // Every other command passes the loop and comes back unchanged.
        out = echo(t);
        break;
    }
    if (!out.empty())
        ++stats_.framesAnswered;
    return out;
}

std::vector<uint8_t> BalancerBank::infoAnswer(const Transaction& t)
{
    std::vector<uint8_t> out = echo(t);
    // The byte before the CRC announces that records follow. Echo has already sealed the header,
    // so the CRC is computed again after this change.
    out[t.headerLength - 2] = 1;
    bus::calcCRC(out.data(), out.size() - 1);
    const size_t base = out.size();
    out.resize(base + bal_.size() * bus::balancerInfoRecordSize, 0);
    uint8_t* r = out.data() + base;
    for (size_t i = 0; i < bal_.size(); ++i, r += bus::balancerInfoRecordSize) {
        const SimBalancer& b = bal_[i];
        r[0] = bus::RECORD_BALANCER_INFO;
        r[1] = b.infoStatus;
        bus::putU16(r + 2, static_cast<uint16_t>(b.id));
        std::memcpy(r + 4, b.serial.data(), b.serial.size());
        bus::putU16(r + 16, b.productId);
        bus::putU16(r + 18, b.capacityAh);
        bus::putU32(r + 20, b.fwVersion);
        bus::putU32(r + 24, b.bootVersion);
        r[28] = simHardwareRevision;
        r[29] = b.inBootloader ? 1 : 0;
        r[30] = i + 1 < bal_.size() ? 1 : 0;
        seal(r, bus::balancerInfoRecordSize);
    }
    applyCut(out, t.headerLength);
    return out;
}

std::vector<uint8_t> BalancerBank::measurementAnswer(const Transaction& t)
{
    // The setpoint sits in bytes 4 and 5, so the header needs 8 bytes with its CRC; a shorter one
    // counts as setpoint 0, which means no balancing.
    step(t.headerLength >= 6 + 2 ? bus::getU16(&t.bytes[4]) : 0);
    // The query comes back as it was sent, each balancer's record behind it.
    std::vector<uint8_t> out(t.bytes.begin(), t.bytes.begin() + static_cast<std::ptrdiff_t>(t.headerLength));
    // Counted before any record is written, because each record says whether another follows and
    // the last one to answer must say no.
    const size_t count = static_cast<size_t>(std::count_if(bal_.begin(), bal_.end(), [this](const SimBalancer& b) { return answers(b); }));
    stats_.silentRecords += bal_.size() - count;
    const size_t base = out.size();
    out.resize(base + count * bus::cellMeasurementRecordSize, 0);
    uint8_t* r = out.data() + base;
    size_t written = 0;
    for (SimBalancer& b : bal_) {
        if (!answers(b))
            continue;
        // The sudden drop belongs to the reading and not to cellMv, so it is gone as soon as the
        // test load is off. Balancing outside test mode does not show it.
        const double loadedMv = b.testMode && b.load ? b.cellMv - simTestLoadDropMv : b.cellMv;
        const int mv = clampInt(loadedMv + 4 * (rng_.uniform() - 0.5), 1000, 1000 + 4095);
        // Bit 0 is set for the first and the third cell, so both sensors of a battery report the
        // same current; the other cells report 0.
        const int ma = b.infoStatus & 0x01 ? currentMa_[static_cast<size_t>(b.battery)] : 0;
        r[0] = bus::RECORD_CELL_MEASUREMENT;
        r[1] = static_cast<uint8_t>(answerFlag | (b.testMode ? testModeFlag : 0));
        r[2] = static_cast<uint8_t>(b.id);
        // The upper half of the byte carries the answer counter, the lower half bits 8 to 11 of
        // the id. Id 300 (0x12C) with counter 5 gives 0x2C in byte 2 and 0x51 here.
        r[3] = static_cast<uint8_t>(((b.id >> 8) & 0x0F) | (b.sequence << 4));
        b.sequence = static_cast<uint8_t>((b.sequence + 1) & 0x0F);
        bus::putU32(r + 4, static_cast<uint32_t>(bus::packMeasurement(mv, ma)));
        // Sent in 1/32 of a tenth of a degree: 22.0 °C is 220 and goes out as 7040. The 35.0 °C
        // ceiling in step() gives 11200, well within 16 bits.
        bus::putU16(r + 8, static_cast<uint16_t>(b.temperatureDeciC * 32));
        r[10] = ++written < count ? bus::RECORD_CELL_MEASUREMENT : 0;
        seal(r, bus::cellMeasurementRecordSize);
        r += bus::cellMeasurementRecordSize;
    }
    applyCut(out, t.headerLength);
    return out;
}

// Built like the measurement answer but without step(), so reading the calibration does not move
// the cells.
std::vector<uint8_t> BalancerBank::calibrationAnswer(const Transaction& t)
{
    std::vector<uint8_t> out(t.bytes.begin(), t.bytes.begin() + static_cast<std::ptrdiff_t>(t.headerLength));
    const size_t count = static_cast<size_t>(std::count_if(bal_.begin(), bal_.end(), [this](const SimBalancer& b) { return answers(b); }));
    stats_.silentRecords += bal_.size() - count;
    const size_t base = out.size();
    out.resize(base + count * bus::calibrationRecordSize, 0);
    uint8_t* r = out.data() + base;
    size_t written = 0;
    for (const SimBalancer& b : bal_) {
        if (!answers(b))
            continue;
        r[0] = bus::RECORD_CALIBRATION;
        r[1] = static_cast<uint8_t>(answerFlag | (b.testMode ? testModeFlag : 0));
        bus::putU16(r + 2, static_cast<uint16_t>(b.id));
        bus::putU16(r + 4, b.voltageGain);
        bus::putU16(r + 6, b.currentGain);
        bus::putU16(r + 8, b.currentOffset);
        r[10] = ++written < count ? bus::RECORD_CALIBRATION : 0;
        seal(r, bus::calibrationRecordSize);
        r += bus::calibrationRecordSize;
    }
    applyCut(out, t.headerLength);
    return out;
}

// A frame of the wrong size, or one outside update mode, gets no answer. A damaged block is
// answered with status 1 and not kept, so the sender can tell it from silence and send it again.
std::vector<uint8_t> BalancerBank::flashBlockAnswer(const Transaction& t)
{
    if (!updateMode_ || t.bytes.size() != static_cast<size_t>(bus::flashBlockFrameSize))
        return {};
    const uint8_t* f = t.bytes.data();
    // Adds up the 2048 data bytes; the low 16 bits are compared, high byte first. With every byte
    // 0xFF the sum is 0x7F800, so bytes 2060 and 2061 must be 0xF8 and 0x00.
    unsigned sum = 0;
    for (size_t i = 12; i < 2060; ++i)
        sum += f[i];
    const bool good = bus::crc8(f, 2063) == f[2063] && ((sum >> 8) & 0xFF) == f[2060] && (sum & 0xFF) == f[2061];
    const int block = f[6];
    if (good) {
        // Kept by number, so a block sent twice replaces the first copy and the count is of
        // different blocks. The version comes from the latest good block.
        blocks_[block].assign(f + 12, f + 2060);
        stats_.flashBlocksKept = blocks_.size();
        imageVersion_ = (uint32_t(f[8]) << 24) | (uint32_t(f[9]) << 16) | (uint32_t(f[10]) << 8) | f[11];
    }
    std::vector<uint8_t> out(extendedAnswerSize, 0);
    out[0] = bus::startByte;
    out[1] = bus::WRITE_FLASH_BLOCK;
    out[2] = 0x01;
    out[3] = 0xFF;
    out[4] = 0x00;
    out[5] = extendedAnswerSize - 6;  // from the length bytes to the last reserved byte
    out[6] = static_cast<uint8_t>(block);
    out[7] = good ? 0 : 1;
    bus::calcCRC(out.data(), out.size() - 1);
    return out;
}

} // namespace sim
