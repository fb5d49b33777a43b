/*
 * Runs a byte-driven state machine with three states: hunting for a start byte, collecting a
 * header, and collecting the records that follow it. A header's next-to-last byte tells whether
 * records follow, and each record carries the same kind of byte to continue or end the chain.
 * Completed records go into the shared tables under their mutex, while progress and results are
 * published through the atomic flags.
 */
#include "bus/frame_assembler.h"

#include "bus/commands.h"
#include "bus/trace.h"

namespace bus {

void FrameAssembler::feed(uint8_t b)
{
    // Only a hunting assembler looks for the start byte; inside a transaction the value 0xAA is
    // ordinary data.
    if (!state_.frameReceiving.load(std::memory_order_relaxed)) {
        if (b == startByte)
            startTransaction();
        return;
    }
    if (mCmdReceiving_)
        headerByte(b);
    else
        followingByte(b);
}

// commandPending_ keeps its old value, which does no harm because the second byte of the next
// header overwrites it.
void FrameAssembler::reset() noexcept
{
    state_.frameReceiving = false;
    mCmdReceiving_ = false;
    byteCounter_ = 0;
    cmdSize_ = 18;
    followingFrames_ = 0;
}

void FrameAssembler::startTransaction()
{
    state_.battCommTimeout = 0;
    rxBuffer_[0] = startByte;
    byteCounter_ = 1;
    followingFrames_ = 0;
    state_.frameReceiving = true;
    mCmdReceiving_ = true;
    // A provisional size, large enough that no header completes before its real length is read: at
    // byte 3 normally, at byte 12 for a flash block.
    cmdSize_ = 18;
}

void FrameAssembler::headerByte(uint8_t b)
{
    if (byteCounter_ >= bufferSize) {
        state_.frameReceiving = false;
        followingFrames_ = 0;
        Trace::line(" OEPS ");
        return;
    }
    rxBuffer_[static_cast<size_t>(byteCounter_)] = b;
    if (byteCounter_ == 1) {
        commandPending_ = b;
        // The chain that answers this query counts the balancers again from zero, one per record.
        if (b == QUERY_BALANCER_INFO)
            state_.numCells = 0;
    }

    bool complete = false;
    switch (commandPending_) {
    case START_UPDATE:
    case END_UPDATE:
    case BALANCER_REPLY:
        cmdSize_ = 16;
        // byteCounter_ is still the index of the byte just stored, so 15 means that 16 bytes are
        // in.
        if (byteCounter_ >= 15) {
            completeFixedHeader();
            complete = true;
        }
        break;
    case UPDATED_BATTERY_PRESET:
        cmdSize_ = 22;
        if (byteCounter_ >= 21) {
            completeFixedHeader();
            state_.balancersInfo = false;
            complete = true;
        }
        break;
    case WRITE_FLASH_BLOCK:
        // The extended length is big-endian in bytes 4 and 5: 0x08 and 0x0A give 2058, plus 6
        // makes a frame of 2064 bytes.
        if (byteCounter_ == 12)
            cmdSize_ = rxBuffer_[4] * 256 + rxBuffer_[5] + 6;
        if (byteCounter_ >= cmdSize_ - 1) {
            state_.frameReceiving = false;
            mCmdReceiving_ = false;
            followingFrames_ = 0;
            state_.flashBsy = false;
            complete = true;
        }
        break;
    default:
        // The length byte counts the payload only; 6 covers the four bytes before it, the
        // following byte and the CRC. A length of 20 gives 26.
        if (byteCounter_ == 3)
            cmdSize_ = b + 6;
        if (byteCounter_ >= cmdSize_ - 1) {
            followingFrames_ = rxBuffer_[static_cast<size_t>(cmdSize_ - 2)];
            // With records to come, frameReceiving stays true and the buffer restarts at index 0,
            // so the next byte goes to followingByte.
            if (followingFrames_ != 0)
                byteCounter_ = 0;
            else
                state_.frameReceiving = false;
            mCmdReceiving_ = false;
            state_.ackReceived = commandPending_;
            complete = true;
        }
        break;
    }
    // A completed header must not advance the counter, or the first record of a chain would start
    // at index 1 and its type would be read from an old byte.
    if (!complete)
        ++byteCounter_;
}

// Completion of the fixed-length headers (0x21, 0x22, 0x80, 0x31).
void FrameAssembler::completeFixedHeader()
{
    state_.frameReceiving = false;
    mCmdReceiving_ = false;
    followingFrames_ = 0;
    state_.ackReceived = commandPending_;
    state_.flashBsy = false;
}

void FrameAssembler::endChainAfterRecord(uint8_t following)
{
    followingFrames_ = following;
    byteCounter_ = 0;
    if (following == 0)
        state_.frameReceiving = false;
}

void FrameAssembler::followingByte(uint8_t b)
{
    rxBuffer_[static_cast<size_t>(byteCounter_)] = b;
    ++byteCounter_;
    if (byteCounter_ >= bufferSize) {
        followingFrames_ = 0;
        state_.frameReceiving = false;
        byteCounter_ = 0;
        return;
    }
    const uint8_t* rec = rxBuffer_.data();
    // The record's own first byte selects its size and table, not the type announced before it.
    switch (rec[0]) {
    case RECORD_BALANCER_INFO:
        if (byteCounter_ == balancerInfoRecordSize) {
            {
                std::lock_guard lock(tables_.mutex);
                tables_.storeBalancerInfo(rec);
            }
            // The count stops at maxBalancers, however many records the chain holds.
            if (state_.numCells.load() < maxBalancers)
                ++state_.numCells;
            const uint8_t following = rec[30];
            endChainAfterRecord(following);
            // Set last, so that whoever sees the flag finds the final record stored and counted.
            if (following == 0)
                state_.balancersInfo = true;
        }
        break;
    case RECORD_CELL_MEASUREMENT:
        if (byteCounter_ == cellMeasurementRecordSize) {
            {
                std::lock_guard lock(tables_.mutex);
                tables_.storeCellMeasurement(rec);
            }
            endChainAfterRecord(rec[10]);
        }
        break;
    case RECORD_CALIBRATION:
        if (byteCounter_ == calibrationRecordSize) {
            {
                std::lock_guard lock(tables_.mutex);
                tables_.storeCalibration(rec);
            }
            endChainAfterRecord(rec[10]);
        }
        break;
    default:
        break; // unknown record types stall until the buffer limit ends the chain
    }
}

} // namespace bus
