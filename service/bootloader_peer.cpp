/*
 * Plays the receiving end of a firmware update from raw bytes. feed collects bytes in frame_ until
 * the length taken from the header is reached, then frameComplete checks the CRC, records the
 * command and puts any answer into out_. Write blocks with a good sum also go into the image. A
 * partial frame survives between feed calls, so the input may be split anywhere.
 */
#include "service/bootloader_peer.h"

#include "bus/commands.h"
#include "bus/crc8.h"

#include <algorithm>

namespace service {
namespace {

void append(std::vector<uint8_t>& out, const bus::Frame& f) { out.insert(out.end(), f.begin(), f.end()); }

} // namespace

// The length field 0x0010 covers bytes 6 to 21, the CRC included, so 6 + 16 gives the 22-byte
// frame.
bus::Frame BootloaderPeer::blockAnswer(uint8_t blockNum)
{
    // Extended form with a 16-byte body: block number and a status byte.
    bus::Frame f(22, 0);
    f[0] = bus::startByte;
    f[1] = bus::WRITE_FLASH_BLOCK;
    f[2] = 0x01;
    f[3] = 0xFF;
    f[4] = 0x00;
    f[5] = 0x10;
    f[6] = blockNum;
    f[21] = bus::crc8(f.data(), 21);
    return f;
}

std::vector<uint8_t> BootloaderPeer::feed(std::span<const uint8_t> bytes)
{
    out_.clear();
    for (uint8_t b : bytes) {
        if (frame_.empty()) {
            if (b == bus::startByte)
                frame_.push_back(b);
            continue;
        }
        frame_.push_back(b);
        if (expected_ == 0) {
            const int n = bus::headerLength(frame_, false);
            if (n == 0)
                continue;
            // A length outside this range drops what was collected, and the search for a start
            // byte resumes with the next byte.
            if (n < 6 || n > bus::flashBlockFrameSize) {
                frame_.clear();
                continue;
            }
            expected_ = static_cast<size_t>(n);
        }
        if (frame_.size() == expected_) {
            frameComplete();
            frame_.clear();
            expected_ = 0;
        }
    }
    return out_;
}

void BootloaderPeer::frameComplete()
{
    if (bus::crc8(frame_.data(), frame_.size() - 1) != frame_.back()) {
        ++badCrc_;
        return;
    }
    const uint8_t code = frame_[1];
    commands_.push_back(code);
    switch (code) {
    case bus::ENTER_BOOTLOADER:
        // The header passes the loop and comes back as its answer.
        if (options_.answerEnter)
            append(out_, frame_);
        break;
    case bus::START_UPDATE:
        updateMode_ = true;
        if (options_.answerStart)
            append(out_, frame_);
        break;
    case bus::END_UPDATE:
        updateMode_ = false;
        if (options_.answerEnd)
            append(out_, frame_);
        break;
    case bus::WRITE_FLASH_BLOCK: {
        if (frame_.size() != static_cast<size_t>(bus::flashBlockFrameSize))
            break;
        const uint8_t blockNum = frame_[6];
        // Force and version are stored before the sum check, so a block with a bad sum still
        // changes them.
        force_ = frame_[7] != 0;
        version_ = (uint32_t{frame_[8]} << 24) | (uint32_t{frame_[9]} << 16) | (uint32_t{frame_[10]} << 8) | frame_[11];
        unsigned sum = 0;
        for (size_t i = 12; i < 2060; ++i)
            sum += frame_[i];
        // Only the low 16 bits count: 2048 bytes of 0xFF add up to 0x7F800, so the frame must
        // carry F8 00.
        if ((sum & 0xFFFF) != ((unsigned{frame_[2060]} << 8) | frame_[2061])) {
            ++badSum_;
            break;
        }
        // blocks_ counts accepted blocks, so one gap shifts everything after it: numbers 0, 2, 3
        // give two out of order.
        if (blockNum != static_cast<uint8_t>(blocks_))
            ++outOfOrder_;
        ++blocks_;
        const size_t at = size_t{blockNum} * bus::flashBlockSize;
        if (image_.size() < at + bus::flashBlockSize)
            image_.resize(at + bus::flashBlockSize, 0xFF);
        std::copy(frame_.begin() + 12, frame_.begin() + 2060, image_.begin() + static_cast<std::ptrdiff_t>(at));
        if (options_.answerBlocks)
            append(out_, blockAnswer(blockNum));
        break;
    }
    default:
        break; // other traffic of the loop is not the bootloader's business
    }
}

} // namespace service
