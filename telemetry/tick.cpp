/*
 * Turns one poll tick into MQTT messages, and describes the same packs to Home Assistant as
 * sensors. viewOf groups the balancers into packs and copies out what was measured; TickViewer
 * runs it and then blanks the cells that have not answered since its previous tick. Both use
 * keepMeasured to decide whether the poll's computed figures may stay. tickMessages writes the
 * resulting view as JSON with null for a missing value, and the templates built by
 * discoveryMessages read those same JSON keys, so a key renamed in one must be renamed in the
 * other.
 */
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
    // The library's default handler throws on a byte that is not UTF-8, so one odd serial would
    // stop the whole tick's messages.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

template <typename T>
json orNull(const std::optional<T>& v)
{
    return v ? json(*v) : json(nullptr);
}

} // namespace

namespace {

// What the poll made of the tables, kept only where every value it is made of
// was measured; called again after stale cells were taken out.
void keepMeasured(TickView& v, const tester::BmsParams& params)
{
    int cells = 0, measured = 0;
    bool loopCurrent = false, loopCurrentMeasured = true;
    for (auto& p : v.packs) {
        bool current = false, currentMeasured = true;
        for (const auto& c : p.cells) {
            ++cells;
            measured += c.voltageMv.has_value();
            if (c.measuresCurrent) {
                current = true;
                currentMeasured = currentMeasured && c.currentMa.has_value();
            }
        }
        // Cleared first because the second call, made after stale cells were blanked, must also
        // take away a current that the first call set.
        p.currentMa.reset();
        if (current && currentMeasured && p.index < bus::maxBatteries)
            p.currentMa = params.batteryData[static_cast<size_t>(p.index)].current;
        loopCurrent = loopCurrent || current;
        // A pack with no current-measuring balancer does not count against the loop current, but
        // one with a missing reading does: packs with 2 of 2 and 0 of 0 readings keep it, 1 of 2
        // loses it.
        loopCurrentMeasured = loopCurrentMeasured && (!current || currentMeasured);
    }
    // An empty loop has 0 of 0 cells measured, which must not pass as complete.
    const bool all = cells > 0 && measured == cells;
    v.batVoltageMv = all ? std::optional(params.batVoltage) : std::nullopt;
    v.balancerSetpointMv = all ? std::optional(params.balancerSetpoint) : std::nullopt;
    v.batCurrentMa = loopCurrent && loopCurrentMeasured ? std::optional(params.batCurrent) : std::nullopt;
}

} // namespace

TickView viewOf(const tester::TablesSnapshot& snap, const tester::BmsParams& params,
                const tester::LinkHealth* health, int64_t timeMs)
{
    TickView v;
    v.timeMs = timeMs;
    v.cells = snap.numCells;
    if (health)
        v.loop = health->loop();

    // The aggregates' batteries (tester/battery_groups.h).
    const int n = std::clamp(snap.numCells, 0, bus::maxBalancers);
    for (int id = 1; id <= n; ++id) {
        const auto& I = snap.tables.balInfo[static_cast<size_t>(id)];
        const auto& M = snap.tables.balancer[static_cast<size_t>(id)];
        // A balancer that does not start a battery joins the last pack, so startsBattery has to
        // hold for id 1: packs.back() needs a pack to exist.
        if (tester::startsBattery(snap.tables, id)) {
            PackView p;
            p.serial = std::string(bus::serialOf(I));
            p.index = static_cast<int>(v.packs.size());
            p.model = tester::ConvertHex1(I.productId, 4);
            p.firmware = tester::versionToString(I.fwVersion);
            v.packs.push_back(std::move(p));
        }
        PackView& p = v.packs.back();
        CellValue c;
        c.id = id;
        c.measuresCurrent = (I.status & 0x01) != 0;
        // A packed word of 0 stands for no measurement and leaves the values empty, so it is not
        // published as a reading. Temperature comes in tenths of a degree: 253 gives 25.3.
        if (M.packed != 0) {
            c.voltageMv = bus::cellVoltageMv(M.packed);
            c.temperatureC = bus::temperatureDeciC(M.temperature) / 10.0;
            if (c.measuresCurrent)
                c.currentMa = bus::cellCurrentMa(M.packed);
        }
        if (health) {
            const auto h = health->balancer(id);
            c.answered = h.answered;
            p.answered += h.answered;
            p.missing += h.missing;
            p.crcErrors += h.crcErrors;
        }
        p.cells.push_back(c);
    }
    keepMeasured(v, params);
    return v;
}

