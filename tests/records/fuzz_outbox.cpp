// The outbox reader: entries, and the parts of a long run's values, come
// back from a file on disk.
#include "records/codec.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    if (auto r = records::decode(in)) {
        // What was accepted must encode to the same bytes; an entry of an
        // older format is written in today's, which must read back alike.
        const std::string out = records::encode(*r);
        if (out[0] == in[0] ? out != in : records::encode(*records::decode(out)) != out)
            __builtin_trap();
    }
    if (auto part = records::decodePart(in)) {
        // Parts came after the first format: none is ever rewritten.
        if (records::encodePart(*part) != in || records::decode(in))
            __builtin_trap();
    }
    return 0;
}
