#pragma once
// The Data Sniffer's decoder. It follows the traffic it is handed byte by
// byte: the BMS's headers (start byte 0xAA, command, length byte or a fixed
// or extended size, following-frames byte, CRC-8) and the chains of records
// the balancers append behind them. Balancer info and cell measurement
// records are filed into the shared tables exactly as the battery tester's
// receive path files them; the BMS's own values and the end of each chain go
// to a SnifferEvents; a hex dump goes to the diagnostic trace.
//
// There is no time-out between bytes: a frame that loses bytes is completed
// with whatever comes next, and the decoder falls back into step at a frame
// end or when a frame reaches 100 bytes (then it writes " OEPS " and hunts
// for the next 0xAA). A wrong CRC only marks the trace.
//
// Threading: port thread only, one feed at a time; the tables are written
// under their mutex, numCells is an atomic. No heap allocation per byte (the
// only strings built are the short BMS info texts, which fit in place; the
// trace's batch keeps its storage).
#include "bus/bus_state.h"
#include "bus/receive_dispatcher.h"
#include "bus/records.h"
#include "bus/trace.h"
#include "sniffer/sniffer_events.h"

#include <array>
#include <cstdint>
#include <span>

namespace sniffer {

class SnifferDecoder : public bus::ByteConsumer {
public:
    static constexpr int bufferSize = 100;

    SnifferDecoder(bus::BusState& state, bus::BalancerTables& tables, SnifferEvents& events)
        : state_(state), tables_(tables), events_(events) {}

    // Consumes one byte, in arrival order.
    void serialSnifferDataParser(uint8_t data);
    void feed(std::span<const uint8_t> bytes) override;
    // Back to hunting for a start byte, as after an abandoned frame.
    void reset() noexcept override;

    // The trace is on by default; benchmarks and bulk tests may turn it off.
    void setTraceEnabled(bool on) { traceOn_ = on; }

    // Decoder state, for tests and diagnostics.
    bool frameRx() const { return frameRx_; }
    bool mCmdReceiving() const { return mCmdReceiving_; }
    int byteCounter() const { return byteCounter_; }
    int followingFrames() const { return followingFrames_; }

private:
    void advance();
    void abandon();
    void startHeader();
    void headerByte(uint8_t b);
    void completeHeader();
    void followingByte(uint8_t b);
    void fileBalancerInfo(const uint8_t* rec);
    void fileCellMeasurement(const uint8_t* rec);
    void endChain();
    // Trace, gathered over a whole batch (or traceBatchBytes) and handed to
    // the trace in one call.
    void trace(std::string_view text, bus::TraceColour colour);
    void traceHex(uint8_t b);
    void traceCrcAndBreak(bool good);
    void flushTrace();

    bus::BusState& state_;
    bus::BalancerTables& tables_;
    SnifferEvents& events_;

    std::array<uint8_t, bufferSize> rxBuffer_{};
    int byteCounter_ = 0;
    bool frameRx_ = false;
    bool mCmdReceiving_ = false;
    int command_ = 0;
    int cmdSize_ = 18;
    int followingFrames_ = 0;

    static constexpr size_t traceBatchBytes = 16 * 1024;
    bool traceOn_ = true;
    bus::TraceBatch trace_;
};

} // namespace sniffer
