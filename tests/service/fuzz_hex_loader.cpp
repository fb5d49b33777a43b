// Any file text, fed in pieces of any size: the loader must neither crash nor
// hold more than the image buffer (whole 16-byte rows), and a loaded image must
// load the same whole.
#include "service/hex_image.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    service::HexLoader loader;
    const size_t piece = size > 0 ? 1 + data[0] % 61 : 1;
    for (size_t at = 0; at < size; at += piece)
        loader.feed(text.substr(at, piece));
    const auto r = loader.finish();
    if (r.image.length() > service::imageBufferSize || r.image.length() % 16 != 0)
        __builtin_trap();
    if (r.ok() != service::loadHexImage(text).ok())
        __builtin_trap();
    return 0;
}
