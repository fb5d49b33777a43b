#pragma once
// The MQTT connection: a network thread of its own drains a bounded queue
// into libmosquitto, so the poll that publishes never waits for a socket.
//
// While the broker cannot be reached, a message waiting for a topic is
// replaced by the newest one for that topic and counted as dropped; past
// `queueLimit` waiting messages the oldest go, counted too. Retained messages
// (Home Assistant discovery) are kept apart and sent again after every
// connect, as is "online" on the availability topic; "offline" is the Last
// Will and is published at a clean stop. Reconnects back off from 1 s to 30 s,
// each with a client of its own, so nothing of a failed attempt (its TLS
// state) carries over.
//
// Messages go at QoS 1 and count as sent when the broker acknowledged them;
// at most `maxUnacknowledged` wait for that, so a broker that stopped
// answering holds up what is queued here, where it is counted, and the
// keep-alive finds it within two periods.
//
// Retained messages this client once published under `retainedFilter` and
// no longer publishes (a smaller loop, per-cell sensors switched off) are
// found on the broker after each connect and cleared with an empty retained
// message, so they outlive neither a restart nor a change of settings.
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
    std::string retainedFilter;       // topic filter of what this client owns as retained; empty: none
    size_t queueLimit = 1024;
    size_t maxUnacknowledged = 20;
    int keepAliveS = 10;
    int connectTimeoutMs = 10000;
};

enum class LinkState { Stopped, Connecting, Connected, Waiting };

struct PublisherStatus {
    LinkState state = LinkState::Stopped;
    uint64_t sent = 0;       // acknowledged by the broker
    uint64_t dropped = 0;    // replaced by a newer one, pushed out of the queue, or lost unacknowledged with a connection
    size_t unacknowledged = 0;
    uint64_t connects = 0;
    size_t queued = 0;
    std::string lastError;   // empty while none happened since the last connect
    int64_t lastErrorAtMs = 0;  // wall clock, ms since the epoch
};

// "Connected; 1234 messages sent, 0 dropped" plus ", 5 waiting for the
// broker's acknowledgement" and "; last error at 10:04:05: ..." when so.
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
    // that differ from the last set go out at once, and those of the last
    // set that are not in this one are cleared.
    void setRetained(std::vector<Message> messages);

    PublisherStatus status() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace telemetry
