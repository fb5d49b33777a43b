#include "telemetry/station.h"

namespace telemetry {

PublisherConfig Station::withAvailability(PublisherConfig c, const Topics& t, std::string_view station)
{
    c.availabilityTopic = t.availability();
    // With discovery or without, what this station announced before and no
    // longer does is cleared, so Home Assistant keeps no dead entities.
    c.retainedFilter = discoveryFilter(station);
    return c;
}

Station::Station(StationConfig config)
    : config_(std::move(config)),
      topics_(config_.station),
      publisher_(withAvailability(config_.publisher, topics_, config_.station))
{
    if (!config_.discovery)
        publisher_.setRetained({});
}

void Station::publishTick(const TickView& view)
{
    if (config_.discovery) {
        std::string key = discoveryKey(view);
        if (!discoverySent_ || key != discoveryKey_) {
            publisher_.setRetained(discoveryMessages(topics_, config_.station, view, config_.scope));
            discoveryKey_ = std::move(key);
            discoverySent_ = true;
        }
    }
    publisher_.publish(tickMessages(topics_, view));
}

} // namespace telemetry
