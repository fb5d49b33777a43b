/*
 * Declares a program's options and commands, parses the command line and words the help, version
 * and error texts. The declaring calls fill entries_ and commands_ and return the object, so they
 * can be chained; they have to come before parse(). parse() lets QCommandLineParser split the
 * arguments, copies the result into plain strings and then applies the rules on commands. The
 * outcome it stores decides what answer() prints, while isSet() and value() read the copied
 * results.
 */
#include "cli/options.h"

#include "cli/version.h"

#include <QCommandLineParser>
#include <QStringList>

#include <algorithm>
#include <cstdio>

namespace cli {

namespace {

// The byte strings of the command line as they came, whatever the locale's
// encoding: file names are handed on unchanged.
QString qs(const std::string& s) { return QString::fromLocal8Bit(s.data(), static_cast<qsizetype>(s.size())); }
std::string ss(const QString& s) { return s.toLocal8Bit().toStdString(); }

std::string joined(const std::vector<std::string>& words, const char* last)
{
    std::string out;
    for (size_t i = 0; i < words.size(); ++i) {
        // The last separator differs: three words with " or " give "a, b or c".
        if (i > 0)
            out += i + 1 == words.size() ? last : ", ";
        out += words[i];
    }
    return out;
}

// The option an argument names: "--port=x" and "-port" give "port".
std::string nameOf(const std::string& arg)
{
    const size_t start = arg.find_first_not_of('-');
    if (start == std::string::npos)
        return {};
    // Without a '=' the count is huge and substr() stops at the end of the text, so the whole name
    // is returned.
    return arg.substr(start, arg.find('=') - start);
}

// A lone "-" is not an option.
bool isOptionArg(const std::string& a) { return a.size() > 1 && a[0] == '-'; }

constexpr size_t helpIndent = 2;
constexpr size_t widestColumn = 24;

} // namespace

CommandLine::CommandLine(std::string program, std::vector<std::string> synopsis, std::string about)
    : program_(std::move(program)), synopsis_(std::move(synopsis)), about_(std::move(about))
{
}

CommandLine& CommandLine::option(const std::string& name, const std::string& valueName, const std::string& help,
                                 std::vector<std::string> commands)
{
    // The order of declaration is the order in the help text. An empty command list means the
    // option goes with every command.
    entries_.push_back({name, valueName, help, {}, std::move(commands), true});
    return *this;
}

CommandLine& CommandLine::label(const std::string& name, const std::string& label)
{
    // Changes entries that already exist, so option() must be called first; an unknown name has no
    // effect.
    for (Entry& e : entries_)
        if (e.isOption && e.name == name)
            e.label = label;
    return *this;
}

CommandLine& CommandLine::helpLine(const std::string& label, const std::string& help)
{
    // With isOption false the entry shows up in the help but is neither given to the parser nor
    // found by find().
    entries_.push_back({{}, {}, help, label, {}, false});
    return *this;
}

CommandLine& CommandLine::command(const std::string& name)
{
    commands_.push_back(name);
    return *this;
}

CommandLine& CommandLine::epilogue(std::string text)
{
    epilogue_ = std::move(text);
    return *this;
}

// The pointer leads into entries_ and is good until another entry is added.
const CommandLine::Entry* CommandLine::find(const std::string& name) const
{
    for (const Entry& e : entries_)
        if (e.isOption && e.name == name)
            return &e;
    return nullptr;
}

CommandLine::Outcome CommandLine::parse(int argc, char** argv)
{
    return parse(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + std::max(argc, 1)));
}

