#pragma once
// kvst-test's command line: its table for the programs' shared parser and
// what a parsed line means.
#include "cli/options.h"
#include "station/loop_args.h"

#include <optional>
#include <string>
#include <vector>

namespace plantest {

struct Options {
    enum class Command { Run, Check } command = Command::Run;
    std::string plan;                   // PLAN.toml
    linkargs::LoopArgs loop;            // --port DEVICE | --simulated ...
    std::string reportDir = "Reports";  // --report-dir DIR, beside Recordings/
    bool yes = false;                   // --yes: every prompt is answered Continue
    bool pdf = false;                   // --pdf: the protocol as PDF too
    std::string records;                // --records STORE: the run goes on record
    std::string operatorName;           // --operator NAME
    std::string station;                // --station NAME (default: the host name)
    bool trace = false;                 // --trace: the frames on standard output
};

// The program's options and subcommands.
cli::CommandLine commandLine();

// What a command line that parsed to Run asks for, or the reason it cannot
// be used in `error`.
std::optional<Options> options(const cli::CommandLine& line, std::string& error);

} // namespace plantest
