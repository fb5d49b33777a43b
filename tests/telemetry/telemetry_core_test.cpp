// Names into topics, ticks into payloads, settings files, and the queue's
// behaviour while no broker answers.
#include "packs.h"
#include "telemetry/influx.h"
#include "telemetry/line_file.h"
#include "telemetry/publisher.h"
#include "telemetry/settings.h"
#include "telemetry/tick.h"
#include "telemetry/topic.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace telemetry;
using nlohmann::json;

TEST(TopicEscape, TableAndRoundTrip)
{
    struct Case {
        std::string name, level, id;
    };
    const std::vector<Case> cases = {
        {"BAT0001", "BAT0001", "BAT0001"},
        {"", "%", "_"},
        {"a/b", "a%2Fb", "a_2Fb"},
        {"+", "%2B", "_2B"},
        {"#", "%23", "_23"},
        {"50%", "50%25", "50_25"},
        {"two words", "two%20words", "two_20words"},
        {"snake_case", "snake_case", "snake_5Fcase"},
        {"\xC3\xA9t\xFF", "%C3%A9t%FF", "_C3_A9t_FF"},
        {std::string("\x00\x1F\x7F", 3), "%00%1F%7F", "_00_1F_7F"},
        {"%", "%25", "_25"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        EXPECT_EQ(escapeLevel(c.name), c.level);
        EXPECT_EQ(discoveryId(c.name), c.id);
        EXPECT_EQ(unescapeLevel(c.level), c.name);
    }
    // Every byte survives the round trip, and no level holds a wildcard or a separator.
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    const std::string level = escapeLevel(all);
    EXPECT_EQ(level.find_first_of("/+#"), std::string::npos);
    for (const char c : level)
        EXPECT_TRUE(c > 0x20 && c < 0x7F);
    EXPECT_EQ(unescapeLevel(level), all);
    for (const char c : discoveryId(all))
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-');
}

TEST(TopicEscape, RefusesLevelsItCannotHaveMade)
{
    for (const char* bad : {"", "%2", "%zz", "%2f", "%41", "a%", "a b", "a+b", "x/y", "%%"})
        EXPECT_FALSE(unescapeLevel(bad)) << bad;
}

TEST(Topics, StationAndSerialAreEscaped)
{
    const Topics t("bench 1/+");
    EXPECT_EQ(t.availability(), "kvst/bench%201%2F%2B/availability");
    EXPECT_EQ(t.battery("#BAT"), "kvst/bench%201%2F%2B/%23BAT/battery");
    EXPECT_EQ(t.battery(""), "kvst/bench%201%2F%2B/%/battery");
}

TEST(TickMessages, BatteriesAggregatesAndLink)
{
    using telemetry_test::makeLoop;
    const auto owned = makeLoop({{"BATA", 4, 3300, true}, {"BATB", 3, 3400}});
    auto& loop = *owned;
    loop.snap.tables.balancer[6].packed = 0;  // battery B's second cell has no measurement yet
    tester::LinkHealth health;
    health.querySent(0, 20, 7);
    const TickView view = viewOf(loop.snap, loop.params, &health, 1700000000123);
    ASSERT_EQ(view.packs.size(), 2u);
    const auto msgs = tickMessages(Topics("st"), view);
    ASSERT_EQ(msgs.size(), 4u);

    EXPECT_EQ(msgs[0].topic, "kvst/st/BATA/battery");
    const json a = json::parse(msgs[0].payload);
    EXPECT_EQ(a["time"], 1700000000123);
    EXPECT_EQ(a["serial"], "BATA");
    EXPECT_EQ(a["index"], 0);
    EXPECT_EQ(a["ids"], json({1, 2, 3, 4}));
    EXPECT_EQ(a["voltages_mv"], json({3300, 3301, 3302, 3303}));
    EXPECT_EQ(a["temperatures_c"], json({25.0, 25.1, 25.2, 25.3}));
    EXPECT_EQ(a["currents_ma"], json({-1500, nullptr, nullptr, nullptr}));
    EXPECT_EQ(a["min_mv"], 3300);
    EXPECT_EQ(a["max_mv"], 3303);
    EXPECT_EQ(a["spread_mv"], 3);
    EXPECT_EQ(a["sum_mv"], 13206);
    EXPECT_EQ(a["temperature_max_c"], 25.3);
    EXPECT_EQ(a["current_ma"], -1500);

    // A missing measurement is null and stays out of min and max; the sum of
    // fewer cells than the pack has would read as a collapsed pack: null too.
    const json b = json::parse(msgs[1].payload);
    EXPECT_EQ(msgs[1].topic, "kvst/st/BATB/battery");
    EXPECT_EQ(b["ids"], json({5, 6, 7}));
    EXPECT_EQ(b["voltages_mv"], json({3400, nullptr, 3402}));
    EXPECT_EQ(b["measured"], 2);
    EXPECT_EQ(b["min_mv"], 3400);
    EXPECT_EQ(b["spread_mv"], 2);
    EXPECT_TRUE(b["sum_mv"].is_null());

    // The loop's voltage and setpoint count the missing cell as 1 V: null.
    EXPECT_EQ(msgs[2].topic, "kvst/st/aggregates");
    const json agg = json::parse(msgs[2].payload);
    EXPECT_EQ(agg["batteries"], 2);
    EXPECT_EQ(agg["cells"], 7);
    EXPECT_TRUE(agg["voltage_mv"].is_null());
    EXPECT_TRUE(agg["setpoint_mv"].is_null());
    EXPECT_EQ(agg["current_ma"], loop.params.batCurrent);
    EXPECT_EQ(msgs[3].topic, "kvst/st/link");
    EXPECT_TRUE(json::parse(msgs[3].payload)["last_chain_us"].is_null());

    // The same loop as InfluxDB lines: one per measured cell, per battery, and the loop.
    const std::string lines = influxLines("st 1", view);
    EXPECT_NE(lines.find("kvst_cell,station=st\\ 1,pack=BATA,cell=1 voltage_mv=3300i,temperature_c=25.000,"
                         "current_ma=-1500i 1700000000123000000\n"),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find("kvst_pack,station=st\\ 1,pack=BATB cells=3i,measured=2i,min_mv=3400i,max_mv=3402i,"
                         "spread_mv=2i 1700000000123000000\n"),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find("kvst_loop,station=st\\ 1 current_ma="), std::string::npos) << lines;
    EXPECT_EQ(lines.find("cell=6 "), std::string::npos);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 6 + 2 + 1);
}

