#pragma once
// The tool's version as the programs print it. Plain C++; any thread.
#include <string>
#include <string_view>

namespace cli {

// The project's version, "0.1.0".
std::string_view version();

// "<program> <version>": the first line of `--version`, the form help2man
// and packagers' scripts read.
std::string versionLine(std::string_view program);

} // namespace cli
