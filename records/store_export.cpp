// A store's events as CSV for a spreadsheet or another program.
#include "bus/serial_text.h"
#include "records/store.h"

#include "common/numbers.h"

#include <cmath>
#include <ostream>

namespace records {

namespace {
// The same for every pack from a time on; a run appears once, under its own pack.
constexpr const char* kSince =
    "SELECT 0, s.time, s.station, b.serial, s.fw_version, s.boot_version, s.position, NULL, NULL, NULL, NULL, "
    "CAST(NULL AS BIGINT), "
    "p.serial FROM sightings s JOIN packs p ON p.id = s.pack_id LEFT JOIN balancers b ON b.id = s.balancer_id "
    "WHERE s.time >= ? "
    "UNION ALL "
    "SELECT 1, u.time, u.station, b.serial, u.from_version, u.to_version, u.ok, u.result, NULL, NULL, NULL, NULL, "
    "p.serial FROM updates u JOIN packs p ON p.id = u.pack_id LEFT JOIN balancers b ON b.id = u.balancer_id "
    "WHERE u.time >= ? "
    "UNION ALL "
    "SELECT 2, c.time, c.station, b.serial, NULL, NULL, c.saved, c.action, c.vals, NULL, NULL, NULL, "
    "p.serial FROM calibrations c JOIN packs p ON p.id = c.pack_id LEFT JOIN balancers b ON b.id = c.balancer_id "
    "WHERE c.time >= ? "
    "UNION ALL "
    "SELECT 3, r.started, r.station, NULL, NULL, NULL, NULL, r.plan, r.plan_version, r.verdict, r.uid, r.finished, "
    "p.serial FROM runs r LEFT JOIN packs p ON p.id = r.pack_id WHERE r.started >= ? "
    "ORDER BY 2, 1";

void csvField(std::ostream& out, std::string_view s)
{
    out << '"';
    for (char c : s) {
        if (c == '"')
            out << '"';
        out << c;
    }
    out << '"';
}

// A value that was not measured stays an empty field, never a number.
std::string number(double v) { return std::isnan(v) ? std::string() : common::generalNumber(v, 10); }

} // namespace

void Store::exportCsv(std::ostream& out, std::optional<Micros> since, std::optional<Bytes> pack)
{
    std::vector<Event> evs;
    if (pack) {
        evs = history(*pack);
        if (since)
            std::erase_if(evs, [&](const Event& e) { return e.time < *since; });
    } else {
        evs = events(kSince, std::vector<int64_t>(4, since.value_or(INT64_MIN)), true);
    }
    // Times are UTC (the header says so), a measurement's the time it was
    // taken; serials as the lists show them
    // (\xNN for a byte that is not text), so the file is valid UTF-8; an
    // empty field is a value not measured.
    out << "time_utc,kind,station,pack,balancer,name,value,unit,low,high,verdict,detail,plan_version,operator\r\n";
    for (const auto& e : evs) {
        std::optional<Run> r;
        if (e.kind == Event::Kind::run)
            r = run(e.runUid);
        out << formatTime(e.time) << ',' << e.kindName() << ',';
        csvField(out, e.station);
        out << ',';
        csvField(out, bus::terminalSerial(e.pack));
        out << ',';
        csvField(out, bus::terminalSerial(e.balancer));
        out << ',';
        csvField(out, e.kind == Event::Kind::run ? e.text : std::string());
        out << ",,,,,";
        csvField(out, e.verdict);
        out << ',';
        csvField(out, e.kind == Event::Kind::run ? e.runUid : e.summary());
        out << ',';
        csvField(out, r ? r->planVersion : std::string());
        out << ',';
        csvField(out, r ? r->operatorName : std::string());
        out << "\r\n";
        if (!r)
            continue;
        for (const auto& m : r->measurements) {
            // Its own time; empty for a run stored before times were kept.
            out << (m.time ? formatTime(*m.time) : std::string()) << ",measurement,";
            csvField(out, e.station);
            out << ',';
            csvField(out, bus::terminalSerial(m.battery));
            out << ',';
            csvField(out, bus::terminalSerial(m.balancer));
            out << ',';
            csvField(out, m.name);
            out << ',' << number(m.value) << ',';
            csvField(out, m.unit);
            out << ',' << (m.low ? number(*m.low) : "") << ',' << (m.high ? number(*m.high) : "") << ',';
            csvField(out, m.verdict);
            out << ',';
            csvField(out, e.runUid);
            out << ',';
            csvField(out, r->planVersion);
            out << ',';
            csvField(out, r->operatorName);
            out << "\r\n";
        }
    }
}

} // namespace records
