#pragma once
// The window's command line: its table for the programs' shared parser. It
// is read before the application exists, so --help and --version answer on
// the terminal without a display.
#include "cli/options.h"

cli::CommandLine windowCommandLine();
