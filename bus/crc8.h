#pragma once
// CRC-8 of the balancer bus: polynomial 0x07, initial value 0, no reflection,
// no final XOR. Pure functions, any thread.
#include <cstddef>
#include <cstdint>

namespace bus {

uint8_t crc8(const uint8_t* data, size_t num);

// Computes the CRC over the first num bytes and stores it at data[num].
void calcCRC(uint8_t* data, size_t num);

// The CRC over the first num bytes; over a whole frame including its CRC it is 0.
uint8_t getCRC(const uint8_t* data, size_t num);

} // namespace bus
