#include "plans/report.h"

#include "common/numbers.h"
#include "records/record.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace plans {

namespace {

using nlohmann::json;

int64_t millis(int64_t us) { return us / 1000; }

// Text that came from the wire or the plan, made safe for any report: valid
// UTF-8 with control characters (tab and newline aside) shown as \xNN.
std::string clean(std::string_view s)
{
    std::string out;
    const std::string shown = records::displaySerial(s);
    // displaySerial turns '\\' into \x5C as well; keep the backslash as it is
    // in plain text, the escapes of other bytes stay.
    for (size_t i = 0; i < shown.size(); ++i) {
        if (shown.compare(i, 4, "\\x5C") == 0) {
            out += '\\';
            i += 3;
        } else if (shown.compare(i, 4, "\\x0A") == 0 || shown.compare(i, 4, "\\x09") == 0) {
            out += shown[i + 3] == 'A' ? '\n' : '\t';
            i += 3;
        } else {
            out += shown[i];
        }
    }
    return out;
}

std::string serialShown(std::string_view s) { return s.empty() ? std::string("-") : records::displaySerial(s); }

std::string number(double v)
{
    if (std::isnan(v))
        return "no value";
    return common::generalNumber(v, 6);
}

std::string valueText(const Measurement& m)
{
    if (!m.text.empty())
        return clean(m.text);
    std::string s = number(m.value);
    if (!std::isnan(m.value) && !m.unit.empty())
        s += " " + m.unit;
    return s;
}

std::string limitText(const Measurement& m)
{
    if (!m.limitText.empty())
        return m.limitText;
    std::string s = m.limit.text();
    if (m.limit.marginalLow || m.limit.marginalHigh) {
        Limit band;
        band.low = m.limit.marginalLow;
        band.high = m.limit.marginalHigh;
        s += " (marginal outside " + band.text() + ")";
    }
    return s;
}

std::string utcStamp(int64_t us, const char* format)
{
    const std::time_t secs = static_cast<std::time_t>(us / 1000000 - (us % 1000000 < 0 ? 1 : 0));
    std::tm tm{};
    ::gmtime_r(&secs, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, format, &tm);
    return buf;
}

const char* testOutcome(Outcome o)
{
    switch (o) {
    case Outcome::Pass: return "PASS";
    case Outcome::Marginal: return "MARGINAL_PASS";
    case Outcome::Fail: return "FAIL";
    case Outcome::Aborted: return "ABORTED";
    case Outcome::Error: return "ERROR";
    }
    return "ERROR";
}

const char* phaseOutcome(Verdict v)
{
    switch (v) {
    case Verdict::Pass:
    case Verdict::Marginal: return "PASS";
    case Verdict::Fail: return "FAIL";
    case Verdict::Skipped: return "SKIP";
    case Verdict::Error:
    case Verdict::Aborted: return "ERROR";
    }
    return "ERROR";
}

const char* measurementOutcome(Verdict v)
{
    switch (v) {
    case Verdict::Pass: return "PASS";
    case Verdict::Marginal: return "MARGINAL_PASS";
    case Verdict::Fail: return "FAIL";
    default: return "UNSET";
    }
}

std::string firstSerial(const RunResult& r) { return r.dutIds.empty() ? std::string() : r.dutIds.front(); }

std::string xmlEscape(std::string_view raw)
{
    const std::string s = clean(raw);
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

double seconds(int64_t fromUs, int64_t toUs) { return toUs > fromUs ? static_cast<double>(toUs - fromUs) / 1e6 : 0.0; }

std::string failureLine(const Measurement& m)
{
    return m.name + ": " + valueText(m) + ", limits " + limitText(m) +
           (m.battery.empty() ? std::string() : ", battery " + serialShown(m.battery)) +
           (m.balancer > 0 ? ", balancer " + std::to_string(m.balancer) : std::string());
}

int rank(Verdict v)
{
    switch (v) {
    case Verdict::Fail: return 0;
    case Verdict::Error: return 1;
    case Verdict::Aborted: return 2;
    case Verdict::Marginal: return 3;
    default: return 4;
    }
}

} // namespace

std::string jsonReport(const RunResult& r)
{
    json doc;
    doc["dut_id"] = r.dutIds.empty() ? std::string() : records::displaySerial(r.dutIds.front());
    doc["start_time_millis"] = millis(r.startUs);
    doc["end_time_millis"] = millis(r.endUs);
    doc["outcome"] = testOutcome(r.outcome);
    doc["outcome_details"] = json::array();
    if (!r.message.empty())
        doc["outcome_details"].push_back({{"code", std::string(outcomeName(r.outcome))}, {"description", clean(r.message)}});
    doc["station_id"] = clean(r.metadata.station);

    json meta;
    meta["test_name"] = clean(r.metadata.planName);
    meta["test_version"] = clean(r.metadata.planVersion);
    meta["plan_file"] = clean(r.metadata.planPath);
    meta["plan_sha256"] = r.metadata.planSha256;
    json fw = json::object();
    for (const auto& [file, hash] : r.metadata.firmwareSha256)
        fw[clean(file)] = hash;
    meta["firmware_sha256"] = fw;
    meta["tool_version"] = clean(r.metadata.toolVersion);
    meta["port"] = clean(r.metadata.port);
    meta["operator"] = clean(r.metadata.operatorName);
    json ids = json::array();
    for (const std::string& id : r.dutIds)
        ids.push_back(records::displaySerial(id));
    meta["dut_ids"] = ids;
    json bats = json::array();
    for (const BatterySeen& b : r.batteries)
        bats.push_back({{"serial", records::displaySerial(b.serial)}, {"product_id", b.productId}, {"balancers", b.balancers}});
    meta["batteries"] = bats;
    doc["metadata"] = meta;

    json phases = json::array();
    for (const StepResult& s : r.steps) {
        json p;
        p["name"] = clean(s.name);
        p["descriptor_id"] = s.index;
        p["kind"] = std::string(kindName(s.kind));
        p["start_time_millis"] = millis(s.startUs);
        p["end_time_millis"] = millis(s.endUs);
        p["outcome"] = phaseOutcome(s.verdict);
        p["verdict"] = std::string(verdictName(s.verdict));
        p["message"] = clean(s.message);
        json ms = json::object();
        for (const Measurement& m : s.measurements) {
            json j;
            j["name"] = clean(m.name);
            j["outcome"] = measurementOutcome(m.verdict);
            if (std::isnan(m.value))
                j["measured_value"] = nullptr;
            else
                j["measured_value"] = m.value;
            if (!m.text.empty())
                j["measured_text"] = clean(m.text);
            j["units"] = {{"name", m.unit}, {"suffix", m.unit}};
            j["validators"] = json::array({limitText(m)});
            json lim = json::object();
            if (m.limit.low)
                lim["min"] = *m.limit.low;
            if (m.limit.high)
                lim["max"] = *m.limit.high;
            if (m.limit.marginalLow)
                lim["marginal_min"] = *m.limit.marginalLow;
            if (m.limit.marginalHigh)
                lim["marginal_max"] = *m.limit.marginalHigh;
            j["limits"] = lim;
            j["time_millis"] = millis(m.timeUs);
            j["battery"] = records::displaySerial(m.battery);
            j["balancer"] = m.balancer;
            ms[clean(m.name)] = j;
        }
        p["measurements"] = ms;
        p["attachments"] = json::object();
        phases.push_back(p);
    }
    doc["phases"] = phases;
    doc["log_records"] = json::array();
    return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string junitReport(const RunResult& r)
{
    int failures = 0, errors = 0, skipped = 0;
    for (const StepResult& s : r.steps) {
        failures += s.verdict == Verdict::Fail ? 1 : 0;
        errors += s.verdict == Verdict::Error || s.verdict == Verdict::Aborted ? 1 : 0;
        skipped += s.verdict == Verdict::Skipped ? 1 : 0;
    }
    const std::string suite = xmlEscape(r.metadata.planName);
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n";
    x += "  <testsuite name=\"" + suite + "\" tests=\"" + std::to_string(r.steps.size()) + "\" failures=\"" +
         std::to_string(failures) + "\" errors=\"" + std::to_string(errors) + "\" skipped=\"" + std::to_string(skipped) +
         "\" time=\"" + number(seconds(r.startUs, r.endUs)) + "\" timestamp=\"" +
         utcStamp(r.startUs, "%Y-%m-%dT%H:%M:%S") + "\" hostname=\"" + xmlEscape(r.metadata.station) + "\">\n";
    x += "    <properties>\n";
    auto property = [&x](std::string_view name, std::string_view value) {
        x += "      <property name=\"" + std::string(name) + "\" value=\"" + xmlEscape(value) + "\"/>\n";
    };
    property("dut_id", firstSerial(r).empty() ? std::string() : records::displaySerial(firstSerial(r)));
    property("outcome", outcomeName(r.outcome));
    property("plan_version", r.metadata.planVersion);
    property("plan_sha256", r.metadata.planSha256);
    for (const auto& [file, hash] : r.metadata.firmwareSha256)
        property("firmware_sha256 " + xmlEscape(file), hash);
    property("tool_version", r.metadata.toolVersion);
    property("port", r.metadata.port);
    x += "    </properties>\n";
    for (const StepResult& s : r.steps) {
        x += "    <testcase name=\"" + xmlEscape(s.name) + "\" classname=\"" + suite + "." + std::string(kindName(s.kind)) +
             "\" time=\"" + number(seconds(s.startUs, s.endUs)) + "\"";
        std::string failed;
        for (const Measurement& m : s.measurements)
            if (m.verdict == Verdict::Fail)
                failed += failureLine(m) + "\n";
        if (s.verdict == Verdict::Pass && s.measurements.empty()) {
            x += "/>\n";
            continue;
        }
        x += ">\n";
        switch (s.verdict) {
        case Verdict::Fail: {
            // The first failing measurement in the message, all of them below.
            std::string first = failed.substr(0, failed.find('\n'));
            if (first.empty())
                first = s.message;
            x += "      <failure message=\"" + xmlEscape(first) + "\" type=\"fail\">" +
                 xmlEscape(failed + (s.message.empty() ? "" : s.message + "\n")) + "</failure>\n";
            break;
        }
        case Verdict::Error:
        case Verdict::Aborted:
            x += "      <error message=\"" + xmlEscape(s.message) + "\" type=\"" + std::string(verdictName(s.verdict)) +
                 "\">" + xmlEscape(failed) + "</error>\n";
            break;
        case Verdict::Skipped:
            x += "      <skipped/>\n";
            break;
        default:
            break;
        }
        std::string out;
        for (const Measurement& m : s.measurements)
            out += m.name + " = " + valueText(m) + " [" + limitText(m) + "] " + std::string(verdictName(m.verdict)) + "\n";
        if (!out.empty())
            x += "      <system-out>" + xmlEscape(out) + "</system-out>\n";
        x += "    </testcase>\n";
    }
    x += "  </testsuite>\n</testsuites>\n";
    return x;
}

std::string htmlReport(const RunResult& r)
{
    const auto& e = xmlEscape;
    std::string h = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + e(r.metadata.planName) + " - " +
                    e(firstSerial(r).empty() ? std::string("no pack") : records::displaySerial(firstSerial(r))) +
                    "</title>\n<style>\nbody{font-family:sans-serif;margin:2em}table{border-collapse:collapse}"
                    "td,th{border:1px solid #999;padding:2px 6px;text-align:left}"
                    ".fail{background:#f4c7c3}.marginal{background:#fce8b2}.pass{background:#d9ead3}"
                    ".outcome{font-size:2em;font-weight:bold}.sign{margin-top:3em}\n</style></head><body>\n";
    h += "<h1>" + e(r.metadata.planName) + " " + e(r.metadata.planVersion) + "</h1>\n";
    h += "<p class=\"outcome " + std::string(outcomeName(r.outcome)) + "\" id=\"outcome\">" +
         e(std::string(outcomeName(r.outcome))) + "</p>\n";
    if (!r.message.empty())
        h += "<p id=\"message\">" + e(r.message) + "</p>\n";
    h += "<table id=\"run\">\n";
    auto row = [&h](std::string_view k, std::string_view v) {
        h += "<tr><th>" + std::string(k) + "</th><td>" + xmlEscape(v) + "</td></tr>\n";
    };
    row("Start (UTC)", records::formatTime(r.startUs));
    row("End (UTC)", records::formatTime(r.endUs));
    row("Plan file", r.metadata.planPath);
    row("Plan SHA-256", r.metadata.planSha256);
    for (const auto& [file, hash] : r.metadata.firmwareSha256)
        row("Firmware SHA-256 " + e(file), hash);
    row("Tool version", r.metadata.toolVersion);
    row("Port", r.metadata.port);
    row("Station", r.metadata.station);
    row("Operator", r.metadata.operatorName);
    h += "</table>\n<h2>Packs</h2>\n<table id=\"packs\"><tr><th>Pack serial</th><th>Product id</th><th>Balancers</th></tr>\n";
    for (const BatterySeen& b : r.batteries) {
        std::string bals;
        for (int id : b.balancers)
            bals += (bals.empty() ? "" : ", ") + records::displaySerial(records::balancerSerial(b.serial, id));
        h += "<tr><td>" + e(records::displaySerial(b.serial)) + "</td><td>" + std::to_string(b.productId) + "</td><td>" +
             e(bals) + "</td></tr>\n";
    }
    h += "</table>\n<h2>Steps</h2>\n<table id=\"steps\"><tr><th>#</th><th>Step</th><th>Verdict</th><th>Note</th></tr>\n";
    for (const StepResult& s : r.steps)
        h += "<tr class=\"" + std::string(verdictName(s.verdict)) + "\"><td>" + std::to_string(s.index + 1) + "</td><td>" +
             e(s.name) + "</td><td>" + std::string(verdictName(s.verdict)) + "</td><td>" + e(s.message) + "</td></tr>\n";

    // Failures first, then marginal values, then the rest in run order.
    struct Row {
        const StepResult* step;
        const Measurement* m;
    };
    std::vector<Row> rows;
    for (const StepResult& s : r.steps)
        for (const Measurement& m : s.measurements)
            rows.push_back({&s, &m});
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return rank(a.m->verdict) < rank(b.m->verdict); });
    h += "</table>\n<h2>Measurements</h2>\n<table id=\"measurements\"><tr><th>Verdict</th><th>Step</th><th>Measurement</th>"
         "<th>Pack</th><th>Balancer</th><th>Value</th><th>Limits</th></tr>\n";
    for (const Row& row : rows) {
        const Measurement& m = *row.m;
        h += "<tr class=\"" + std::string(verdictName(m.verdict)) + "\"><td>" + std::string(verdictName(m.verdict)) +
             "</td><td>" + e(row.step->name) + "</td><td>" + e(m.name) + "</td><td>" + e(serialShown(m.battery)) +
             "</td><td>" + (m.balancer > 0 ? std::to_string(m.balancer) : std::string("-")) + "</td><td>" +
             e(valueText(m)) + "</td><td>" + e(limitText(m)) + "</td></tr>\n";
    }
    h += "</table>\n<p class=\"sign\">Signature: ______________________________ &nbsp; Date: ______________</p>\n";
    h += "</body></html>\n";
    return h;
}

