// Whatever a peer writes to kvst-sim reaches the simulated loop: any bytes,
// in any role, must neither crash it nor make it read out of bounds.
#include "sim/loop.h"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    sim::Config c;
    c.role = static_cast<sim::Role>(data[0] % 3);
    c.batteries = 1 + data[0] / 3 % 4;
    c.paced = false;
    c.faults.crcRate = 0.1;
    c.faults.cutRate = 0.1;
    c.faults.noiseRate = 0.1;
    c.bmsLearnsBank = data[0] & 0x80;
    sim::Loop loop(c);
    std::span<const uint8_t> rest(data + 1, size - 1);
    sim::Micros now = 0;
    std::vector<uint8_t> out;
    while (!rest.empty()) {
        // The first byte of each piece says how long it is.
        const size_t n = std::min<size_t>(rest.size(), 1 + rest[0] % 64);
        loop.feed(rest.first(n), now);
        now += 300'000;
        out.clear();
        loop.poll(now, out);
        // In the sniffer's wiring the tool passes everything back.
        if (c.role == sim::Role::BmsWithBalancers)
            loop.feed(out, now);
        rest = rest.subspan(n);
    }
    return 0;
}