TickView TickViewer::view(const tester::TablesSnapshot& snap, const tester::BmsParams& params,
                          const tester::LinkHealth* health, int64_t timeMs)
{
    TickView v = viewOf(snap, params, health, timeMs);
    if (!health)
        return v;
    // The first call grows the vector and later calls keep its counts. Starting from 0, a balancer
    // that has answered at least once is published in the first tick.
    answered_.resize(bus::tableSize, 0);
    for (auto& p : v.packs) {
        for (auto& c : p.cells) {
            // Starting from 0, counts of 7, 7 and 9 publish the cell in the first and third tick
            // and blank it in the second. The count is stored even when the cell is blanked, so
            // after a drop from 9 to 1 the comparison goes on from 1, and a 2 is published.
            auto& before = answered_[static_cast<size_t>(c.id)];
            // A count that went down belongs to a new port: the next answer counts.
            if (c.answered <= before) {
                c.voltageMv.reset();
                c.temperatureC.reset();
                c.currentMa.reset();
            }
            before = c.answered;
        }
    }
    // viewOf worked out the aggregates while the stale cells still had values, so they are decided
    // again here.
    keepMeasured(v, params);
    return v;
}

PackStats packStats(const PackView& p)
{
    PackStats st;
    int sum = 0;
    for (const auto& c : p.cells) {
        if (c.voltageMv) {
            ++st.measured;
            st.minMv = std::min(st.minMv.value_or(*c.voltageMv), *c.voltageMv);
            st.maxMv = std::max(st.maxMv.value_or(*c.voltageMv), *c.voltageMv);
            sum += *c.voltageMv;
        }
        if (c.temperatureC)
            st.maxTemperatureC = std::max(st.maxTemperatureC.value_or(*c.temperatureC), *c.temperatureC);
    }
    // Cells at 3300 and 3310 mV beside one with no value give a spread of 10 and no sum.
    if (st.minMv)
        st.spreadMv = *st.maxMv - *st.minMv;
    // A sum over fewer cells than the pack has reads as a pack that collapsed.
    if (st.measured > 0 && st.measured == static_cast<int>(p.cells.size()))
        st.sumMv = sum;
    return st;
}

