#pragma once
// One station publishing its ticks: the topics, Home Assistant discovery
// (sent again only when the packs change) and the Publisher. The window and
// kvst-monitor both use this, so they publish the same messages.
//
// Threading: publishTick() on the poll's thread; status() from any thread.
#include "telemetry/publisher.h"
#include "telemetry/tick.h"

#include <string>

namespace telemetry {

struct StationConfig {
    std::string station;
    bool discovery = true;
    DiscoveryScope scope = DiscoveryScope::Aggregates;
    PublisherConfig publisher;  // its availabilityTopic is set from the station
};

class Station {
public:
    explicit Station(StationConfig config);

    void start() { publisher_.start(); }
    void stop() { publisher_.stop(); }

    void publishTick(const TickView& view);
    PublisherStatus status() const { return publisher_.status(); }
    const Topics& topics() const { return topics_; }

private:
    static PublisherConfig withAvailability(PublisherConfig c, const Topics& t, std::string_view station);

    StationConfig config_;
    Topics topics_;
    Publisher publisher_;
    std::string discoveryKey_;
    bool discoverySent_ = false;
};

} // namespace telemetry
