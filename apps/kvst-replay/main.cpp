// kvst-replay FILE: the frames of a capture of the balancer loop as text
// lines, one per frame: time, direction, command or record type, id, fields
// and CRC state. Made for scripts and diff.
#include "capture/capture_reader.h"
#include "capture/frame_stream.h"
#include "capture/frame_text.h"
#include "replay_options.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

using replay::TimeFormat;

// Seconds with six decimals: 12500000 us with the first packet at 10000000 gives 2.500000 relative
// and 12.500000 absolute. The trailing space belongs to the stamp, so None leaves no gap at the
// start of the line.
std::string stamp(TimeFormat format, int64_t us, int64_t first)
{
    if (format == TimeFormat::None)
        return {};
    const int64_t t = format == TimeFormat::Relative ? us - first : us;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%lld.%06lld ", static_cast<long long>(t / 1000000),
                  static_cast<long long>(t % 1000000 < 0 ? -(t % 1000000) : t % 1000000));
    return buf;
}

// Each text is three characters wide, so what follows it lines up.
const char* directionText(capture::Direction d)
{
    switch (d) {
    case capture::Direction::Inbound: return "in ";
    case capture::Direction::Outbound: return "out";
    case capture::Direction::Unknown: break;
    }
    return "?  ";
}

} // namespace

int main(int argc, char** argv)
{
    cli::CommandLine line = replay::commandLine();
    if (line.parse(argc, argv) != cli::CommandLine::Outcome::Run)
        return line.answer();
    std::string why;
    const auto options = replay::options(line, why);
    if (!options)
        return line.fail(why);
    const TimeFormat format = options->time;
    const char* path = options->path.c_str();

    capture::ReadError error;
    std::string message;
    auto reader = capture::CaptureReader::openFile(path, error, message);
    if (!reader) {
        std::fprintf(stderr, "kvst-replay: %s: %s\n", path, message.c_str());
        return 1;
    }

    // The stream reads through the reader, so the reader has to outlive it; its message and packet
    // count are still needed after the loop.
    capture::FrameStream frames(*reader);
    capture::StreamFrame f;
    // f is refilled on each pass. firstUs() is asked for after next() has delivered a frame, so
    // the first packet's time is known by then.
    while (frames.next(f))
        std::printf("%s%s %s\n", stamp(format, f.timestampUs, frames.firstUs()).c_str(), directionText(f.direction),
                    capture::describeFrame(f.split()).c_str());
    const capture::CaptureReader::Status status = frames.status();
    // The printed lines leave the buffer before the notice goes to standard error, so on a shared
    // terminal or log the notice comes last.
    std::fflush(stdout);
    if (status == capture::CaptureReader::Status::Truncated) {
        std::fprintf(stderr, "kvst-replay: %s: %s (%s); %llu whole packets printed\n", path,
                     capture::describe(capture::ReadError::Truncated).c_str(), reader->message().c_str(),
                     static_cast<unsigned long long>(reader->packetsRead()));
        return 2;
    }
    return 0;
}
