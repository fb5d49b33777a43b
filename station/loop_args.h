#pragma once
// The loop a command-line program talks to, from its command line: a serial
// adapter (--port DEVICE) or the simulated loop (--simulated with kvst-sim's
// --batteries, --model, --faults and --seed). kvst-monitor and kvst-test take
// these alike, through the programs' shared parser.
#include "cli/options.h"
#include "sim/config.h"

#include <string>
#include <vector>

namespace linkargs {

struct LoopArgs {
    std::string port;        // --port DEVICE
    bool simulated = false;  // --simulated
    sim::Config sim;         // --batteries, --model, --faults, --seed
};

// Adds the loop's options to a program's command line; `commands`: the
// subcommands that take them (empty: all).
void addLoopOptions(cli::CommandLine& line, const std::vector<std::string>& commands = {});

// Whether any of the loop's options was given.
bool loopOptionsGiven(const cli::CommandLine& line);

// The loop a parsed command line names: checks the combination and applies
// the simulation's settings. The reason when they cannot be used, empty
// otherwise.
std::string readLoopOptions(const cli::CommandLine& line, LoopArgs& out);

} // namespace linkargs
