#pragma once
// Puts the whole process (C library and C++ global locale) under a locale
// with a decimal comma: an installed one, or one compiled from the system's
// locale sources (Debian package "locales") into `scratchDir`, so no root is
// needed. Tests use it to show that files and texts do not follow the
// process locale.
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <stdexcept>
#include <string>

namespace testsupport {

// Switches to `name` and tells whether its decimal point is a comma.
inline bool useLocale(const char* name)
{
    if (!std::setlocale(LC_ALL, name))
        return false;
    try {
        std::locale::global(std::locale(name));
    } catch (const std::runtime_error&) {
        std::setlocale(LC_ALL, "C");
        return false;
    }
    return std::strcmp(std::localeconv()->decimal_point, ",") == 0;
}

inline bool switchToDecimalComma(const std::string& scratchDir)
{
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE", "fr_FR"})
        if (useLocale(name))
            return true;
    const std::string target = scratchDir + "/de_DE.UTF-8";
    const std::string cmd = "localedef -i de_DE -f UTF-8 '" + target + "' >/dev/null 2>&1";
    [[maybe_unused]] const int rc = std::system(cmd.c_str()); // warnings give a non-zero code
    setenv("LOCPATH", scratchDir.c_str(), 1);
    return useLocale("de_DE.UTF-8");
}

} // namespace testsupport