// Balancers listed but not measured yet: the poll's aggregates hold 1 V per
// cell and a current and setpoint made of them; none of it is a reading.
TEST(TickMessages, NothingMeasuredYetIsNoValue)
{
    const auto owned = telemetry_test::makeLoop({{"BATA", 4, 3300, true}, {"BATB", 4, 3300}});
    auto& loop = *owned;
    for (int id = 1; id <= 8; ++id)
        loop.snap.tables.balancer[static_cast<size_t>(id)] = {};
    tester::CalcBMSParams(loop.snap.tables, 8, 12, tester::defaultSetpointCorrection, loop.params);
    ASSERT_GT(loop.params.batVoltage, 0);  // what went out before

    const TickView view = viewOf(loop.snap, loop.params, nullptr, 1);
    const auto msgs = tickMessages(Topics("st"), view);
    const json agg = json::parse(msgs[2].payload);
    for (const char* key : {"voltage_mv", "current_ma", "setpoint_mv"})
        EXPECT_TRUE(agg[key].is_null()) << key << " " << agg[key];
    for (size_t k = 0; k < 2; ++k) {
        const json b = json::parse(msgs[k].payload);
        for (const char* key : {"min_mv", "max_mv", "spread_mv", "sum_mv", "temperature_max_c", "current_ma"})
            EXPECT_TRUE(b[key].is_null()) << key << " " << b[key];
        EXPECT_EQ(b["measured"], 0);
    }
    const std::string lines = influxLines("st", view);
    for (const char* field : {"voltage_mv", "current_ma", "setpoint_mv", "sum_mv", "min_mv", "temperature_c"})
        EXPECT_EQ(lines.find(field), std::string::npos) << field << "\n" << lines;

    // Before the first chain: no balancer at all.
    const tester::TablesSnapshot none;
    const json empty = json::parse(tickMessages(Topics("st"), viewOf(none, tester::BmsParams{}, nullptr, 1))[0].payload);
    for (const char* key : {"voltage_mv", "current_ma", "setpoint_mv"})
        EXPECT_TRUE(empty[key].is_null()) << key;
}

