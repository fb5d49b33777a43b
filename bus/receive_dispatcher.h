#pragma once
// The receive handler: every batch of bytes from the port goes through
// serialPort1_DataReceived, which hands it to whoever the operating mode
// names. Port thread only, one call at a time, in arrival order. A parser
// that throws is traced and reset; the exception never reaches the port
// thread's event loop.
#include "bus/bus_state.h"
#include "bus/frame_assembler.h"
#include "bus/sender.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>

namespace bus {

// A push-style parser of the emulator or sniffer branch.
class ByteConsumer {
public:
    virtual ~ByteConsumer() = default;
    virtual void feed(std::span<const uint8_t> bytes) = 0;
    // Called after feed() threw: forget any half-received frame.
    virtual void reset() noexcept {}
};

class ReceiveDispatcher {
public:
    ReceiveDispatcher(BusState& state, FrameAssembler& assembler, FrameSink& echo)
        : state_(state), assembler_(assembler), echo_(echo) {}

    // Branch parsers; until a mode has one its bytes are read and dropped.
    // May be set from any thread; a batch already being handled finishes with
    // the parser it started with.
    void setEmulator(ByteConsumer* emulator) { emulator_ = emulator; }
    void setSniffer(ByteConsumer* sniffer) { sniffer_ = sniffer; }
    // Watches the battery-tester branch's bytes before the assembly (link health).
    void setLinkHealth(ByteConsumer* health) { health_ = health; }
    // Runs after a batch in the battery-tester branch (the text protocol's
    // line check).
    void setAfterAssembly(std::function<void()> hook) { afterAssembly_ = std::move(hook); }

    void serialPort1_DataReceived(std::span<const uint8_t> bytes);

private:
    BusState& state_;
    FrameAssembler& assembler_;
    FrameSink& echo_;
    std::atomic<ByteConsumer*> emulator_{nullptr};
    std::atomic<ByteConsumer*> sniffer_{nullptr};
    std::atomic<ByteConsumer*> health_{nullptr};
    std::function<void()> afterAssembly_;
};

} // namespace bus
