#pragma once
// The simulated loop as one device on the tool's serial port. Bytes the tool
// writes go in through feed(); bytes for the tool come out of poll(now) when
// their time on the line has come (40 us per byte, after the answer delay of
// a real balancer), or at once when the config turns pacing off. The caller
// owns the clock: both take the current time, which must not go backwards.
// Pure and deterministic for a given config and seed; not thread-safe.
#include "sim/balancers.h"
#include "sim/bms.h"
#include "sim/config.h"
#include "sim/rng.h"
#include "sim/transaction_reader.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <vector>

namespace sim {

// From a query's last byte to the first byte of its answer.
inline constexpr Micros answerLatencyUs = 1000;
// A pause this long in what the tool sends drops a half-read frame.
inline constexpr Micros inputGapUs = 20'000;

class Loop {
public:
    explicit Loop(Config config);

    void feed(std::span<const uint8_t> bytes, Micros now);
    // Appends the bytes due by `now` to out.
    void poll(Micros now, std::vector<uint8_t>& out);
    std::vector<uint8_t> poll(Micros now)
    {
        std::vector<uint8_t> out;
        poll(now, out);
        return out;
    }

    // Re-wires the loop (the adapter moved to another place in it). The
    // balancers keep their state; frames in flight are dropped.
    void setRole(Role role);
    Role role() const { return cfg_.role; }

    const Config& config() const { return cfg_; }
    const Stats& stats() const { return stats_; }
    const BalancerBank& balancers() const { return *bank_; }
    const BmsMaster* bms() const { return bms_.get(); }
    // When the last byte queued so far will have left.
    Micros lineFreeAt() const;
    bool broken(Micros now) const;

private:
    void enqueue(std::vector<uint8_t> bytes, Micros readyAt, bool noiseAllowed);
    void onTransaction(const Transaction& t, Micros at);
    static bool isAnswer(const Transaction& t);

    struct Segment {
        std::vector<uint8_t> bytes;
        Micros readyAt = 0;
        size_t sent = 0;
        Micros start = -1;  // when its first byte started on the line
    };

    Config cfg_;
    Rng rng_;
    Stats stats_;
    std::unique_ptr<BalancerBank> bank_;
    std::unique_ptr<BmsMaster> bms_;
    TransactionReader reader_;
    std::deque<Segment> out_;
    Micros lineFree_ = 0;      // the tool-bound line is idle from here on
    Micros inLineFree_ = 0;    // the loop-bound line is idle from here on
    Micros lastInput_ = -1;
    Micros startedAt_ = -1;
};

} // namespace sim
