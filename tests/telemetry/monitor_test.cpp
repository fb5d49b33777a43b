// kvst-monitor as a user runs it: the simulated loop, a real broker and a
// line file; Ctrl-C ends it with the station offline. And its command line.
#include "broker.h"
#include "../../apps/kvst-monitor/monitor_options.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

using namespace telemetry_test;
using nlohmann::json;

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
        {{"--simulated", "--mqtt", "mqtt://h", "--password", "x"}, "unknown option --password"},
        {{"--simulated", "--mqtt"}, "--mqtt needs a value"},
        {{"--port", "/dev/x", "--batteries", "2", "--influx", "f"}, "belong to --simulated"},
        {{"--simulated", "--batteries", "2x5", "--influx", "f"}, "4, 8 or 16"},
        {{"--simulated", "--influx", "f", "--mqtt-version", "4"}, "5 or 3.1.1"},
        {{"--simulated", "--influx", "f", "--discovery", "all"}, "none, aggregates or cells"},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto o = monitor::parse(c.args, error);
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
    ASSERT_TRUE(o);
    EXPECT_EQ(o->sim.batteries, 3);
    EXPECT_FALSE(o->discovery);
}

TEST(Monitor, PublishesTheSimulatedLoopAndEndsCleanlyOnCtrlC)
{
    TempDir dir;
    Broker broker(dir);
    Subscriber sub(broker.port(), "kvst/#");
    const std::string lines = dir.file("ticks.lp");
    const std::string out = dir.file("monitor.out");
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::execl(KVST_MONITOR, "kvst-monitor", "--simulated", "--batteries", "2x4", "--mqtt", broker.url().c_str(),
                "--station", "mon 1", "--influx", lines.c_str(), "--summary", "1", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const bool published = sub.waitFor([](const auto& all) {
        int full = 0;
        for (const auto& r : all)
            full += r.topic.ends_with("/battery") && json::parse(r.payload)["measured"] == 4;
        return full >= 4;  // both batteries, twice
    }, 30);
    ::kill(pid, SIGINT);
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

    ASSERT_TRUE(sub.waitCount("kvst/mon%201/availability", 2));
    EXPECT_EQ(sub.on("kvst/mon%201/availability").back().payload, "offline");
    EXPECT_FALSE(sub.on("kvst/mon%201/aggregates").empty());
    EXPECT_FALSE(sub.on("kvst/mon%201/link").empty());

    std::ifstream in(lines);
    std::string line;
    int cells = 0, packs = 0, loops = 0;
    while (std::getline(in, line)) {
        cells += line.starts_with("kvst_cell,station=mon\\ 1,") || line.starts_with("kvst_cell,station=mon%201,");
        packs += line.starts_with("kvst_pack,");
        loops += line.starts_with("kvst_loop,");
    }
    EXPECT_GE(loops, 2);
    EXPECT_GE(packs, 2 * 2);
    EXPECT_GE(cells, 8);
}
