/*
 * Describes the one option and the one argument, then turns a parsed line into a time format and a
 * path. options() changes the format when --time is given, so Relative stays the default
 * otherwise. The file is not opened here; main does that.
 */
#include "replay_options.h"

namespace replay {

cli::CommandLine commandLine()
{
    cli::CommandLine line("kvst-replay", {"[--time=rel|abs|none] FILE"},
                          "Prints each frame of a pcap or pcapng capture of the balancer loop as one line:\n"
                          "time, direction (in/out), command or record type, id, fields, CRC state.");
    // The exit statuses in the epilogue repeat what main returns, so the two have to change
    // together.
    line.option("time", "WHEN", "seconds since the first packet (default)")
        .label("time", "--time=rel")
        .helpLine("--time=abs", "seconds since 1970-01-01 UTC")
        .helpLine("--time=none", "no time column, for comparing captures")
        .epilogue("Exit status: 0 read whole, 1 not readable as a capture, 2 cut short (whole frames printed)\n"
                  "or a usage error.");
    return line;
}

std::optional<Options> options(const cli::CommandLine& line, std::string& error)
{
    Options o;
    if (line.isSet("time")) {
        const std::string v = line.value("time");
        if (v == "rel")
            o.time = TimeFormat::Relative;
        else if (v == "abs")
            o.time = TimeFormat::Absolute;
        else if (v == "none")
            o.time = TimeFormat::None;
        else {
            error = "--time is rel, abs or none";
            return std::nullopt;
        }
    }
    const auto& files = line.positional();
    if (files.empty()) {
        error = "give the capture file";
        return std::nullopt;
    }
    if (files.size() > 1) {
        // With a.pcap b.pcap c.pcap the message names b.pcap, the first one too many.
        error = "one capture at a time: " + files[1] + " is one too many";
        return std::nullopt;
    }
    o.path = files.front();
    return o;
}

} // namespace replay
