#include "bus/receive_dispatcher.h"

#include "bus/trace.h"

#include <exception>
#include <string>

namespace bus {
namespace {

// Runs one parser step; a fault is traced and the parser reset, and the
// receive handler goes on with the next batch.
template <typename Step, typename Reset> void guarded(const char* who, Step&& step, Reset&& reset) noexcept
{
    auto report = [who](const char* what) noexcept {
        try {
            Trace::line(std::string(" receive: ") + who + " failed" + (what ? std::string(": ") + what : std::string()) +
                            "; reset",
                        TraceColour::Red);
        } catch (...) {
        }
    };
    try {
        step();
        return;
    } catch (const std::exception& e) {
        report(e.what());
    } catch (...) {
        report(nullptr);
    }
    reset();
}

} // namespace

void ReceiveDispatcher::serialPort1_DataReceived(std::span<const uint8_t> bytes)
{
    if (state_.bConnectionTab)
        return;
    if (state_.bBatteryMode) {
        if (ByteConsumer* emulator = emulator_.load())
            guarded("emulator", [&] { emulator->feed(bytes); }, [&] { emulator->reset(); });
        return;
    }
    if (state_.bSniffer) {
        // The whole batch goes back onto the loop in one write, and leaves,
        // before any of it is decoded: the decoder never holds up the loop.
        echo_.writeNow(bytes);
        if (ByteConsumer* sniffer = sniffer_.load())
            guarded("sniffer", [&] { sniffer->feed(bytes); }, [&] { sniffer->reset(); });
        return;
    }
    if (ByteConsumer* health = health_.load())
        guarded("link health", [&] { health->feed(bytes); }, [] {});
    guarded("frame assembly", [&] { assembler_.feed(bytes); }, [&] { assembler_.reset(); });
    if (afterAssembly_)
        guarded("text protocol", [&] { afterAssembly_(); }, [] {});
}

} // namespace bus
