/*
 * Turns short settings strings into fields of Config and Faults, and writes roles and faults back
 * in the same spelling. The apply functions change the caller's struct and report through the
 * returned string, where empty means accepted. Battery count and model meet in config.presetRow:
 * applyModel has to run before applyBatteries is called with modelGiven set, because the cell
 * count is then compared with the row already stored. A fault list replaces the previous faults
 * rather than adding to them.
 */
#include "sim/options.h"

#include "common/numbers.h"
#include "emulator/presets.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace sim {
namespace {

std::optional<long> toLong(std::string_view s, int base = 10) { return common::parseInteger<long>(s, base); }

std::optional<double> toDouble(std::string_view s)
{
    const auto v = common::parseNumber(s);
    // NaN has to be stopped here: it makes both *v < 0 and *v > 1 false, so it would pass the
    // callers' range checks.
    if (!v || !std::isfinite(*v))
        return std::nullopt;
    return v;
}

std::string formatNumber(double v) { return common::generalNumber(v, 6); }

} // namespace

std::optional<Role> parseRole(std::string_view text)
{
    if (text == "balancers")
        return Role::Balancers;
    if (text == "bms")
        return Role::Bms;
    if (text == "bms+balancers")
        return Role::BmsWithBalancers;
    return std::nullopt;
}

// Gives the words parseRole accepts, so the two must change together. The empty text after the
// switch is for a value outside the enum.
std::string_view roleName(Role role)
{
    switch (role) {
    case Role::Balancers:
        return "balancers";
    case Role::Bms:
        return "bms";
    case Role::BmsWithBalancers:
        return "bms+balancers";
    }
    return "";
}

// Scans in table order, so among models with the same cell count the lowest row wins. The result
// is a table row, not a list position.
int firstPresetRowWithCells(int cells)
{
    for (int row = 0; row < emulator::presetCount; ++row)
        if (emulator::batteryInfoArray[static_cast<size_t>(row)].cellsInSeries == cells)
            return row;
    return -1;
}

std::string applyBatteries(std::string_view text, Config& config, bool modelGiven)
{
    // In "2x16" x is 1, giving count 2 and cells 16. Without an x, substr takes the whole text as
    // the count and presetRow stays as it is.
    const size_t x = text.find('x');
    const auto count = toLong(text.substr(0, x));
    if (!count || *count < 1 || *count > 255)
        return "batteries: a count from 1 to 255 is expected, as in 2x16";
    config.batteries = static_cast<int>(*count);
    if (x == std::string_view::npos)
        return {};
    const auto cells = toLong(text.substr(x + 1));
    if (!cells || (*cells != 4 && *cells != 8 && *cells != 16))
        return "batteries: cells per battery must be 4, 8 or 16";
    if (modelGiven) {
        if (emulator::batteryInfoArray[static_cast<size_t>(config.presetRow)].cellsInSeries != *cells)
            return "batteries: the model has " +
                   std::to_string(emulator::batteryInfoArray[static_cast<size_t>(config.presetRow)].cellsInSeries) +
                   " cells, not " + std::to_string(*cells);
        return {};
    }
    config.presetRow = firstPresetRowWithCells(static_cast<int>(*cells));
    return {};
}

// Tries the exact list text first, then a four-digit hex product id, then a list position. An id
// that matches no row falls through, so "0012" is looked up as 0x0012 before it can count as
// position 12.
std::string applyModel(std::string_view text, Config& config)
{
    for (int i = 0; i < emulator::presetCount; ++i) {
        if (emulator::batteryPresetTexts[static_cast<size_t>(i)] == text) {
            // List positions and table rows are separate numberings, so the index is converted
            // before it is stored.
            config.presetRow = *emulator::presetRowForListIndex(i);
            return {};
        }
    }
    std::string_view hex = text;
    if (hex.starts_with("0x") || hex.starts_with("0X"))
        hex.remove_prefix(2);
    // "0xA60D" has lost its prefix by now and parses to 42509. A text like "12" is too short and
    // stays a position.
    if (hex.size() == 4) {
        if (const auto pid = toLong(hex, 16)) {
            for (int row = 0; row < emulator::presetCount; ++row) {
                if (emulator::batteryInfoArray[static_cast<size_t>(row)].productId == *pid) {
                    config.presetRow = row;
                    return {};
                }
            }
        }
    }
    if (const auto pos = toLong(text); pos && *pos >= 0 && *pos < emulator::presetCount) {
        config.presetRow = *emulator::presetRowForListIndex(static_cast<int>(*pos));
        return {};
    }
    return "model: no battery model \"" + std::string(text) + "\" (give a product id such as A60D, or 0-12)";
}

