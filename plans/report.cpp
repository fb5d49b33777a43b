/*
 * Turns a finished RunResult into a JSON, a JUnit XML and an HTML report, as strings or as three
 * files that share one base name. Each format has a writer that fills a std::ostream; the string
 * functions hand it a string stream, writeReports a file stream. Values are pulled step by step
 * through eachOf, which also covers steps whose values wait on disk and marks the stream failed
 * when they cannot be read. That stream state is how a read error reaches writeReports, which then
 * removes the files already written. shownValue and shownLimits word values and limits alike in
 * all formats, and escaping happens where text enters the markup.
 */
#include "plans/report.h"

#include "bus/serial_text.h"
#include "common/numbers.h"
#include "common/whole_file.h"
#include "records/record.h"
#include "tester/text_format.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <sstream>
#include <tuple>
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

// Truncates to whole milliseconds, so 1999 us becomes 1.
int64_t millis(int64_t us) { return us / 1000; }

// Text that came from the wire or the plan, made safe for any report.
std::string clean(std::string_view s) { return bus::reportText(s); }

// Gives plain text, not markup: callers that build HTML or XML still pass the result through
// xmlEscape.
std::string serialShown(std::string_view s) { return s.empty() ? std::string("-") : bus::terminalSerial(s); }

std::string number(double v)
{
    // A missing measurement is carried as NaN, and this keeps "nan" out of the reports.
    if (std::isnan(v))
        return "no value";
    return common::generalNumber(v, 6);
}

// The discovery names its product-id measurements so; their numbers are
// ids, which the lists write in hex.
bool isProductId(const Measurement& m) { return m.name.starts_with("product id "); }

