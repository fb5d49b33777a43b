#pragma once
// Feeds what the port received in a capture to a consumer again (the
// sniffer's decoder), in slices so that a caller on the window thread stays
// responsive: as fast as it can, or at the pace the bytes were recorded.
// Inbound packets and packets without a direction (captures from elsewhere)
// are fed; what the tool wrote is skipped.
//
// Threading: one thread at a time.
#include "capture/capture_reader.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace capture {

class CaptureReplay {
public:
    static std::unique_ptr<CaptureReplay> open(const std::string& path, ReadError& error, std::string& message);
    static std::unique_ptr<CaptureReplay> fromReader(std::unique_ptr<CaptureReader> reader);

    using Sink = std::function<void(std::span<const uint8_t>)>;
    enum class State { More, Done, Truncated };

    // Feeds whole packets until at least `budgetBytes` went out. With
    // `elapsedUs` (time since the replay began) only packets recorded up to
    // that long after the first one are fed.
    State feed(const Sink& sink, size_t budgetBytes, std::optional<int64_t> elapsedUs = std::nullopt);

    // Microseconds after the first packet at which the next packet is due;
    // nothing once the end is reached.
    std::optional<int64_t> nextDueUs() const;

    // The capture's stamp (microseconds since the epoch) of the packet last
    // handed to the sink; during a sink call, of the packet being fed.
    int64_t packetTimeUs() const { return fedAtUs_; }

    // 0 … 1 through the file.
    double progress() const;
    uint64_t bytesFed() const { return bytesFed_; }
    // After State::Truncated: why.
    const std::string& message() const { return reader_->message(); }

private:
    explicit CaptureReplay(std::unique_ptr<CaptureReader> reader) : reader_(std::move(reader)) {}
    bool fetch(); // the next packet to feed into pending_, false at the end

    std::unique_ptr<CaptureReader> reader_;
    std::vector<uint8_t> pending_;
    int64_t pendingAtUs_ = 0;
    int64_t pendingStampUs_ = 0;
    int64_t fedAtUs_ = 0;
    bool havePending_ = false;
    bool ended_ = false;
    CaptureReader::Status endStatus_ = CaptureReader::Status::End;
    std::optional<int64_t> firstUs_;
    uint64_t bytesFed_ = 0;
};

} // namespace capture
