#pragma once
// The three send operations every sender uses. The link behind FrameSink
// writes each call as one piece, so a frame never interleaves with another.
// Callable from the window thread and the port thread.
#include "bus/bus_state.h"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace bus {

class FrameSink {
public:
    virtual ~FrameSink() = default;
    virtual bool isOpen() const = 0;
    // Writes the bytes in one piece. Does nothing when the port is closed.
    virtual void write(std::span<const uint8_t> bytes) = 0;
    // The same, but the bytes are handed to the device before it returns
    // where the sink can do that (bytes passed through the tool on the loop).
    virtual void writeNow(std::span<const uint8_t> bytes) { write(bytes); }
};

// Zero bytes written ahead of frames to wake the balancers; the bus preamble
// is the first 10, the legacy text protocol uses the first 4.
inline constexpr std::array<uint8_t, 25> wakeupBuffer{};

class BusSender {
public:
    BusSender(FrameSink& sink, BusState& state) : sink_(sink), state_(state) {}

    // Preamble + frame, then the battery-tester assembly drops any partly
    // received frame. A non-empty trace text is written in dark grey first.
    void sendHexBmsCmd(std::span<const uint8_t> frame, std::string_view trace = {});
    // Frame only (following frames).
    void sendHexBms(std::span<const uint8_t> frame);
    // Frame only (bootloader frames).
    void sendHexUpdaterCmd(std::span<const uint8_t> frame);

    bool isOpen() const { return sink_.isOpen(); }

private:
    FrameSink& sink_;
    BusState& state_;
};

} // namespace bus
