#pragma once
// Link health of the battery tester's loop: for every balancer, the chains in
// which it answered, the chains in which it was missing and its records with
// a wrong CRC; for the loop, the chains that came back complete, those that
// never completed before the next query, and how long the last chain took
// from the query's last byte to its own last byte, beside the line time of
// that chain's bytes.
//
// The receive side watches the same bytes the frame assembly gets; the poll
// tick reports each query it sends. Times are microseconds on any monotonic
// clock the caller keeps.
//
// Threading: feed() on the port thread, everything else on the window
// thread; one mutex guards the counters.
#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace tester {

struct BalancerHealth {
    uint64_t answered = 0;
    uint64_t missing = 0;
    uint64_t crcErrors = 0;
};

struct LoopHealth {
    uint64_t chainsComplete = 0;
    uint64_t chainsTimedOut = 0;
    uint64_t records = 0;
    uint64_t crcErrors = 0;
    int64_t lastChainUs = -1;     // query's last byte to chain's last byte; -1 before the first
    int64_t lastLineTimeUs = 0;   // the chain's bytes at 40 us each
};

class LinkHealth {
public:
    static constexpr int64_t byteTimeUs = 40;

    // A query went out at `sentAtUs`, `queryBytes` long with its preamble.
    // `expected` balancers (ids 1..expected) owe it a record; 0 for discovery.
    // A query still unanswered by then counts as timed out.
    void querySent(int64_t sentAtUs, size_t queryBytes, int expected);
    // Bytes from the loop, arrived at `nowUs`.
    void feed(std::span<const uint8_t> bytes, int64_t nowUs);
    // Forgets everything (a new port).
    void reset();

    LoopHealth loop() const;
    BalancerHealth balancer(int id) const;

private:
    void byte(uint8_t b, int64_t nowUs);
    void recordDone(int64_t nowUs);
    void chainDone(int64_t nowUs);
    void settle(bool complete);
    void restartParse();

    mutable std::mutex mutex_;
    LoopHealth loop_;
    std::array<BalancerHealth, 256> balancers_{};

    // The query waiting for its chain.
    bool pending_ = false;
    int64_t queryEndUs_ = 0;
    int expected_ = 0;
    std::array<bool, 256> seen_{};

    // Parsing.
    enum class State { Hunt, Header, Record } state_ = State::Hunt;
    std::vector<uint8_t> buf_;
    size_t want_ = 0;
    size_t chainBytes_ = 0;
};

// "Loop: 1,234 chains, 3 CRC errors, 1 time-out; last chain 124 ms, line time 122 ms".
std::string loopStatusLine(const LoopHealth& h, char groupSeparator);
// "Balancer 5: answered in 1,200 chains, missing in 3, 2 CRC errors".
std::string balancerToolTip(int id, const BalancerHealth& h, char groupSeparator);

} // namespace tester
