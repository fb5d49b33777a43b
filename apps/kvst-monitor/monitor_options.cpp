#include "monitor_options.h"

#include "common/numbers.h"
#include "station/loop_args.h"
#include "telemetry/settings.h"

namespace monitor {

const char* const usage =
    "usage: kvst-monitor (--port DEVICE | --simulated [--batteries 2x16] [--model NAME] [--faults LIST] [--seed N])\n"
    "                    (--mqtt URL [--station NAME] | --influx FILE | --records STORE) ...\n"
    "  --port DEVICE        the loop's serial adapter\n"
    "  --simulated          the simulated loop instead of a port (options as kvst-sim's)\n"
    "  --mqtt URL           mqtt://host[:1883] or mqtts://host[:8883]\n"
    "  --station NAME       the station's name in the topics (default, or empty: the host name)\n"
    "  --mqtt-version V     5 (default) or 3.1.1\n"
    "  --ca-file FILE       with mqtts://: the CA that signed the broker's certificate (default: the system's)\n"
    "  --credentials FILE   TOML file with username = \"...\" and password = \"...\"\n"
    "  --discovery WHAT     Home Assistant discovery: none, aggregates (default) or cells\n"
    "  --influx FILE        append InfluxDB line protocol per tick (for Telegraf's tail input)\n"
    "  --records STORE      the pack record store (a file or postgresql://...): each balancer once per connection\n"
    "  --summary SECONDS    a summary line this often (default 5; 0: none)\n"
    "  --trace              the frames sent and received, as the window's console shows them\n"
    "  --help               this text; --version: the program's version\n"
    "Ctrl-C ends it; the station is then reported offline.\n";

std::optional<Options> parse(const std::vector<std::string>& args, std::string& error)
{
    Options o;
    linkargs::LoopArgsParser loopArgs;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](std::string& into) { return linkargs::takeValue(args, i, into, error); };
        std::string v;
        if (loopArgs.take(args, i, error)) {
            if (!error.empty())
                return std::nullopt;
        } else if (a == "--help" || a == "-h") {
            o.help = true;
            return o;
        } else if (a == "--trace") {
            o.trace = true;
        } else if (a == "--mqtt") {
            if (!value(o.mqtt))
                return std::nullopt;
        } else if (a == "--station") {
            if (!value(o.station))
                return std::nullopt;
        } else if (a == "--mqtt-version") {
            if (!value(v))
                return std::nullopt;
            const auto p = telemetry::parseProtocolVersion(v);
            if (!p) {
                error = "--mqtt-version is 5 or 3.1.1";
                return std::nullopt;
            }
            o.protocolVersion = *p;
        } else if (a == "--ca-file") {
            if (!value(o.caFile))
                return std::nullopt;
        } else if (a == "--credentials") {
            if (!value(o.credentials))
                return std::nullopt;
        } else if (a == "--discovery") {
            if (!value(v))
                return std::nullopt;
            if (v == "none") {
                o.discovery = false;
            } else if (v == "aggregates" || v == "cells") {
                o.scope = v == "cells" ? telemetry::DiscoveryScope::AggregatesAndCells : telemetry::DiscoveryScope::Aggregates;
            } else {
                error = "--discovery is none, aggregates or cells";
                return std::nullopt;
            }
        } else if (a == "--influx") {
            if (!value(o.influx))
                return std::nullopt;
        } else if (a == "--records") {
            if (!value(o.records))
                return std::nullopt;
        } else if (a == "--summary") {
            if (!value(v))
                return std::nullopt;
            const auto seconds = common::parseInteger<int>(v);
            if (!seconds || *seconds < 0) {
                error = "--summary needs a number of seconds";
                return std::nullopt;
            }
            o.summaryEveryS = *seconds;
        } else {
            error = "unknown option " + a;
            return std::nullopt;
        }
    }
    linkargs::LoopArgs loop;
    if (error = loopArgs.finish(loop); !error.empty())
        return std::nullopt;
    o.port = loop.port;
    o.simulated = loop.simulated;
    o.sim = loop.sim;
    if (o.mqtt.empty() && o.influx.empty() && o.records.empty()) {
        error = "give --mqtt URL, --influx FILE or both, or --records STORE";
        return std::nullopt;
    }
    if (!o.mqtt.empty()) {
        if (!telemetry::parseBrokerUrl(o.mqtt, error))
            return std::nullopt;
    }
    return o;
}

} // namespace monitor
