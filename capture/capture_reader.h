#pragma once
// Reads a capture back through libpcap, which takes both pcap and pcapng
// files. libpcap does not hand out a packet's direction, so for pcapng files
// the enhanced packet block just read is looked at once more for its flags.
//
// Whatever is whole is delivered: a file cut in the middle of a block yields
// every packet before the cut and then ends with Status::Truncated.
//
// Threading: one reader per thread.
#include "capture/pcapng.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace capture {

enum class ReadError { None, Empty, NotCapture, WrongLinkType, Truncated, Io };

struct PacketView {
    int64_t timestampUs = 0;
    Direction direction = Direction::Unknown;
    std::span<const uint8_t> data; // valid until the next call to next()
};

class CaptureReader {
public:
    // nullptr with the reason in error/message when the file cannot be read
    // as a capture of the balancer loop.
    static std::unique_ptr<CaptureReader> openFile(const std::string& path, ReadError& error, std::string& message);
    // The same over bytes in memory; they must outlive the reader.
    static std::unique_ptr<CaptureReader> openMemory(std::span<const uint8_t> bytes, ReadError& error,
                                                     std::string& message);
    ~CaptureReader();
    CaptureReader(const CaptureReader&) = delete;
    CaptureReader& operator=(const CaptureReader&) = delete;

    enum class Status { Packet, End, Truncated };
    Status next(PacketView& packet);

    // After Status::Truncated: libpcap's words for it.
    const std::string& message() const { return message_; }
    uint64_t packetsRead() const { return packets_; }
    // Bytes of the file consumed so far and its size, for progress.
    uint64_t position() const;
    uint64_t size() const { return size_; }

    struct Impl;

private:
    explicit CaptureReader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    std::string message_;
    uint64_t packets_ = 0;
    uint64_t size_ = 0;
};

// A user-facing text for an error.
std::string describe(ReadError error);

} // namespace capture
