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
        // The whole batch goes back onto the loop in one write, and leaves,
        // before any of it is decoded: the decoder never holds up the loop.
        echo_.writeNow(bytes);
        if (ByteConsumer* sniffer = sniffer_.load())
            sniffer->feed(bytes);
        return;
    }
    assembler_.feed(bytes);
    if (afterAssembly_)
        afterAssembly_();
}

} // namespace bus
