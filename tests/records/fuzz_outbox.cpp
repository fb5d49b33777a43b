// The outbox reader: entries come back from a file on disk.
#include "records/codec.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    if (auto r = records::decode(in)) {
        // What was accepted must encode to the same bytes.
        if (records::encode(*r) != in)
            __builtin_trap();
    }
    return 0;
}