// The cast to unsigned char is needed because std::toupper is undefined for negative char values,
// which bytes above 127 are where char is signed.
std::string upper(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Needs v >= 0, since converting a negative double to an unsigned integer is undefined; callers
// check that first.
std::string productIdText(double v) { return tester::ConvertHex1(static_cast<uint64_t>(v), 4); }

std::string valueText(const Measurement& m) { return shownValue(m); }

std::string limitText(const Measurement& m) { return shownLimits(m); }

std::string utcStamp(int64_t us, const char* format)
{
    // Integer division rounds toward zero, so a negative time with a fractional part needs one
    // second less. For -1 us, 0 - 1 gives second -1, the last one before the epoch, where plain
    // division would give second 0.
    const std::time_t secs = static_cast<std::time_t>(us / 1000000 - (us % 1000000 < 0 ? 1 : 0));
    std::tm tm{};
    ::gmtime_r(&secs, &tm);
    // strftime writes nothing usable when the result does not fit, so a longer format than the two
    // used here needs this buffer checked against it.
    char buf[40];
    std::strftime(buf, sizeof buf, format, &tm);
    return buf;
}

// The run outcome in the words of the JSON report. The switch has no default, so a compiler can
// warn when an Outcome is added without a word; a value outside the enum ends as ERROR.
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

// Coarser than the verdict: a marginal step counts as PASS and an aborted one as ERROR. phaseJson
// writes the exact verdict beside it, so the distinction is kept.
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

// Skipped, Error and Aborted all become UNSET, because none of them is a judgement of the value
// against its limits.
const char* measurementOutcome(Verdict v)
{
    switch (v) {
    case Verdict::Pass: return "PASS";
    case Verdict::Marginal: return "MARGINAL_PASS";
    case Verdict::Fail: return "FAIL";
    default: return "UNSET";
    }
}

// The first pack found stands for the run in titles, file names and the JUnit properties; a run
// that found no pack gives an empty string.
std::string firstSerial(const RunResult& r) { return r.dutIds.empty() ? std::string() : r.dutIds.front(); }

std::string xmlEscape(std::string_view raw) { return bus::xmlText(raw); }

// Never negative: an end equal to or before the start, such as an end time still 0, gives 0.0.
// From 1000000 to 3500000 us gives 2.5.
double seconds(int64_t fromUs, int64_t toUs) { return toUs > fromUs ? static_cast<double>(toUs - fromUs) / 1e6 : 0.0; }

// Returns unescaped text, since the name and unit go in as they are. The JUnit writer escapes the
// line when it puts it into an attribute or element. Battery and balancer are left out for a value
// that belongs to neither.
std::string failureLine(const Measurement& m)
{
    return m.name + ": " + valueText(m) + ", limits " + limitText(m) +
           (m.battery.empty() ? std::string() : ", battery " + serialShown(m.battery)) +
           (m.balancer > 0 ? ", balancer " + std::to_string(m.balancer) : std::string());
}

// Sort key of the measurement tables, lowest first. It is not the order of worse(): Fail comes
// before Error and Aborted here, so that values outside their limits head the table. Pass and
// Skipped share the last rank, and measurementRows relies on Pass having the highest number.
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

namespace {

// A version word as the lists show it; none reported (0) or erased: null.
json versionJson(uint32_t word)
{
    if (word == 0 || versionErased(word))
        return nullptr;
    return versionText(versionOf(word));
}

// The HTML counterpart of versionJson: the same two cases hold no version, but a table cell needs
// visible text where JSON has null.
std::string versionCell(uint32_t word) { return word == 0 || versionErased(word) ? "---" : versionText(versionOf(word)); }

} // namespace

// The order of the checks matters. A measurement with its own text shows that text whatever its
// number is, NaN is caught before any formatting, and a product id is written in hex without its
// unit. A negative product id falls through to the ordinary number, because it cannot be converted
// to unsigned.
std::string shownValue(const Measurement& m)
{
    if (!m.text.empty())
        return clean(m.text);
    if (std::isnan(m.value))
        return "no value";
    if (isProductId(m) && m.value >= 0)
        return productIdText(m.value);
    std::string s = number(m.value);
    if (!m.unit.empty())
        s += " " + m.unit;
    return s;
}

// A limit text given with the measurement wins over the numeric limits, just as the value's own
// text does in shownValue.
std::string shownLimits(const Measurement& m)
{
    if (!m.limitText.empty())
        return clean(m.limitText);
    // Only an exact match is written as a single id. Testing low first matters, because two empty
    // optionals also compare equal and would then be dereferenced.
    if (isProductId(m) && m.limit.low && m.limit.low == m.limit.high && *m.limit.low >= 0)
        return "= " + productIdText(*m.limit.low);
    std::string s = m.limit.text();
    if (m.limit.marginalLow || m.limit.marginalHigh) {
        // The band is put into the plain bounds of a second Limit so that Limit::text words it the
        // same way. Limits 3.0 to 3.6 with a band of 3.1 to 3.5 read "3.0 <= x <= 3.6 (marginal
        // outside 3.1 <= x <= 3.5)".
        Limit band;
        band.low = m.limit.marginalLow;
        band.high = m.limit.marginalHigh;
        s += " (marginal outside " + band.text() + ")";
    }
    return s;
}

// The caller passes the function that writes the serial, so the same line can serve outputs that
// need different serial forms. The name is cleaned here, but the serial is used just as that
// function returns it.
std::string failureText(const Measurement& m, std::string (*serial)(std::string_view))
{
    return clean(m.name) + (m.battery.empty() ? std::string() : " [" + serial(m.battery) + "]") + " = " + shownValue(m) +
           ", limit " + shownLimits(m);
}

namespace {

// Every value of a step; one that cannot be read back fails the stream, so
// that no report is put in place short of values.
void eachOf(const StepResult& s, std::ostream& os, const std::function<bool(const Measurement&)>& visit)
{
    // A visitor that returns false only ends the walk early and is not an error; false from
    // forEachMeasurement means the values could not be read. Once failbit is set, later insertions
    // write nothing, and writeReports sees the failure when it tests the stream.
    if (!forEachMeasurement(s, visit))
        os.setstate(std::ios::failbit);
}

// Used for held values and for values read back from disk, so both kinds of step produce the same
// object for a measurement.
json measurementJson(const Measurement& m)
{
    json j;
    j["name"] = clean(m.name);
    j["outcome"] = measurementOutcome(m.verdict);
    // JSON has no NaN. Null keeps a missing value apart from a measured 0, while the outcome still
    // tells how it was judged.
    if (std::isnan(m.value))
        j["measured_value"] = nullptr;
    else
        j["measured_value"] = m.value;
    if (!m.text.empty())
        j["measured_text"] = clean(m.text);
    j["units"] = {{"name", m.unit}, {"suffix", m.unit}};
    // The validator is the readable limit text; the numbers follow in "limits", where an absent
    // bound has no key at all.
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
    j["battery"] = bus::jsonSerial(m.battery);
    j["balancer"] = m.balancer;
    return j;
}

// Text nlohmann writes at indent 0, moved `by` spaces to the right: the
// writer's own layout for a value nested that deep.
std::string indented(const std::string& text, size_t by)
{
    // Adding spaces after every newline cannot change a string value, because JSON writes a
    // newline inside a string as an escape. The first line gets no indent, since the caller has
    // already written what stands before it.
    std::string out;
    out.reserve(text.size() + by * 8);
    for (char c : text) {
        out += c;
        if (c == '\n')
            out.append(by, ' ');
    }
    return out;
}

// The replace handler puts a substitute character in place of invalid UTF-8, where the default
// handler would throw and lose the whole report.
std::string dumped(const json& j) { return j.dump(2, ' ', false, json::error_handler_t::replace); }

// Stands in for a value that is written piece by piece: a string no text
// from outside can dump to, since a control character is written escaped.
const json placeholder = "\x01kvst streamed\x01";

// `text` around its placeholder for `key`: what comes before the key's
// value and what comes after it.
std::pair<std::string_view, std::string_view> around(std::string_view text, const std::string& key)
{
    // Searches for the key together with the placeholder, in the exact form the writer gives them,
    // including the ": " between them. The key must be present with the placeholder as its value,
    // as the position is used without a check. Dumping the document without indentation would drop
    // the space and break the match.
    const std::string mark = json(key).dump() + ": " + placeholder.dump();
    const size_t at = text.find(mark);
    const size_t value = at + mark.size() - placeholder.dump().size();
    // Both views point into the caller's text, so that string must outlive them; passing a
    // temporary would leave them dangling.
    return {text.substr(0, value), text.substr(at + mark.size())};
}

// Builds a step's whole object when its values are held in memory. For a spilled step it leaves
// the placeholder under "measurements", and writePhase fills in the values there.
json phaseJson(const StepResult& s)
{
    json p;
    p["name"] = clean(s.name);
    p["descriptor_id"] = s.index;
    p["kind"] = std::string(kindName(s.kind));
    p["start_time_millis"] = millis(s.startUs);
    p["end_time_millis"] = millis(s.endUs);
    p["outcome"] = phaseOutcome(s.verdict);
    p["verdict"] = std::string(verdictName(s.verdict));
    p["message"] = clean(s.message);
    if (s.spilled) {
        p["measurements"] = placeholder;
    } else {
        // Values are keyed by cleaned name, which relies on names being unique within a step; a
        // repeated key would keep only the last value. Starting from json::object() makes a step
        // without values give {} and not null.
        json ms = json::object();
        for (const Measurement& m : s.measurements)
            ms[clean(m.name)] = measurementJson(m);
        p["measurements"] = ms;
    }
    p["attachments"] = json::object();
    return p;
}

// A phase at the depth of the phases array. A step whose values wait on
// disk has them written one by one, in the order they came, where the held
// ones are written by name.
void writePhase(const StepResult& s, std::ostream& os)
{
    // Elements of the phases array sit 4 spaces deep: 2 for the document's keys and 2 for the
    // array. A phase's own keys are then at 6 and its measurement names at 8, which is why the
    // code below adds 2 and 4 to this depth.
    constexpr size_t depth = 4;
    const std::string text = indented(dumped(phaseJson(s)), depth);
    if (!s.spilled) {
        os << text;
        return;
    }
    const auto [before, after] = around(text, "measurements");
    os << before;
    // Eight spaces, the depth of a measurement's name. The same width is given to indented, so the
    // following lines of each value align under it.
    const std::string inner(depth + 4, ' ');
    bool first = true;
    eachOf(s, os, [&](const Measurement& m) {
        // The opening brace is written with the first value and a comma before each later one, so
        // no trailing comma can appear. If no value came, first is still true after the walk and
        // "{}" is written instead.
        os << (first ? "{\n" : ",\n") << inner << json(clean(m.name)).dump() << ": "
           << indented(dumped(measurementJson(m)), inner.size());
        first = false;
        return true;
    });
    os << (first ? std::string("{}") : "\n" + std::string(depth + 2, ' ') + "}") << after;
}

// Everything but the phases is built as one json value and dumped with a placeholder, then the
// phases are written into the gap one at a time. Memory use therefore follows the largest held
// step and not the whole run.
void writeJson(const RunResult& r, std::ostream& os)
{
    json doc;
    doc["dut_id"] = r.dutIds.empty() ? std::string() : bus::jsonSerial(r.dutIds.front());
    doc["start_time_millis"] = millis(r.startUs);
    doc["end_time_millis"] = millis(r.endUs);
    doc["outcome"] = testOutcome(r.outcome);
    doc["outcome_details"] = json::array();
    // The details stay an empty array when the run has no message, so a reader always finds an
    // array here.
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
        ids.push_back(bus::jsonSerial(id));
    meta["dut_ids"] = ids;
    json bats = json::array();
    for (const BatterySeen& b : r.batteries) {
        json fw = json::array();
        json boot = json::array();
        for (uint32_t w : b.firmware)
            fw.push_back(versionJson(w));
        for (uint32_t w : b.bootloader)
            boot.push_back(versionJson(w));
        bats.push_back({{"serial", bus::jsonSerial(b.serial)}, {"product_id", b.productId}, {"balancers", b.balancers},
                        {"firmware", fw}, {"bootloader", boot}});
    }
    meta["batteries"] = bats;
    json updates = json::array();
    for (const FirmwareUpdate& u : r.updates) {
        json bals = json::array();
        // A balancer with no version read after the update gets null, as does one whose word holds
        // no version. The explicit json() gives both branches of the conditional the same type.
        for (const FirmwareUpdate::Balancer& b : u.balancers)
            bals.push_back({{"id", b.id}, {"before", versionJson(b.before)}, {"after", b.after ? versionJson(*b.after) : json()}});
        updates.push_back({{"file", clean(u.file)}, {"sha256", u.sha256}, {"ok", u.ok}, {"message", clean(u.message)}, {"balancers", bals}});
    }
    meta["firmware_updates"] = updates;
    doc["metadata"] = meta;

    doc["phases"] = placeholder;
    doc["log_records"] = json::array();
    // Must stay alive until the end of the function, since before and after are views into it. The
    // json type sorts its keys, so the phases fall in the middle of the document and both parts
    // carry content.
    const std::string text = dumped(doc);
    const auto [before, after] = around(text, "phases");
    os << before;
    if (r.steps.empty()) {
        os << "[]";
    } else {
        os << "[\n";
        for (size_t i = 0; i < r.steps.size(); ++i) {
            // writePhase does not indent its first line, so the four spaces are written here.
            os << (i ? ",\n" : "") << "    ";
            writePhase(r.steps[i], os);
        }
        os << "\n  ]";
    }
    os << after << "\n";
}

} // namespace

std::string jsonReport(const RunResult& r)
{
    std::ostringstream os;
    writeJson(r, os);
    return os.str();
}

namespace {

void writeJunit(const RunResult& r, std::ostream& os)
{
    // The totals are attributes of the opening testsuite tag, so they are counted before any test
    // case is written. Error and Aborted both count as errors because both are written as an error
    // element below; a marginal step counts as neither failure nor error.
    int failures = 0, errors = 0, skipped = 0;
    for (const StepResult& s : r.steps) {
        failures += s.verdict == Verdict::Fail ? 1 : 0;
        errors += s.verdict == Verdict::Error || s.verdict == Verdict::Aborted ? 1 : 0;
        skipped += s.verdict == Verdict::Skipped ? 1 : 0;
    }
    // Escaped once and reused for the suite name and as the prefix of each classname; escaping it
    // again below would double the entities.
    const std::string suite = xmlEscape(r.metadata.planName);
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n";
    x += "  <testsuite name=\"" + suite + "\" tests=\"" + std::to_string(r.steps.size()) + "\" failures=\"" +
         std::to_string(failures) + "\" errors=\"" + std::to_string(errors) + "\" skipped=\"" + std::to_string(skipped) +
         "\" time=\"" + number(seconds(r.startUs, r.endUs)) + "\" timestamp=\"" +
         utcStamp(r.startUs, "%Y-%m-%dT%H:%M:%S") + "\" hostname=\"" + xmlEscape(r.metadata.station) + "\">\n";
    x += "    <properties>\n";
    // Escapes the value but not the name, so a caller that builds a name from outside text, as the
    // firmware file names are, must escape that part itself.
    auto property = [&x](std::string_view name, std::string_view value) {
        x += "      <property name=\"" + std::string(name) + "\" value=\"" + xmlEscape(value) + "\"/>\n";
    };
    // Written without the helper because bus::xmlSerial already returns XML text, and the helper
    // would escape it a second time.
    x += "      <property name=\"dut_id\" value=\"" + bus::xmlSerial(firstSerial(r)) + "\"/>\n";
    property("outcome", outcomeName(r.outcome));
    property("plan_version", r.metadata.planVersion);
    property("plan_sha256", r.metadata.planSha256);
    for (const auto& [file, hash] : r.metadata.firmwareSha256)
        property("firmware_sha256 " + xmlEscape(file), hash);
    property("tool_version", r.metadata.toolVersion);
    property("port", r.metadata.port);
    x += "    </properties>\n";
    os << x;
    for (const StepResult& s : r.steps) {
        os << "    <testcase name=\"" << xmlEscape(s.name) << "\" classname=\"" << suite << "."
           << kindName(s.kind) << "\" time=\"" << number(seconds(s.startUs, s.endUs)) << "\"";
        const size_t count = measurementCount(s);
        // Only a passing step without values can close its tag at once; any other step needs a
        // body for its result element or its values.
        if (s.verdict == Verdict::Pass && count == 0) {
            os << "/>\n";
            continue;
        }
        os << ">\n";
        // The failing measurements' lines, escaped one by one: the escape
        // keeps each line whole, so the pieces read as the whole would.
        auto failedLines = [&s, &os] {
            eachOf(s, os, [&os](const Measurement& m) {
                if (m.verdict == Verdict::Fail)
                    os << xmlEscape(failureLine(m) + "\n");
                return true;
            });
        };
        switch (s.verdict) {
        case Verdict::Fail: {
            // The first failing measurement in the message, all of them below.
            std::string first = s.message;
            // Returning false at the first failing value ends the walk, so a spilled step is read
            // no further than needed. With no failing value, as when the step itself failed, first
            // keeps the step's message.
            eachOf(s, os, [&first, &s](const Measurement& m) {
                if (m.verdict != Verdict::Fail)
                    return true;
                first = failureLine(m);
                // Keeps only the first line, because this text goes into an attribute that is
                // meant as a short summary; the element body holds the full lines.
                first.resize(first.find('\n') == std::string::npos ? first.size() : first.find('\n'));
                if (first.empty())
                    first = s.message;
                return false;
            });
            os << "      <failure message=\"" << xmlEscape(first) << "\" type=\"fail\">";
            // Reads the step's values a second time, after the walk that found the summary, so
            // that the failing lines need not be collected in memory.
            failedLines();
            os << xmlEscape(s.message.empty() ? "" : s.message + "\n") << "</failure>\n";
            break;
        }
        case Verdict::Error:
        case Verdict::Aborted:
            os << "      <error message=\"" << xmlEscape(s.message) << "\" type=\"" << verdictName(s.verdict) << "\">";
            failedLines();
            os << "</error>\n";
            break;
        case Verdict::Skipped:
            os << "      <skipped/>\n";
            break;
        // Pass and Marginal add no result element, which in JUnit means the test passed; a
        // marginal verdict still shows in the value lines below.
        default:
            break;
        }
        if (count > 0) {
            os << "      <system-out>";
            // Lists all values with their verdicts, not only the failing ones, so the passing
            // readings are kept in this format too.
            eachOf(s, os, [&os](const Measurement& m) {
                os << xmlEscape(m.name + " = " + valueText(m) + " [" + limitText(m) + "] " +
                                std::string(verdictName(m.verdict)) + "\n");
                return true;
            });
            os << "</system-out>\n";
        }
        os << "    </testcase>\n";
    }
    os << "  </testsuite>\n</testsuites>\n";
}

} // namespace

std::string junitReport(const RunResult& r)
{
    std::ostringstream os;
    writeJunit(r, os);
    return os.str();
}

namespace {

// A balancer's column: the step and the quantity, without the balancer's
// id and a record step's poll number ("voltage 5 #3" -> "voltage").
std::string quantityOf(const Measurement& m)
{
    std::string n = m.name;
    // The poll number comes off first, because it stands after the balancer's id: "voltage 5 #3"
    // becomes "voltage 5" and then, for balancer 5, "voltage". In the other order the id would not
    // be at the end and would stay.
    if (const size_t hash = n.rfind(" #"); hash != std::string::npos)
        n.resize(hash);
    const std::string id = " " + std::to_string(m.balancer);
    // The leading space in id keeps balancer 5 from cutting the end of "voltage 15", and the size
    // check keeps a name made up of the id alone from becoming empty.
    if (n.size() > id.size() && n.ends_with(id))
        n.resize(n.size() - id.size());
    return n;
}

// Ordered by pack and then by balancer, so that equal balancer numbers in different packs stay
// separate rows. Only operator< is defined; the row search below treats two rows as equal when
// neither is less.
struct BalancerRow {
    std::string battery;
    int balancer = 0;
    bool operator<(const BalancerRow& o) const { return std::tie(battery, balancer) < std::tie(o.battery, o.balancer); }
};

// One row per balancer, one column per step and quantity; several values of
// one cell (a record step's polls) as their lowest and highest.
std::string balancerTable(const RunResult& r)
{
    const auto& e = xmlEscape;
    std::vector<std::pair<int, std::string>> columns;  // step index, quantity
    std::vector<BalancerRow> rows;
    // Rows start with every balancer discovered, in discovery order, so one without any value
    // still shows as a row of empty cells. A balancer known only from a measurement is appended
    // later.
    for (const BatterySeen& b : r.batteries)
        for (int id : b.balancers)
            rows.push_back({b.serial, id});
    // Copies of the lowest and highest value, not pointers: most of a long
    // step's values are read back from disk one at a time.
    struct Cell {
        std::optional<Measurement> low;
        std::optional<Measurement> high;
        uint64_t lowAt = 0, highAt = 0;  // which of the values they are
        int count = 0;
        Verdict worst = Verdict::Pass;
    };
    std::map<std::pair<BalancerRow, size_t>, Cell> cells;
    // Numbers each value across all steps, which lets a cell tell whether its lowest and highest
    // are one and the same measurement.
    uint64_t seen = 0;
    for (const StepResult& s : r.steps)
        forEachMeasurement(s, [&](const Measurement& m) {
            ++seen;
            // Values of a pack or of the whole run have no place in this table; the print form
            // lists them under run measurements.
            if (m.balancer <= 0)
                return true;
            const BalancerRow row{m.battery, m.balancer};
            if (std::find_if(rows.begin(), rows.end(), [&](const BalancerRow& x) { return !(x < row) && !(row < x); }) == rows.end())
                rows.push_back(row);
            const std::pair<int, std::string> col{s.index, quantityOf(m)};
            auto it = std::find(columns.begin(), columns.end(), col);
            if (it == columns.end())
                it = columns.insert(columns.end(), col);
            // The cell key holds the column's position, so columns may only be appended. Inserting
            // or sorting them during the walk would move values already stored under other
            // headings.
            Cell& c = cells[{row, static_cast<size_t>(it - columns.begin())}];
            ++c.count;
            c.worst = worse(c.worst, m.verdict);
            // The first value is taken even when it is NaN, so low and high are always set for a
            // cell that exists. A real number then replaces NaN, and NaN never replaces a number:
            // NaN, 3.31, 3.29 ends with low 3.29 and high 3.31. The cell's verdict still includes
            // the missing value, because worse() runs on each one.
            if (!c.low || (!std::isnan(m.value) && (std::isnan(c.low->value) || m.value < c.low->value))) {
                c.low = m;
                c.lowAt = seen;
            }
            if (!c.high || (!std::isnan(m.value) && (std::isnan(c.high->value) || m.value > c.high->value))) {
                c.high = m;
                c.highAt = seen;
            }
            return true;
        });
    // Returns nothing, not even the heading, when no value belongs to a balancer.
    if (columns.empty())
        return {};
    std::map<int, std::string> stepNames;
    for (const StepResult& s : r.steps)
        stepNames[s.index] = s.name;
    std::string h = "<h2>Balancers</h2>\n<table id=\"balancers\" class=\"small\" width=\"100%\"><tr><th>Pack</th><th>Balancer</th>";
    for (const auto& [step, quantity] : columns)
        h += "<th>" + e(stepNames[step]) + "<br>" + e(quantity) + "</th>";
    h += "</tr>\n";
    for (const BalancerRow& row : rows) {
        h += "<tr><td class=\"serial\">" + e(serialShown(row.battery)) + "</td><td>" + std::to_string(row.balancer) + "</td>";
        for (size_t c = 0; c < columns.size(); ++c) {
            const auto it = cells.find({row, c});
            if (it == cells.end()) {
                h += "<td></td>";
                continue;
            }
            const Cell& cell = it->second;
            std::string text = shownValue(*cell.low);
            // A range is shown only for two different measurements whose texts also differ, so
            // readings that look alike once formatted appear once. Values of 3.29 V and 3.31 V
            // give "3.29 V … 3.31 V".
            if (cell.count > 1 && cell.highAt != cell.lowAt && shownValue(*cell.high) != text)
                text += " … " + shownValue(*cell.high);
            h += "<td class=\"" + std::string(verdictName(cell.worst)) + "\">" + e(text) + "</td>";
        }
        h += "</tr>\n";
    }
    return h + "</table>\n";
}

// Failures first, then marginal values, then the rest in run order: one
// pass over the values for each rank, so none of them need be held.
void measurementRows(const RunResult& r, bool (*keep)(const Measurement&), std::ostream& os)
{
    const auto& e = xmlEscape;
    // Pass has the highest rank, 4, so this makes five passes and leaves no verdict out. A spilled
    // step is read from disk in each pass, trading time for memory.
    for (int wanted = 0; wanted <= rank(Verdict::Pass); ++wanted)
        for (const StepResult& s : r.steps)
            eachOf(s, os, [&](const Measurement& m) {
                // keep is a plain function pointer, so the selections passed in are lambdas
                // without captures.
                if (rank(m.verdict) != wanted || !keep(m))
                    return true;
                os << "<tr class=\"" << verdictName(m.verdict) << "\"><td>" << verdictName(m.verdict) << "</td><td>"
                   << e(s.name) << "</td><td>" << e(m.name) << "</td><td class=\"serial\">" << e(serialShown(m.battery))
                   << "</td><td>" << (m.balancer > 0 ? std::to_string(m.balancer) : std::string("-")) << "</td><td>"
                   << e(valueText(m)) << "</td><td>" << e(limitText(m)) << "</td></tr>\n";
                return true;
            });
}

const char* const measurementHead =
    "<tr><th>Verdict</th><th>Step</th><th>Measurement</th><th>Pack</th><th>Balancer</th><th>Value</th><th>Limits</th></tr>\n";

} // namespace

// Plain text for a page heading: serials come in their terminal form and nothing is escaped for
// markup.
std::string pageHeading(const RunResult& r)
{
    std::string packs;
    for (const std::string& id : r.dutIds)
        packs += (packs.empty() ? "" : ", ") + bus::terminalSerial(id);
    return clean(r.metadata.planName) + " " + clean(r.metadata.planVersion) + " · pack " +
           (packs.empty() ? std::string("none found") : packs) + " · run " + records::formatTime(r.startUs) + " UTC";
}

namespace {

// Builds the fixed parts in a string and writes only the measurement tables straight to the
// stream, since those are what grows with the length of a run. The versions are held back in their
// own string because both forms place them after the measurements.
void writeHtml(const RunResult& r, HtmlForm form, std::ostream& os)
{
    const bool print = form == HtmlForm::Print;
    const auto& e = xmlEscape;
    std::string h = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + e(r.metadata.planName) + " - " +
                    (firstSerial(r).empty() ? std::string("no pack") : bus::xmlSerial(firstSerial(r))) +
                    "</title>\n<style>\nbody{font-family:sans-serif;margin:2em}table{border-collapse:collapse}"
                    "td,th{border:1px solid #999;padding:2px 6px;text-align:left}"
                    ".fail{background:#f4c7c3}.marginal{background:#fce8b2}.pass{background:#d9ead3}"
                    ".outcome{font-size:2em;font-weight:bold}.sign{margin-top:3em}.serial{white-space:nowrap}"
                    ".small td,.small th{font-size:8pt}.small td,.small th{white-space:nowrap}\n</style></head><body>\n";
    h += "<h1>" + e(r.metadata.planName) + " " + e(r.metadata.planVersion) + "</h1>\n";
    // Large in print too, where the style sheet's em sizes are not followed.
    h += "<p class=\"outcome " + std::string(outcomeName(r.outcome)) + "\" id=\"outcome\"" +
         (print ? std::string(" style=\"font-size:28pt;font-weight:bold\"") : std::string()) + ">" +
         e(print ? upper(outcomeName(r.outcome)) : std::string(outcomeName(r.outcome))) + "</p>\n";
    if (!r.message.empty())
        h += "<p id=\"message\">" + e(r.message) + "</p>\n";
    h += "<table id=\"run\">\n";
    // Only the value is escaped. The keys are fixed words, apart from the firmware rows, which
    // escape the file name before passing it in.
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
            bals += (bals.empty() ? "" : ", ") + bus::xmlSerial(records::balancerSerial(b.serial, id));
        h += "<tr><td class=\"serial\">" + bus::xmlSerial(b.serial) + "</td><td>" +
             (b.productId >= 0 ? productIdText(b.productId) : std::string("-")) + "</td><td>" + bals + "</td></tr>\n";
    }
    // On paper the verdict and the failures come first; versions follow them.
    std::string versions = "<h2>Versions</h2>\n<table id=\"versions\"><tr><th>Balancer</th><th>Firmware</th><th>Bootloader</th></tr>\n";
    // The version lists run parallel to balancers but may be shorter. A missing entry is passed as
    // 0, which versionCell shows as "---".
    for (const BatterySeen& b : r.batteries)
        for (size_t i = 0; i < b.balancers.size(); ++i)
            versions += "<tr><td>" + std::to_string(b.balancers[i]) + "</td><td>" +
                 versionCell(i < b.firmware.size() ? b.firmware[i] : 0) + "</td><td>" +
                 versionCell(i < b.bootloader.size() ? b.bootloader[i] : 0) + "</td></tr>\n";
    if (!r.updates.empty()) {
        versions += "</table>\n<h2>Firmware updates</h2>\n<table id=\"updates\"><tr><th>Image</th><th>SHA-256</th><th>Result</th>"
             "<th>Balancer</th><th>Before</th><th>After</th></tr>\n";
        for (const FirmwareUpdate& u : r.updates)
            for (const FirmwareUpdate::Balancer& b : u.balancers)
                versions += "<tr><td>" + e(u.file) + "</td><td>" + u.sha256 + "</td><td>" +
                     (u.ok ? std::string("updated") : e("failed: " + u.message)) + "</td><td>" + std::to_string(b.id) +
                     "</td><td>" + versionCell(b.before) + "</td><td>" + (b.after ? versionCell(*b.after) : "---") + "</td></tr>\n";
    }
    // Closes whichever table was opened last: the versions table, or the updates table, which
    // closes the versions table itself before it starts.
    versions += "</table>\n";
    h += "</table>\n<h2>Steps</h2>\n<table id=\"steps\"><tr><th>#</th><th>Step</th><th>Verdict</th><th>Note</th></tr>\n";
    // Step indexes start at 0 and are shown from 1, so step #1 here is descriptor_id 0 in the JSON
    // report.
    for (const StepResult& s : r.steps)
        h += "<tr class=\"" + std::string(verdictName(s.verdict)) + "\"><td>" + std::to_string(s.index + 1) + "</td><td>" +
             e(s.name) + "</td><td>" + std::string(verdictName(s.verdict)) + "</td><td>" + e(s.message) + "</td></tr>\n";

    // Print replaces the one long table with three shorter ones: everything that did not pass, the
    // values without a balancer, and one row per balancer. Between them each measurement is still
    // represented, though several values of one cell appear only as their range.
    if (print) {
        os << h << "</table>\n<h2>Failures and marginal values</h2>\n<table id=\"failures\" class=\"small\" width=\"100%\">"
           << measurementHead;
        measurementRows(r, [](const Measurement& m) { return m.verdict != Verdict::Pass; }, os);
        os << "</table>\n<h2>Run measurements</h2>\n<table id=\"run-measurements\" class=\"small\" width=\"100%\">"
           << measurementHead;
        measurementRows(r, [](const Measurement& m) { return m.balancer <= 0; }, os);
        os << "</table>\n" << balancerTable(r) << versions;
    } else {
        os << h << "</table>\n<h2>Measurements</h2>\n<table id=\"measurements\">" << measurementHead;
        measurementRows(r, [](const Measurement&) { return true; }, os);
        os << "</table>\n" << versions;
    }
    os << "<p class=\"sign\">Signature: ______________________________ &nbsp; Date: ______________</p>\n";
    os << "</body></html>\n";
}

} // namespace

