// Any bytes offered as a capture: the reader and the splitter behind it must
// neither crash nor hang, whole packets or not.
#include "capture/capture_reader.h"
#include "capture/frame_text.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    capture::ReadError error;
    std::string message;
    auto reader = capture::CaptureReader::openMemory({data, size}, error, message);
    if (!reader)
        return 0;
    capture::FrameSplitter in, out;
    size_t text = 0;
    const auto sink = [&text](const capture::SplitFrame& f) { text += capture::describeFrame(f).size(); };
    capture::PacketView p;
    while (reader->next(p) == capture::CaptureReader::Status::Packet)
        (p.direction == capture::Direction::Outbound ? out : in).feed(p.data, sink);
    in.finish(sink);
    out.finish(sink);
    return 0;
}
