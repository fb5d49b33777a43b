#pragma once
// kvst-replay's command line: its table for the programs' shared parser and
// what a parsed line means.
#include "cli/options.h"

#include <optional>
#include <string>

namespace replay {

enum class TimeFormat { Relative, Absolute, None };

struct Options {
    TimeFormat time = TimeFormat::Relative;  // --time=rel|abs|none
    std::string path;                        // FILE
};

cli::CommandLine commandLine();

// What a command line that parsed to Run asks for, or the reason it cannot
// be used in `error`.
std::optional<Options> options(const cli::CommandLine& line, std::string& error);

} // namespace replay
