/*
 * Turns the TOML text of a test plan into a Plan, or into a PlanError that carries a position, and
 * holds the helpers for verdicts, limits, versions and digests. loadPlan reads the file and
 * parsePlan parses it, then readPlan walks the root table and readStep each step. These take their
 * keys through a TableReader, which remembers what was asked for and finally refuses the rest. Any
 * rule that is broken throws a Refusal, which unwinds to parsePlan, so the first problem found
 * ends the reading and no partial plan comes out.
 */
#include "plans/plan.h"

#include "common/numbers.h"

#include <openssl/evp.h>

#include <toml++/toml.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <utility>

namespace plans {

// A value outside the enum, possible after a cast from a stored byte, reads as "error"; severity
// ranks it the same way.
std::string_view verdictName(Verdict v)
{
    switch (v) {
    case Verdict::Pass: return "pass";
    case Verdict::Marginal: return "marginal";
    case Verdict::Fail: return "fail";
    case Verdict::Skipped: return "skipped";
    case Verdict::Error: return "error";
    case Verdict::Aborted: return "aborted";
    }
    return "error";
}

namespace {
// Sets the ranking by hand so that it does not depend on the order of the enum. Skipped ranks
// lowest, so it never hides the result of something that ran.
int severity(Verdict v)
{
    switch (v) {
    case Verdict::Skipped: return 0;
    case Verdict::Pass: return 1;
    case Verdict::Marginal: return 2;
    case Verdict::Fail: return 3;
    case Verdict::Error: return 4;
    case Verdict::Aborted: return 5;
    }
    return 4;
}

std::string number(double v) { return common::generalNumber(v, 6); }
} // namespace

// Suits folding a list into one verdict, with Skipped as the neutral start: Skipped, Pass,
// Marginal, Pass ends as Marginal.
Verdict worse(Verdict a, Verdict b) { return severity(a) >= severity(b) ? a : b; }

// Bounds are inclusive, and failing is tested before marginal. With min 3.0 and marginal_min 3.2,
// a value of 2.9 fails, 3.1 is marginal and 3.2 passes.
Verdict Limit::judge(double value) const
{
    if (!any())
        return Verdict::Pass;
    // Every comparison with NaN is false, so without this test a missing value would run through
    // the checks below and pass.
    if (std::isnan(value))
        return Verdict::Fail;
    if ((low && value < *low) || (high && value > *high))
        return Verdict::Fail;
    if ((marginalLow && value < *marginalLow) || (marginalHigh && value > *marginalHigh))
        return Verdict::Marginal;
    return Verdict::Pass;
}

// Shows the failing bounds only; marginal bounds do not appear in the text.
std::string Limit::text() const
{
    if (!low && !high)
        return "any";
    std::string s;
    if (low)
        s += number(*low) + " <= ";
    s += "x";
    if (high)
        s += " <= " + number(*high);
    return s;
}

// These names are also the spelling a plan file must use, since kindOf compares against them;
// changing one changes the accepted format.
std::string_view kindName(StepKind k)
{
    switch (k) {
    case StepKind::Discover: return "discover";
    case StepKind::Settle: return "settle";
    case StepKind::Cells: return "cells";
    case StepKind::Firmware: return "firmware";
    case StepKind::Load: return "load";
    case StepKind::Link: return "link";
    case StepKind::Prompt: return "prompt";
    case StepKind::Record: return "record";
    }
    return "?";
}

// Fields print as two hex digits, and a beta of 0xFF means there is no beta part. Major 1, minor
// 0x10 and beta 3 give "v01.10-beta03".
std::string versionText(Version v)
{
    char buf[32];
    if (v.beta == 0xFF)
        std::snprintf(buf, sizeof buf, "v%02X.%02X", v.major & 0xFF, v.minor & 0xFF);
    else
        std::snprintf(buf, sizeof buf, "v%02X.%02X-beta%02X", v.major & 0xFF, v.minor & 0xFF, v.beta & 0xFF);
    return buf;
}

// Takes major, minor and beta from the lower three bytes, highest first, and ignores the top byte:
// 0x00010403 becomes 1, 4 and beta 3.
Version versionOf(uint32_t word)
{
    return {static_cast<int>((word >> 16) & 0xFF), static_cast<int>((word >> 8) & 0xFF), static_cast<int>(word & 0xFF)};
}

// Looks at the same three bytes as versionOf, so the top byte has no say here either.
bool versionErased(uint32_t word) { return (word & 0xFFFFFF) == 0xFFFFFF; }

std::optional<Version> parseVersion(std::string_view s)
{
    // The form the lists show: "v01.04", "v01.04-beta03"; the 'v' and the
    // leading zeros may be left out. The fields are hex, as shown.
    if (!s.empty() && (s.front() == 'v' || s.front() == 'V'))
        s.remove_prefix(1);
    // Takes one or two hex digits off the front of `s` and fails on none. A third digit stays
    // behind and fails the check that follows: "104.1" yields 0x10, then finds '4' where the '.'
    // should be.
    auto field = [&s](int& out) {
        size_t n = 0;
        int v = 0;
        while (n < s.size() && n < 2 && std::isxdigit(static_cast<unsigned char>(s[n]))) {
            const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(s[n])));
            v = v * 16 + (c <= '9' ? c - '0' : c - 'a' + 10);
            ++n;
        }
        if (n == 0)
            return false;
        out = v;
        s.remove_prefix(n);
        return true;
    };
    Version v;
    if (!field(v.major) || s.empty() || s.front() != '.')
        return std::nullopt;
    s.remove_prefix(1);
    if (!field(v.minor))
        return std::nullopt;
    if (s.empty())
        return v;
    constexpr std::string_view beta = "-beta";
    if (s.substr(0, beta.size()) != beta)
        return std::nullopt;
    s.remove_prefix(beta.size());
    // Nothing may follow the beta digits. FF is refused because that value marks a version without
    // a beta, and versionText would print it as one.
    if (!field(v.beta) || !s.empty() || v.beta == 0xFF)
        return std::nullopt;
    return v;
}

