// The shared parser: how it reads a line into options, subcommand and
// arguments, which usage error it names, and the help text's layout that
// help2man reads.
#include "cli/options.h"

#include <gtest/gtest.h>

namespace {

using Outcome = cli::CommandLine::Outcome;

cli::CommandLine sample()
{
    cli::CommandLine line("prog", {"run FILE [--port DEVICE]", "export --csv FILE"}, "Does things.");
    line.command("run").command("export");
    line.option("port", "DEVICE", "the port")
        .option("yes", "", "say yes", {"run"})
        .option("csv", "FILE", "where to", {"export"})
        .option("a-very-long-option-name", "VALUE", "first line\nsecond line");
    return line;
}

} // namespace

TEST(CliOptions, ReadsOptionsCommandAndArguments)
{
    struct Case {
        std::vector<std::string> args;
        std::string command, port, firstArg;
        bool yes;
    };
    const Case cases[] = {
        {{"run", "f.txt", "--port", "/dev/x", "--yes"}, "run", "/dev/x", "f.txt", true},
        // Options before the command, the value after "=", the last one given wins.
        {{"--port=/dev/a", "run", "--port", "/dev/b", "f"}, "run", "/dev/b", "f", false},
        // A value is taken as it is, even when it looks like an option.
        {{"run", "--port", "--yes", "f"}, "run", "--yes", "f", false},
        // After "--" everything is an argument; "-" alone is one too.
        {{"run", "--", "--yes"}, "run", "", "--yes", false},
        {{"run", "-"}, "run", "", "-", false},
    };
    for (const Case& c : cases) {
        cli::CommandLine line = sample();
        SCOPED_TRACE(c.args.back());
        ASSERT_EQ(line.parse(c.args), Outcome::Run) << line.error();
        EXPECT_EQ(line.commandName(), c.command);
        EXPECT_EQ(line.value("port"), c.port);
        EXPECT_EQ(line.isSet("yes"), c.yes);
        ASSERT_FALSE(line.positional().empty());
        EXPECT_EQ(line.positional().front(), c.firstArg);
    }
}

TEST(CliOptions, NamesEachUsageError)
{
    struct Case {
        std::vector<std::string> args;
        Outcome outcome;
        std::string error;
    };
    const Case cases[] = {
        {{"run", "--frobnicate"}, Outcome::Error, "unknown option '--frobnicate'"},
        {{"run", "--frob=1"}, Outcome::Error, "unknown option '--frob'"},
        {{"-frob", "run"}, Outcome::Error, "unknown option '-frob'"},
        {{"run", "f", "--port"}, Outcome::Error, "option '--port' needs a value"},
        {{"run", "--yes=no"}, Outcome::Error, "option '--yes' takes no value"},
        {{"export", "--yes"}, Outcome::Error, "option '--yes' belongs to run, not to export"},
        {{"--port", "x"}, Outcome::Error, "give a command: run or export"},
        {{"frob"}, Outcome::Error, "unknown command 'frob' (run or export)"},
        // --help and --version win over what only the program would refuse,
        // not over a line that cannot be read.
        {{"frob", "--help"}, Outcome::Help, ""},
        {{"help"}, Outcome::Help, ""},
        {{"export", "--yes", "--version"}, Outcome::Version, ""},
        {{"--version", "--frobnicate"}, Outcome::Error, "unknown option '--frobnicate'"},
    };
    for (const Case& c : cases) {
        cli::CommandLine line = sample();
        SCOPED_TRACE(c.args.front() + " " + c.args.back());
        EXPECT_EQ(line.parse(c.args), c.outcome);
        EXPECT_EQ(line.error(), c.error);
    }
    EXPECT_EQ(sample().errorText("x"), "prog: x\nTry 'prog --help'.\n");
}

TEST(CliOptions, HelpIsLaidOutForHelp2man)
{
    const std::string help = sample().helpText();
    EXPECT_EQ(help.rfind("Usage: prog run FILE [--port DEVICE]\n  or:  prog export --csv FILE\nDoes things.\n", 0), 0u)
        << help;
    // Options in one column; a label too wide for it stands on a line of its own.
    EXPECT_NE(help.find("\n  --port DEVICE  the port\n"), std::string::npos) << help;
    EXPECT_NE(help.find("\n  --a-very-long-option-name VALUE\n                 first line\n"
                        "                 second line\n"),
              std::string::npos)
        << help;
    EXPECT_NE(help.find("\n  -h, --help     this text\n  --version      the program's version\n"), std::string::npos)
        << help;
    EXPECT_EQ(sample().versionText(), "prog " KVST_VERSION "\n");
}
