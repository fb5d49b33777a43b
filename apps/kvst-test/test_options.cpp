/*
 * Declares the two subcommands with their options and turns a parsed line into the plan to read,
 * the loop to run it on and the places for its results. The plan argument is checked first, for
 * both subcommands; after that `check` returns early and only `run` reads the remaining options.
 */
#include "test_options.h"

namespace plantest {

cli::CommandLine commandLine()
{
    cli::CommandLine line("kvst-test",
                          {"run PLAN.toml (--port DEVICE | --simulated [--batteries 2x16] [--faults LIST]) "
                           "[--report-dir DIR] [--yes] [--pdf] [--records STORE]",
                           "check PLAN.toml"},
                          "Runs a test plan on a pack (run) or only reads the plan and says whether it is sound "
                          "(check).");
    line.command("run").command("check");
    linkargs::addLoopOptions(line);
    // Ties the options below to `run`. The loop options are added without this list, and options()
    // itself turns them down for `check`.
    const std::vector<std::string> run = {"run"};
    line.option("report-dir", "DIR", "where the reports go (default: Reports)", run)
        .option("yes", "", "answer every prompt of the plan with Continue", run)
        .option("pdf", "", "the printable protocol as PDF too", run)
        .option("records", "STORE", "the run goes on record (a file or postgresql://...)", run)
        .option("operator", "NAME", "who ran the test, for the reports", run)
        .option("station", "NAME", "the station, for the reports (default: the host name)", run)
        .option("trace", "", "the frames sent and received on standard output", run)
        .epilogue("Exit status: 0 pass, 1 fail or aborted, 2 a plan, port or report error.\n"
                  "Ctrl-C ends the run: test mode and the load are switched off first.");
    return line;
}

std::optional<Options> options(const cli::CommandLine& line, std::string& error)
{
    Options o;
    // Whatever is not "check" becomes Run, so a further subcommand needs its own case here.
    o.command = line.commandName() == "check" ? Options::Command::Check : Options::Command::Run;
    const auto& rest = line.positional();
    if (rest.empty()) {
        error = "give the plan file";
        return std::nullopt;
    }
    // The second argument is the one named: "run a.toml b.toml" complains about b.toml.
    if (rest.size() > 1) {
        error = "one plan at a time: " + rest[1] + " is one too many";
        return std::nullopt;
    }
    o.plan = rest.front();
    if (o.command == Options::Command::Check) {
        if (linkargs::loopOptionsGiven(line)) {
            error = "check only reads the plan: no --port or --simulated";
            return std::nullopt;
        }
        // The fields that belong to `run` keep their defaults here.
        return o;
    }
    // isSet guards the default: without the option reportDir stays "Reports", while an empty DIR
    // is refused instead of replacing it.
    if (line.isSet("report-dir")) {
        o.reportDir = line.value("report-dir");
        if (o.reportDir.empty()) {
            error = "--report-dir needs a folder";
            return std::nullopt;
        }
    }
    o.yes = line.isSet("yes");
    o.pdf = line.isSet("pdf");
    // Left empty when not given, which main() takes as no record store; an empty station becomes
    // the host name there.
    o.records = line.value("records");
    o.operatorName = line.value("operator");
    o.station = line.value("station");
    o.trace = line.isSet("trace");
    if (error = linkargs::readLoopOptions(line, o.loop); !error.empty())
        return std::nullopt;
    return o;
}

} // namespace plantest