std::string reportBaseName(const RunResult& r)
{
    std::string serial = firstSerial(r);
    std::string base;
    for (char c : serial) {
        const auto u = static_cast<unsigned char>(c);
        base += std::isalnum(u) && u < 0x80 ? c : c == '-' ? '-' : '_';
    }
    if (base.empty())
        base = "unknown";
    return base + "_" + utcStamp(r.startUs, "%Y%m%d-%H%M%S");
}

std::string ReportError::text() const { return path + ": " + message; }

std::string writeNewFile(const std::string& path, std::string_view bytes)
{
    const std::string tmp = path + ".part-" + std::to_string(::getpid());
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return std::strerror(errno);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const std::string err = n < 0 ? std::strerror(errno) : "nothing written";
            ::close(fd);
            ::unlink(tmp.c_str());
            return err;
        }
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const std::string err = std::strerror(errno);
        ::unlink(tmp.c_str());
        return err;
    }
    // A hard link refuses to replace an existing file, which rename would not.
    if (::link(tmp.c_str(), path.c_str()) != 0) {
        const int linkErr = errno;
        if (linkErr == EEXIST) {
            ::unlink(tmp.c_str());
            return "the file exists already";
        }
        // Folders without hard links (some removable media): check, then rename.
        std::error_code ec;
        if (std::filesystem::exists(path, ec) || ::rename(tmp.c_str(), path.c_str()) != 0) {
            const std::string err = ec ? ec.message() : std::filesystem::exists(path, ec) ? "the file exists already" : std::strerror(errno);
            ::unlink(tmp.c_str());
            return err;
        }
        return {};
    }
    ::unlink(tmp.c_str());
    return {};
}

