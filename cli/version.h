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

// When the first argument is --version, prints the version line on standard
// output and returns true: the program then ends with status 0 and reads no
// other argument, whatever follows.
bool answerVersion(int argc, char** argv, std::string_view program);

} // namespace cli
