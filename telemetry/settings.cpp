/*
 * Turns what the user typed or saved about the broker into checked values, or into a message
 * saying why it was refused. The parsers stop at the first problem, and the two that take an error
 * text write it only when they return nothing, so a caller must test the result and not the text.
 * A port in the URL overrides the default that the scheme chose. BrokerUrl::text() goes the other
 * way and puts back the brackets that parsing took off an IPv6 host.
 */
#include "telemetry/settings.h"

#include "common/numbers.h"

#include <toml++/toml.h>

namespace telemetry {

std::string BrokerUrl::text() const
{
    const bool v6 = host.find(':') != std::string::npos;
    return std::string(tls ? "mqtts://" : "mqtt://") + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::optional<BrokerUrl> parseBrokerUrl(std::string_view url, std::string& error)
{
    BrokerUrl b;
    if (url.starts_with("mqtt://")) {
        url.remove_prefix(7);
    } else if (url.starts_with("mqtts://")) {
        url.remove_prefix(8);
        b.tls = true;
        b.port = 8883;
    } else {
        error = "The broker URL must start with mqtt:// or mqtts://.";
        return std::nullopt;
    }
    if (url.find('@') != std::string_view::npos) {
        error = "Put the user name and password in the credentials file, not in the broker URL.";
        return std::nullopt;
    }
    if (!url.empty() && url.back() == '/')
        url.remove_suffix(1);
    std::string_view portText;
    if (url.starts_with("[")) {
        const auto close = url.find(']');
        if (close == std::string_view::npos) {
            error = "The broker URL has a '[' without ']'.";
            return std::nullopt;
        }
        // For [::1]:1884 the ']' is at index 4, so three characters from index 1 give ::1, and
        // :1884 is left for the port.
        b.host = std::string(url.substr(1, close - 1));
        url.remove_prefix(close + 1);
        if (url.starts_with(":"))
            portText = url.substr(1);
        else if (!url.empty()) {
            error = "The broker URL has something after the host.";
            return std::nullopt;
        }
    } else {
        const auto colon = url.find(':');
        b.host = std::string(url.substr(0, colon));
        if (colon != std::string_view::npos)
            portText = url.substr(colon + 1);
    }
    if (b.host.empty() || b.host.find_first_of("/?# ") != std::string::npos) {
        error = "The broker URL needs a host name, and nothing after the port.";
        return std::nullopt;
    }
    // The second test catches a bare colon, as in host:, whose port text is empty. A failed parse
    // becomes 0 and so falls to the same range check.
    if (!portText.empty() || url.ends_with(":")) {
        const int port = common::parseInteger<int>(portText).value_or(0);
        if (port < 1 || port > 65535) {
            error = "The broker URL's port must be a number from 1 to 65535.";
            return std::nullopt;
        }
        b.port = port;
    }
    return b;
}

std::optional<Credentials> loadCredentials(const std::string& path, std::string& error)
{
    toml::table t;
    try {
        t = toml::parse_file(path);
    } catch (const toml::parse_error& e) {
        const auto& where = e.source().begin;
        // The parser's own description may quote the text, which holds the password.
        if (where.line == 0)
            error = "Cannot read the credentials file " + path + ".";
        else
            error = "The credentials file " + path + " is not valid TOML (line " + std::to_string(where.line) +
                    ", column " + std::to_string(where.column) + ").";
        return std::nullopt;
    }
    // A misspelt key would read as an empty password and fail at the broker
    // with a text that points nowhere.
    for (const auto& [key, node] : t) {
        if (key != "username" && key != "password") {
            const auto line = node.source().begin.line;
            // Not the key itself: whatever stands in the file may be the password.
            error = "The credentials file " + path + " has an unknown key" +
                    (line ? " on line " + std::to_string(line) : std::string()) + "; it takes username and password only.";
            return std::nullopt;
        }
    }
    for (const char* key : {"username", "password"}) {
        // Without this test password = 1234 would read as no string at all and pass as an empty
        // password.
        if (t.contains(key) && !t[key].is_string()) {
            const auto line = t[key].node()->source().begin.line;
            error = "The credentials file " + path + " has " + key + " on line " + std::to_string(line) +
                    " that is not a quoted text.";
            return std::nullopt;
        }
    }
    Credentials c;
    const auto user = t["username"].value<std::string>();
    const auto password = t["password"].value<std::string>();
    // The user name must be there and not empty, while a file without a password is accepted and
    // gives an empty one.
    if (!user || user->empty()) {
        error = "The credentials file " + path + " has no username = \"...\".";
        return std::nullopt;
    }
    c.username = *user;
    c.password = password.value_or(std::string());
    return c;
}

std::optional<int> parseProtocolVersion(std::string_view text)
{
    if (text == "5")
        return 5;
    // The number is the protocol level in the MQTT CONNECT packet, where 3.1.1 is level 4. The
    // match is exact, so 5.0 gives nothing.
    if (text == "3.1.1")
        return 4;
    return std::nullopt;
}

} // namespace telemetry