TEST(TickMessages, SerialBytesThatAreNotUtf8StillMakeJson)
{
    const auto owned = telemetry_test::makeLoop({{"B\xFF\xC3(", 2, 3300}});
    auto& loop = *owned;
    const auto msgs = tickMessages(Topics("st"), viewOf(loop.snap, loop.params, nullptr, 0));
    EXPECT_EQ(msgs[0].topic, "kvst/st/B%FF%C3(/battery");
    EXPECT_TRUE(json::accept(msgs[0].payload));
    for (const auto& m : discoveryMessages(Topics("st"), "\xFE", viewOf(loop.snap, loop.params, nullptr, 0),
                                           DiscoveryScope::AggregatesAndCells))
        EXPECT_TRUE(json::accept(m.payload)) << m.topic;
}

TEST(Discovery, TheStationIsADeviceWithMakerAndVersion)
{
    const auto owned = telemetry_test::makeLoop({{"BATA", 2, 3300}});
    const auto msgs = discoveryMessages(Topics("st"), "st", viewOf(owned->snap, owned->params, nullptr, 0),
                                        DiscoveryScope::Aggregates);
    ASSERT_FALSE(msgs.empty());
    const json device = json::parse(msgs.front().payload)["device"];
    EXPECT_EQ(device["identifiers"], json({"kvst_st"}));
    EXPECT_FALSE(device.value("manufacturer", "").empty()) << device;
    EXPECT_EQ(device.value("sw_version", ""), KVST_VERSION) << device;
}

TEST(Settings, BrokerUrls)
{
    struct Case {
        const char* url;
        bool ok;
        bool tls;
        const char* host;
        int port;
    };
    const Case cases[] = {
        {"mqtt://broker.lan", true, false, "broker.lan", 1883},
        {"mqtts://broker.lan", true, true, "broker.lan", 8883},
        {"mqtt://127.0.0.1:1884/", true, false, "127.0.0.1", 1884},
        {"mqtts://[::1]:9000", true, true, "::1", 9000},
        {"mqtt://user:secret@broker", false, false, "", 0},
        {"http://broker", false, false, "", 0},
        {"mqtt://", false, false, "", 0},
        {"mqtt://host:0", false, false, "", 0},
        {"mqtt://host:70000", false, false, "", 0},
        {"mqtt://host:12x", false, false, "", 0},
        {"mqtt://host:", false, false, "", 0},
        {"mqtt://host/path", false, false, "", 0},
        {"mqtt://[::1", false, false, "", 0},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto b = parseBrokerUrl(c.url, error);
        ASSERT_EQ(b.has_value(), c.ok) << c.url;
        if (!c.ok) {
            EXPECT_FALSE(error.empty()) << c.url;
            EXPECT_EQ(error.find("secret"), std::string::npos);
            continue;
        }
        EXPECT_EQ(b->tls, c.tls) << c.url;
        EXPECT_EQ(b->host, c.host) << c.url;
        EXPECT_EQ(b->port, c.port) << c.url;
    }
    EXPECT_EQ(parseProtocolVersion("3.1.1"), 4);
    EXPECT_EQ(parseProtocolVersion("5"), 5);
    EXPECT_FALSE(parseProtocolVersion("3"));
}

