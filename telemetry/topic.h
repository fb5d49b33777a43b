#pragma once
// Topic levels built from names we do not control (the station name the user
// types, pack serials read off the wire). A level must never hold '/', '+' or
// '#' (they would split the level or turn it into a wildcard) nor be empty,
// and topics must be valid UTF-8; Home Assistant's discovery ids are narrower
// still. Both escapes are reversible, so a subscriber can recover the name.
//
// Pure functions, any thread.
#include <optional>
#include <string>
#include <string_view>

namespace telemetry {

// Topic level: bytes 0x21...0x7E other than '/', '+', '#' and '%' stay as they
// are; every other byte (space, control bytes, bytes >= 0x80, and those four)
// becomes '%' and two upper-case hex digits. The empty name becomes "%" alone,
// which no escaped name can be.
std::string escapeLevel(std::string_view name);

// The name back from a level escapeLevel made; nothing for a level it cannot
// have made (a bare '%' inside, bad hex digits, a lower-case or needless escape).
std::optional<std::string> unescapeLevel(std::string_view level);

// Home Assistant discovery id ([A-Za-z0-9_-] only): letters, digits and '-'
// stay; every other byte, '_' included, becomes '_' and two upper-case hex
// digits. The empty name becomes "_" alone.
std::string discoveryId(std::string_view name);

// The topics of one station: kvst/<station>/...
class Topics {
public:
    explicit Topics(std::string_view station);

    const std::string& base() const { return base_; }
    const std::string& stationLevel() const { return station_; }
    // Retained "online", "offline" as the Last Will and at a clean end.
    std::string availability() const { return base_ + "/availability"; }
    // Loop aggregates and link health, once per tick.
    std::string aggregates() const { return base_ + "/aggregates"; }
    std::string link() const { return base_ + "/link"; }
    // One message per battery per tick: kvst/<station>/<pack serial>/battery.
    std::string battery(std::string_view serial) const { return base_ + "/" + escapeLevel(serial) + "/battery"; }

private:
    std::string station_;
    std::string base_;
};

} // namespace telemetry
