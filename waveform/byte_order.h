#pragma once
// Little-endian value access for the binary part of raw files. Every byte of
// a raw file goes through these, never through pointer casts.
#include <bit>
#include <cstdint>
#include <string>

namespace LTSpice::le {

inline std::uint64_t Load64(const unsigned char* p)
{
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

inline std::uint32_t Load32(const unsigned char* p)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

inline double LoadDouble(const unsigned char* p) { return std::bit_cast<double>(Load64(p)); }
inline float LoadSingle(const unsigned char* p) { return std::bit_cast<float>(Load32(p)); }

inline void Append64(std::string& out, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline void Append32(std::string& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline void AppendDouble(std::string& out, double v) { Append64(out, std::bit_cast<std::uint64_t>(v)); }
inline void AppendSingle(std::string& out, float v) { Append32(out, std::bit_cast<std::uint32_t>(v)); }

static_assert(sizeof(double) == 8 && sizeof(float) == 4, "raw files carry IEEE doubles and singles");

} // namespace LTSpice::le
