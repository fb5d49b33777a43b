/*
 * Turns packets into a queue of frames that next() hands out one by one. A packet may complete
 * several frames or none, so reading goes on until the queue has something or the capture ends.
 */
#include "capture/frame_stream.h"

namespace capture {

bool FrameStream::next(StreamFrame& frame)
{
    while (ready_.empty() && !ended_) {
        PacketView p;
        status_ = reader_.next(p);
        if (status_ == CaptureReader::Status::Packet) {
            if (!haveFirst_) {
                first_ = p.timestampUs;
                haveFirst_ = true;
            }
            const auto d = p.direction;
            const int64_t at = p.timestampUs;
            splitters_[static_cast<size_t>(d)].feed(p.data, [&](const SplitFrame& f) {
                // The bytes are copied because the splitter reuses its buffer after the callback.
                ready_.push_back({at, d, f.kind, f.crcOk, {f.bytes.begin(), f.bytes.end()}});
            });
            last_[static_cast<size_t>(d)] = at;
            continue;
        }
        // Set once, so the splitters are finished a single time and the reader is not asked again.
        ended_ = true;
        for (const auto d : {Direction::Unknown, Direction::Inbound, Direction::Outbound}) {
            splitters_[static_cast<size_t>(d)].finish([&](const SplitFrame& f) {
                // Leftovers have no completing packet, so they take the time of their direction's
                // newest one.
                ready_.push_back({last_[static_cast<size_t>(d)], d, f.kind, f.crcOk, {f.bytes.begin(), f.bytes.end()}});
            });
        }
    }
    if (ready_.empty())
        return false;
    frame = std::move(ready_.front());
    ready_.pop_front();
    return true;
}

} // namespace capture
