#include "bus/receive_dispatcher.h"

namespace bus {

void ReceiveDispatcher::serialPort1_DataReceived(std::span<const uint8_t> bytes)
{
    if (state_.bConnectionTab)
        return;
    if (state_.bBatteryMode) {
        if (ByteConsumer* emulator = emulator_.load())
            emulator->feed(bytes);
        return;
    }
    if (state_.bSniffer) {
        // Each byte goes back onto the loop before it is decoded, so the
        // loop is delayed as little as possible.
        ByteConsumer* sniffer = sniffer_.load();
        for (size_t i = 0; i < bytes.size(); ++i) {
            echo_.write(bytes.subspan(i, 1));
            if (sniffer)
                sniffer->feed(bytes.subspan(i, 1));
        }
        return;
    }
    if (ByteConsumer* health = health_.load())
        health->feed(bytes);
    assembler_.feed(bytes);
    if (afterAssembly_)
        afterAssembly_();
}

} // namespace bus
