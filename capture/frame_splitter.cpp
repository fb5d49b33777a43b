/*
 * Runs a three-state machine over the stream, one byte at a time. Bytes count as noise until a
 * start byte opens a header; the header collects until its length is known and reached; records
 * then follow for as long as the byte before a record's CRC is nonzero. The state, the partial
 * frame and its expected size live in members, so a frame can continue in the next feed() call.
 * Call finish() last to get what is still held.
 */
#include "capture/frame_splitter.h"

#include "bus/commands.h"
#include "bus/crc8.h"
#include "bus/frames.h"

namespace capture {

void FrameSplitter::emitFrame(SplitFrame::Kind kind, const Sink& sink)
{
    SplitFrame f;
    f.kind = kind;
    // The span points into frame_, which is cleared right after the sink returns, so a sink that
    // keeps the bytes has to copy them.
    f.bytes = frame_;
    f.crcOk = bus::getCRC(frame_.data(), frame_.size()) == 0;
    sink(f);
    frame_.clear();
}

void FrameSplitter::flushNoise(const Sink& sink)
{
    if (noise_.empty())
        return;
    SplitFrame f;
    f.kind = SplitFrame::Kind::Noise;
    f.bytes = noise_;
    sink(f);
    noise_.clear();
}

void FrameSplitter::hunt(uint8_t b, const Sink& sink)
{
    if (b != bus::startByte) {
        noise_.push_back(b);
        if (noise_.size() >= maxNoise)
            flushNoise(sink);
        return;
    }
    flushNoise(sink);
    frame_.assign(1, b);
    // Zero means the length is not known yet; the Header state asks again after each byte.
    expected_ = 0;
    state_ = State::Header;
}

void FrameSplitter::feed(std::span<const uint8_t> bytes, const Sink& sink)
{
    for (const uint8_t b : bytes) {
        switch (state_) {
        case State::Hunting:
            hunt(b, sink);
            break;
        case State::Header: {
            frame_.push_back(b);
            if (expected_ == 0)
                expected_ = static_cast<size_t>(bus::headerLength(frame_, false));
            // An extended length below the envelope cannot be a frame.
            if (expected_ != 0 && expected_ < 6) {
                // Nothing is lost by overwriting noise_: hunt() emptied it before this header
                // began.
                noise_.assign(frame_.begin(), frame_.end());
                frame_.clear();
                state_ = State::Hunting;
                break;
            }
            if (expected_ == 0 || frame_.size() < expected_)
                break;
            // Has to be read before emitFrame() clears frame_.
            const bool chain = bus::headerStartsChain(frame_);
            emitFrame(SplitFrame::Kind::Header, sink);
            state_ = chain ? State::Record : State::Hunting;
            break;
        }
        case State::Record:
            if (frame_.empty()) {
                expected_ = bus::recordSizeOfType(b);
                if (expected_ == 0) {
                    state_ = State::Hunting;
                    // The byte that ends the chain may itself be a start byte, so it goes through
                    // hunt() instead of being dropped.
                    hunt(b, sink);
                    break;
                }
            }
            frame_.push_back(b);
            if (frame_.size() == expected_) {
                const bool more = frame_[frame_.size() - 2] != 0;
                emitFrame(SplitFrame::Kind::Record, sink);
                if (!more)
                    state_ = State::Hunting;
            }
            break;
        }
    }
}

void FrameSplitter::finish(const Sink& sink)
{
    // At most one of the two buffers holds bytes here, so their order cannot get mixed up.
    noise_.insert(noise_.end(), frame_.begin(), frame_.end());
    frame_.clear();
    flushNoise(sink);
    state_ = State::Hunting;
}

} // namespace capture