ReportsOrError writeReports(const RunResult& r, const std::string& dir)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        return ReportError{dir, ec.message()};
    const std::string base = reportBaseName(r);
    const std::string json = jsonReport(r);
    const std::string junit = junitReport(r);
    const std::string html = htmlReport(r);
    for (int n = 1; n < 1000; ++n) {
        const fs::path stem = fs::path(dir) / (n == 1 ? base : base + "-" + std::to_string(n));
        ReportFiles files{stem.string() + ".json", stem.string() + ".junit.xml", stem.string() + ".html"};
        if (fs::exists(files.json, ec) || fs::exists(files.junit, ec) || fs::exists(files.html, ec))
            continue;
        std::vector<std::string> written;
        const std::pair<const std::string*, const std::string*> parts[] = {
            {&files.json, &json}, {&files.junit, &junit}, {&files.html, &html}};
        bool taken = false;
        for (const auto& [path, bytes] : parts) {
            const std::string err = writeNewFile(*path, *bytes);
            if (err.empty()) {
                written.push_back(*path);
                continue;
            }
            for (const std::string& w : written)
                ::unlink(w.c_str());
            // Another run took this name between the check and the write: try the next.
            if (err == "the file exists already") {
                taken = true;
                break;
            }
            return ReportError{*path, err};
        }
        if (!taken)
            return files;
    }
    return ReportError{(fs::path(dir) / base).string(), "no free report name"};
}

} // namespace plans