CommandLine::Outcome CommandLine::parse(const std::vector<std::string>& args)
{
    // Results of an earlier call are dropped, so one object can parse several lines.
    given_.clear();
    values_.clear();
    command_.clear();
    positional_.clear();
    error_.clear();

    QCommandLineParser parser;
    // "-port" is read as "--port", never as -p -o -r -t.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const Entry& e : entries_)
        if (e.isOption)
            parser.addOption(QCommandLineOption(qs(e.name), qs(e.help), qs(e.valueName)));
    // Help and version are known to the parser but not to entries_, so find() returns null for
    // them. Later checks count on that.
    parser.addOption(QCommandLineOption({QStringLiteral("h"), QStringLiteral("help")}, QString()));
    parser.addOption(QCommandLineOption(QStringLiteral("version"), QString()));

    QStringList qargs{qs(program_)};
    for (const std::string& a : args)
        qargs << qs(a);

    auto failWith = [&](std::string why) {
        error_ = std::move(why);
        return outcome_ = Outcome::Error;
    };

    if (!parser.parse(qargs)) {
        // QCommandLineParser's own texts are translated and shaped its own
        // way; ours say the same in the shape every program shares.
        const auto endOfOptions = std::find(args.begin(), args.end(), "--");
        // Unknown options are ruled out first; the checks below can then take a name that find()
        // misses for help or version.
        if (!parser.unknownOptionNames().isEmpty()) {
            const std::string unknown = ss(parser.unknownOptionNames().first());
            std::string shown = "--" + unknown;
            // Looks for the argument as it was typed, so "-foo=3" is reported as '-foo', not
            // '--foo'. Arguments behind "--" are positional and stay out of the search.
            for (auto it = args.begin(); it != endOfOptions; ++it)
                if (isOptionArg(*it) && nameOf(*it) == unknown) {
                    shown = it->substr(0, it->find('='));
                    break;
                }
            return failWith("unknown option '" + shown + "'");
        }
        // The value an option needs can only be missing at the end of the
        // line; otherwise a flag was given a value.
        if (!args.empty() && isOptionArg(args.back()) && args.back().find('=') == std::string::npos) {
            const Entry* e = find(nameOf(args.back()));
            if (e && !e->valueName.empty())
                return failWith("option '" + args.back() + "' needs a value");
        }
        for (auto it = args.begin(); it != endOfOptions; ++it)
            if (isOptionArg(*it) && it->find('=') != std::string::npos)
                if (const Entry* e = find(nameOf(*it)); !e || e->valueName.empty())
                    return failWith("option '" + it->substr(0, it->find('=')) + "' takes no value");
        return failWith(ss(parser.errorText()));
    }

    // The parser lists the names as used, so "-h" and "--help" are merged into one.
    for (const QString& n : parser.optionNames())
        given_.push_back(n == QLatin1String("h") ? std::string("help") : ss(n));
    // When an option is repeated the last value wins: "--port a --port b" leaves b.
    for (const Entry& e : entries_)
        if (e.isOption && !e.valueName.empty() && parser.isSet(qs(e.name)))
            values_.emplace_back(e.name, ss(parser.values(qs(e.name)).constLast()));
    for (const QString& p : parser.positionalArguments())
        positional_.push_back(ss(p));

    // With commands declared, the first positional argument is the command and is taken off the
    // list; without them it stays an ordinary argument.
    if (!commands_.empty() && !positional_.empty()) {
        command_ = positional_.front();
        positional_.erase(positional_.begin());
        // "prog help" as GNU programs with subcommands take it.
        if (command_ == "help")
            given_.push_back("help");
    }
    // Answered before the command checks, so that "prog --help" works without a command. Help wins
    // if both are given.
    if (isSet("help"))
        return outcome_ = Outcome::Help;
    if (isSet("version"))
        return outcome_ = Outcome::Version;

    if (!commands_.empty()) {
        if (command_.empty())
            return failWith("give a command: " + joined(commands_, " or "));
        if (std::find(commands_.begin(), commands_.end(), command_) == commands_.end())
            return failWith("unknown command '" + command_ + "' (" + joined(commands_, " or ") + ")");
    }
    // An option tied to other commands is refused. One declared for "read" but used with "write"
    // gives "belongs to read, not to write".
    for (const std::string& name : given_) {
        const Entry* e = find(name);
        if (e && !e->commands.empty() && std::find(e->commands.begin(), e->commands.end(), command_) == e->commands.end())
            return failWith("option '--" + name + "' belongs to " + joined(e->commands, " and ") + ", not to " +
                            command_);
    }
    return outcome_ = Outcome::Run;
}

