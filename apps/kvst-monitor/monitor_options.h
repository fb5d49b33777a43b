#pragma once
// kvst-monitor's command line: its table for the programs' shared parser and
// what a parsed line means.
// There is deliberately no option for a user name or password: those come
// from the credentials file only (the command line is visible to every user).
#include "cli/options.h"
#include "sim/config.h"
#include "telemetry/tick.h"

#include <optional>
#include <string>
#include <vector>

namespace monitor {

struct Options {
    std::string port;          // --port DEVICE
    bool simulated = false;    // --simulated
    sim::Config sim;           // --batteries, --model, --faults, --seed
    std::string mqtt;          // --mqtt URL
    std::string station;       // --station NAME; empty: the host name
    int protocolVersion = 5;   // --mqtt-version 5|3.1.1
    std::string caFile;        // --ca-file FILE
    std::string credentials;   // --credentials FILE
    bool discovery = true;     // --discovery none|aggregates|cells
    telemetry::DiscoveryScope scope = telemetry::DiscoveryScope::Aggregates;
    std::string influx;        // --influx FILE
    std::string records;       // --records FILE|postgresql://...: each balancer seen goes on record
    int summaryEveryS = 5;     // --summary SECONDS
    bool trace = false;        // --trace: the frame trace on standard output
};

// The program's options.
cli::CommandLine commandLine();

// What a command line that parsed to Run asks for, or the reason it cannot
// be used in `error`.
std::optional<Options> options(const cli::CommandLine& line, std::string& error);

// Both at once, for arguments without the program's name; --help and
// --version are no concern of it.
std::optional<Options> parse(const std::vector<std::string>& args, std::string& error);

} // namespace monitor
