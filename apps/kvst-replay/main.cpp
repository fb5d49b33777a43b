// kvst-replay FILE: the frames of a capture of the balancer loop as text
// lines, one per frame: time, direction, command or record type, id, fields
// and CRC state. Made for scripts and diff.
#include "capture/capture_reader.h"
#include "capture/frame_stream.h"
#include "capture/frame_text.h"
#include "cli/version.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

enum class TimeFormat { Relative, Absolute, None };

void usage(FILE* out = stderr)
{
    std::fprintf(out,
                 "usage: kvst-replay [--time=rel|abs|none] FILE\n"
                 "Prints each frame of a pcap or pcapng capture of the balancer loop as one line:\n"
                 "time, direction (in/out), command or record type, id, fields, CRC state.\n"
                 "  --time=rel   seconds since the first packet (default)\n"
                 "  --time=abs   seconds since 1970-01-01 UTC\n"
                 "  --time=none  no time column, for comparing captures\n"
                 "  --help       this text; --version: the program's version\n"
                 "Exit status: 0 read whole, 1 not readable as a capture, 2 cut short (whole frames printed).\n");
}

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
    if (cli::answerVersion(argc, argv, "kvst-replay"))
        return 0;
    TimeFormat format = TimeFormat::Relative;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--time=rel")
            format = TimeFormat::Relative;
        else if (a == "--time=abs")
            format = TimeFormat::Absolute;
        else if (a == "--time=none")
            format = TimeFormat::None;
        else if (a == "-h" || a == "--help") {
            usage(stdout);
            return 0;
        } else if (!path && (a.empty() || a[0] != '-' || a == "-"))
            path = argv[i];
        else {
            usage();
            return 1;
        }
    }
    if (!path) {
        usage();
        return 1;
    }

    capture::ReadError error;
    std::string message;
    auto reader = capture::CaptureReader::openFile(path, error, message);
    if (!reader) {
        std::fprintf(stderr, "kvst-replay: %s: %s\n", path, message.c_str());
        return 1;
    }

    capture::FrameStream frames(*reader);
    capture::StreamFrame f;
    while (frames.next(f))
        std::printf("%s%s %s\n", stamp(format, f.timestampUs, frames.firstUs()).c_str(), directionText(f.direction),
                    capture::describeFrame(f.split()).c_str());
    const capture::CaptureReader::Status status = frames.status();
    std::fflush(stdout);
    if (status == capture::CaptureReader::Status::Truncated) {
        std::fprintf(stderr, "kvst-replay: %s: %s (%s); %llu whole packets printed\n", path,
                     capture::describe(capture::ReadError::Truncated).c_str(), reader->message().c_str(),
                     static_cast<unsigned long long>(reader->packetsRead()));
        return 2;
    }
    return 0;
}
