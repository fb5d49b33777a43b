#pragma once
// kvst-test's command line. Plain C++, no Qt, so it is tested on its own.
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
    bool help = false;
};

// The options, or the reason they cannot be used in `error`.
std::optional<Options> parse(const std::vector<std::string>& args, std::string& error);

std::string usage();

} // namespace plantest
