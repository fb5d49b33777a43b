#pragma once
// The programs' command lines, read one way (Qt's QCommandLineParser, QtCore
// only): every program declares its options and subcommands in a table, and
// gets --help and --version, the "Usage:" text help2man reads, and the same
// answer to a usage error, everywhere:
//   kvst-test: unknown option '--foo'
//   Try 'kvst-test --help'.
// on standard error and exit status 2. Any thread, but one at a time.
#include <string>
#include <vector>

namespace cli {

// Status of a usage error, in every program.
constexpr int usageError = 2;

class CommandLine {
public:
    // `synopsis`: the forms of the command line, each without the program's
    // name ("run PLAN.toml (--port DEVICE | --simulated)"); `about`: what the
    // program does, printed below them.
    CommandLine(std::string program, std::vector<std::string> synopsis, std::string about);

    // One call adds an option. `name` without dashes ("port"), `valueName`
    // empty for a flag ("DEVICE" otherwise); `help` may hold several lines.
    // `commands`: the subcommands it belongs to, empty: every one.
    CommandLine& option(const std::string& name, const std::string& valueName, const std::string& help,
                        std::vector<std::string> commands = {});
    // The option's line in --help, when "--name VALUE" does not say it
    // ("--time=rel"); and a further line of the option list that is no
    // option of its own (the values of --time each on a line).
    CommandLine& label(const std::string& name, const std::string& label);
    CommandLine& helpLine(const std::string& label, const std::string& help);
    // A subcommand, the first argument that is no option. A program with
    // subcommands requires one, except for --help and --version.
    CommandLine& command(const std::string& name);
    // Text after the option list: exit status, files.
    CommandLine& epilogue(std::string text);

    enum class Outcome { Run, Help, Version, Error };
    // args without the program's name. Help and Version win over whatever
    // else the line holds, except an option that cannot be read at all.
    Outcome parse(const std::vector<std::string>& args);
    Outcome parse(int argc, char** argv);

    // For Help, Version and Error: prints the answer where it belongs and
    // returns the program's exit status (0, 0, usageError).
    int answer() const;
    // A usage error found after parse (a bad value, a missing argument):
    // printed in the shared shape; returns usageError.
    int fail(const std::string& why) const;

    bool isSet(const std::string& name) const;
    // The last value given, empty when none.
    std::string value(const std::string& name) const;
    // The subcommand, empty without one.
    const std::string& commandName() const { return command_; }
    // The arguments that are no options, without the subcommand.
    const std::vector<std::string>& positional() const { return positional_; }

    const std::string& error() const { return error_; }
    // "prog: why\nTry 'prog --help'.\n"
    std::string errorText(const std::string& why) const;
    std::string helpText() const;
    std::string versionText() const;

private:
    struct Entry {
        std::string name, valueName, help, label;
        std::vector<std::string> commands;
        bool isOption = true;
    };
    const Entry* find(const std::string& name) const;

    std::string program_;
    std::vector<std::string> synopsis_;
    std::string about_, epilogue_;
    std::vector<Entry> entries_;
    std::vector<std::string> commands_;

    std::vector<std::string> given_;  // names of the options given
    std::vector<std::pair<std::string, std::string>> values_;
    std::string command_;
    std::vector<std::string> positional_;
    std::string error_;
    Outcome outcome_ = Outcome::Error;
};

} // namespace cli