// The last of repeated items wins. Empty items and "none" set nothing, so either one alone clears
// the faults. The first refused item ends the parse with the caller's faults unchanged.
std::string applyFaults(std::string_view text, Faults& faults)
{
    Faults f;
    while (!text.empty()) {
        const size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        if (item.empty() || item == "none")
            continue;
        const size_t eq = item.find('=');
        const std::string_view name = item.substr(0, eq);
        // No value and an empty value are kept apart: "noise" takes the default 0.1, while
        // "noise=" hands an empty text to the number parser.
        const std::optional<std::string_view> value =
            eq == std::string_view::npos ? std::nullopt : std::optional(item.substr(eq + 1));
        auto rate = [&](double& field, double fallback) -> std::string {
            if (!value) {
                field = fallback;
                return {};
            }
            const auto v = toDouble(*value);
            if (!v || *v < 0 || *v > 1)
                return "faults: " + std::string(name) + " takes a rate from 0 to 1";
            field = *v;
            return {};
        };
        // A bare name is refused because an id has no default, and so is 0, which stands for no
        // balancer in Faults.
        auto id = [&](int& field) -> std::string {
            const auto v = value ? toLong(*value) : std::nullopt;
            if (!v || *v < 1 || *v > 255)
                return "faults: " + std::string(name) + " takes a balancer id from 1 to 255";
            field = static_cast<int>(*v);
            return {};
        };
        std::string err;
        if (name == "crc")
            err = rate(f.crcRate, defaultCrcRate);
        else if (name == "noise")
            err = rate(f.noiseRate, defaultNoiseRate);
        else if (name == "cut")
            err = rate(f.cutRate, defaultCutRate);
        else if (name == "silent")
            err = id(f.silentBalancer);
        else if (name == "stuck")
            err = id(f.stuckBalancer);
        else if (name == "oldfw")
            err = id(f.oldFirmware);
        else if (name == "cell") {
            // ID:MV, the cell of balancer ID held at MV millivolts.
            const size_t colon = value ? value->find(':') : std::string_view::npos;
            const auto which = colon != std::string_view::npos ? toLong(value->substr(0, colon)) : std::nullopt;
            const auto mv = colon != std::string_view::npos ? toLong(value->substr(colon + 1)) : std::nullopt;
            // A level of 0 mV is accepted because oddCell, not oddCellMv, tells whether the fault
            // is on.
            if (!which || !mv || *which < 1 || *which > 255 || *mv < 0 || *mv > 6000)
                err = "faults: cell takes ID:MV, a balancer id and its cell in millivolts (0-6000), as in cell=5:4300";
            else {
                f.oddCell = static_cast<int>(*which);
                f.oddCellMv = static_cast<int>(*mv);
            }
        } else if (name == "break") {
            const size_t colon = value ? value->find(':') : std::string_view::npos;
            const auto at = colon != std::string_view::npos ? toDouble(value->substr(0, colon)) : std::nullopt;
            const auto len = colon != std::string_view::npos ? toDouble(value->substr(colon + 1)) : std::nullopt;
            // AT may be 0, but FOR must be positive. The cap of 1e6 seconds gives at most 1e12
            // microseconds, well within the 64 bits of Micros; break=10:4 becomes 10000000 and
            // 4000000.
            if (!at || !len || *at < 0 || *len <= 0 || *at > 1e6 || *len > 1e6)
                err = "faults: break takes AT:FOR in seconds, as in break=10:4";
            else {
                f.breakAtUs = static_cast<Micros>(*at * 1e6);
                f.breakForUs = static_cast<Micros>(*len * 1e6);
            }
        } else {
            err = "faults: unknown fault \"" + std::string(name) + "\" (crc, noise, cut, silent, stuck, break, cell, oldfw)";
        }
        if (!err.empty())
            return err;
    }
    faults = f;
    return {};
}

// Writes the items in a fixed order, whatever order they were given in.
std::string faultsText(const Faults& f)
{
    std::string s;
    auto add = [&s](const std::string& item) { s += (s.empty() ? "" : ",") + item; };
    if (f.crcRate > 0)
        add("crc=" + formatNumber(f.crcRate));
    if (f.noiseRate > 0)
        add("noise=" + formatNumber(f.noiseRate));
    if (f.cutRate > 0)
        add("cut=" + formatNumber(f.cutRate));
    if (f.silentBalancer)
        add("silent=" + std::to_string(f.silentBalancer));
    if (f.stuckBalancer)
        add("stuck=" + std::to_string(f.stuckBalancer));
    if (f.oddCell)
        add("cell=" + std::to_string(f.oddCell) + ":" + std::to_string(f.oddCellMv));
    if (f.oldFirmware)
        add("oldfw=" + std::to_string(f.oldFirmware));
    // Compared with >= because 0 is a real start time and -1 means never.
    if (f.breakAtUs >= 0)
        add("break=" + formatNumber(double(f.breakAtUs) / 1e6) + ":" + formatNumber(double(f.breakForUs) / 1e6));
    return s.empty() ? "none" : s;
}

} // namespace sim
