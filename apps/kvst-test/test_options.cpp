#include "test_options.h"

namespace plantest {

std::string usage()
{
    return std::string(
               "usage: kvst-test run PLAN.toml (--port DEVICE | --simulated [--batteries 2x16] [--faults LIST])\n"
               "                     [--report-dir DIR] [--yes] [--pdf] [--records STORE]\n"
               "       kvst-test check PLAN.toml\n") +
           linkargs::loopUsage +
           "  --report-dir DIR     where the reports go (default: Reports)\n"
           "  --yes                answer every prompt of the plan with Continue\n"
           "  --pdf                the printable protocol as PDF too\n"
           "  --records STORE      the run goes on record (a file or postgresql://...)\n"
           "  --operator NAME      who ran the test, for the reports\n"
           "  --station NAME       the station, for the reports (default: the host name)\n"
           "  --trace              the frames sent and received on standard output\n"
           "  --help               this text; --version: the program's version\n"
           "Exit status: 0 pass, 1 fail or aborted, 2 a plan, port or report error.\n"
           "Ctrl-C ends the run: test mode and the load are switched off first.\n";
}

std::optional<Options> parse(const std::vector<std::string>& args, std::string& error)
{
    Options o;
    if (args.empty()) {
        error = "give a command: run or check";
        return std::nullopt;
    }
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        o.help = true;
        return o;
    }
    if (args[0] == "run")
        o.command = Options::Command::Run;
    else if (args[0] == "check")
        o.command = Options::Command::Check;
    else {
        error = "unknown command " + args[0] + " (run or check)";
        return std::nullopt;
    }
    linkargs::LoopArgsParser loopArgs;
    bool loopGiven = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](std::string& into) { return linkargs::takeValue(args, i, into, error); };
        if (loopArgs.take(args, i, error)) {
            if (!error.empty())
                return std::nullopt;
            loopGiven = true;
        } else if (a == "--help" || a == "-h") {
            o.help = true;
            return o;
        } else if (a == "--report-dir") {
            if (!value(o.reportDir))
                return std::nullopt;
            if (o.reportDir.empty()) {
                error = "--report-dir needs a folder";
                return std::nullopt;
            }
        } else if (a == "--yes") {
            o.yes = true;
        } else if (a == "--pdf") {
            o.pdf = true;
        } else if (a == "--records") {
            if (!value(o.records))
                return std::nullopt;
        } else if (a == "--operator") {
            if (!value(o.operatorName))
                return std::nullopt;
        } else if (a == "--station") {
            if (!value(o.station))
                return std::nullopt;
        } else if (a == "--trace") {
            o.trace = true;
        } else if (a.starts_with("-")) {
            error = "unknown option " + a;
            return std::nullopt;
        } else if (o.plan.empty()) {
            o.plan = a;
        } else {
            error = "one plan at a time: " + a + " is one too many";
            return std::nullopt;
        }
    }
    if (o.plan.empty()) {
        error = "give the plan file";
        return std::nullopt;
    }
    if (o.command == Options::Command::Check) {
        if (loopGiven) {
            error = "check only reads the plan: no --port or --simulated";
            return std::nullopt;
        }
        return o;
    }
    if (error = loopArgs.finish(o.loop); !error.empty())
        return std::nullopt;
    return o;
}

} // namespace plantest
