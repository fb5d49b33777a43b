#pragma once
// The words of the raw header shared by the writer and the reader.
#include "waveform/formatter_ltspice.h"

#include <array>
#include <string_view>
#include <utility>

namespace LTSpice::detail {

// Header order, which is also the order in which "Flags:" lists them.
inline constexpr std::array<std::pair<RawFlags, std::string_view>, 10> kFlagWords{{
    {RawFlags::Real, "real"},
    {RawFlags::Complex, "complex"},
    {RawFlags::Forward, "forward"},
    {RawFlags::Reverse, "reverse"},
    {RawFlags::Linear, "linear"},
    {RawFlags::Log, "log"},
    {RawFlags::Double, "double"},
    {RawFlags::Stepped, "stepped"},
    {RawFlags::Nocompression, "nocompression"},
    {RawFlags::Fastaccess, "fastaccess"},
}};

inline constexpr std::array<std::string_view, 4> kPlotNames{
    "Transient Analysis",
    "AC Analysis",
    "DC Transfer Characteristic",
    "Operating Point",
};

// Bytes of one binary row: the index as a double, then the value columns.
// Complex rows carry the index's (always zero) imaginary part and both parts
// of every value as doubles; real rows carry singles unless the "double"
// flag says the simulator wrote doubles.
inline std::uint64_t RawRowSize(RawFlags flags, std::uint64_t valueColumns)
{
    if (HasFlag(flags, RawFlags::Complex))
        return 16 + 16 * valueColumns;
    return 8 + (HasFlag(flags, RawFlags::Double) ? 8 : 4) * valueColumns;
}

} // namespace LTSpice::detail
