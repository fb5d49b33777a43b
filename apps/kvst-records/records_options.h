#pragma once
// kvst-records' command line: its table for the programs' shared parser and
// what a parsed line means.
#include "cli/options.h"
#include "records/record.h"

#include <optional>
#include <string>

namespace recordscli {

struct Options {
    std::string command;          // packs, show, export, sync or outbox
    std::string where;            // --records FILE|postgresql://...; empty: the station's file
    std::string serial;           // show SERIAL, as typed
    std::optional<records::Micros> since;  // export --since DATE
    std::string csv;              // export --csv FILE
};

cli::CommandLine commandLine();

// What a command line that parsed to Run asks for, or the reason it cannot
// be used in `error`.
std::optional<Options> options(const cli::CommandLine& line, std::string& error);

} // namespace recordscli
