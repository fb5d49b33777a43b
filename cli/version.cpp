/*
 * Serves the KVST_VERSION text, alone or after a program's name and one space.
 */
#include "cli/version.h"

namespace cli {

std::string_view version() { return KVST_VERSION; }

std::string versionLine(std::string_view program)
{
    std::string line(program);
    line += ' ';
    line += version();
    return line;
}

} // namespace cli
