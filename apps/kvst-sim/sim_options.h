#pragma once
// kvst-sim's command line: its table for the programs' shared parser and
// what a parsed line means.
#include "cli/options.h"
#include "sim/config.h"

#include <optional>
#include <string>

namespace simcli {

struct Options {
    sim::Config config;  // --role, --batteries, --model, --faults, --seed
    bool pty = false;    // --pty
    std::string port;    // --port DEVICE
};

cli::CommandLine commandLine();

// What a command line that parsed to Run asks for, or the reason it cannot
// be used in `error`.
std::optional<Options> options(const cli::CommandLine& line, std::string& error);

} // namespace simcli