// Gives "lab.toml:12:3: message". A line of 0 means no position is known and leaves the column out
// as well.
std::string PlanError::text() const
{
    std::string s = file.empty() ? std::string("plan") : file;
    if (line > 0) {
        s += ':' + std::to_string(line);
        if (column > 0)
            s += ':' + std::to_string(column);
    }
    return s + ": " + message;
}

// Writes the high half of each byte first, giving 64 lowercase characters for a SHA-256 digest.
std::string sha256Hex(std::string_view bytes)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), md.data(), &len, EVP_sha256(), nullptr);
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
        out += digits[md[i] >> 4];
        out += digits[md[i] & 0xF];
    }
    return out;
}

namespace {

// Folders and devices count as unreadable. Binary mode keeps the bytes exact, which the digests
// depend on.
std::optional<std::string> readFile(const std::string& path)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    // Tests `in`, not `ss`: copying an empty file sets the fail bit on `ss`, yet it is a valid
    // read that returns an empty string.
    if (in.bad())
        return std::nullopt;
    return std::move(ss).str();
}

// Thrown inside the reader only; parsePlan turns it into a PlanError.
struct Refusal {
    int line;
    int column;
    std::string message;
};

// Being noreturn, it lets callers use a node right after their check without an else branch.
[[noreturn]] void refuse(const toml::source_region& where, std::string message)
{
    throw Refusal{static_cast<int>(where.begin.line), static_cast<int>(where.begin.column), std::move(message)};
}

std::string inQuotes(std::string_view s) { return "'" + std::string(s) + "'"; }

// One TOML table read key by key: every key must be taken, so what is left
// at the end is a key the plan format does not know.
class TableReader {
public:
    // Keeps a reference, so the table must outlive the reader. `what` is the phrase that error
    // messages use for this table.
    TableReader(const toml::table& t, std::string what) : t_(t), what_(std::move(what)) {}

    const toml::node* get(std::string_view key)
    {
        // Noted even when the key is absent; finish only looks at keys that are present, so this
        // does no harm.
        taken_.emplace_back(key);
        return t_.get(key);
    }

    const toml::node& need(std::string_view key)
    {
        const toml::node* n = get(key);
        // An absent key has no position of its own, so the error points at the table.
        if (!n)
            refuse(t_.source(), what_ + " needs " + inQuotes(key));
        return *n;
    }

    std::string string(const toml::node& n, std::string_view key)
    {
        if (!n.is_string())
            refuse(n.source(), inQuotes(key) + " must be a string");
        return n.as_string()->get();
    }

    std::optional<std::string> optString(std::string_view key)
    {
        const toml::node* n = get(key);
        if (!n)
            return std::nullopt;
        return string(*n, key);
    }