int CommandLine::answer() const
{
    switch (outcome_) {
    case Outcome::Help:
        std::fputs(helpText().c_str(), stdout);
        std::fflush(stdout);
        return 0;
    case Outcome::Version:
        std::fputs(versionText().c_str(), stdout);
        std::fflush(stdout);
        return 0;
    case Outcome::Run:
    case Outcome::Error: break;
    }
    return fail(error_);
}

// Returns the usage error code, so a caller can print the reason and return in one statement.
int CommandLine::fail(const std::string& why) const
{
    std::fputs(errorText(why).c_str(), stderr);
    std::fflush(stderr);
    return usageError;
}

bool CommandLine::isSet(const std::string& name) const
{
    return std::find(given_.begin(), given_.end(), name) != given_.end();
}

// An option that was not given and one given an empty value both yield an empty string; isSet()
// tells them apart.
std::string CommandLine::value(const std::string& name) const
{
    for (const auto& [n, v] : values_)
        if (n == name)
            return v;
    return {};
}

std::string CommandLine::errorText(const std::string& why) const
{
    return program_ + ": " + why + "\nTry '" + program_ + " --help'.\n";
}

std::string CommandLine::versionText() const { return versionLine(program_) + "\n"; }

std::string CommandLine::helpText() const
{
    // help2man reads the synopsis from "Usage:" and "  or:" lines, one form
    // to a line, and the options from lines that begin with a dash.
    std::string out;
    for (size_t i = 0; i < synopsis_.size(); ++i)
        out += (i == 0 ? "Usage: " : "  or:  ") + program_ + (synopsis_[i].empty() ? "" : " " + synopsis_[i]) + "\n";
    if (synopsis_.empty())
        out += "Usage: " + program_ + "\n";
    if (!about_.empty())
        out += about_ + (about_.ends_with('\n') ? "" : "\n");

    struct Row {
        std::string label, help;
    };
    std::vector<Row> rows;
    for (const Entry& e : entries_) {
        // A label set through label() or helpLine() replaces the generated "--name VALUE".
        std::string label = e.label;
        if (label.empty())
            label = "--" + e.name + (e.valueName.empty() ? "" : " " + e.valueName);
        rows.push_back({label, e.help});
    }
    rows.push_back({"-h, --help", "this text"});
    rows.push_back({"--version", "the program's version"});

    // The help column fits the longest label that stays within the limit: 2 of indent, the label
    // and 2 of gap may make 24, so labels of up to 20 characters count. Longer ones do not push
    // the column out for the rest.
    size_t column = 0;
    for (const Row& r : rows)
        if (helpIndent + r.label.size() + 2 <= widestColumn)
            column = std::max(column, helpIndent + r.label.size() + 2);
    out += "\nOptions:\n";
    for (const Row& r : rows) {
        std::string line = std::string(helpIndent, ' ') + r.label;
        // A label too long for the column gets a line of its own, and its help starts on the next
        // one.
        if (line.size() + 2 > column) {
            out += line + "\n";
            line.clear();
        }
        size_t start = 0;
        // The comparison includes the end, so an empty help text still prints its label once. For
        // "a\nb" the passes start at 0 and 2, and the next start, 4, ends the loop.
        while (start <= r.help.size()) {
            const size_t end = std::min(r.help.find('\n', start), r.help.size());
            // The first pass pads the label; later ones pad an empty line, which lines up the
            // continuation text.
            line.resize(column, ' ');
            out += line + r.help.substr(start, end - start) + "\n";
            line.clear();
            start = end + 1;
        }
    }
    // A newline is added only where the text lacks one, so the help ends with a complete line.
    if (!epilogue_.empty())
        out += "\n" + epilogue_ + (epilogue_.ends_with('\n') ? "" : "\n");
    return out;
}

} // namespace cli
