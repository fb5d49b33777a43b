/*
 * Declares the program's options and turns a parsed command line into a checked Options. parse()
 * chains commandLine() and options() for callers that hold bare arguments, while main runs the two
 * itself. options() copies values over the struct's defaults, stops at the first thing it cannot
 * use with the reason in error, and refuses a line that names no output. The broker URL is tried
 * before a successful return, and main relies on that.
 */
#include "monitor_options.h"

#include "common/numbers.h"
#include "station/loop_args.h"
#include "telemetry/settings.h"

namespace monitor {

cli::CommandLine commandLine()
{
    cli::CommandLine line(
        "kvst-monitor",
        {"(--port DEVICE | --simulated [--batteries 2x16] [--model NAME] [--faults LIST] [--seed N]) "
         "(--mqtt URL [--station NAME] | --influx FILE | --records STORE) ..."},
        "Polls the battery tester's loop without a window and publishes every tick to an MQTT broker, an InfluxDB "
        "line file or both, and each balancer seen to the pack records.");
    linkargs::addLoopOptions(line);
    // The defaults named in these texts are text alone; the values come from the initialisers in
    // Options, so the two have to change together.
    line.option("mqtt", "URL", "mqtt://host[:1883] or mqtts://host[:8883]")
        .option("station", "NAME", "the station's name in the topics (default, or empty: the host name)")
        .option("mqtt-version", "V", "5 (default) or 3.1.1")
        .option("ca-file", "FILE", "with mqtts://: the CA that signed the broker's certificate (default: the system's)")
        .option("credentials", "FILE", "TOML file with username = \"...\" and password = \"...\"")
        .option("discovery", "WHAT", "Home Assistant discovery: none, aggregates (default) or cells")
        .option("influx", "FILE", "append InfluxDB line protocol per tick (for Telegraf's tail input)")
        .option("records", "STORE",
                "the pack record store (a file or postgresql://...): each balancer once per connection")
        .option("summary", "SECONDS", "a summary line this often (default 5; 0: none)")
        .option("trace", "", "the frames sent and received, as the window's console shows them")
        .epilogue("Ctrl-C ends it; the station is then reported offline.");
    return line;
}

std::optional<Options> options(const cli::CommandLine& line, std::string& error)
{
    Options o;
    o.trace = line.isSet("trace");
    o.mqtt = line.value("mqtt");
    o.station = line.value("station");
    // isSet() guards the options whose field has a default of its own: when this one is absent, 5
    // stays.
    if (line.isSet("mqtt-version")) {
        const auto p = telemetry::parseProtocolVersion(line.value("mqtt-version"));
        if (!p) {
            error = "--mqtt-version is 5 or 3.1.1";
            return std::nullopt;
        }
        o.protocolVersion = *p;
    }
    o.caFile = line.value("ca-file");
    o.credentials = line.value("credentials");
    if (line.isSet("discovery")) {
        const std::string v = line.value("discovery");
        if (v == "none") {
            o.discovery = false;
        } else if (v == "aggregates" || v == "cells") {
            // cells means the aggregates and the cells, not the cells alone.
            o.scope = v == "cells" ? telemetry::DiscoveryScope::AggregatesAndCells : telemetry::DiscoveryScope::Aggregates;
        } else {
            error = "--discovery is none, aggregates or cells";
            return std::nullopt;
        }
    }
    o.influx = line.value("influx");
    o.records = line.value("records");
    if (line.isSet("summary")) {
        const auto seconds = common::parseInteger<int>(line.value("summary"));
        // 0 passes, as it switches the regular summary off; -1 and text that is not a number are
        // refused.
        if (!seconds || *seconds < 0) {
            error = "--summary needs a number of seconds";
            return std::nullopt;
        }
        o.summaryEveryS = *seconds;
    }
    if (!line.positional().empty()) {
        error = "unexpected argument '" + line.positional().front() + "'";
        return std::nullopt;
    }
    linkargs::LoopArgs loop;
    // readLoopOptions() returns its complaint as text, and an empty string when the loop options
    // are usable.
    if (error = linkargs::readLoopOptions(line, loop); !error.empty())
        return std::nullopt;
    o.port = loop.port;
    o.simulated = loop.simulated;
    o.sim = loop.sim;
    if (o.mqtt.empty() && o.influx.empty() && o.records.empty()) {
        error = "give --mqtt URL, --influx FILE or both, or --records STORE";
        return std::nullopt;
    }
    if (!o.mqtt.empty()) {
        // The parsed broker is dropped; the call is made for its verdict, so that a bad URL is a
        // usage error and main can dereference its own parse.
        if (!telemetry::parseBrokerUrl(o.mqtt, error))
            return std::nullopt;
    }
    return o;
}

std::optional<Options> parse(const std::vector<std::string>& args, std::string& error)
{
    cli::CommandLine line = commandLine();
    // Error alone is turned away here; a help or version outcome goes on to options() just as Run
    // does.
    if (line.parse(args) == cli::CommandLine::Outcome::Error) {
        error = line.error();
        return std::nullopt;
    }
    return options(line, error);
}

} // namespace monitor
