/*
 * Builds the byte streams and scratch files that the capture tests run on. The record builders
 * each make one balancer record with its CRC filled in, goldenSession joins such records with
 * frames from the bus code into six directed chunks, and writeGolden sends those chunks through a
 * real CaptureWriter with a made-up clock. Because the session bytes and stamps are fixed, tests
 * can compare sizes, due times and decoded text exactly.
 */
#pragma once
// Shared by the capture tests: a scratch folder, whole-file reads, and the
// small session every golden check is made of.
#include "bus/bytes.h"
#include "bus/crc8.h"
#include "bus/frames.h"
#include "capture/capture_reader.h"
#include "capture/capture_writer.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace capturetest {

struct TempDir {
    std::filesystem::path path;
    TempDir()
    {
        std::random_device rd;
        path = std::filesystem::temp_directory_path() / ("kvst_capture_" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path);
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

// A file that cannot be opened reads as an empty vector, with no error reported.
inline std::vector<uint8_t> readBytes(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces an existing file. The temporary stream closes at the end of the statement, so the bytes
// are written out before the function returns.
inline void writeBytes(const std::filesystem::path& p, const std::vector<uint8_t>& bytes)
{
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
}

struct Chunk {
    capture::Direction direction;
    std::vector<uint8_t> bytes;
};

inline std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Exactly 11 characters of serial are copied, so it must hold at least that many. Words go low
// byte first. The CRC is computed last because it covers bytes 0 to 30.
inline std::vector<uint8_t> infoRecord(int id, const char* serial, bool last)
{
    std::vector<uint8_t> r(32, 0);
    r[0] = 1;
    r[1] = 1;
    r[2] = static_cast<uint8_t>(id);
    for (int i = 0; i < 11; ++i)
        r[4 + i] = static_cast<uint8_t>(serial[i]);
    r[16] = 0x02; r[17] = 0xA6;     // product id A602
    r[18] = 100;                    // 100 Ah
    r[20] = 0xFF; r[21] = 0x02; r[22] = 0x01; // v01.02
    r[24] = 0xFF; r[25] = 0xFF; r[26] = 0xFF; // ---
    r[28] = 3;
    r[30] = last ? 0 : 1;
    bus::calcCRC(r.data(), 31);
    return r;
}

// tempWord holds tenths of a degree shifted left by 5: 250 << 5 = 8000 decodes as 25.0C.
inline std::vector<uint8_t> measurementRecord(int id, int mv, int ma, int16_t tempWord, bool last)
{
    std::vector<uint8_t> r(12, 0);
    r[0] = 2;
    r[1] = 0x40;
    r[2] = static_cast<uint8_t>(id);
    bus::putU32(&r[4], static_cast<uint32_t>(bus::packMeasurement(mv, ma)));
    bus::putU16(&r[8], static_cast<uint16_t>(tempWord));
    r[10] = last ? 0 : 2;
    bus::calcCRC(r.data(), 11);
    return r;
}

// A short session as the port saw it: discovery of two balancers, one
// measurement round whose answer arrives in two reads, and one flash block.
inline std::vector<Chunk> goldenSession()
{
    using capture::Direction;
    std::vector<uint8_t> preamble(10, 0);
    bus::Frame infoEcho = bus::queryBalancerInfo();
    // Byte 20 announces that a record follows. The CRC covers it, so it has to be computed again.
    infoEcho[20] = 1;
    bus::calcCRC(infoEcho.data(), 21);
    bus::Frame cellHeader = bus::queryCellMeasurementsHeader(3450, -1, 10000, 0x0012);
    std::array<uint8_t, 12> slot1 = bus::requestSlot(2, 0, 1, std::array<uint8_t, 6>{}.data(), false);
    std::array<uint8_t, 12> slot2 = bus::requestSlot(2, 0, 2, std::array<uint8_t, 6>{}.data(), true);
    bus::Frame answerHeader = cellHeader;
    std::vector<uint8_t> answer =
        cat({answerHeader, measurementRecord(1, 3300, -1500, 250 << 5, false), measurementRecord(2, 3310, 0, 251 << 5, true)});
    std::array<uint8_t, bus::flashBlockSize> block{};
    // For a 2048-byte block each byte value occurs eight times: 8 * 32640 = 0x3FC00, whose low 16
    // bits are the sum FC00 in the decoded text.
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(i * 7);
    // The cut at 30 falls 4 bytes into the first record, after the 26-byte header, so a decoder
    // must carry a partial record across two packets.
    const std::vector<uint8_t> split1(answer.begin(), answer.begin() + 30);
    const std::vector<uint8_t> split2(answer.begin() + 30, answer.end());
    return {
        {Direction::Outbound, cat({preamble, bus::queryBalancerInfo()})},
        {Direction::Inbound, cat({infoEcho, infoRecord(1, "KV24A000123", false), infoRecord(2, "KV24A000123", true)})},
        {Direction::Outbound, cat({preamble, cellHeader, {slot1.begin(), slot1.end()}, {slot2.begin(), slot2.end()}})},
        {Direction::Inbound, split1},
        {Direction::Inbound, split2},
        {Direction::Outbound, bus::writeFlashBlock(3, false, 0x00010200, block)},
    };
}

// Writes the session with fixed stamps 1 ms apart from 2026-01-01T00:00:00Z.
inline bool writeGolden(const std::filesystem::path& path, std::string& error)
{
    capture::CaptureOptions o;
    o.path = path.string();
    o.portName = "/dev/ttyUSB0";
    o.application = "KVST test";
    o.os = "Linux";
    int64_t t = 1767225600000000;
    // The clock refers to the local t, so the writer must be stopped before this function returns.
    o.clock = [&t] { return t += 1000; };
    auto w = capture::CaptureWriter::start(o, error);
    if (!w)
        return false;
    for (const Chunk& c : goldenSession())
        w->record(c.direction, c.bytes);
    w->stop();
    return true;
}

} // namespace capturetest