    // Both ends of the range are allowed. Callers pass limits that fit an int, which is what makes
    // their narrowing casts lossless.
    std::optional<int64_t> optInt(std::string_view key, int64_t lo, int64_t hi)
    {
        const toml::node* n = get(key);
        if (!n)
            return std::nullopt;
        if (!n->is_integer())
            refuse(n->source(), inQuotes(key) + " must be a whole number");
        const int64_t v = n->as_integer()->get();
        if (v < lo || v > hi)
            refuse(n->source(), inQuotes(key) + " must be from " + std::to_string(lo) + " to " + std::to_string(hi));
        return v;
    }

    // Whole numbers are accepted too, so `min = 3` works like `min = 3.0`. TOML can spell inf and
    // nan, and both are refused here because they would upset every later comparison.
    static double numberOf(const toml::node& n, std::string_view key)
    {
        if (n.is_integer())
            return static_cast<double>(n.as_integer()->get());
        if (n.is_floating_point()) {
            const double v = n.as_floating_point()->get();
            if (!std::isfinite(v))
                refuse(n.source(), inQuotes(key) + " must be a finite number");
            return v;
        }
        refuse(n.source(), inQuotes(key) + " must be a number");
    }

    std::optional<double> optPositive(std::string_view key)
    {
        const toml::node* n = get(key);
        if (!n)
            return std::nullopt;
        const double v = numberOf(*n, key);
        if (!(v > 0) || v > 1e7)
            refuse(n->source(), inQuotes(key) + " must be more than 0 (and at most 10000000)");
        return v;
    }

    std::optional<bool> optBool(std::string_view key)
    {
        const toml::node* n = get(key);
        if (!n)
            return std::nullopt;
        if (!n->is_boolean())
            refuse(n->source(), inQuotes(key) + " must be true or false");
        return n->as_boolean()->get();
    }

    // An absent key gives a limit without bounds, which judge passes. The inner table has its own
    // reader and finish, so a misspelt bound such as `mim` is refused instead of silently
    // loosening the limit.
    Limit limit(std::string_view key)
    {
        const toml::node* n = get(key);
        if (!n)
            return {};
        if (!n->is_table())
            refuse(n->source(), inQuotes(key) + " must be a table such as { min = 1, max = 2 }");
        TableReader r(*n->as_table(), inQuotes(key));
        Limit l;
        auto bound = [&r](std::string_view k) -> std::optional<double> {
            const toml::node* b = r.get(k);
            if (!b)
                return std::nullopt;
            return numberOf(*b, k);
        };
        l.low = bound("min");
        l.high = bound("max");
        l.marginalLow = bound("marginal_min");
        l.marginalHigh = bound("marginal_max");
        r.finish();
        // Each bound must lie on the right side of the others, or a value
        // could be marginal and failing at once, or nothing could pass.
        auto check = [&](const std::optional<double>& a, const char* an, const std::optional<double>& b, const char* bn) {
            // Equal bounds are allowed, so min = max asks for one exact value.
            if (a && b && *a > *b)
                refuse(n->source(), inQuotes(key) + ": " + an + " is greater than " + bn);
        };
        check(l.low, "min", l.high, "max");
        check(l.low, "min", l.marginalLow, "marginal_min");
        check(l.marginalLow, "marginal_min", l.marginalHigh, "marginal_max");
        check(l.marginalHigh, "marginal_max", l.high, "max");
        // Neighbouring pairs are not enough because any bound may be absent: with only min = 3 and
        // marginal_max = 2.5, this is the check that catches the clash.
        check(l.low, "min", l.marginalHigh, "marginal_max");
        check(l.marginalLow, "marginal_min", l.high, "max");
        return l;
    }

    // Refuses the first key nobody asked for.
    void finish() const
    {
        // Must run after the last get, or a valid key that has not been read yet would be refused
        // as unknown.
        for (auto&& [k, v] : t_) {
            if (std::find(taken_.begin(), taken_.end(), k.str()) == taken_.end())
                refuse(k.source(), "unknown key " + inQuotes(k.str()) + " in " + what_);
        }
    }

    const toml::table& table() const { return t_; }

private:
    const toml::table& t_;
    std::string what_;
    std::vector<std::string> taken_;
};

// Tries each enum value from 0 up to Record, so the kinds must stay contiguous with Record last; a
// kind placed after it would never be recognised.
std::optional<StepKind> kindOf(std::string_view s)
{
    for (int i = 0; i <= static_cast<int>(StepKind::Record); ++i)
        if (kindName(static_cast<StepKind>(i)) == s)
            return static_cast<StepKind>(i);
    return std::nullopt;
}

