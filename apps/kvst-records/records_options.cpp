/*
 * Defines the commands and options and checks what was typed before a store is touched. options()
 * takes the command and the store first, deals with show on its own because it alone takes an
 * argument, and refuses leftovers for the other commands before their own checks. It converts the
 * date but leaves the serial as typed, for show() in main to decode.
 */
#include "records_options.h"

#include "records/target.h"

namespace recordscli {

cli::CommandLine commandLine()
{
    cli::CommandLine line("kvst-records",
                          {"[--records FILE|postgresql://...] packs",
                           "[--records ...] show SERIAL",
                           "[--records ...] export [--since DATE] --csv FILE",
                           "--records postgresql://... sync",
                           "outbox"},
                          "The pack record store from a terminal: the packs recorded (packs), one pack's history "
                          "(show),\n"
                          "all records as CSV (export), sending what waits for a server (sync) and listing what "
                          "waits or was refused (outbox).\n"
                          "The store is $XDG_DATA_HOME/kvst/records.sqlite unless --records names another;\n"
                          "it is also the outbox of records on their way to a server.\n"
                          "In SERIAL, \\xNN stands for a byte, as the listing shows it.");
    // These names are compared as text in options() and in main, so a new or renamed one has to be
    // followed up there.
    line.command("packs").command("show").command("export").command("sync").command("outbox");
    line.option("records", "STORE", "the record store: a file or postgresql://...")
        .option("since", "DATE", "with export: records from then on; YYYY-MM-DD [HH:MM[:SS]], UTC", {"export"})
        .option("csv", "FILE", "with export: the CSV file to write", {"export"});
    return line;
}

std::optional<Options> options(const cli::CommandLine& line, std::string& error)
{
    Options o;
    o.command = line.commandName();
    o.where = line.value("records");
    const auto& rest = line.positional();
    if (o.command == "show") {
        if (rest.size() != 1) {
            error = "show takes one serial";
            return std::nullopt;
        }
        o.serial = rest.front();
        return o;
    }
    if (!rest.empty()) {
        error = o.command + " takes no arguments";
        return std::nullopt;
    }
    // parseTarget() judges the store just as main will. A file is refused, since sync needs a
    // server to send to.
    if (o.command == "sync" && !records::parseTarget(o.where).shared()) {
        error = "sync needs --records postgresql://... (the server to send to)";
        return std::nullopt;
    }
    if (o.command == "export") {
        // Without --since the field stays empty, which means no start date; a date that cannot be
        // read is an error and does not widen the export.
        if (line.isSet("since")) {
            o.since = records::parseDate(line.value("since"));
            if (!o.since) {
                error = "cannot read the date \"" + line.value("since") + "\"";
                return std::nullopt;
            }
        }
        o.csv = line.value("csv");
        // Catches a missing --csv as well as an empty file name.
        if (o.csv.empty()) {
            error = "export needs --csv FILE";
            return std::nullopt;
        }
    }
    return o;
}

} // namespace recordscli
