/*
 * Follows the loop's byte stream with a small state machine and books the outcome of each query.
 * querySent() opens a query, feed() pushes bytes through header and record parsing, and the record
 * that ends a chain closes the query as complete. A query still open when the next one is sent is
 * closed as timed out. The public methods take the mutex and the private ones rely on it being
 * held, so a private one must not call a public one: the mutex is not recursive.
 */
#include "tester/link_health.h"

#include "bus/bytes.h"
#include "bus/commands.h"
#include "bus/crc8.h"
#include "bus/frames.h"

namespace tester {
namespace {

// Groups digits in threes from the right; a zero `sep` gives plain digits. For 1234567 and ',' a
// separator follows the digits with six and three digits after them, giving 1,234,567.
std::string grouped(uint64_t v, char sep)
{
    std::string digits = std::to_string(v);
    if (!sep)
        return digits;
    std::string out;
    const size_t n = digits.size();
    for (size_t i = 0; i < n; ++i) {
        out += digits[i];
        // After the last digit the remainder is 0 as well, so the second test prevents a trailing
        // separator.
        if ((n - i - 1) % 3 == 0 && i + 1 < n)
            out += sep;
    }
    return out;
}

std::string count(uint64_t v, const char* one, const char* many, char sep)
{
    return grouped(v, sep) + " " + (v == 1 ? one : many);
}

// Rounds halves up for times from 0 on: 1499 us gives 1 ms, 1500 us gives 2 ms.
int64_t roundMs(int64_t us) { return (us + 500) / 1000; }

} // namespace

void LinkHealth::restartParse()
{
    state_ = State::Hunt;
    buf_.clear();
    want_ = 0;
    chainBytes_ = 0;
}

void LinkHealth::reset()
{
    std::lock_guard lock(mutex_);
    loop_ = LoopHealth{};
    balancers_.fill({});
    // Dropping the open query keeps it from being counted as a time-out at the next querySent().
    pending_ = false;
    restartParse();
}

// Closes the open query at most once, since later calls find `pending_` false. With three
// balancers expected and 1 and 3 seen, 2 is counted missing and the others answered. With none
// expected, only the loop's counter moves.
void LinkHealth::settle(bool complete)
{
    if (!pending_)
        return;
    pending_ = false;
    if (complete)
        ++loop_.chainsComplete;
    else
        ++loop_.chainsTimedOut;
    for (int id = 1; id <= expected_ && id < static_cast<int>(balancers_.size()); ++id) {
        if (seen_[static_cast<size_t>(id)])
            ++balancers_[static_cast<size_t>(id)].answered;
        else
            ++balancers_[static_cast<size_t>(id)].missing;
    }
}

void LinkHealth::querySent(int64_t sentAtUs, size_t queryBytes, int expected)
{
    std::lock_guard lock(mutex_);
    // Has to run before `expected_` and `seen_` are overwritten, as it still reads the previous
    // query's values.
    settle(false);
    // The tool drops a half-received chain when it sends; so does the count.
    restartParse();
    pending_ = true;
    // The chain time starts when the query's last byte is out: 50 bytes move it 2,000 us past
    // `sentAtUs`.
    queryEndUs_ = sentAtUs + static_cast<int64_t>(queryBytes) * byteTimeUs;
    expected_ = expected;
    seen_.fill(false);
}

void LinkHealth::feed(std::span<const uint8_t> bytes, int64_t nowUs)
{
    std::lock_guard lock(mutex_);
    for (uint8_t b : bytes)
        byte(b, nowUs);
}

void LinkHealth::recordDone(int64_t nowUs)
{
    ++loop_.records;
    const int id = bus::recordId(buf_.data());
    const bool good = bus::crc8(buf_.data(), buf_.size() - 1) == buf_.back();
    if (!good) {
        ++loop_.crcErrors;
        if (id > 0 && id < static_cast<int>(balancers_.size()))
            ++balancers_[static_cast<size_t>(id)].crcErrors;
    }
    // Marked whatever the CRC says, so a damaged record counts as an answer and as a CRC error.
    if (id > 0 && id < static_cast<int>(seen_.size()))
        seen_[static_cast<size_t>(id)] = true;
    // A zero in the byte before the CRC marks the chain's last record; it is read before the
    // buffer is cleared.
    const bool last = buf_[buf_.size() - 2] == 0;
    buf_.clear();
    want_ = 0;
    if (last)
        chainDone(nowUs);
}

void LinkHealth::chainDone(int64_t nowUs)
{
    // A chain nobody asked for leaves the chain counts and times alone, though its records have
    // been counted.
    if (pending_) {
        loop_.lastChainUs = nowUs - queryEndUs_;
        // Header bytes are included, and the total must be read before restartParse() zeroes it:
        // 3,000 bytes give 120,000 us.
        loop_.lastLineTimeUs = static_cast<int64_t>(chainBytes_) * byteTimeUs;
        settle(true);
    }
    restartParse();
}

void LinkHealth::byte(uint8_t b, int64_t nowUs)
{
    switch (state_) {
    case State::Hunt:
        if (b == bus::startByte) {
            buf_.assign(1, b);
            want_ = 0;
            chainBytes_ = 1;
            state_ = State::Header;
        }
        return;
    case State::Header:
        buf_.push_back(b);
        ++chainBytes_;
        if (want_ == 0) {
            // Asked again after each byte until the length is known, then kept for the rest of the
            // header.
            want_ = static_cast<size_t>(bus::headerLength(buf_, false));
            if (want_ == 0)
                return;
            if (want_ > bus::maxHeaderLength || want_ < 6) {
                restartParse();
                return;
            }
        }
        if (buf_.size() < want_)
            return;
        if (!bus::headerStartsChain(buf_)) {
            // A header alone is no chain (an echoed command, a bootloader reply).
            restartParse();
            return;
        }
        // `chainBytes_` keeps running here, because the header belongs to the chain's line time.
        buf_.clear();
        want_ = 0;
        state_ = State::Record;
        return;
    case State::Record:
        if (want_ == 0) {
            // A record's first byte fixes its size. An unknown type abandons the chain but leaves
            // the query open, so it times out at the next query unless another chain completes
            // first.
            want_ = bus::recordSizeOfType(b);
            if (want_ == 0) {
                restartParse();
                return;
            }
        }
        buf_.push_back(b);
        ++chainBytes_;
        if (buf_.size() == want_)
            recordDone(nowUs);
        return;
    }
}

LoopHealth LinkHealth::loop() const
{
    std::lock_guard lock(mutex_);
    return loop_;
}

BalancerHealth LinkHealth::balancer(int id) const
{
    std::lock_guard lock(mutex_);
    if (id < 0 || id >= static_cast<int>(balancers_.size()))
        return {};
    return balancers_[static_cast<size_t>(id)];
}

std::string loopStatusLine(const LoopHealth& h, char sep)
{
    std::string s = "Loop: " + count(h.chainsComplete, "chain", "chains", sep) + ", " +
                    count(h.crcErrors, "CRC error", "CRC errors", sep) + ", " +
                    count(h.chainsTimedOut, "time-out", "time-outs", sep);
    if (h.lastChainUs >= 0)
        s += "; last chain " + grouped(static_cast<uint64_t>(roundMs(std::max<int64_t>(h.lastChainUs, 0))), sep) +
             " ms, line time " + grouped(static_cast<uint64_t>(roundMs(h.lastLineTimeUs)), sep) + " ms";
    return s;
}

std::string balancerToolTip(int id, const BalancerHealth& h, char sep)
{
    return "Balancer " + std::to_string(id) + ": answered in " + count(h.answered, "chain", "chains", sep) +
           ", missing in " + grouped(h.missing, sep) + ", " + count(h.crcErrors, "CRC error", "CRC errors", sep);
}

} // namespace tester