// Either key will do and both may be given, in which case both are stored.
void waitOf(TableReader& r, std::optional<int>& polls, std::optional<double>& seconds, bool required)
{
    if (const auto p = r.optInt("polls", 1, 1000000))
        polls = static_cast<int>(*p);
    seconds = r.optPositive("seconds");
    if (required && !polls && !seconds)
        refuse(r.table().source(), "the step needs 'polls' or 'seconds'");
}

// The kind is read first because it decides which other keys are asked for. A key that belongs to
// another kind is therefore never taken, and the finish at the end refuses it. `index` counts from
// 0, while messages count from 1.
Step readStep(const toml::table& t, int index, const std::filesystem::path& folder)
{
    TableReader r(t, "step " + std::to_string(index + 1));
    const toml::node& kindNode = r.need("kind");
    const std::string kindText = r.string(kindNode, "kind");
    const auto kind = kindOf(kindText);
    if (!kind)
        refuse(kindNode.source(), "unknown step kind " + inQuotes(kindText) +
                                      " (discover, settle, cells, firmware, load, link, prompt, record)");
    Step s;
    s.line = static_cast<int>(t.source().begin.line);
    s.name = r.optString("name").value_or(std::string(kindName(*kind)));
    s.stopOnFail = r.optBool("stop_on_fail").value_or(false);

    switch (*kind) {
    case StepKind::Discover: {
        DiscoverStep d;
        d.batteries = static_cast<int>(r.optInt("batteries", 0, 255).value_or(0));
        d.cells = static_cast<int>(r.optInt("cells", 0, 255).value_or(0));
        // Each factor is at most 255, so the product fits an int. 15 x 17 = 255 is accepted and 16
        // x 16 = 256 is not.
        if (d.batteries * d.cells > 255)
            refuse(t.source(), "batteries x cells is more than the 255 balancers a loop holds");
        if (const auto p = r.optInt("product_id", 0, 0xFFFF))
            d.productId = static_cast<int>(*p);
        // An answer shows as a poll that found the balancer where the poll
        // before had it too: one poll alone proves nothing.
        d.polls = static_cast<int>(r.optInt("polls", 2, 1000000).value_or(10));
        s.params = d;
        break;
    }
    case StepKind::Settle: {
        SettleStep d;
        waitOf(r, d.polls, d.seconds, true);
        s.params = d;
        break;
    }
    case StepKind::Cells: {
        CellsStep d;
        d.voltage = r.limit("voltage");
        d.spread = r.limit("spread");
        d.temperature = r.limit("temperature");
        d.current = r.limit("current");
        s.params = d;
        break;
    }
    case StepKind::Firmware: {
        FirmwareStep d;
        auto version = [&r](std::string_view key) -> std::optional<Version> {
            const toml::node* n = r.get(key);
            if (!n)
                return std::nullopt;
            const auto v = parseVersion(r.string(*n, key));
            if (!v)
                refuse(n->source(), inQuotes(key) + " must be a version such as \"1.04\" or \"v01.04\"");
            return v;
        };
        d.firmware = version("firmware");
        d.bootloader = version("bootloader");
        // Without a wanted version there would be nothing to compare, so a step with neither is
        // refused even when it names an update file.
        if (!d.firmware && !d.bootloader)
            refuse(t.source(), "the firmware step needs 'firmware' or 'bootloader'");
        if (const toml::node* m = r.get("match")) {
            const std::string text = r.string(*m, "match");
            if (text == "equal")
                d.match = VersionMatch::Equal;
            else if (text == "at_least")
                d.match = VersionMatch::AtLeast;
            else
                refuse(m->source(), "'match' must be \"equal\" or \"at_least\"");
        }
        if (const toml::node* u = r.get("update")) {
            const std::string file = r.string(*u, "update");
            std::filesystem::path p(file);
            if (file.empty())
                refuse(u->source(), "'update' names no file");
            // A relative path starts from the plan's folder, not the working directory, so a plan
            // and its firmware can move together. For plans/a.toml, "../fw.bin" ends up as
            // "fw.bin" after normalising.
            if (p.is_relative())
                p = folder / p;
            const auto bytes = readFile(p.string());
            if (!bytes)
                refuse(u->source(), "cannot read the firmware file " + inQuotes(p.string()));
            d.updateFile = p.lexically_normal().string();
            // The file is read while the plan is parsed, so a missing file shows before any step
            // runs, and the digest records the content as it was then.
            d.updateSha256 = sha256Hex(*bytes);
        }
        s.params = d;
        break;
    }
    case StepKind::Load: {
        LoadStep d;
        d.seconds = r.optPositive("seconds").value_or(5);
        d.each = r.optBool("each").value_or(false);
        d.drop = r.limit("drop");
        d.current = r.limit("current");
        s.params = d;
        break;
    }
    case StepKind::Link: {
        LinkStep d;
        d.polls = static_cast<int>(r.optInt("polls", 1, 1000000).value_or(10));
        d.crcPercent = r.limit("crc_percent");
        d.missing = r.limit("missing");
        // Unlike the other limits, this one has a strict default: with no bound given, 0 passes
        // and 1 fails.
        if (!d.missing.any())
            d.missing.high = 0;
        d.chainFactor = r.limit("chain_factor");
        s.params = d;
        break;
    }
    case StepKind::Prompt: {
        PromptStep d;
        d.text = r.string(r.need("text"), "text");
        s.params = d;
        break;
    }
    case StepKind::Record: {
        RecordStep d;
        waitOf(r, d.polls, d.seconds, true);
        if (const toml::node* n = r.get("values")) {
            if (!n->is_array())
                refuse(n->source(), "'values' must be a list such as [\"voltage\", \"temperature\"]");
            for (const toml::node& e : *n->as_array()) {
                if (!e.is_string())
                    refuse(e.source(), "'values' must hold strings");
                const std::string v = e.as_string()->get();
                if (v != "voltage" && v != "temperature" && v != "current")
                    refuse(e.source(), "unknown value " + inQuotes(v) + " (voltage, temperature, current)");
                // Repeats are dropped and the first position counts: current, voltage, current
                // becomes current, voltage.
                if (std::find(d.values.begin(), d.values.end(), v) == d.values.end())
                    d.values.push_back(v);
            }
        } else {
            // Leaving the key out selects all three values.
            d.values = {"voltage", "temperature", "current"};
        }
        s.params = d;
        break;
    }
    }
    // Runs after the switch, once the keys of the chosen kind have been taken.
    r.finish();
    return s;
}

