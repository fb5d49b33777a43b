#pragma once
// Cuts one direction's byte stream into the loop's frames: headers (from the
// start byte, sized by their length byte, the fixed 16 bytes of the update
// commands or the extended length of a flash block), the chain of following
// records behind a header, and whatever lies between them (the wake-up
// preamble, noise). Frames may span any number of feed() calls.
//
// Unlike the sniffer's decoder it knows no 100-byte limit, so a flash block
// comes out whole; a record of an unknown type ends the chain and its bytes
// count as noise until the next start byte.
//
// Threading: one splitter per stream, one thread at a time.
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace capture {

struct SplitFrame {
    enum class Kind { Header, Record, Noise };
    Kind kind = Kind::Noise;
    std::span<const uint8_t> bytes;
    bool crcOk = false; // headers and records: the CRC-8 over all bytes is 0
};

class FrameSplitter {
public:
    using Sink = std::function<void(const SplitFrame&)>;

    void feed(std::span<const uint8_t> bytes, const Sink& sink);
    // Hands out a partly received frame or pending noise as noise.
    void finish(const Sink& sink);

    // Noise is handed out in pieces of at most this many bytes.
    static constexpr size_t maxNoise = 4096;

private:
    enum class State { Hunting, Header, Record };
    void emitFrame(SplitFrame::Kind kind, const Sink& sink);
    void flushNoise(const Sink& sink);
    void hunt(uint8_t b, const Sink& sink);

    State state_ = State::Hunting;
    std::vector<uint8_t> frame_;
    std::vector<uint8_t> noise_;
    size_t expected_ = 0;
};

} // namespace capture
