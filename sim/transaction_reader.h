#pragma once
// Cuts a byte stream into transactions: a header found by its start byte,
// sized as every receiver on the loop sizes it, and the chain of following
// records it announces. Used by the simulated devices to read what reaches
// them. Not thread-safe; one owner.
#include "bus/frames.h"

#include <cstdint>
#include <vector>

namespace sim {

struct Transaction {
    std::vector<uint8_t> bytes;          // header and records, back to back
    size_t headerLength = 0;
    std::vector<uint32_t> recordOffsets; // where each record starts in bytes

    uint8_t command() const { return bytes.size() > 1 ? bytes[1] : 0; }
    size_t recordCount() const { return recordOffsets.size(); }
    const uint8_t* record(size_t i) const { return bytes.data() + recordOffsets[i]; }
    size_t recordSize(size_t i) const;
};

class TransactionReader {
public:
    // Longest header taken in; a longer one is dropped and the start byte hunted again.
    static constexpr size_t maxHeader = bus::maxHeaderLength;
    // Longest chain taken in; a loop holds at most 255 balancers.
    static constexpr size_t maxRecords = 1024;

    // Feeds one byte; returns true when it completed a transaction, which
    // stays in last() until the next byte is fed.
    bool feed(uint8_t b);
    const Transaction& last() const { return done_; }

    // Drops a half-read transaction (a gap on the line, a new query).
    void reset();

private:
    enum class State { Hunt, Header, Record };
    void finish();

    State state_ = State::Hunt;
    Transaction cur_;
    Transaction done_;
    size_t want_ = 0;       // length of the header or record being read
    size_t recStart_ = 0;
};


} // namespace sim