std::string htmlReport(const RunResult& r, HtmlForm form)
{
    std::ostringstream os;
    writeHtml(r, form, os);
    return os.str();
}

// Pack serial and UTC start time to the second. Two runs of one pack within the same second share
// this name, and writeReports then adds a number.
std::string reportBaseName(const RunResult& r)
{
    return bus::fileNameSerial(firstSerial(r)) + "_" + utcStamp(r.startUs, "%Y%m%d-%H%M%S");
}

std::string ReportError::text() const { return path + ": " + message; }

// Returns an empty string on success and the error otherwise. IfExists::Keep makes an existing
// file an error and leaves it as it was.
std::string writeNewFile(const std::string& path, std::string_view bytes)
{
    const common::WholeFileResult r = common::writeWholeFile(path, bytes, common::IfExists::Keep);
    return r.ok() ? std::string() : r.error;
}

// Returns an empty string when reports can be created in dir, and otherwise a message that starts
// with the folder. A missing folder is created and stays.
std::string checkReportDir(const std::string& dir)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    // The return value is false for a folder that already exists, so only ec tells whether this
    // failed.
    fs::create_directories(dir, ec);
    if (ec)
        return dir + ": " + ec.message();
    const std::string probe = (fs::path(dir) / (".kvst-probe-" + std::to_string(::getpid()))).string();
    // Creating a real file tests what a report needs, including a read-only or full file system,
    // which permission bits alone do not show. The process id in the name keeps two running
    // programs from meeting on the same probe.
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return dir + ": " + std::strerror(errno);
    ::close(fd);
    ::unlink(probe.c_str());
    return {};
}

