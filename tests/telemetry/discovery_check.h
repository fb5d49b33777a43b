#pragma once
// Home Assistant's view of what a subscriber saw: check_discovery.py checks
// the discovery configurations against the keys, classes and units Home
// Assistant accepts and renders their templates with Jinja2 against every
// state payload seen.
#include "broker.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <map>
#include <string>

namespace telemetry_test {

struct DiscoveryReport {
    int configs = -1;
    int rendered = 0;
    int none = 0;      // renderings of a null, each "None"
    std::string text;  // the checker's output
};

// The configurations still in force (the newest non-empty one per topic).
inline std::map<std::string, nlohmann::json> configsOf(const std::vector<Received>& all)
{
    std::map<std::string, nlohmann::json> configs;
    for (const auto& r : all) {
        if (!r.topic.starts_with("homeassistant/"))
            continue;
        if (r.payload.empty())
            configs.erase(r.topic);
        else
            configs[r.topic] = nlohmann::json::parse(r.payload);
    }
    return configs;
}

inline DiscoveryReport checkWithHomeAssistantRules(const TempDir& dir, const std::vector<Received>& all)
{
    nlohmann::json in = {{"configs", nlohmann::json::object()}, {"states", nlohmann::json::object()}};
    for (const auto& [topic, c] : configsOf(all))
        in["configs"][topic] = c;
    for (const auto& r : all)
        if (!r.topic.starts_with("homeassistant/") && nlohmann::json::accept(r.payload) &&
            nlohmann::json::parse(r.payload).is_object())
            in["states"][r.topic].push_back(r.payload);
    const std::string file = dir.file("discovery.json");
    dir.write("discovery.json", in.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    DiscoveryReport rep;
    FILE* p = ::popen(("/usr/bin/python3 " KVST_CHECK_DISCOVERY " '" + file + "' 2>&1").c_str(), "r");
    if (!p)
        return rep;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p))
        rep.text += buf;
    const int st = ::pclose(p);
    const auto first = rep.text.substr(0, rep.text.find('\n'));
    if (WIFEXITED(st) && WEXITSTATUS(st) == 0 && nlohmann::json::accept(first)) {
        const auto j = nlohmann::json::parse(first);
        rep.configs = j["configs"];
        rep.rendered = j["rendered"];
        rep.none = j["none"];
    }
    return rep;
}

} // namespace telemetry_test
