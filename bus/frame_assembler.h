#pragma once
// Battery-tester frame assembly: cuts the byte stream from the loop into
// headers and chains of following frames and files the balancers' records.
// Port thread only (one feed at a time); shares flags with the window thread
// through BusState and the tables through their mutex. No allocation per byte.
#include "bus/bus_state.h"
#include "bus/records.h"

#include <array>
#include <cstdint>
#include <span>

namespace bus {

class FrameAssembler {
public:
    static constexpr int bufferSize = 3000;

    FrameAssembler(BusState& state, BalancerTables& tables) : state_(state), tables_(tables) {}

    void feed(uint8_t b);
    void feed(std::span<const uint8_t> bytes)
    {
        for (uint8_t b : bytes)
            feed(b);
    }

    // Back to hunting for a start byte, after a fault in the handler.
    void reset() noexcept;

    // Assembly state, for tests and diagnostics.
    bool mCmdReceiving() const { return mCmdReceiving_; }
    int byteCounter() const { return byteCounter_; }
    int followingFrames() const { return followingFrames_; }
    int commandPending() const { return commandPending_; }

private:
    void startTransaction();
    void headerByte(uint8_t b);
    void followingByte(uint8_t b);
    void completeFixedHeader();
    void endChainAfterRecord(uint8_t following);

    BusState& state_;
    BalancerTables& tables_;
    std::array<uint8_t, bufferSize> rxBuffer_{};
    bool mCmdReceiving_ = false;
    int byteCounter_ = 0;
    int cmdSize_ = 18;
    int followingFrames_ = 0;
    int commandPending_ = 0;
};

} // namespace bus
