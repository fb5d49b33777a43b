/*
 * Builds the option table of the window's command line: two switches for the service tools and the
 * choice of the window's language, with their help texts.
 */
#include "shell/window_options.h"

cli::CommandLine windowCommandLine()
{
    cli::CommandLine line("kvst", {"[--service | --no-service] [--lang LANGUAGE]"},
                          "The window of the battery service tool: it tests the balancers of a pack as bus master, "
                          "emulates\na bank of batteries towards a real BMS and decodes the traffic of a running loop.");
    // The second argument names the option's value and is empty for a switch. Which language codes
    // exist is checked later, by languageFromArgs.
    line.option("service", "",
                "show the service tools (calibration, actions, metrics, firmware update), now and\n"
                "at every later start")
        .option("no-service", "", "hide them again, now and at every later start")
        .option("lang", "LANGUAGE",
                "the window's language for this start: en, de or system (the system's language,\n"
                "the default); the setting \"language\" in ~/.config/kvst/kvst.conf keeps a choice");
    return line;
}