TEST(Settings, CredentialsFile)
{
    const auto dir = std::filesystem::temp_directory_path() / ("kvst-cred-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto file = [&](const std::string& name, const std::string& text) {
        std::ofstream((dir / name).string()) << text;
        return (dir / name).string();
    };
    std::string error;
    const auto ok = loadCredentials(file("ok.toml", "username = \"station\"\npassword = \"p\\\"w\"\n"), error);
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(ok->username, "station");
    EXPECT_EQ(ok->password, "p\"w");

    // Errors say where, never what: the text around the fault is the password.
    for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
             {"broken.toml", "username = \"u\"\npassword = \"hunter2\n"},
             {"nouser.toml", "password = \"hunter2\"\n"},
             {"baretext.toml", "hunter2 hunter2\n"},
             {"misspelt.toml", "username = \"u\"\npasswort = \"hunter2\"\n"},
             {"number.toml", "username = \"u\"\npassword = 12345\n"}}) {
        error.clear();
        EXPECT_FALSE(loadCredentials(file(name, text), error)) << name;
        EXPECT_NE(error.find(name), std::string::npos) << error;
        EXPECT_EQ(error.find("hunter2"), std::string::npos) << error;
        EXPECT_EQ(error.find("12345"), std::string::npos) << error;
        if (name == "misspelt.toml" || name == "number.toml") {
            EXPECT_NE(error.find("line 2"), std::string::npos) << error;
        }
    }
    error.clear();
    EXPECT_FALSE(loadCredentials((dir / "missing.toml").string(), error));
    EXPECT_NE(error.find("missing.toml"), std::string::npos);
    std::filesystem::remove_all(dir);
}

TEST(Publisher, WithoutBrokerNewestValuesWinAndDropsAreCounted)
{
    PublisherConfig cfg;
    std::string error;
    cfg.broker = *parseBrokerUrl("mqtt://127.0.0.1:1", error);  // nothing listens on port 1
    cfg.availabilityTopic = "kvst/x/availability";
    cfg.queueLimit = 3;
    Publisher p(cfg);
    p.start();
    for (int tick = 0; tick < 10; ++tick)
        p.publish({{"kvst/x/a", std::to_string(tick)}, {"kvst/x/b", std::to_string(tick)}});
    auto s = p.status();
    EXPECT_EQ(s.queued, 2u);          // one per topic
    EXPECT_EQ(s.dropped, 18u);        // every older value
    p.publish({{"kvst/x/c", "1"}, {"kvst/x/d", "1"}});
    s = p.status();
    EXPECT_EQ(s.queued, 3u);          // the limit: the oldest went
    EXPECT_EQ(s.dropped, 19u);
    for (int i = 0; i < 200 && p.status().lastError.empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    s = p.status();
    EXPECT_NE(s.state, LinkState::Connected);
    EXPECT_NE(s.lastError.find("refused"), std::string::npos) << s.lastError;
    EXPECT_NE(statusLine(s).find("19 dropped"), std::string::npos) << statusLine(s);
    p.stop();
    EXPECT_EQ(p.status().state, LinkState::Stopped);
}

TEST(Publisher, KeepAliveFindsAHungBrokerWithinHalfAMinute)
{
    EXPECT_LE(PublisherConfig{}.keepAliveS, 15);
}

TEST(LineFile, AppendsInOrderAndReportsAFullDisk)
{
    const auto path = std::filesystem::temp_directory_path() / ("kvst-lines-" + std::to_string(::getpid()) + ".lp");
    std::filesystem::remove(path);
    std::string error;
    {
        std::ofstream(path) << "earlier\n";
        LineFile file(path.string(), error);
        ASSERT_TRUE(file.ok()) << error;
        for (int i = 0; i < 100; ++i)
            file.append("line " + std::to_string(i) + "\n");
    }
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "earlier");  // appended, never truncated
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(std::getline(in, line));
        EXPECT_EQ(line, "line " + std::to_string(i));
    }
    std::filesystem::remove(path);

    LineFile full("/dev/full", error);
    ASSERT_TRUE(full.ok()) << error;
    full.append("x\n");
    for (int i = 0; i < 200 && full.lastError().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(full.lastError().find("/dev/full"), std::string::npos) << full.lastError();
    EXPECT_EQ(full.dropped(), 1u);

    error.clear();
    EXPECT_FALSE(LineFile("/nonexistent/dir/x.lp", error).ok());
    EXPECT_NE(error.find("/nonexistent/dir/x.lp"), std::string::npos);
}