// `folder` is handed through to the steps, which resolve firmware paths against it.
Plan readPlan(const toml::table& root, const std::filesystem::path& folder)
{
    TableReader r(root, "the plan");
    Plan p;
    p.name = r.string(r.need("name"), "name");
    if (p.name.empty())
        refuse(root.get("name")->source(), "'name' is empty");
    p.version = r.string(r.need("version"), "version");
    const toml::node& steps = r.need("step");
    // This check is what makes the as_array and as_table dereferences below valid.
    if (!steps.is_array_of_tables())
        refuse(steps.source(), "'step' must be a list of [[step]] tables");
    int index = 0;
    for (const toml::node& n : *steps.as_array())
        p.steps.push_back(readStep(*n.as_table(), index++, folder));
    if (p.steps.empty())
        refuse(steps.source(), "the plan has no steps");
    r.finish();
    return p;
}

} // namespace

// `name` serves as the plan's path, as the label in errors and as the source of the folder for
// relative firmware paths. When it is empty, those paths are relative to the working directory.
PlanOrError parsePlan(std::string_view text, const std::string& name)
{
    const std::filesystem::path folder = name.empty() ? std::filesystem::path() : std::filesystem::path(name).parent_path();
    try {
        const toml::table root = toml::parse(text, name);
        Plan p = readPlan(root, folder);
        p.path = name;
        // Hashes the text as given, not the parsed content, so even a changed comment or space
        // gives another digest.
        p.sha256 = sha256Hex(text);
        return p;
    } catch (const toml::parse_error& e) {
        // Syntax errors from the TOML parser and refusals by the reader end in the same error
        // type, so callers handle a single form.
        return PlanError{name, static_cast<int>(e.source().begin.line), static_cast<int>(e.source().begin.column),
                         std::string(e.description())};
    } catch (const Refusal& e) {
        return PlanError{name, e.line, e.column, e.message};
    }
}

PlanOrError loadPlan(const std::string& path)
{
    const auto text = readFile(path);
    if (!text)
        return PlanError{path, 0, 0, "cannot read the plan file"};
    return parsePlan(*text, path);
}

// Reads and hashes exactly as the firmware step does for its update file, so an unchanged file
// gives the digest stored in `updateSha256`. An unreadable file gives nullopt, while an empty one
// still has a digest.
std::optional<std::string> fileSha256Hex(const std::string& path)
{
    const auto bytes = readFile(path);
    if (!bytes)
        return std::nullopt;
    return sha256Hex(*bytes);
}

} // namespace plans