// Returns three paths only when all three files were written under one stem. On failure or a name
// clash the files written in that round are deleted, so no partial set is left from it.
ReportsOrError writeReports(const RunResult& r, const std::string& dir)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        return ReportError{dir, ec.message()};
    const std::string base = reportBaseName(r);
    // Each written as it is laid out: a long run's values are read back
    // from disk while the file fills, never all held at once.
    const std::function<void(std::ostream&)> writers[] = {
        [&r](std::ostream& os) { writeJson(r, os); },
        [&r](std::ostream& os) { writeJunit(r, os); },
        [&r](std::ostream& os) { writeHtml(r, HtmlForm::Full, os); },
    };
    // The first try uses the bare base name and later ones add -2, -3 and so on up to -999. The
    // number applies to all three files, so a set stays recognisable even when only one of its
    // names was taken.
    for (int n = 1; n < 1000; ++n) {
        const fs::path stem = fs::path(dir) / (n == 1 ? base : base + "-" + std::to_string(n));
        ReportFiles files{stem.string() + ".json", stem.string() + ".junit.xml", stem.string() + ".html"};
        // Skips a stem if even one of its files exists. This is only an early check;
        // IfExists::Keep in the write below decides, because another run can create the file in
        // between.
        if (fs::exists(files.json, ec) || fs::exists(files.junit, ec) || fs::exists(files.html, ec))
            continue;
        std::vector<std::string> written;
        // Must be in the same order as writers, because one index selects both the path and the
        // function that fills it.
        const std::string* paths[] = {&files.json, &files.junit, &files.html};
        bool taken = false;
        for (size_t i = 0; i < 3; ++i) {
            const common::WholeFileResult w = common::writeWholeFile(
                *paths[i],
                [&](std::ostream& os) {
                    writers[i](os);
                    // Carries a failed write or a failbit set by eachOf back to writeWholeFile, so
                    // a report that lacks values is not taken as complete.
                    return static_cast<bool>(os);
                },
                common::IfExists::Keep);
            if (w.ok()) {
                written.push_back(*paths[i]);
                continue;
            }
            for (const std::string& f : written)
                ::unlink(f.c_str());
            // Another run took this name between the check and the write: try the next.
            if (w.kind == common::WholeFileResult::Kind::Exists) {
                // Ends only the inner loop; the files of this round are already removed, and the
                // next number starts again with all three.
                taken = true;
                break;
            }
            // Any other error ends the attempt, since a full disk or unreadable values would fail
            // the same way under another name.
            return ReportError{*paths[i], w.error};
        }
        if (!taken)
            return files;
    }
    return ReportError{(fs::path(dir) / base).string(), "no free report name"};
}

} // namespace plans
