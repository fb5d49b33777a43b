#include "telemetry/influx.h"

#include "common/numbers.h"

#include <algorithm>
#include <cstdio>

namespace telemetry {

namespace {

// Commas, equals signs and spaces end a tag in the line protocol.
std::string tagValue(std::string_view name)
{
    std::string out;
    for (const char c : escapeLevel(name)) {
        if (c == ',' || c == '=' || c == ' ' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

void field(std::string& fields, const char* key, long long v)
{
    fields += fields.empty() ? "" : ",";
    fields += key;
    fields += '=';
    fields += std::to_string(v);
    fields += 'i';
}

void field(std::string& fields, const char* key, double v)
{
    fields += fields.empty() ? "" : ",";
    fields += key;
    fields += '=';
    fields += common::fixedNumber(v, 3);
}

void line(std::string& out, const std::string& head, const std::string& fields, const std::string& stamp)
{
    if (fields.empty())
        return;  // a line needs a field
    out += head;
    out += ' ';
    out += fields;
    out += ' ';
    out += stamp;
    out += '\n';
}

} // namespace

std::string influxLines(std::string_view station, const TickView& view)
{
    std::string out;
    const std::string st = tagValue(station);
    const std::string stamp = std::to_string(view.timeMs) + "000000";  // nanoseconds
    for (const auto& p : view.packs) {
        const std::string pack = tagValue(p.serial);
        int minMv = 0, maxMv = 0, sumMv = 0, measured = 0;
        for (const auto& c : p.cells) {
            std::string f;
            if (c.voltageMv) {
                field(f, "voltage_mv", static_cast<long long>(*c.voltageMv));
                minMv = measured ? std::min(minMv, *c.voltageMv) : *c.voltageMv;
                maxMv = measured ? std::max(maxMv, *c.voltageMv) : *c.voltageMv;
                sumMv += *c.voltageMv;
                ++measured;
            }
            if (c.temperatureC)
                field(f, "temperature_c", *c.temperatureC);
            if (c.currentMa)
                field(f, "current_ma", static_cast<long long>(*c.currentMa));
            line(out, "kvst_cell,station=" + st + ",pack=" + pack + ",cell=" + std::to_string(c.id), f, stamp);
        }
        std::string f;
        field(f, "cells", static_cast<long long>(p.cells.size()));
        if (measured) {
            field(f, "min_mv", static_cast<long long>(minMv));
            field(f, "max_mv", static_cast<long long>(maxMv));
            field(f, "spread_mv", static_cast<long long>(maxMv - minMv));
            field(f, "sum_mv", static_cast<long long>(sumMv));
        }
        if (p.currentMa)
            field(f, "current_ma", static_cast<long long>(*p.currentMa));
        line(out, "kvst_pack,station=" + st + ",pack=" + pack, f, stamp);
    }
    std::string f;
    field(f, "voltage_mv", static_cast<long long>(view.batVoltageMv));
    field(f, "current_ma", static_cast<long long>(view.batCurrentMa));
    field(f, "setpoint_mv", static_cast<long long>(view.balancerSetpointMv));
    field(f, "chains_complete", static_cast<long long>(view.loop.chainsComplete));
    field(f, "chains_timed_out", static_cast<long long>(view.loop.chainsTimedOut));
    field(f, "crc_errors", static_cast<long long>(view.loop.crcErrors));
    line(out, "kvst_loop,station=" + st, f, stamp);
    return out;
}

} // namespace telemetry
