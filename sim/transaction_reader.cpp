/*
 * Assembles a transaction byte by byte in cur_ and hands it over through done_ once complete. A
 * start byte opens the header, the header gives its length and whether records follow, and each
 * record tells whether another comes after it. A header or record of unusable size sends the
 * reader back to hunting.
 */
#include "sim/transaction_reader.h"

#include "bus/commands.h"
#include "bus/frames.h"

namespace sim {

size_t Transaction::recordSize(size_t i) const
{
    const size_t end = i + 1 < recordOffsets.size() ? recordOffsets[i + 1] : bytes.size();
    return end - recordOffsets[i];
}

void TransactionReader::reset()
{
    state_ = State::Hunt;
    cur_.bytes.clear();
    cur_.recordOffsets.clear();
    cur_.headerLength = 0;
    want_ = 0;
}

// The swap must come before reset(), which clears cur_ but leaves done_ alone; the older
// transaction is what gets cleared.
void TransactionReader::finish()
{
    std::swap(done_, cur_);
    reset();
}

bool TransactionReader::feed(uint8_t b)
{
    switch (state_) {
    case State::Hunt:
        if (b != bus::startByte)
            return false;
        cur_.bytes.push_back(b);
        state_ = State::Header;
        want_ = 0;
        return false;
    case State::Header: {
        cur_.bytes.push_back(b);
        // want_ stays 0 until enough bytes are in to tell the header's length.
        if (want_ == 0) {
            want_ = static_cast<size_t>(bus::headerLength(cur_.bytes, false));
            if (want_ == 0)
                return false;
            if (want_ > maxHeader || want_ < 6) {
                reset();
                return false;
            }
        }
        if (cur_.bytes.size() < want_)
            return false;
        cur_.headerLength = want_;
        if (!bus::headerStartsChain(cur_.bytes)) {
            finish();
            return true;
        }
        state_ = State::Record;
        want_ = 0;
        return false;
    }
    case State::Record:
        if (want_ == 0) {
            want_ = bus::recordSizeOfType(b);
            if (want_ == 0) {
                // A record nobody can size: the chain is lost.
                reset();
                return false;
            }
            if (cur_.recordOffsets.size() >= maxRecords) {
                reset();
                return false;
            }
            recStart_ = cur_.bytes.size();
            cur_.recordOffsets.push_back(static_cast<uint32_t>(recStart_));
        }
        cur_.bytes.push_back(b);
        if (cur_.bytes.size() - recStart_ < want_)
            return false;
        // The last but one byte of a record links the chain: 0 ends it, any other value means
        // another record follows.
        if (cur_.bytes[cur_.bytes.size() - 2] == 0) {
            finish();
            return true;
        }
        want_ = 0;
        return false;
    }
    return false;
}

} // namespace sim
