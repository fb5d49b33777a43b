// kvst-monitor as a user runs it: the simulated loop, a real broker and a
// line file; Ctrl-C ends it with the station offline. And its command line.
#include "broker.h"
#include "discovery_check.h"
#include "../support/decimal_comma.h"
#include "../../apps/kvst-monitor/monitor_options.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

using namespace telemetry_test;
using nlohmann::json;

// Each row is one command line with a fragment of the expected error. Matching a fragment leaves
// the rest of the wording free to change, yet shows that the refusal came for the intended reason.
TEST(MonitorOptions, RefusesWhatCannotWork)
{
    struct Case {
        std::vector<std::string> args;
        const char* error;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {{"--simulated", "--mqtt", "mqtt://h"}, ""},
        {{"--port", "/dev/ttyUSB0", "--influx", "x.lp"}, ""},
        {{"--simulated", "--batteries", "2x8", "--faults", "crc", "--mqtt", "mqtts://h", "--discovery", "cells"}, ""},
        {{"--mqtt", "mqtt://h"}, "either --port DEVICE or --simulated"},
        {{"--simulated", "--port", "/dev/x", "--mqtt", "mqtt://h"}, "either --port DEVICE or --simulated"},
        {{"--simulated"}, "--mqtt URL, --influx FILE or both"},
        {{"--simulated", "--mqtt", "mqtt://u:p@h"}, "credentials file"},
        {{"--simulated", "--mqtt", "mqtt://h", "--password", "x"}, "unknown option '--password'"},
        {{"--simulated", "--mqtt"}, "option '--mqtt' needs a value"},
        {{"--port", "/dev/x", "--batteries", "2", "--influx", "f"}, "belong to --simulated"},
        {{"--simulated", "--batteries", "2x5", "--influx", "f"}, "4, 8 or 16"},
        {{"--simulated", "--influx", "f", "--mqtt-version", "4"}, "5 or 3.1.1"},
        {{"--simulated", "--influx", "f", "--discovery", "all"}, "none, aggregates or cells"},
    };
    for (const auto& c : cases) {
        // Fresh for each row, so a message left by an earlier row cannot satisfy this one.
        std::string error;
        const auto o = monitor::parse(c.args, error);
        // front() and back() need at least one argument, so a row with an empty list must not be
        // added.
        SCOPED_TRACE(c.args.front() + " ... " + c.args.back());
        if (*c.error == 0) {
            EXPECT_TRUE(o) << error;
        } else {
            EXPECT_FALSE(o);
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
    std::string error;
    const auto o = monitor::parse({"--simulated", "--batteries", "3x8", "--mqtt", "mqtt://h", "--discovery", "none"}, error);
    // ASSERT and not EXPECT, because the next lines dereference the result.
    ASSERT_TRUE(o);
    EXPECT_EQ(o->sim.batteries, 3);
    EXPECT_FALSE(o->discovery);
}

TEST(Monitor, PublishesTheSimulatedLoopAndEndsCleanlyOnCtrlC)
{
    TempDir dir;
    Broker broker(dir);
    // Subscribed before the monitor starts, so its first messages are seen too. The filter keeps
    // out other topic trees, such as homeassistant/.
    Subscriber sub(broker.port(), "kvst/#");
    const std::string lines = dir.file("ticks.lp");
    const std::string out = dir.file("monitor.out");
    const pid_t pid = ::fork();
    if (pid == 0) {
        // A file instead of a pipe: the monitor cannot block on output nobody reads, and the whole
        // text is there for the failure messages afterwards.
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::execl(KVST_MONITOR, "kvst-monitor", "--simulated", "--batteries", "2x4", "--mqtt", broker.url().c_str(),
                "--station", "mon 1", "--influx", lines.c_str(), "--summary", "1", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The topic is tested first, so payloads of other topics are never parsed. "2x4" is two
    // batteries of four cells, so "measured" equal to 4 means that every cell of that battery had
    // a value.
    const bool published = sub.waitFor([](const auto& all) {
        int full = 0;
        for (const auto& r : all)
            full += r.topic.ends_with("/battery") && json::parse(r.payload)["measured"] == 4;
        return full >= 4;  // both batteries, twice
    }, 30);
    ::kill(pid, SIGINT);
    // The monitor is signalled and reaped before any ASSERT can leave the test, so a failed wait
    // does not leave it running.
    int status = -1;
    ::waitpid(pid, &status, 0);
    std::stringstream text;
    text << std::ifstream(out).rdbuf();
    ASSERT_TRUE(published) << text.str();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text.str();

    EXPECT_NE(text.str().find("cells in 2 batteries"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("MQTT: Connected"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("stopped"), std::string::npos) << text.str();
    // The frame trace stays off unless asked for.
    EXPECT_EQ(text.str().find("QUERY_CELL_MEASUREMENTS"), std::string::npos) << text.str();

    // The last message may reach the subscriber after the process has ended, hence the wait. In
    // the topic the space of "mon 1" is written %20, so "mon%201" is "mon", "%20" and "1".
    ASSERT_TRUE(sub.waitCount("kvst/mon%201/availability", 2));
    EXPECT_EQ(sub.on("kvst/mon%201/availability").back().payload, "offline");
    EXPECT_FALSE(sub.on("kvst/mon%201/aggregates").empty());
    EXPECT_FALSE(sub.on("kvst/mon%201/link").empty());

    std::ifstream in(lines);
    std::string line;
    int cells = 0, packs = 0, loops = 0;
    while (std::getline(in, line)) {
        // Either way of writing the station's space is accepted, escaped with a backslash or
        // percent-encoded.
        cells += line.starts_with("kvst_cell,station=mon\\ 1,") || line.starts_with("kvst_cell,station=mon%201,");
        packs += line.starts_with("kvst_pack,");
        loops += line.starts_with("kvst_loop,");
    }
    // The minimums follow from the 2x4 loop: two loop lines, two pack lines for each of them, and
    // one full round of 2 * 4 = 8 cell lines.
    EXPECT_GE(loops, 2);
    EXPECT_GE(packs, 2 * 2);
    EXPECT_GE(cells, 8);
}

namespace {

// kvst-monitor on the simulated loop, its output in a file; stopped with
// Ctrl-C by stop().
class MonitorProcess {
public:
    MonitorProcess(const TempDir& dir, std::vector<std::string> args, std::vector<std::string> env = {})
        : out_(dir.file("monitor.out"))
    {
        // execv() passes on exactly the list it is given, so the program name has to be put in
        // front as argv[0].
        args.insert(args.begin(), "kvst-monitor");
        pid_ = ::fork();
        if (pid_ == 0) {
            const int fd = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            // putenv() keeps the pointer itself and copies nothing; the strings in `env` live
            // until execv() replaces the process. This runs in the child, so the test's own
            // environment is untouched.
            for (const auto& e : env)
                ::putenv(const_cast<char*>(e.c_str()));
            // These point into the strings of `args`, which must not change from here on. The null
            // pointer at the end is how execv() finds the end of the list.
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(KVST_MONITOR, argv.data());
            ::_exit(127);
        }
    }
    // Ends the monitor when an ASSERT leaves a test early. Declared after the Broker, it is
    // destroyed first, so the monitor shuts down while the broker still runs.
    ~MonitorProcess() { stop(); }

    // Ctrl-C; the exit status.
    int stop()
    {
        // Signals and reaps once; later calls return the stored status, so a test may call stop()
        // and leave the destructor to call it again.
        if (pid_ > 0) {
            ::kill(pid_, SIGINT);
            ::waitpid(pid_, &status_, 0);
            pid_ = -1;
        }
        // This is the raw wait status: 0 means a normal exit with code 0, while an exit code of 1
        // would read as 256.
        return status_;
    }
    // Reads the file from the start at each call, so it also works while the monitor is still
    // writing.
    std::string output() const
    {
        std::stringstream text;
        text << std::ifstream(out_).rdbuf();
        return text.str();
    }

private:
    std::string out_;
    pid_t pid_ = -1;
    int status_ = -1;
};

// Parsing throws on a payload that is not JSON, which gtest reports as a failure of the calling
// test.
std::vector<json> payloads(Subscriber& sub, const std::string& topic)
{
    std::vector<json> out;
    for (const auto& r : sub.on(topic))
        out.push_back(json::parse(r.payload));
    return out;
}

// Battery messages by the pack's place in the loop.
std::map<int, std::vector<json>> batteries(Subscriber& sub)
{
    // The keys start at 0, and each list keeps the order of arrival, which lets a test compare a
    // message with the one before it.
    std::map<int, std::vector<json>> out;
    for (const auto& r : sub.messages())
        if (r.topic.ends_with("/battery")) {
            const json j = json::parse(r.payload);
            out[j["index"].get<int>()].push_back(j);
        }
    return out;
}

} // namespace

// The loop goes silent for six seconds. While it is, nothing reads as a
// measurement: no 0 V, no current frozen at its last value, and no cell value
// from before the break sent again with a new time.
TEST(MonitorLoopFaults, ABrokenLoopIsNoValueAndNothingStaleIsRestamped)
{
    TempDir dir;
    Broker broker(dir);
    Subscriber sub(broker.port(), "kvst/#");
    const std::string lines = dir.file("ticks.lp");
    MonitorProcess monitor(dir, {"--simulated", "--batteries", "2x4", "--faults", "break=4:6", "--mqtt", broker.url(),
                                 "--station", "brk", "--influx", lines, "--summary", "0"});
    // Measured in full, then the break has emptied the lists, then the loop is back in full.
    const bool seen = sub.waitFor([](const auto& all) {
        // Worked out anew from the whole list at each call. A first full battery message moves 0
        // to 1, an aggregate with no cells moves 1 to 2, and the next full battery message moves 2
        // to 3, where it stays. Full messages during phase 1 change nothing, so phase 3 cannot be
        // reached without the break.
        int phase = 0;
        for (const auto& r : all) {
            const bool full = r.topic.ends_with("/battery") && json::parse(r.payload)["measured"] == 4;
            if (phase != 1 && full)
                phase = phase == 0 ? 1 : 3;
            else if (phase == 1 && r.topic == "kvst/brk/aggregates" && json::parse(r.payload)["cells"] == 0)
                phase = 2;
        }
        return phase == 3;
    }, 60);
    // Stopped before the results are examined, so the line file is complete and no further
    // messages are being produced.
    EXPECT_EQ(monitor.stop(), 0);
    ASSERT_TRUE(seen) << monitor.output();

    int emptied = 0;
    for (const auto& a : payloads(sub, "kvst/brk/aggregates")) {
        for (const char* key : {"voltage_mv", "current_ma", "setpoint_mv"}) {
            // A JSON null is not equal to 0, so this accepts both a null and a real reading and
            // fails only on a literal zero. With no cells listed, the check below demands the
            // null.
            EXPECT_NE(a[key], 0) << a;
            if (a["cells"] == 0) {
                EXPECT_TRUE(a[key].is_null()) << a;
            }
        }
        emptied += a["cells"] == 0;
    }
    // Without this, the null checks above could pass without ever having run.
    EXPECT_GT(emptied, 0);

    const auto packs = batteries(sub);
    EXPECT_EQ(packs.size(), 2u);
    for (const auto& [index, got] : packs) {
        for (size_t i = 0; i < got.size(); ++i) {
            for (const auto& v : got[i]["voltages_mv"])
                EXPECT_TRUE(v.is_null() || v.get<int>() > 1000) << got[i];  // 1000: the empty record's 1 V
            // A pack whose balancers did not answer since the last message has no values in this one.
            if (i > 0 && got[i]["answered"] <= got[i - 1]["answered"]) {
                // "answered" is compared with the previous message of the same pack. If it goes
                // from 12 to 12, nothing new came in, so no cell may count as measured and the sum
                // must be null; from 12 to 13 nothing is demanded. The first message has no
                // predecessor and is skipped.
                EXPECT_EQ(got[i]["measured"], 0) << got[i - 1] << "\n" << got[i];
                EXPECT_TRUE(got[i]["sum_mv"].is_null());
            }
        }
    }

    std::ifstream in(lines);
    std::string line;
    while (std::getline(in, line)) {
        // The same rule for the line file. The "=" and the closing "i" pin the whole number, so
        // 3300i does not match 0i and 10000i does not match 1000i.
        EXPECT_EQ(line.find("voltage_mv=0i"), std::string::npos) << line;
        EXPECT_EQ(line.find("setpoint_mv=0i"), std::string::npos) << line;
        EXPECT_EQ(line.find("voltage_mv=1000i"), std::string::npos) << line;
    }
}

// A balancer that was found but never answers: its pack's sum and the loop's
// voltage are unknown, never a sum over the cells that did answer; Home
// Assistant's templates give "unknown" for them rather than failing.
TEST(MonitorLoopFaults, ASilentBalancerLeavesSumsUnknownAndTemplatesHoldOnNull)
{
    TempDir dir;
    Broker broker(dir);
    // Everything is subscribed to, because the discovery check at the end needs the homeassistant/
    // configurations as well as the states.
    Subscriber sub(broker.port(), "#");
    MonitorProcess monitor(dir, {"--simulated", "--batteries", "2x4", "--faults", "silent=2", "--mqtt", broker.url(),
                                 "--station", "quiet", "--discovery", "cells", "--summary", "0"});
    const bool seen = sub.waitFor([](const auto& all) {
        int full = 0;
        for (const auto& r : all)
            if (r.topic.ends_with("/battery")) {
                const json j = json::parse(r.payload);
                // Only the healthy battery, index 1, is waited for. Battery 0 holds the silent
                // balancer and cannot reach four measured cells, so waiting for it would run into
                // the timeout.
                full += j["index"] == 1 && j["measured"] == 4;
            }
        return full >= 3;
    }, 60);
    EXPECT_EQ(monitor.stop(), 0);
    ASSERT_TRUE(seen) << monitor.output();

    bool measuredA = false;
    // Not const, because operator[] may insert. If battery 0 sent nothing, the loop runs over an
    // empty list and measuredA stays false, which fails the test below.
    auto packs = batteries(sub);
    for (const auto& a : packs[0]) {
        EXPECT_TRUE(a["sum_mv"].is_null()) << a;
        EXPECT_TRUE(a["voltages_mv"][1].is_null()) << a;
        // "silent=2" shows up as the second cell, voltages_mv[1]. With the other three measured,
        // the minimum and the spread can still be given, while the sum cannot.
        if (a["measured"] == 3) {
            measuredA = true;
            EXPECT_FALSE(a["min_mv"].is_null()) << a;
            EXPECT_FALSE(a["spread_mv"].is_null()) << a;
        }
    }
    EXPECT_TRUE(measuredA);
    // back() needs a non-empty list, which the wait above guarantees with its three full messages.
    EXPECT_FALSE(packs[1].back()["sum_mv"].is_null());
    for (const auto& a : payloads(sub, "kvst/quiet/aggregates"))
        EXPECT_TRUE(a["voltage_mv"].is_null()) << a;

    const auto rep = checkWithHomeAssistantRules(dir, sub.messages());
    // "configs" stays at -1 when the checker cannot be started or exits with an error, so this
    // also proves that it ran. The next check proves that some template really met a null.
    EXPECT_GT(rep.configs, 0) << rep.text;
    EXPECT_GT(rep.none, 0) << rep.text;
}

namespace {

// One line of InfluxDB line protocol, read as strictly as InfluxDB does:
// measurement, tags (key=value, neither empty), fields (integers "12i" or
// floats with a '.'), a timestamp. Empty when it holds, else what is wrong.
std::string lineProtocolFault(const std::string& line)
{
    // One cursor serves the whole line. token() moves it over what it reads and leaves it on the
    // stop character, which the caller checks and steps over.
    size_t i = 0;
    // Up to an unescaped stop character; backslash escapes the next one.
    auto token = [&](const char* stops) {
        std::string out;
        while (i < line.size() && !std::strchr(stops, line[i])) {
            if (line[i] == '\\' && i + 1 < line.size())
                ++i;
            else if (line[i] == '"' || static_cast<unsigned char>(line[i]) < 0x20)
                return std::string("\x01");
            out += line[i++];
        }
        return out;
    };
    // token() returns "\x01" when it meets a bare quote or a control character, which keeps bad
    // text apart from empty text.
    const std::string measurement = token(", ");
    if (measurement.empty() || measurement == "\x01")
        return "measurement";
    while (i < line.size() && line[i] == ',') {
        ++i;
        const std::string key = token("=, ");
        // The "\x01" result needs no test of its own here: the cursor then stands on the offending
        // character, which is not '='.
        if (key.empty() || i >= line.size() || line[i] != '=')
            return "tag key";
        ++i;
        const std::string value = token(", ");
        if (value.empty() || value == "\x01")
            return "empty or bad tag value for " + key;
    }
    if (i >= line.size() || line[i++] != ' ')
        return "no space before the fields";
    static const std::regex number(R"(-?\d+i|-?\d+(\.\d+)?([eE][-+]?\d+)?)");
    std::set<std::string> keys;
    // A do loop, because a line needs at least one field. Its condition also steps over the comma;
    // ++i is never 0 there, so it does not end the loop.
    do {
        const std::string key = token("= ");
        if (key.empty() || i >= line.size() || line[i++] != '=')
            return "field key";
        const size_t from = i;
        while (i < line.size() && line[i] != ',' && line[i] != ' ')
            ++i;
        // A decimal comma gets past this check: in "temperature_c=23,400" the value ends at the
        // comma and "23" is a valid number. The next round then reads "400" as a field key, finds
        // no '=' after it and refuses the line.
        if (!std::regex_match(line.substr(from, i - from), number))
            return "invalid field format: " + key + "=" + line.substr(from, i - from);
        if (!keys.insert(key).second)
            return "field twice: " + key;
    } while (i < line.size() && line[i] == ',' && ++i);
    if (i >= line.size() || line[i++] != ' ')
        return "no timestamp";
    // Nanoseconds since 1970 have 19 digits at present, as in 1700000000123000000, so a stamp in
    // milliseconds, with 13, is refused. The whole rest of the line must match, which rules out
    // trailing text.
    static const std::regex stamp(R"(\d{19})");
    if (!std::regex_match(line.substr(i), stamp))
        return "timestamp";
    return {};
}

} // namespace

// Tests the reader itself, since the locale test below relies on its verdict for each line of the
// file.
TEST(LineProtocol, TheStrictReaderRefusesWhatInfluxDbRefuses)
{
    for (const char* good : {"kvst_cell,station=a\\ b,pack=P\\,1,cell=3 voltage_mv=3300i,temperature_c=23.400 1700000000123000000",
                             "kvst_loop chains_complete=1i 1700000000123000000"})
        EXPECT_EQ(lineProtocolFault(good), "") << good;
    // One broken rule per line: a decimal comma, an empty tag value, an unescaped space in a tag,
    // a missing timestamp, and a field given twice.
    for (const char* bad : {"kvst_cell,station=a,cell=3 temperature_c=23,400 1700000000123000000",
                            "kvst_cell,station=,cell=3 voltage_mv=1i 1700000000123000000",
                            "kvst_cell,station=a b voltage_mv=1i 1700000000123000000",
                            "kvst_cell voltage_mv=1i",
                            "kvst_cell voltage_mv=1i,voltage_mv=2i 1700000000123000000"})
        EXPECT_NE(lineProtocolFault(bad), "") << bad;
}

// Under a German locale (Qt's application object takes the user's), every
// number for a machine keeps its '.': InfluxDB refuses "23,400" and loses the
// line, and a JSON payload would not parse.
TEST(Monitor, NumbersForMachinesIgnoreAGermanLocale)
{
    TempDir dir;
    ASSERT_TRUE(testsupport::switchToDecimalComma(dir.path().string())) << "no locale with a decimal comma";
    // With a null argument setlocale() only reports the current name. It is read while the
    // decimal-comma locale is in force, to be handed to the monitor in its environment; the test
    // itself then goes back to "C".
    const std::string localeName = std::setlocale(LC_ALL, nullptr);
    testsupport::useLocale("C");
    Broker broker(dir);
    Subscriber sub(broker.port(), "kvst/#");
    const std::string lines = dir.file("ticks.lp");
    const char* locpath = std::getenv("LOCPATH");
    std::vector<std::string> env = {"LC_ALL=" + localeName, "LANG=" + localeName};
    // LOCPATH is where glibc looks for locales. getenv() gives null when it is unset, and a string
    // must not be built from that.
    if (locpath)
        env.push_back(std::string("LOCPATH=") + locpath);
    // A name that needs escaping, one ending in a backslash.
    MonitorProcess monitor(dir, {"--simulated", "--batteries", "2x4", "--mqtt", broker.url(), "--station", "Halle 2,=\\",
                                 "--influx", lines, "--summary", "0"}, env);
    const bool seen = sub.waitFor([](const auto& all) {
        int full = 0;
        // accept() comes before parse(), so an invalid payload is simply not counted instead of
        // throwing inside the wait.
        for (const auto& r : all)
            full += r.topic.ends_with("/battery") && json::accept(r.payload) && json::parse(r.payload)["measured"] == 4;
        return full >= 4;
    }, 60);
    EXPECT_EQ(monitor.stop(), 0);
    ASSERT_TRUE(seen) << monitor.output();
    for (const auto& r : sub.messages()) {
        // Availability is a bare word such as "offline", not JSON.
        if (r.topic.ends_with("/availability"))
            continue;
        ASSERT_TRUE(json::accept(r.payload)) << r.payload;
        const json j = json::parse(r.payload);
        if (r.topic.ends_with("/battery") && j["measured"] == 4) {
            // Valid JSON alone would not be enough: a temperature sent as the string "23,4" would
            // parse too, but it is not a float.
            EXPECT_TRUE(j["temperature_max_c"].is_number_float()) << r.payload;
        }
    }

    std::ifstream in(lines);
    std::string line;
    int temperatures = 0, count = 0;
    while (std::getline(in, line)) {
        ++count;
        EXPECT_EQ(lineProtocolFault(line), "") << line;
        temperatures += line.find("temperature_c=") != std::string::npos;
        EXPECT_TRUE(line.find(",station=Halle\\ 2\\,\\=\\\\") != std::string::npos) << line;
    }
    EXPECT_GT(count, 0);
    // Temperatures are where a decimal comma would show, so at least one has to have been among
    // the lines checked.
    EXPECT_GT(temperatures, 0);
}

// The summary comes every few seconds; the broker link's changes are told
// at once, one line each, and the simulated loop's own line names it once.
TEST(Monitor, SaysWhenTheBrokerGoesAndComesBack)
{
    TempDir dir;
    Broker broker(dir);
    MonitorProcess monitor(dir, {"--simulated", "--batteries", "1x4", "--mqtt", broker.url(), "--station", "said",
                                 "--summary", "0"});
    auto waitOutput = [&](const std::string& text, size_t times) {
        // Polls for at least 20 seconds, 2000 times 10 ms. The output file only grows, so the text
        // is counted and not merely looked for: after the restart, the first "connected to" is
        // still there and a second one is needed.
        for (int i = 0; i < 2000; ++i) {
            const std::string out = monitor.output();
            size_t n = 0;
            for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1))
                ++n;
            if (n >= times)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    ASSERT_TRUE(waitOutput("MQTT: connected to", 1)) << monitor.output();
    broker.stop();
    ASSERT_TRUE(waitOutput("MQTT: connection lost", 1)) << monitor.output();
    broker.start();
    ASSERT_TRUE(waitOutput("MQTT: connected to", 2)) << monitor.output();
    EXPECT_EQ(monitor.stop(), 0);
    // Read again after the exit, so that what the monitor writes while shutting down is covered by
    // the checks below.
    const std::string out = monitor.output();
    EXPECT_NE(out.find("Simulated loop: "), std::string::npos) << out;
    EXPECT_EQ(out.find("Simulated loop: Simulated loop"), std::string::npos) << out;
    size_t lost = 0;
    for (size_t at = out.find("connection lost"); at != std::string::npos; at = out.find("connection lost", at + 1))
        ++lost;
    // Exactly one: neither failed attempts to reconnect nor the monitor's own shutdown may report
    // another loss.
    EXPECT_EQ(lost, 1u) << out;
}
