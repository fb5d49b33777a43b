#include "telemetry/tick.h"

#include "bus/records.h"
#include "tester/battery_groups.h"
#include "tester/text_format.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace telemetry {

namespace {

using nlohmann::json;

// Serials come off the wire and the station name from the user: any byte may
// be in them, and a JSON text must be UTF-8. Bytes that are not are shown as
// U+FFFD in payloads; the topic level keeps the exact name.
std::string dump(const json& j)
{
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

template <typename T>
json orNull(const std::optional<T>& v)
{
    return v ? json(*v) : json(nullptr);
}

} // namespace

TickView viewOf(const tester::TablesSnapshot& snap, const tester::BmsParams& params,
                const tester::LinkHealth* health, int64_t timeMs)
{
    TickView v;
    v.timeMs = timeMs;
    v.cells = snap.numCells;
    v.batVoltageMv = params.batVoltage;
    v.batCurrentMa = params.batCurrent;
    v.balancerSetpointMv = params.balancerSetpoint;
    if (health)
        v.loop = health->loop();

    // The aggregates' batteries (tester/battery_groups.h).
    const int n = std::clamp(snap.numCells, 0, bus::maxBalancers);
    for (int id = 1; id <= n; ++id) {
        const auto& I = snap.tables.balInfo[static_cast<size_t>(id)];
        const auto& M = snap.tables.balancer[static_cast<size_t>(id)];
        if (tester::startsBattery(snap.tables, id)) {
            PackView p;
            p.serial = std::string(bus::serialOf(I));
            p.index = static_cast<int>(v.packs.size());
            p.model = tester::ConvertHex1(I.productId, 4);
            p.firmware = tester::versionToString(I.fwVersion);
            v.packs.push_back(std::move(p));
        }
        PackView& p = v.packs.back();
        // Only a battery with a balancer that measures current has one.
        if ((I.status & 0x01) && p.index < bus::maxBatteries)
            p.currentMa = params.batteryData[static_cast<size_t>(p.index)].current;
        CellValue c;
        c.id = id;
        if (M.packed != 0) {
            c.voltageMv = bus::cellVoltageMv(M.packed);
            c.temperatureC = bus::temperatureDeciC(M.temperature) / 10.0;
            if (I.status & 0x01)
                c.currentMa = bus::cellCurrentMa(M.packed);
        }
        p.cells.push_back(c);
        if (health) {
            const auto h = health->balancer(id);
            p.answered += h.answered;
            p.missing += h.missing;
            p.crcErrors += h.crcErrors;
        }
    }
    return v;
}

std::vector<Message> tickMessages(const Topics& topics, const TickView& view)
{
    std::vector<Message> out;
    out.reserve(view.packs.size() + 2);
    for (const auto& p : view.packs) {
        json ids = json::array(), volts = json::array(), temps = json::array(), currents = json::array();
        std::optional<int> minMv, maxMv, sumMv;
        std::optional<double> maxTemp;
        int measured = 0;
        for (const auto& c : p.cells) {
            ids.push_back(c.id);
            volts.push_back(orNull(c.voltageMv));
            temps.push_back(orNull(c.temperatureC));
            currents.push_back(orNull(c.currentMa));
            if (c.voltageMv) {
                ++measured;
                minMv = std::min(minMv.value_or(*c.voltageMv), *c.voltageMv);
                maxMv = std::max(maxMv.value_or(*c.voltageMv), *c.voltageMv);
                sumMv = sumMv.value_or(0) + *c.voltageMv;
            }
            if (c.temperatureC)
                maxTemp = std::max(maxTemp.value_or(*c.temperatureC), *c.temperatureC);
        }
        json j = {
            {"time", view.timeMs},
            {"serial", p.serial},
            {"index", p.index},
            {"cells", p.cells.size()},
            {"measured", measured},
            {"ids", std::move(ids)},
            {"voltages_mv", std::move(volts)},
            {"temperatures_c", std::move(temps)},
            {"currents_ma", std::move(currents)},
            {"min_mv", orNull(minMv)},
            {"max_mv", orNull(maxMv)},
            {"spread_mv", minMv ? json(*maxMv - *minMv) : json(nullptr)},
            {"sum_mv", orNull(sumMv)},
            {"temperature_max_c", orNull(maxTemp)},
            {"current_ma", orNull(p.currentMa)},
            {"answered", p.answered},
            {"missing", p.missing},
            {"crc_errors", p.crcErrors},
        };
        out.push_back({topics.battery(p.serial), dump(j)});
    }
    const json agg = {
        {"time", view.timeMs},
        {"batteries", view.packs.size()},
        {"cells", view.cells},
        {"voltage_mv", view.batVoltageMv},
        {"current_ma", view.batCurrentMa},
        {"setpoint_mv", view.balancerSetpointMv},
    };
    out.push_back({topics.aggregates(), dump(agg)});
    const json link = {
        {"time", view.timeMs},
        {"chains_complete", view.loop.chainsComplete},
        {"chains_timed_out", view.loop.chainsTimedOut},
        {"records", view.loop.records},
        {"crc_errors", view.loop.crcErrors},
        {"last_chain_us", view.loop.lastChainUs < 0 ? json(nullptr) : json(view.loop.lastChainUs)},
        {"line_time_us", view.loop.lastLineTimeUs},
    };
    out.push_back({topics.link(), dump(link)});
    return out;
}

namespace {

constexpr int expireAfterS = 30;

struct SensorSpec {
    std::string object;    // object id below the node
    std::string name;
    std::string stateTopic;
    std::string valueTemplate;
    std::string unit;
    std::string deviceClass;
    int precision;
};

Message sensorConfig(const Topics& topics, const std::string& node, const SensorSpec& s, const json& device)
{
    json j = {
        {"name", s.name},
        {"unique_id", node + "_" + s.object},
        {"state_topic", s.stateTopic},
        {"value_template", s.valueTemplate},
        {"unit_of_measurement", s.unit},
        {"device_class", s.deviceClass},
        {"state_class", "measurement"},
        {"suggested_display_precision", s.precision},
        // A station that stays connected but stops polling (another tab, a
        // loop that went quiet) must not leave old values looking current.
        {"expire_after", expireAfterS},
        {"availability_topic", topics.availability()},
        {"payload_available", "online"},
        {"payload_not_available", "offline"},
        {"device", device},
    };
    return {"homeassistant/sensor/" + node + "/" + s.object + "/config", dump(j), true, 1};
}

} // namespace

std::vector<Message> discoveryMessages(const Topics& topics, std::string_view station, const TickView& view,
                                       DiscoveryScope scope)
{
    std::vector<Message> out;
    const std::string node = "kvst_" + discoveryId(station);
    const json stationDevice = {
        {"identifiers", json::array({node})},
        {"name", "KVST " + std::string(station)},
        {"model", "KVST station"},
    };
    const std::string agg = topics.aggregates();
    out.push_back(sensorConfig(topics, node,
                               {"loop_voltage", "Loop voltage", agg, "{{ value_json.voltage_mv / 1000 }}", "V", "voltage", 2},
                               stationDevice));
    out.push_back(sensorConfig(topics, node,
                               {"loop_current", "Loop current", agg, "{{ value_json.current_ma / 1000 }}", "A", "current", 2},
                               stationDevice));
    out.push_back(sensorConfig(topics, node,
                               {"loop_setpoint", "Balancer setpoint", agg, "{{ value_json.setpoint_mv }}", "mV", "voltage", 0},
                               stationDevice));

    for (const auto& p : view.packs) {
        const std::string pid = "pack-" + discoveryId(p.serial);
        const json device = {
            {"identifiers", json::array({node + "_" + pid})},
            {"name", "Pack " + p.serial},
            {"model", p.model},
            {"sw_version", p.firmware},
            {"serial_number", p.serial},
            {"via_device", node},
        };
        const std::string st = topics.battery(p.serial);
        auto add = [&](std::string key, std::string name, std::string tmpl, std::string unit, std::string cls, int prec) {
            out.push_back(sensorConfig(topics, node,
                                       {pid + "_" + key, std::move(name), st, std::move(tmpl), std::move(unit), std::move(cls), prec},
                                       device));
        };
        add("voltage", "Voltage", "{{ value_json.sum_mv / 1000 }}", "V", "voltage", 2);
        if (p.currentMa)
            add("current", "Current", "{{ value_json.current_ma / 1000 }}", "A", "current", 2);
        add("min", "Lowest cell", "{{ value_json.min_mv }}", "mV", "voltage", 0);
        add("max", "Highest cell", "{{ value_json.max_mv }}", "mV", "voltage", 0);
        add("spread", "Cell spread", "{{ value_json.spread_mv }}", "mV", "voltage", 0);
        add("temperature", "Highest temperature", "{{ value_json.temperature_max_c }}", "°C", "temperature", 1);
        if (scope == DiscoveryScope::AggregatesAndCells) {
            for (size_t i = 0; i < p.cells.size(); ++i) {
                const std::string n = std::to_string(i + 1);
                add("cell" + n, "Cell " + n, "{{ value_json.voltages_mv[" + std::to_string(i) + "] }}", "mV", "voltage", 0);
            }
        }
    }
    return out;
}

std::string discoveryKey(const TickView& view)
{
    std::string key;
    for (const auto& p : view.packs) {
        key += p.serial;
        key += '\x1F';
        key += std::to_string(p.cells.size());
        key += '\x1F';
        key += p.model;
        key += '\x1F';
        key += p.firmware;
        key += p.currentMa ? "\x1E" "c" : "\x1E";
    }
    return key;
}

} // namespace telemetry
