#include "telemetry/influx.h"

#include "bus/records.h"
#include "common/numbers.h"

#include <algorithm>
#include <cstdio>

namespace telemetry {

namespace {

// Commas, equals signs and spaces end a tag in the line protocol, and a
// backslash escapes; the name stays readable, as the user typed it. A line
// cannot hold a control byte at all, so those show as '?'.
std::string tagValue(std::string_view name)
{
    std::string out;
    for (char c : name) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
        if (c == ',' || c == '=' || c == ' ' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

// The line protocol has no empty tag value: an empty name leaves its tag out.
std::string tag(const char* key, std::string_view name)
{
    const std::string v = tagValue(name);
    return v.empty() ? std::string() : "," + std::string(key) + "=" + v;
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

// A value not measured is no field at all.
void field(std::string& fields, const char* key, const std::optional<int>& v)
{
    if (v)
        field(fields, key, static_cast<long long>(*v));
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
    const std::string st = tag("station", station);
    const std::string stamp = std::to_string(view.timeMs) + "000000";  // nanoseconds
    for (const auto& p : view.packs) {
        // The serial as the lists and recordings show it.
        const std::string pack = tag("pack", bus::serialText(p.serial));
        for (const auto& c : p.cells) {
            std::string f;
            if (c.voltageMv)
                field(f, "voltage_mv", static_cast<long long>(*c.voltageMv));
            if (c.temperatureC)
                field(f, "temperature_c", *c.temperatureC);
            if (c.currentMa)
                field(f, "current_ma", static_cast<long long>(*c.currentMa));
            line(out, "kvst_cell" + st + pack + ",cell=" + std::to_string(c.id), f, stamp);
        }
        std::string f;
        field(f, "cells", static_cast<long long>(p.cells.size()));
        const PackStats stats = packStats(p);
        field(f, "measured", static_cast<long long>(stats.measured));
        field(f, "min_mv", stats.minMv);
        field(f, "max_mv", stats.maxMv);
        field(f, "spread_mv", stats.spreadMv);
        field(f, "sum_mv", stats.sumMv);
        if (p.currentMa)
            field(f, "current_ma", static_cast<long long>(*p.currentMa));
        line(out, "kvst_pack" + st + pack, f, stamp);
    }
    std::string f;
    field(f, "voltage_mv", view.batVoltageMv);
    field(f, "current_ma", view.batCurrentMa);
    field(f, "setpoint_mv", view.balancerSetpointMv);
    field(f, "chains_complete", static_cast<long long>(view.loop.chainsComplete));
    field(f, "chains_timed_out", static_cast<long long>(view.loop.chainsTimedOut));
    field(f, "crc_errors", static_cast<long long>(view.loop.crcErrors));
    line(out, "kvst_loop" + st, f, stamp);
    return out;
}

} // namespace telemetry
