#pragma once
// Where to publish and as whom: the broker URL and the credentials file.
// User name and password only ever come from a file the user keeps (never
// the command line, where any user sees them, nor a URL that ends up in
// settings and on screen), and no error text ever quotes the file.
//
// Pure functions, any thread.
#include <optional>
#include <string>
#include <string_view>

namespace telemetry {

struct BrokerUrl {
    bool tls = false;
    std::string host;
    int port = 1883;

    std::string text() const;  // "mqtts://host:8883"
};

// "mqtt://HOST[:PORT]" (1883) or "mqtts://HOST[:PORT]" (8883); an IPv6
// address in brackets. A URL with a user or password in it is refused, as
// is anything after the port. On failure `error` says why.
std::optional<BrokerUrl> parseBrokerUrl(std::string_view url, std::string& error);

struct Credentials {
    std::string username;
    std::string password;
};

// A TOML file: username = "...", password = "...". On failure `error` names
// the file and the place, never its text.
std::optional<Credentials> loadCredentials(const std::string& path, std::string& error);

// MQTT protocol version by its name: "5" or "3.1.1".
std::optional<int> parseProtocolVersion(std::string_view text);

} // namespace telemetry
