#pragma once
// A test plan: the same acceptance test for every pack, read from a TOML
// file. A plan is an ordered list of steps; each step has a kind, its own
// parameters and limits, and may end the run when it fails.
//
// Reading refuses anything it does not understand (an unknown key, a wrong
// type, min above max, an unknown kind, a missing file) with the file, line
// and column, so a typo never turns into a check that silently does nothing.
// Pure values and functions, any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace plans {

// How a value compares to its limits. A value inside the limits but outside
// the marginal band passes with a warning: Marginal.
enum class Verdict { Pass, Marginal, Fail, Skipped, Error, Aborted };
std::string_view verdictName(Verdict v);  // "pass", "marginal", "fail", "skipped", "error", "aborted"
// The worse of two verdicts (Aborted > Error > Fail > Marginal > Pass > Skipped).
Verdict worse(Verdict a, Verdict b);

// Limits of one measured quantity, all bounds inclusive. The marginal band
// lies inside [low, high]: below marginalLow or above marginalHigh is
// Marginal, outside [low, high] is Fail. No bound at all: always Pass.
struct Limit {
    std::optional<double> low;
    std::optional<double> high;
    std::optional<double> marginalLow;
    std::optional<double> marginalHigh;

    bool any() const { return low || high || marginalLow || marginalHigh; }
    Verdict judge(double value) const;  // NaN fails when there is any bound
    // "3.0 <= x <= 3.6", "x <= 30", "any" — for reports.
    std::string text() const;
    bool operator==(const Limit&) const = default;
};

// Every balancer answers within `polls` polls (at least 2: an answer is a
// poll that finds a balancer the poll before found too); the loop holds `batteries`
// batteries of `cells` balancers each (0: not checked) and every balancer
// reports `productId` when given.
struct DiscoverStep {
    int batteries = 0;
    int cells = 0;
    std::optional<int> productId;
    int polls = 10;
};

// Waits until every balancer has a measurement; fails when that has not
// happened after `polls` polls or `seconds` (whichever is given; both: the
// first one reached).
struct SettleStep {
    std::optional<int> polls;
    std::optional<double> seconds;
};

// One poll's values against limits: cell voltage (V), spread within a
// battery (max - min, mV), temperature (degC), battery current where a
// balancer measures it (A).
struct CellsStep {
    Limit voltage;
    Limit spread;
    Limit temperature;
    Limit current;
};

enum class VersionMatch { Equal, AtLeast };

// A version as the lists show it, "v01.04" or "v01.04-beta03": major, minor
// and beta are bits 16-23, 8-15 and 0-7 of a balancer's version word (0xFF
// for beta: a release), written in hex. A beta comes before its release.
struct Version {
    int major = 0;
    int minor = 0;
    int beta = 0xFF;
    auto operator<=>(const Version&) const = default;
};
std::string versionText(Version v);  // "v01.04"
Version versionOf(uint32_t word);    // from a balancer's version word
// An erased word (low 24 bits all ones) holds no version.
bool versionErased(uint32_t word);
// Whether a version word satisfies the wanted version; an erased word never does.
bool versionMatchesWord(uint32_t word, Version want, VersionMatch match);
// "v01.04", "1.04", "01.04-beta03" (the 'v' and leading zeros may be left out).
std::optional<Version> parseVersion(std::string_view text);

// Every balancer's firmware (and bootloader, when given) version equal to or
// at least the given one. With `updateFile`, a failed firmware check runs the
// updater with that image and checks again afterwards; a failed bootloader
// check is only reported (the updater cannot change a bootloader). The image
// is read, checked and hashed with the plan: it is a sound image for the
// updater whose version passes the step's own check, and what is flashed is
// `updateImage`, never the file read again.
struct FirmwareStep {
    std::optional<Version> firmware;
    std::optional<Version> bootloader;
    VersionMatch match = VersionMatch::Equal;
    std::string updateFile;    // absolute, resolved against the plan's folder; empty: none
    std::string updateSha256;  // lower-case hex of the file's bytes, read with the plan
    std::vector<uint8_t> updateImage;  // the image those bytes hold
};

// Test mode and load on for `seconds` (all balancers at once: the loop's
// test-control command is not addressed), then off: the voltage drop (mV,
// value before minus the lowest value under load) and the current (A, where
// measured) against limits. Only values of balancers that report test mode
// in a chain queried after the load went on count; one that never does
// fails.
struct LoadStep {
    double seconds = 5;
    Limit drop;
    Limit current;
};

// Over `polls` polls: records with a wrong CRC (% of all records), missing
// balancers (count), and chain time against its line time (factor).
struct LinkStep {
    int polls = 10;
    Limit crcPercent;
    Limit missing;     // defaults to high = 0: no balancer missing
    Limit chainFactor;
};

// Asks the operator; Continue goes on, Abort ends the run.
struct PromptStep {
    std::string text;
};

// Keeps the selected values of every poll for `seconds` (or `polls`) in the
// run, without limits. values: any of "voltage", "temperature", "current".
struct RecordStep {
    std::optional<int> polls;
    std::optional<double> seconds;
    std::vector<std::string> values;
};

enum class StepKind { Discover, Settle, Cells, Firmware, Load, Link, Prompt, Record };
std::string_view kindName(StepKind k);  // "discover", ..., as written in a plan

using StepParams =
    std::variant<DiscoverStep, SettleStep, CellsStep, FirmwareStep, LoadStep, LinkStep, PromptStep, RecordStep>;

struct Step {
    std::string name;  // as given, or the kind's name
    bool stopOnFail = false;
    StepParams params;
    int line = 0;      // where the step starts in its file

    StepKind kind() const { return static_cast<StepKind>(params.index()); }
};

struct Plan {
    std::string name;
    std::string version;
    std::string path;    // the file it was read from ("" for text)
    std::string sha256;  // lower-case hex of the file's bytes
    std::vector<Step> steps;
};

struct PlanError {
    std::string file;
    int line = 0;    // 1-based; 0 when the whole file is meant
    int column = 0;  // 1-based; 0 when unknown
    std::string message;
    // "plan.toml:12:5: unknown key 'foo'"
    std::string text() const;
};

using PlanOrError = std::variant<Plan, PlanError>;

// Reads and checks a plan file; firmware files it names are read for their
// hash (relative names from the plan's folder) and must exist.
PlanOrError loadPlan(const std::string& path);
// The same from text; `name` stands for the file in errors and names the
// folder firmware files are resolved against ("" - the working directory).
PlanOrError parsePlan(std::string_view text, const std::string& name);

// SHA-256 of bytes, lower-case hex; of a file's bytes, nullopt when unreadable.
std::string sha256Hex(std::string_view bytes);
std::optional<std::string> fileSha256Hex(const std::string& path);

} // namespace plans
