#pragma once
// Locale-free text helpers for hex numbers and version words, as the lists
// and the recordings show them. Pure functions, any thread.
#include <cstdint>
#include <string>

namespace tester {

// Upper-case hex without prefix, zero-padded to an even number of digits and
// to at least `minDigits` (5,2 -> "05"; 0x123,4 -> "0123"; 0x12345,0 -> "012345").
std::string ConvertHex1(uint64_t value, int minDigits);

// "vMM.mm" or "vMM.mm-betaBB" from bits 16-23, 8-15 and 0-7 (beta unless
// bits 0-7 are 0xFF); "---" when the low 24 bits are all ones (an erased
// word). Bits 24-31 carry nothing shown.
std::string versionToString(uint32_t v);

} // namespace tester
