#pragma once
// The MQTT connection: a network thread of its own drains a bounded queue
// into libmosquitto, so the poll that publishes never waits for a socket.
//
// While the broker cannot be reached, a message waiting for a topic is
// replaced by the newest one for that topic and counted as dropped; past
// `queueLimit` waiting messages the oldest go, counted too. Retained messages
// (Home Assistant discovery) are kept apart and sent again after every
// connect, as is "online" on the availability topic; "offline" is the Last
// Will and is published at a clean stop. Reconnects back off from 1 s to 30 s.
//
// Threading: every public member may be called from any thread; publish()
// and setRetained() take a short lock and never wait for the network.
#include "telemetry/settings.h"
#include "telemetry/tick.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct mosquitto;

namespace telemetry {

struct PublisherConfig {
    BrokerUrl broker;
    int protocolVersion = 5;          // 5, or 4 for MQTT 3.1.1
    std::string caFile;               // with TLS: the CA the broker's certificate must chain to; empty: the system's
    std::optional<Credentials> credentials;
    std::string clientId;             // empty: one the broker makes up
    std::string availabilityTopic;    // empty: none and no Last Will
    size_t queueLimit = 1024;
    int keepAliveS = 30;
    int connectTimeoutMs = 10000;
};

enum class LinkState { Stopped, Connecting, Connected, Waiting };

struct PublisherStatus {
    LinkState state = LinkState::Stopped;
    uint64_t sent = 0;       // handed to the socket
    uint64_t dropped = 0;    // replaced by a newer one or pushed out of the queue
    uint64_t connects = 0;
    size_t queued = 0;
    std::string lastError;   // empty while none happened
};

// "connected, 1,234 messages sent, 0 dropped" plus "; last error: ..." when there was one.
std::string statusLine(const PublisherStatus& s);

class Publisher {
public:
    explicit Publisher(PublisherConfig config);
    ~Publisher();  // stop()
    Publisher(const Publisher&) = delete;
    Publisher& operator=(const Publisher&) = delete;

    void start();
    // Publishes "offline", disconnects and joins the network thread. Waits
    // at most `flushMs` for what is queued to reach the socket.
    void stop(int flushMs = 1000);

    void publish(std::vector<Message> messages);
    // Replaces the set of retained messages sent after each connect; those
    // that differ from the last set go out at once.
    void setRetained(std::vector<Message> messages);

    PublisherStatus status() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace telemetry
