#pragma once
// The frames of a capture in the order kvst-replay prints them: packets are
// read in turn, each direction's bytes cut by a splitter of its own (the two
// streams interleave on the wire's time line but each carries its own
// frames), each frame stamped with the time of the packet that completed it.
// At the end, what each splitter still holds comes out as noise. Pulled one
// frame at a time, for kvst-replay and the Python module alike.
//
// Threading: one stream per thread.
#include "capture/capture_reader.h"
#include "capture/frame_splitter.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace capture {

struct StreamFrame {
    int64_t timestampUs = 0;
    Direction direction = Direction::Unknown;
    SplitFrame::Kind kind = SplitFrame::Kind::Noise;
    bool crcOk = false;
    std::vector<uint8_t> bytes;

    SplitFrame split() const { return {kind, bytes, crcOk}; }
};

class FrameStream {
public:
    // The reader must outlive the stream.
    explicit FrameStream(CaptureReader& reader) : reader_(reader) {}

    // The next frame; false at the end of the capture (status() says how it ended).
    bool next(StreamFrame& frame);
    // After next() returned false: End, or Truncated for a file cut short.
    CaptureReader::Status status() const { return status_; }
    // The first packet's time (0 before it was read).
    int64_t firstUs() const { return first_; }

private:
    CaptureReader& reader_;
    FrameSplitter splitters_[3];
    std::deque<StreamFrame> ready_;
    int64_t last_[3] = {0, 0, 0};  // each direction's newest packet
    int64_t first_ = 0;
    bool haveFirst_ = false;
    bool ended_ = false;
    CaptureReader::Status status_ = CaptureReader::Status::Packet;
};

} // namespace capture