std::vector<Message> tickMessages(const Topics& topics, const TickView& view)
{
    std::vector<Message> out;
    out.reserve(view.packs.size() + 2);
    for (const auto& p : view.packs) {
        // The four arrays run in step: position i is the same cell in each, so a missing value is
        // added as null and not left out. The cell templates of discoveryMessages rely on this, as
        // they pick a voltage by position.
        json ids = json::array(), volts = json::array(), temps = json::array(), currents = json::array();
        for (const auto& c : p.cells) {
            ids.push_back(c.id);
            volts.push_back(orNull(c.voltageMv));
            temps.push_back(orNull(c.temperatureC));
            currents.push_back(orNull(c.currentMa));
        }
        const PackStats st = packStats(p);
        json j = {
            {"time", view.timeMs},
            {"serial", p.serial},
            {"index", p.index},
            {"cells", p.cells.size()},
            {"measured", st.measured},
            {"ids", std::move(ids)},
            {"voltages_mv", std::move(volts)},
            {"temperatures_c", std::move(temps)},
            {"currents_ma", std::move(currents)},
            {"min_mv", orNull(st.minMv)},
            {"max_mv", orNull(st.maxMv)},
            {"spread_mv", orNull(st.spreadMv)},
            {"sum_mv", orNull(st.sumMv)},
            {"temperature_max_c", orNull(st.maxTemperatureC)},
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
        {"voltage_mv", orNull(view.batVoltageMv)},
        {"current_ma", orNull(view.batCurrentMa)},
        {"setpoint_mv", orNull(view.balancerSetpointMv)},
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

// In seconds since the last message on the state topic. Ticks that come further apart than this
// make the sensors unavailable between them.
constexpr int expireAfterS = 30;

// A value template that gives Home Assistant "None" (its "unknown") where the
// payload holds null, instead of failing on arithmetic with it.
bool measuresCurrent(const PackView& p)
{
    // One such balancer is enough for the pack to get a current sensor. Whether it has a reading
    // now does not matter, so a lost reading does not remove the sensor.
    return std::any_of(p.cells.begin(), p.cells.end(), [](const CellValue& c) { return c.measuresCurrent; });
}

std::string valueTemplate(const std::string& value, int divisor = 1)
{
    // With value_json.voltage_mv and 1000 the template shows (value_json.voltage_mv / 1000), so
    // 52800 shows as 52.8. The number test is made on the bare value, before the division.
    const std::string shown = divisor == 1 ? value : "(" + value + " / " + std::to_string(divisor) + ")";
    return "{{ " + shown + " if " + value + " is number else none }}";
}

// What differs from one sensor to the next. The object must be unique within the station's node,
// since it goes into both unique_id and the topic: a repeated one would replace the other sensor's
// retained message.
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
    // Retained, so Home Assistant also gets it when it starts after the station did. The object
    // has to stay a single topic level, as the '+' in discoveryFilter matches just one.
    return {"homeassistant/sensor/" + node + "/" + s.object + "/config", dump(j), true, 1};
}

} // namespace

std::vector<Message> discoveryMessages(const Topics& topics, std::string_view station, const TickView& view,
                                       DiscoveryScope scope)
{
    std::vector<Message> out;
    const std::string node = discoveryNode(station);
    const json stationDevice = {
        {"identifiers", json::array({node})},
        {"name", "KVST " + std::string(station)},
        {"manufacturer", "KVST"},
        {"model", "KVST station"},
        {"sw_version", KVST_VERSION},
    };
    const std::string agg = topics.aggregates();
    out.push_back(sensorConfig(topics, node,
                               {"loop_voltage", "Loop voltage", agg, valueTemplate("value_json.voltage_mv", 1000), "V", "voltage", 2},
                               stationDevice));
    out.push_back(sensorConfig(topics, node,
                               {"loop_current", "Loop current", agg, valueTemplate("value_json.current_ma", 1000), "A", "current", 2},
                               stationDevice));
    out.push_back(sensorConfig(topics, node,
                               {"loop_setpoint", "Balancer setpoint", agg, valueTemplate("value_json.setpoint_mv"), "mV", "voltage", 0},
                               stationDevice));

    for (const auto& p : view.packs) {
        // The serial can hold any byte, so the ids take it escaped: A_1 gives pack-A_5F1.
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
        add("voltage", "Voltage", valueTemplate("value_json.sum_mv", 1000), "V", "voltage", 2);
        if (measuresCurrent(p))
            add("current", "Current", valueTemplate("value_json.current_ma", 1000), "A", "current", 2);
        add("min", "Lowest cell", valueTemplate("value_json.min_mv"), "mV", "voltage", 0);
        add("max", "Highest cell", valueTemplate("value_json.max_mv"), "mV", "voltage", 0);
        add("spread", "Cell spread", valueTemplate("value_json.spread_mv"), "mV", "voltage", 0);
        add("temperature", "Highest temperature", valueTemplate("value_json.temperature_max_c"), "°C", "temperature", 1);
        if (scope == DiscoveryScope::AggregatesAndCells) {
            for (size_t i = 0; i < p.cells.size(); ++i) {
                // Cells are numbered from 1 within the pack, not by balancer id, while the array
                // counts from 0: Cell 1 reads voltages_mv[0].
                const std::string n = std::to_string(i + 1);
                add("cell" + n, "Cell " + n, valueTemplate("value_json.voltages_mv[" + std::to_string(i) + "]"), "mV", "voltage", 0);
            }
        }
    }
    return out;
}

std::string discoveryNode(std::string_view station)
{
    return "kvst_" + discoveryId(station);
}

std::string discoveryFilter(std::string_view station)
{
    return "homeassistant/sensor/" + discoveryNode(station) + "/+/config";
}

// Whatever discoveryMessages reads from the view has to be in this key, or a change to it would
// not be announced: Station sends again only when the key differs. An empty loop gives an empty
// key, which Station tells from nothing sent yet by its own flag.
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
        // The literal is split because in \x1Ec the c would be read as another hex digit.
        key += measuresCurrent(p) ? "\x1E" "c" : "\x1E";
    }
    return key;
}

} // namespace telemetry
