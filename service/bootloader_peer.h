#pragma once
// The balancers' side of a firmware update, as far as the tool can see it:
// takes the bytes the tool writes, cuts them into frames, checks each frame's
// CRC (and a block's sum), answers the way a bootloader in the loop does and
// puts the received blocks back together. Used by the simulated loop and by
// tests that play the bootloader. Not thread-safe; one feeder at a time.
#include "bus/frames.h"

#include <cstdint>
#include <span>
#include <vector>

namespace service {

class BootloaderPeer {
public:
    struct Options {
        bool answerEnter = true;  // ENTER_BOOTLOADER
        bool answerStart = true;  // START_UPDATE
        bool answerBlocks = true; // write flash block
        bool answerEnd = true;    // END_UPDATE
    };

    BootloaderPeer() = default;
    explicit BootloaderPeer(Options options) : options_(options) {}

    // Consumes bytes from the tool; returns what the loop sends back.
    std::vector<uint8_t> feed(std::span<const uint8_t> bytes);

    // Image reassembled from the blocks, block n at n * 2048.
    const std::vector<uint8_t>& image() const { return image_; }
    // Command codes of the complete frames with a good CRC, in order.
    const std::vector<uint8_t>& commands() const { return commands_; }
    int blocksReceived() const { return blocks_; }
    int badCrc() const { return badCrc_; }     // frames dropped for their CRC
    int badSum() const { return badSum_; }     // blocks whose 16-bit sum did not match
    int outOfOrder() const { return outOfOrder_; } // blocks not numbered 0, 1, 2, ...
    uint32_t version() const { return version_; }  // from the last block
    bool force() const { return force_; }          // from the last block
    bool inUpdateMode() const { return updateMode_; }

    // The answer frames, as built here (also for tests that feed the tool directly).
    static bus::Frame blockAnswer(uint8_t blockNum);

private:
    void frameComplete();

    Options options_;
    std::vector<uint8_t> frame_;
    size_t expected_ = 0;
    std::vector<uint8_t> image_;
    std::vector<uint8_t> commands_;
    int blocks_ = 0;
    int badCrc_ = 0;
    int badSum_ = 0;
    int outOfOrder_ = 0;
    uint32_t version_ = 0;
    bool force_ = false;
    bool updateMode_ = false;
    std::vector<uint8_t> out_;
};

} // namespace service
