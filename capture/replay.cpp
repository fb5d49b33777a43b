/*
 * Reads ahead by one packet and feeds it on when budget and pace allow. fetch() fills the pending
 * slot and feed() empties it; a packet that is not due yet stays there for the next call.
 */
#include "capture/replay.h"

namespace capture {

std::unique_ptr<CaptureReplay> CaptureReplay::open(const std::string& path, ReadError& error, std::string& message)
{
    auto reader = CaptureReader::openFile(path, error, message);
    return reader ? fromReader(std::move(reader)) : nullptr;
}

std::unique_ptr<CaptureReplay> CaptureReplay::fromReader(std::unique_ptr<CaptureReader> reader)
{
    return std::unique_ptr<CaptureReplay>(new CaptureReplay(std::move(reader)));
}

bool CaptureReplay::fetch()
{
    if (havePending_)
        return true;
    if (ended_)
        return false;
    PacketView p;
    for (;;) {
        const CaptureReader::Status s = reader_->next(p);
        if (s != CaptureReader::Status::Packet) {
            ended_ = true;
            endStatus_ = s;
            return false;
        }
        // Taken before the direction check, so a skipped outbound packet can still be the zero
        // point of the replay's clock.
        if (!firstUs_)
            firstUs_ = p.timestampUs;
        if (p.direction == Direction::Outbound)
            continue;
        pending_.assign(p.data.begin(), p.data.end());
        pendingAtUs_ = p.timestampUs - *firstUs_;
        pendingStampUs_ = p.timestampUs;
        havePending_ = true;
        return true;
    }
}

CaptureReplay::State CaptureReplay::feed(const Sink& sink, size_t budgetBytes, std::optional<int64_t> elapsedUs)
{
    size_t fed = 0;
    while (fed < budgetBytes && fetch()) {
        if (elapsedUs && pendingAtUs_ > *elapsedUs)
            return State::More;
        // Set before the sink runs, so that packetTimeUs() is right during the call.
        fedAtUs_ = pendingStampUs_;
        sink(pending_);
        fed += pending_.size();
        bytesFed_ += pending_.size();
        havePending_ = false;
    }
    // Looking ahead lets the call that feeds the last packet report the end itself, even if that
    // used up the budget.
    if (fetch())
        return State::More;
    return endStatus_ == CaptureReader::Status::Truncated ? State::Truncated : State::Done;
}

std::optional<int64_t> CaptureReplay::nextDueUs() const
{
    if (!havePending_)
        return std::nullopt;
    return pendingAtUs_;
}

double CaptureReplay::progress() const
{
    // A packet still waiting after the reader has ended keeps this below the final answer.
    if (ended_ && !havePending_)
        return 1.0;
    const uint64_t size = reader_->size();
    return size == 0 ? 0.0 : static_cast<double>(reader_->position()) / static_cast<double>(size);
}

} // namespace capture
