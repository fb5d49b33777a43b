#pragma once
// An open port that keeps every write, for checking the exact bytes a sender puts out.
#include "bus/sender.h"

#include <cstdint>
#include <vector>

namespace testsupport {

class RecordingSink : public bus::FrameSink {
public:
    bool open = true;
    std::vector<std::vector<uint8_t>> writes;

    bool isOpen() const override { return open; }
    void write(std::span<const uint8_t> bytes) override { writes.emplace_back(bytes.begin(), bytes.end()); }
};

} // namespace testsupport
