// Any characters from a device: the splitter, the hex reader and the text
// block handling must neither crash nor read out of bounds, and the queues
// stay within their limits.
#include "tests/textproto/host_log.h"
#include "textproto/text_protocol.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    textproto_test::ClosedPort port;
    textproto_test::HostLog host;
    textproto::TextProtocol proto(port, host);
    // Answers are only read as such after the matching request.
    const uint8_t lastSent[] = {1, 4, 7, 8};
    proto.setVregSequence(0);
    proto.setQuery(std::vector<uint16_t>{0x0200, 0x0090}, size % 2 ? 1 : 0);
    proto.SendHex(lastSent[size % 4]);

    const std::span<const uint8_t> bytes(data, size);
    const size_t half = size / 2;
    proto.pushRx(bytes.first(half));
    proto.queueRunner();
    proto.pushRx(bytes.subspan(half));
    proto.queueRunner();
    if (proto.textQ().size() > textproto::TextProtocol::maxTextLines)
        std::abort();
    return 0;
}
