// kvst-replay FILE: the frames of a capture of the balancer loop as text
// lines, one per frame: time, direction, command or record type, id, fields
// and CRC state. Made for scripts and diff.
#include "capture/capture_reader.h"
#include "capture/frame_text.h"
#include "replay_options.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

using replay::TimeFormat;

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

    // One splitter per direction: the two streams interleave on the wire's
    // time line but each carries its own frames.
    capture::FrameSplitter splitters[3];
    int64_t first = 0;
    int64_t last[3] = {0, 0, 0};
    bool haveFirst = false;
    capture::Direction current = capture::Direction::Unknown;
    const auto print = [&](const capture::SplitFrame& f) {
        const auto i = static_cast<size_t>(current);
        std::printf("%s%s %s\n", stamp(format, last[i], first).c_str(), directionText(current),
                    capture::describeFrame(f).c_str());
    };

    capture::PacketView p;
    capture::CaptureReader::Status status;
    while ((status = reader->next(p)) == capture::CaptureReader::Status::Packet) {
        if (!haveFirst) {
            first = p.timestampUs;
            haveFirst = true;
        }
        current = p.direction;
        last[static_cast<size_t>(current)] = p.timestampUs;
        splitters[static_cast<size_t>(current)].feed(p.data, print);
    }
    for (const auto d : {capture::Direction::Unknown, capture::Direction::Inbound, capture::Direction::Outbound}) {
        current = d;
        splitters[static_cast<size_t>(d)].finish(print);
    }
    std::fflush(stdout);
    if (status == capture::CaptureReader::Status::Truncated) {
        std::fprintf(stderr, "kvst-replay: %s: %s (%s); %llu whole packets printed\n", path,
                     capture::describe(capture::ReadError::Truncated).c_str(), reader->message().c_str(),
                     static_cast<unsigned long long>(reader->packetsRead()));
        return 2;
    }
    return 0;
}
