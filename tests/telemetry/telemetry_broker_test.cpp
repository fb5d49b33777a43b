// The publisher against a real mosquitto broker: what a subscriber and Home
// Assistant see, the Last Will, a broker that goes away mid-run, TLS, logins
// and names that are not safe as topic levels.
#include "broker.h"
#include "discovery_check.h"
#include "packs.h"
#include "telemetry/station.h"
#include "telemetry/topic.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <regex>
#include <set>

using namespace telemetry;
using namespace telemetry_test;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

StationConfig stationConfig(const std::string& url, const std::string& station, int protocol = 5)
{
    StationConfig c;
    c.station = station;
    std::string error;
    c.publisher.broker = *parseBrokerUrl(url, error);
    c.publisher.protocolVersion = protocol;
    return c;
}

TickView tick(const Loop& loop, int64_t time)
{
    return viewOf(loop.snap, loop.params, nullptr, time);
}

bool waitState(const Station& s, LinkState want, int seconds = 10)
{
    for (int i = 0; i < seconds * 100; ++i) {
        if (s.status().state == want)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Home Assistant accepts every configuration and every template yields a
// number or "unknown" from each payload seen on its state topic.
void checkDiscovery(const TempDir& dir, Subscriber& sub, size_t expectedConfigs)
{
    // Configurations go at QoS 1, behind the ticks when there are many.
    sub.waitFor([&](const auto& got) { return configsOf(got).size() >= expectedConfigs; });
    const auto all = sub.messages();
    EXPECT_EQ(configsOf(all).size(), expectedConfigs);
    const auto rep = checkWithHomeAssistantRules(dir, all);
    EXPECT_EQ(rep.configs, static_cast<int>(expectedConfigs)) << rep.text;
    EXPECT_GE(rep.rendered, static_cast<int>(expectedConfigs)) << rep.text;
}

} // namespace

class BrokerTest : public ::testing::TestWithParam<int> {};

TEST_P(BrokerTest, TicksDiscoveryAndAvailabilityReachASubscriber)
{
    TempDir dir;
    Broker broker(dir);
    Subscriber sub(broker.port());
    const auto owned = makeLoop({{"PACK-A", 4, 3300, true}, {"PACK-B", 8, 3400}});
    auto cfg = stationConfig(broker.url(), "bench1", GetParam());
    cfg.scope = DiscoveryScope::AggregatesAndCells;
    Station station(cfg);
    station.start();
    ASSERT_TRUE(waitState(station, LinkState::Connected)) << statusLine(station.status());

    // Faster than any poll, and nothing may go missing while the broker is there.
    constexpr int ticks = 50;
    for (int t = 1; t <= ticks; ++t) {
        station.publishTick(tick(*owned, t));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(sub.waitCount("kvst/bench1/link", ticks)) << statusLine(station.status()) << ", received "
                                                          << sub.count("kvst/bench1/link");
    for (const char* topic : {"kvst/bench1/PACK-A/battery", "kvst/bench1/PACK-B/battery", "kvst/bench1/aggregates"}) {
        const auto got = sub.on(topic);
        ASSERT_EQ(got.size(), size_t(ticks)) << topic;
        for (int t = 0; t < ticks; ++t)
            EXPECT_EQ(json::parse(got[size_t(t)].payload)["time"], t + 1) << topic;  // in order
    }
    const json b = json::parse(sub.on("kvst/bench1/PACK-B/battery").back().payload);
    EXPECT_EQ(b["voltages_mv"].size(), 8u);
    EXPECT_EQ(b["min_mv"], 3400);
    EXPECT_EQ(b["spread_mv"], 7);
    EXPECT_EQ(sub.on("kvst/bench1/availability").at(0).payload, "online");

    // 3 loop sensors; per pack 5 aggregates (+ current for A) and a sensor per cell.
    checkDiscovery(dir, sub, 3 + (6 + 4) + (5 + 8));
    const auto status = station.status();
    EXPECT_EQ(status.dropped, 0u);
    EXPECT_EQ(status.connects, 1u);

    // What Home Assistant finds when it starts after us: retained discovery and "online".
    Subscriber late(broker.port());
    ASSERT_TRUE(late.waitFor([](const auto& all) { return all.size() >= 3 + 10 + 13 + 1; }));
    for (const auto& r : late.messages())
        if (r.topic.starts_with("homeassistant/") || r.topic.ends_with("/availability")) {
            EXPECT_TRUE(r.retained) << r.topic;
        }
    EXPECT_EQ(late.on("kvst/bench1/availability").at(0).payload, "online");

    // A clean stop says "offline" itself.
    station.stop();
    ASSERT_TRUE(sub.waitCount("kvst/bench1/availability", 2));
    EXPECT_EQ(sub.on("kvst/bench1/availability").back().payload, "offline");
}

INSTANTIATE_TEST_SUITE_P(Protocols, BrokerTest, ::testing::Values(5, 4),
                         [](const auto& info) { return info.param == 5 ? "Mqtt5" : "Mqtt311"; });

TEST(BrokerWill, KilledPublisherIsReportedOffline)
{
    TempDir dir;
    Broker broker(dir);
    Subscriber sub(broker.port(), "kvst/#");
    const std::string url = broker.url();
    const pid_t child = ::fork();
    if (child == 0) {
        const auto owned = makeLoop({{"PACK", 4, 3300}});
        Station station(stationConfig(url, "killed"));
        station.start();
        for (int t = 1;; ++t) {
            station.publishTick(tick(*owned, t));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    ASSERT_TRUE(sub.waitCount("kvst/killed/PACK/battery", 2));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(sub.waitCount("kvst/killed/availability", 2));
    const auto avail = sub.on("kvst/killed/availability");
    EXPECT_EQ(avail.front().payload, "online");
    EXPECT_EQ(avail.back().payload, "offline");
}

TEST(BrokerRestart, PollKeepsItsPeriodAndNewestValuesArriveAfterwards)
{
    TempDir dir;
    Broker broker(dir);
    Subscriber sub(broker.port(), "#");
    const auto owned = makeLoop({{"PACK", 16, 3300}});
    auto cfg = stationConfig(broker.url(), "restart");
    Station station(cfg);
    station.start();
    ASSERT_TRUE(waitState(station, LinkState::Connected));

    // A one-second poll; the broker goes at tick 2 and comes back at tick 5.
    constexpr int ticks = 9;
    const auto start = Clock::now();
    std::chrono::milliseconds worstLate{0};
    bool errorShown = false;
    for (int t = 1; t <= ticks; ++t) {
        errorShown = errorShown || !station.status().lastError.empty();
        const auto due = start + std::chrono::seconds(t - 1);
        std::this_thread::sleep_until(due);
        worstLate = std::max(worstLate, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - due));
        station.publishTick(tick(*owned, t));
        if (t == 2) {
            ASSERT_TRUE(sub.waitCount("kvst/restart/link", 2));
            broker.stop();
        }
        if (t == 5)
            broker.start();
    }
    // Half a period of slack: a poll held up by a connect attempt or a full
    // socket would lose whole ticks.
    EXPECT_LT(worstLate.count(), 500);

    ASSERT_TRUE(sub.waitFor([](const auto& all) {
        return std::any_of(all.begin(), all.end(), [](const Received& r) {
            return r.topic == "kvst/restart/link" && json::parse(r.payload)["time"] == ticks;
        });
    }, 20)) << statusLine(station.status());
    const auto status = station.status();
    EXPECT_GE(status.connects, 2u);
    EXPECT_GT(status.dropped, 0u) << statusLine(status);
    // The outage was shown while it lasted, and is gone once connected again.
    EXPECT_TRUE(errorShown);
    EXPECT_TRUE(status.lastError.empty()) << statusLine(status);
    // The restarted broker kept nothing, so each configuration seen twice was sent again.
    ASSERT_TRUE(sub.waitFor([](const auto& all) {
        return std::count_if(all.begin(), all.end(), [](const Received& r) { return r.topic.starts_with("homeassistant/"); }) >=
               2 * (3 + 5);
    }));
    std::map<std::string, int> configs;
    for (const auto& r : sub.messages())
        if (r.topic.starts_with("homeassistant/"))
            ++configs[r.topic];
    EXPECT_EQ(configs.size(), 3u + 5u);
    for (const auto& [topic, n] : configs)
        EXPECT_EQ(n, 2) << topic;
}

namespace {

// A CA, a server certificate for 127.0.0.1 signed by it, and an unrelated CA.
void makeCertificates(const TempDir& dir)
{
    const std::string d = dir.path().string();
    auto ssl = [&](const std::string& args) {
        ASSERT_EQ(run("cd '" + d + "' && openssl " + args + " >>openssl.log 2>&1"), 0) << args;
    };
    for (const char* ca : {"ca", "other"})
        ssl(std::string("req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=kvst-test-") + ca + " -keyout " + ca +
            ".key -out " + ca + ".crt");
    ssl("req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout server.key -out server.csr");
    dir.write("san.ext", "subjectAltName=IP:127.0.0.1\n");
    ssl("x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -extfile san.ext -out server.crt");
    run("chmod 644 '" + d + "'/*");
}

} // namespace

TEST(BrokerTls, TheRightCaConnectsAWrongOneIsRefused)
{
    TempDir dir;
    makeCertificates(dir);
    if (HasFatalFailure())
        return;
    const int tlsPort = freePort();
    Broker broker(dir, "listener %PORT% 127.0.0.1\nallow_anonymous true\n"
                       "listener " + std::to_string(tlsPort) + " 127.0.0.1\n"
                       "cafile " + dir.file("ca.crt") + "\ncertfile " + dir.file("server.crt") +
                       "\nkeyfile " + dir.file("server.key") + "\n");
    for (int i = 0; i < 300 && !portAccepts(tlsPort); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Subscriber sub(broker.port(), "kvst/#");
    const auto owned = makeLoop({{"PACK", 4, 3300}});
    const std::string tlsUrl = "mqtts://127.0.0.1:" + std::to_string(tlsPort);

    auto good = stationConfig(tlsUrl, "tls");
    good.publisher.caFile = dir.file("ca.crt");
    Station station(good);
    station.start();
    ASSERT_TRUE(waitState(station, LinkState::Connected)) << statusLine(station.status()) << broker.log();
    station.publishTick(tick(*owned, 1));
    EXPECT_TRUE(sub.waitCount("kvst/tls/PACK/battery", 1));

    auto wrong = stationConfig(tlsUrl, "wrongca");
    wrong.publisher.caFile = dir.file("other.crt");
    Station refused(wrong);
    refused.start();
    refused.publishTick(tick(*owned, 1));
    for (int i = 0; i < 500 && refused.status().lastError.empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto s = refused.status();
    EXPECT_NE(s.state, LinkState::Connected);
    EXPECT_NE(s.lastError.find("not signed by the CA in"), std::string::npos) << s.lastError;
    refused.stop();
    station.stop();
    EXPECT_EQ(sub.count("kvst/wrongca/PACK/battery"), 0u);
    EXPECT_EQ(sub.count("kvst/wrongca/availability"), 0u);

    auto missing = stationConfig(tlsUrl, "missing");
    missing.publisher.caFile = dir.file("nothing.crt");
    Station noCa(missing);
    noCa.start();
    for (int i = 0; i < 200 && noCa.status().lastError.empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(noCa.status().lastError.find("nothing.crt"), std::string::npos) << noCa.status().lastError;
}

TEST(BrokerLogin, CredentialsFromTheFileAndNoPasswordInTheError)
{
    TempDir dir;
    // mosquitto_passwd hashes a plain "user:password" file in place.
    dir.write("passwd", "station:s3cret-pw\n");
    ASSERT_EQ(run("mosquitto_passwd -U '" + dir.file("passwd") + "' >/dev/null 2>&1 && chmod 644 '" +
                  dir.file("passwd") + "'"), 0);
    Broker broker(dir, "listener %PORT% 127.0.0.1\nallow_anonymous false\npassword_file " + dir.file("passwd") + "\n");

    dir.write("good.toml", "username = \"station\"\npassword = \"s3cret-pw\"\n");
    dir.write("bad.toml", "username = \"station\"\npassword = \"wr0ng-pw\"\n");
    std::string error;
    for (const char* file : {"good.toml", "bad.toml"}) {
        SCOPED_TRACE(file);
        auto cfg = stationConfig(broker.url(), "login");
        cfg.publisher.credentials = loadCredentials(dir.file(file), error);
        ASSERT_TRUE(cfg.publisher.credentials) << error;
        Station station(cfg);
        station.start();
        if (std::string(file) == "good.toml") {
            EXPECT_TRUE(waitState(station, LinkState::Connected)) << statusLine(station.status());
        } else {
            for (int i = 0; i < 500 && station.status().lastError.empty(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const auto s = station.status();
            EXPECT_NE(s.state, LinkState::Connected);
            EXPECT_NE(s.lastError.find("refused"), std::string::npos) << s.lastError;
            EXPECT_EQ(statusLine(s).find("wr0ng-pw"), std::string::npos);
        }
    }
}

TEST(BrokerNames, UnsafeStationAndSerialsStayOneLevelEach)
{
    TempDir dir;
    Broker broker(dir);
    Subscriber sub(broker.port());
    const std::string station = "hall 2/+#\xE9";
    const std::vector<std::string> serials = {"A/B", "+", "#1", "two words", "\xC3\xA9\xFF", ""};
    std::vector<PackSpec> specs;
    for (const auto& s : serials)
        specs.push_back({s, 2, 3300});
    const auto owned = makeLoop(specs);
    auto cfg = stationConfig(broker.url(), station);
    cfg.scope = DiscoveryScope::AggregatesAndCells;
    Station st(cfg);
    st.start();
    st.publishTick(tick(*owned, 1));
    ASSERT_TRUE(sub.waitFor([](const auto& all) {
        return std::count_if(all.begin(), all.end(), [](const Received& r) { return r.topic.ends_with("/battery"); }) == 6;
    })) << statusLine(st.status());

    std::set<std::string> got;
    for (const auto& r : sub.messages()) {
        if (!r.topic.ends_with("/battery"))
            continue;
        // kvst / station / serial / battery: exactly four levels, each one read back to the name.
        std::vector<std::string> levels;
        for (size_t from = 0, to; from <= r.topic.size(); from = to + 1) {
            to = std::min(r.topic.find('/', from), r.topic.size());
            levels.push_back(r.topic.substr(from, to - from));
        }
        ASSERT_EQ(levels.size(), 4u) << r.topic;
        EXPECT_EQ(unescapeLevel(levels[1]), station);
        got.insert(unescapeLevel(levels[2]).value_or("?"));
        EXPECT_TRUE(json::accept(r.payload));
    }
    EXPECT_EQ(got, std::set<std::string>(serials.begin(), serials.end()));
    ASSERT_TRUE(sub.waitCount(Topics(station).link(), 1));  // the tick's last message
    checkDiscovery(dir, sub, 3 + 6 * (5 + 2));
    EXPECT_EQ(st.status().dropped, 0u);
}

namespace {

std::string tlsListener(const TempDir& dir, int port)
{
    return "listener " + std::to_string(port) + " 127.0.0.1\ncafile " + dir.file("ca.crt") + "\ncertfile " +
           dir.file("server.crt") + "\nkeyfile " + dir.file("server.key") + "\n";
}

// The process's trust for the system's CAs, as OpenSSL reads it, for one test.
class SystemCa {
public:
    explicit SystemCa(const std::string& file)
    {
        if (const char* old = std::getenv("SSL_CERT_FILE"))
            old_ = old;
        ::setenv("SSL_CERT_FILE", file.c_str(), 1);
    }
    ~SystemCa()
    {
        if (old_)
            ::setenv("SSL_CERT_FILE", old_->c_str(), 1);
        else
            ::unsetenv("SSL_CERT_FILE");
    }

private:
    std::optional<std::string> old_;
};

} // namespace

// mqtts:// without a CA file trusts the system's CAs; a station that booted
// before its broker, and one whose broker restarted, must connect again.
TEST(BrokerTls, TheSystemsCasReconnectAfterAFailedAttempt)
{
    TempDir dir;
    makeCertificates(dir);
    if (HasFatalFailure())
        return;
    const SystemCa trust(dir.file("ca.crt"));
    const int tlsPort = freePort();
    const std::string tlsUrl = "mqtts://127.0.0.1:" + std::to_string(tlsPort);
    const auto owned = makeLoop({{"PACK", 4, 3300}});

    Station station(stationConfig(tlsUrl, "systemca"));
    station.start();
    // Nothing listens yet: the first attempt fails.
    for (int i = 0; i < 1000 && station.status().lastError.empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(station.status().lastError.empty());

    Broker broker(dir, "listener %PORT% 127.0.0.1\nallow_anonymous true\n" + tlsListener(dir, tlsPort));
    ASSERT_TRUE(waitState(station, LinkState::Connected, 20)) << statusLine(station.status()) << broker.log();
    Subscriber sub(broker.port(), "kvst/#");
    station.publishTick(tick(*owned, 1));
    EXPECT_TRUE(sub.waitCount("kvst/systemca/PACK/battery", 1)) << statusLine(station.status());

    broker.stop();
    ASSERT_TRUE(waitState(station, LinkState::Waiting)) << statusLine(station.status());
    broker.start();
    ASSERT_TRUE(waitState(station, LinkState::Connected, 20)) << statusLine(station.status());
    EXPECT_EQ(station.status().connects, 2u);
    station.stop();
}

// What a station announced and no longer announces is cleared, also when the
// change comes with a restart of the station: per-cell sensors to aggregates,
// a loop with fewer packs, discovery switched off.
TEST(BrokerDiscovery, WhatIsNoLongerAnnouncedIsClearedAcrossRestarts)
{
    TempDir dir;
    Broker broker(dir);
    Subscriber sub(broker.port(), "homeassistant/#");
    // What Home Assistant finds when it starts, once it holds `n` configurations
    // (clearing goes on after the station's first tick).
    auto retainedConfigs = [&](size_t n) {
        std::set<std::string> topics;
        for (int attempt = 0; attempt < 50; ++attempt) {
            Subscriber late(broker.port(), "homeassistant/#");
            late.waitFor([&](const auto& all) { return all.size() >= n; }, 1);
            topics.clear();
            for (const auto& r : late.messages())
                if (r.retained && !r.payload.empty())
                    topics.insert(r.topic);
            if (topics.size() == n)
                break;
        }
        return topics;
    };
    // A station started anew with the loop and settings given; what is left
    // on the broker once it has settled.
    auto run = [&](const std::vector<PackSpec>& packs, bool discovery, DiscoveryScope scope, size_t expected) {
        const auto owned = makeLoop(packs);
        auto cfg = stationConfig(broker.url(), "bench");
        cfg.discovery = discovery;
        cfg.scope = scope;
        Station station(cfg);
        station.start();
        EXPECT_TRUE(waitState(station, LinkState::Connected));
        station.publishTick(tick(*owned, 1));
        // Every retained change reaches a live subscriber too.
        EXPECT_TRUE(sub.waitFor([&](const auto& all) { return configsOf(all).size() == expected; }))
            << configsOf(sub.messages()).size();
        return retainedConfigs(expected);
    };

    // 3 loop sensors; per pack 5 aggregates and one per cell.
    EXPECT_EQ(run({{"A", 16, 3300}, {"B", 16, 3300}}, true, DiscoveryScope::AggregatesAndCells, 3 + 2 * 21).size(),
              3u + 2 * 21);
    // Aggregates only: the 32 cell sensors go.
    EXPECT_EQ(run({{"A", 16, 3300}, {"B", 16, 3300}}, true, DiscoveryScope::Aggregates, 3 + 2 * 5).size(), 3u + 2 * 5);
    // One pack fewer.
    const auto left = run({{"A", 16, 3300}}, true, DiscoveryScope::Aggregates, 3 + 5);
    EXPECT_EQ(left.size(), 3u + 5);
    for (const auto& t : left)
        EXPECT_EQ(t.find("pack-B"), std::string::npos) << t;
    // No discovery: nothing of this station stays.
    EXPECT_TRUE(run({{"A", 16, 3300}}, false, DiscoveryScope::Aggregates, 0).empty());

    // Within one run, a pack that leaves takes its sensors along.
    const auto two = makeLoop({{"A", 4, 3300}, {"B", 4, 3300}});
    const auto one = makeLoop({{"A", 4, 3300}});
    Station station(stationConfig(broker.url(), "bench"));
    station.start();
    station.publishTick(tick(*two, 1));
    ASSERT_TRUE(sub.waitFor([](const auto& all) { return configsOf(all).size() == 3 + 2 * 5; }));
    station.publishTick(tick(*one, 2));
    EXPECT_TRUE(sub.waitFor([](const auto& all) { return configsOf(all).size() == 3 + 5; })) << configsOf(sub.messages()).size();
    station.stop();
}

// A broker that hangs with its socket open: "sent" counts only what it
// acknowledged, and the keep-alive notices it.
TEST(BrokerFrozen, SentMeansAcknowledgedAndAHungBrokerIsNoticed)
{
    EXPECT_LE(PublisherConfig{}.keepAliveS, 15);
    TempDir dir;
    Broker broker(dir);
    const auto owned = makeLoop({{"PACK", 4, 3300}});
    auto cfg = stationConfig(broker.url(), "frozen");
    cfg.discovery = false;
    cfg.publisher.keepAliveS = 5;  // the least the library takes
    Station station(cfg);
    station.start();
    ASSERT_TRUE(waitState(station, LinkState::Connected));
    station.publishTick(tick(*owned, 1));
    for (int i = 0; i < 500 && station.status().sent < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(station.status().sent, 3u) << statusLine(station.status());  // battery, aggregates, link

    broker.signal(SIGSTOP);
    station.publishTick(tick(*owned, 2));
    station.publishTick(tick(*owned, 3));
    ASSERT_TRUE(waitState(station, LinkState::Waiting, 20)) << statusLine(station.status());
    const auto s = station.status();
    EXPECT_EQ(s.sent, 3u) << statusLine(s);
    EXPECT_EQ(s.unacknowledged, 0u);
    EXPECT_EQ(s.dropped + s.queued, 6u) << statusLine(s);
    EXPECT_FALSE(s.lastError.empty());

    broker.signal(SIGCONT);
    ASSERT_TRUE(waitState(station, LinkState::Connected, 20)) << statusLine(station.status());
    station.stop();
}

namespace {

// Answers whatever connects with an HTTP error page and hangs up.
class HttpServer {
public:
    HttpServer() : port_(freePort())
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port_));
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 8);
        thread_ = std::thread([this] {
            for (;;) {
                const int c = ::accept(fd_, nullptr, nullptr);
                if (c < 0)
                    return;
                char buf[256];
                [[maybe_unused]] const ssize_t n = ::read(c, buf, sizeof buf);
                const char page[] = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                [[maybe_unused]] const ssize_t w = ::write(c, page, sizeof page - 1);
                ::close(c);
            }
        });
    }
    ~HttpServer()
    {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    int port() const { return port_; }

private:
    int port_;
    int fd_;
    std::thread thread_;
};

} // namespace

// Each way a connection fails says which, in words a user can act on.
TEST(BrokerTls, EachFailureSaysWhich)
{
    TempDir dir;
    makeCertificates(dir);
    if (HasFatalFailure())
        return;
    const std::string d = dir.path().string();
    auto ssl = [&](const std::string& args) {
        ASSERT_EQ(run("cd '" + d + "' && openssl " + args + " >>openssl.log 2>&1"), 0) << args;
    };
    // One made out to another name, one that expired yesterday.
    dir.write("other-name.ext", "subjectAltName=DNS:elsewhere.test\n");
    ssl("x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -extfile other-name.ext -out named.crt");
    ssl("x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days -1 -extfile san.ext -out expired.crt");
    run("chmod 644 '" + d + "'/*");
    const int good = freePort(), named = freePort(), expired = freePort(), closed = freePort();
    auto listener = [&](int port, const std::string& cert) {
        return "listener " + std::to_string(port) + " 127.0.0.1\ncafile " + dir.file("ca.crt") + "\ncertfile " +
               dir.file(cert) + "\nkeyfile " + dir.file("server.key") + "\n";
    };
    Broker broker(dir, "listener %PORT% 127.0.0.1\nallow_anonymous true\n" + listener(good, "server.crt") +
                           listener(named, "named.crt") + listener(expired, "expired.crt"));
    for (int port : {good, named, expired})
        for (int i = 0; i < 300 && !portAccepts(port); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    HttpServer http;
    auto at = [](const char* scheme, int port) { return std::string(scheme) + "://127.0.0.1:" + std::to_string(port); };

    struct Case {
        std::string url;
        std::string caFile;
        const char* says;
    };
    const std::vector<Case> cases = {
        {at("mqtts", good), dir.file("other.crt"), "is not signed by the CA in"},
        {at("mqtts", named), dir.file("ca.crt"), "is not made out to 127.0.0.1"},
        {at("mqtts", expired), dir.file("ca.crt"), "has expired"},
        {at("mqtt", good), "", "use mqtts://"},
        {at("mqtts", broker.port()), dir.file("ca.crt"), "does not answer with TLS"},
        {at("mqtts", closed), dir.file("ca.crt"), "Nothing listens at"},
        {at("mqtt", http.port()), "", "MQTT broker"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url + " " + c.says);
        auto cfg = stationConfig(c.url, "fails");
        cfg.publisher.caFile = c.caFile;
        Station station(cfg);
        station.start();
        for (int i = 0; i < 1000 && station.status().lastError.empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const auto s = station.status();
        EXPECT_NE(s.state, LinkState::Connected);
        EXPECT_NE(s.lastError.find(c.says), std::string::npos) << s.lastError;
        EXPECT_EQ(statusLine(s).find("Success"), std::string::npos) << statusLine(s);
        station.stop();
    }
}
