// Loading a full 100000-byte image from its Intel HEX text.
#include "service/hex_image.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>

namespace {

// Builds the text from 16-byte data records starting at 0x7000; the fixed seed gives every run the
// same bytes.
std::string fullImageHex()
{
    std::mt19937 gen(3);
    std::string text = ":020000040000FA\n";
    char line[64];
    for (unsigned addr = 0x7000; addr < 0x7000 + service::imageBufferSize; addr += 16) {
        // Data records hold only 16 address bits, so the new upper half must precede the record at
        // 0x10000, which steps of 16 hit exactly.
        if (addr == 0x10000)
            text += ":020000040001F9\n"; // the upper address past 64 KiB
        unsigned sum = 0x10 + ((addr >> 8) & 0xFF) + (addr & 0xFF);
        int n = std::snprintf(line, sizeof line, ":10%04X00", addr & 0xFFFF);
        for (int i = 0; i < 16; ++i) {
            const unsigned b = gen() & 0xFF;
            sum += b;
            n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), "%02X", b);
        }
        // Brings the record's byte sum to 0 modulo 256: 0x1F0 gives 10. The outer mask keeps a
        // zero low byte from printing 100.
        std::snprintf(line + n, sizeof line - static_cast<size_t>(n), "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
        text += line;
    }
    return text + ":00000001FF\n";
}

void BM_LoadFullHexImage(benchmark::State& state)
{
    const std::string text = fullImageHex();
    for (auto _ : state) {
        auto r = service::loadHexImage(text);
        if (!r.ok())
            state.SkipWithError("image did not load");
        benchmark::DoNotOptimize(r);
    }
    // Throughput counts HEX characters, 44 per 16-byte record, not image bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LoadFullHexImage)->Unit(benchmark::kMillisecond);

} // namespace
