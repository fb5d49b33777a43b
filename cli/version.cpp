#include "cli/version.h"

#include <cstdio>
#include <cstring>

namespace cli {

std::string_view version() { return KVST_VERSION; }

std::string versionLine(std::string_view program)
{
    std::string line(program);
    line += ' ';
    line += version();
    return line;
}

bool answerVersion(int argc, char** argv, std::string_view program)
{
    if (argc < 2 || std::strcmp(argv[1], "--version") != 0)
        return false;
    std::printf("%s\n", versionLine(program).c_str());
    std::fflush(stdout);
    return true;
}

} // namespace cli
