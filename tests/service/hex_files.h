#pragma once
// Firmware images and the Intel HEX files a real HEX tool (srec_cat) writes
// from them, for the loader, updater and end-to-end tests.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {

struct TempDir {
    std::filesystem::path path;
    TempDir()
    {
        std::random_device rd;
        path = std::filesystem::temp_directory_path() / ("kvst_service_" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path);
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

inline std::string readText(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeBytes(const std::filesystem::path& p, const std::string& content)
{
    std::ofstream(p, std::ios::binary) << content;
}

// `n` pseudo-random bytes; when long enough, the version word 0x00010203
// ("v01.02-beta03") at offsets 1029-1032.
inline std::vector<uint8_t> firmwareBytes(size_t n, uint32_t seed = 1)
{
    std::mt19937 gen(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = static_cast<uint8_t>(gen());
    const uint8_t version[4] = {0x03, 0x02, 0x01, 0x00};
    for (size_t i = 0; i < 4 && 1029 + i < n; ++i)
        v[1029 + i] = version[i];
    return v;
}

struct HexPart {
    std::vector<uint8_t> bytes;
    unsigned address;
};

// Runs srec_cat over the parts (each a binary at its address) and returns the
// Intel HEX text with 16 data bytes per record. padTo16 fills the last record
// of each part up to 16 bytes with 0xFF, as firmware builds do.
inline std::string srecHex(const TempDir& dir, const std::vector<HexPart>& parts, bool padTo16 = true)
{
    std::string cmd = "srec_cat";
    for (size_t i = 0; i < parts.size(); ++i) {
        const auto bin = dir.path / ("part" + std::to_string(i) + ".bin");
        writeBytes(bin, std::string(parts[i].bytes.begin(), parts[i].bytes.end()));
        const std::string in = "'" + bin.string() + "' -binary -offset " + std::to_string(parts[i].address);
        if (padTo16)
            cmd += " " + in + " -fill 0xFF -within " + in + " -range-padding 16";
        else
            cmd += " " + in;
    }
    const auto out = dir.path / "out.hex";
    cmd += " -o '" + out.string() + "' -intel -output_block_size=16";
    if (std::system(cmd.c_str()) != 0)
        throw std::runtime_error("srec_cat failed: " + cmd);
    return readText(out);
}

inline std::string srecHex(const TempDir& dir, const std::vector<uint8_t>& image, bool padTo16 = true)
{
    return srecHex(dir, {{image, 0x7000}}, padTo16);
}

} // namespace testsupport
