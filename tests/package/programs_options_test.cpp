// The six programs' command lines as a user meets them: --help and --version
// anywhere (after a subcommand too), and every usage error in one shape on
// standard error with status 2 and nothing on standard output. The built
// programs run as they are, without a display.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Both tests walk the table that programs() returns and give a path and an argument list to run(),
// which starts the real binary in a child process and brings back its exit code and both output
// streams. The first test puts --help and --version behind the bare program and behind its
// subcommand line. The second builds wrong command lines from the same row and compares the error
// text piece by piece. Runs share nothing but the constant table, so another program is covered by
// adding a row.
struct Ran {
    int code = -1;
    std::string out, err;
};

std::string slurp(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The child writes to files in a fresh folder, not to pipes, so the parent can wait first and read
// afterwards without a full pipe blocking the child. If mkdtemp fails, the default result comes
// back, and its code of -1 matches neither expected status, 0 or 2.
Ran run(const std::string& program, const std::vector<std::string>& args)
{
    char dir[] = "/tmp/kvst-options-XXXXXX";
    if (!::mkdtemp(dir))
        return {};
    const std::string out = std::string(dir) + "/out", err = std::string(dir) + "/err";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
        ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
        ::close(0);
        for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            ::unsetenv(v);
        // execv's signature wants non-const pointers but it leaves the text alone, hence the
        // casts. The pointers refer into program and args, which outlive the call.
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        // execv gets no count and finds the end of the list by this null pointer.
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    Ran r;
    // A program killed by a signal has no exit status and gives -1; a failed exec shows as 127.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    ::unlink(out.c_str());
    ::unlink(err.c_str());
    ::rmdir(dir);
    return r;
}

std::string joined(const std::vector<std::string>& args)
{
    std::string s;
    for (const auto& a : args)
        s += " " + a;
    return s;
}

// An empty subcommand or missingValue drops the cases built from it. badValue has no such guard:
// left empty, it would start the program with no arguments.
struct Program {
    const char* name;
    const char* path;
    std::vector<std::string> subcommand;   // what a subcommand line starts with; empty: none
    std::vector<std::string> missingValue;  // ends in an option that needs a value
    std::string missingOption;             // that option as the message names it
    std::vector<std::string> badValue;     // a value the option cannot take
};

const std::vector<Program>& programs()
{
    static const std::vector<Program> all = {
#ifdef KVST_WINDOW
        // The window has no option with a value yet: a flag given one is its
        // usage error of that kind.
        {"kvst", KVST_WINDOW, {}, {}, "", {"--service=yes"}},
#endif
        {"kvst-sim", KVST_SIM, {}, {"--pty", "--role"}, "--role", {"--role", "master", "--pty"}},
        {"kvst-replay", KVST_REPLAY, {}, {"--time"}, "--time", {"--time=local", "a.pcapng"}},
        {"kvst-records", KVST_RECORDS, {"show", "ZR1"}, {"packs", "--records"}, "--records",
         {"export", "--since", "yesterday", "--csv", "x.csv"}},
        {"kvst-monitor", KVST_MONITOR, {}, {"--simulated", "--mqtt"}, "--mqtt",
         {"--simulated", "--influx", "x.lp", "--summary", "often"}},
        {"kvst-test", KVST_TEST, {"run", "plan.toml"}, {"run", "plan.toml", "--port"}, "--port",
         {"run", "plan.toml", "--simulated", "--seed", "-1"}},
    };
    return all;
}

// The left list is taken by value, so the table's own lists stay unchanged: {"show", "ZR1"} +
// {"--help"} gives {"show", "ZR1", "--help"}.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

TEST(ProgramsOptions, HelpAndVersionAnswerEverywhere)
{
    for (const Program& p : programs()) {
        // The one empty head is the bare program. kvst-records adds {"show", "ZR1"}, so it is
        // started four times here.
        std::vector<std::vector<std::string>> heads = {{}};
        if (!p.subcommand.empty())
            heads.push_back(p.subcommand);
        for (const auto& head : heads) {
            SCOPED_TRACE(p.name + joined(head));
            Ran r = run(p.path, head + std::vector<std::string>{"--help"});
            EXPECT_EQ(r.code, 0) << r.err;
            // rfind from position 0 can match only at the start, which makes this a starts-with
            // test.
            EXPECT_EQ(r.out.rfind(std::string("Usage: ") + p.name, 0), 0u) << r.out;
            EXPECT_NE(r.out.find("--version"), std::string::npos) << r.out;
            EXPECT_EQ(r.err, "");

            r = run(p.path, head + std::vector<std::string>{"--version"});
            EXPECT_EQ(r.code, 0) << r.err;
            EXPECT_EQ(r.out, std::string(p.name) + " " KVST_VERSION "\n");
            EXPECT_EQ(r.err, "");
        }
    }
}

TEST(ProgramsOptions, UsageErrorsHaveOneShapeAndStatus2)
{
    for (const Program& p : programs()) {
        const std::string tryLine = std::string("Try '") + p.name + " --help'.\n";
        struct Case {
            std::vector<std::string> args;
            std::string message;  // the first line after "<program>: "; empty: any
        };
        std::vector<Case> cases = {
            {{"--frobnicate"}, "unknown option '--frobnicate'"},
            {{"-x"}, "unknown option '-x'"},
            {p.subcommand + std::vector<std::string>{"--frobnicate=1"}, "unknown option '--frobnicate'"},
            {p.badValue, ""},
        };
        // Without this check the window's row would expect an option with an empty name.
        if (!p.missingValue.empty())
            cases.push_back({p.missingValue, "option '" + p.missingOption + "' needs a value"});
        for (const Case& c : cases) {
            SCOPED_TRACE(p.name + joined(c.args));
            const Ran r = run(p.path, c.args);
            EXPECT_EQ(r.code, 2);
            EXPECT_EQ(r.out, "");
            const std::string prefix = std::string(p.name) + ": ";
            ASSERT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
            const size_t lineEnd = r.err.find('\n');
            // The substr calls below rely on this position, so the test stops here if there is no
            // line end.
            ASSERT_NE(lineEnd, std::string::npos) << r.err;
            if (!c.message.empty()) {
                // For "kvst-sim: unknown option '-x'" the prefix has 10 characters and the line
                // ends at 29, leaving the 19 of the message.
                EXPECT_EQ(r.err.substr(prefix.size(), lineEnd - prefix.size()), c.message);
            }
            // Comparing all the rest, not searching in it, also rules out a third line.
            EXPECT_EQ(r.err.substr(lineEnd + 1), tryLine);
        }
    }
}
