#pragma once
// What a plan run found: every measurement with its limits and verdict, per
// step, and the run as a whole with what identifies it (pack serials, plan
// hash, firmware hashes, tool and port). Reports and the pack record store
// are written from this alone. Plain values, any thread.
//
// A step's measurements beyond the first few thousand wait on disk
// (`StepResult::spilled`), so that a step that samples for hours holds a
// bounded number of them in memory; whoever reads all of a step's values goes
// through forEachMeasurement().
#include "plans/plan.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plans {

class MeasurementLog;

struct Measurement {
    std::string name;      // unique within its step: "voltage 5", "spread SIM00C1"
    double value = 0;
    std::string unit;      // "V", "mV", "degC", "A", "%", "x", "" for counts
    Limit limit;
    Verdict verdict = Verdict::Pass;
    int64_t timeUs = 0;    // wall clock, microseconds since 1970 (UTC)
    std::string battery;   // the pack's serial as the wire sent it; empty: the loop
    int balancer = 0;      // balancer id on the loop; 0: the battery or the loop
    // Shown instead of the number and of limit.text() where those do not say
    // it (versions: "v01.04", "= v01.04"); empty otherwise.
    std::string text;
    std::string limitText;
};

struct StepResult {
    int index = 0;         // in the plan
    std::string name;
    StepKind kind = StepKind::Discover;
    Verdict verdict = Verdict::Skipped;
    int64_t startUs = 0;   // wall clock
    int64_t endUs = 0;
    std::string message;   // why it failed or was aborted, for people
    // The first measurements in the order they came; those that follow
    // them, if any, in `spilled` (shared by copies of the result).
    std::vector<Measurement> measurements;
    std::shared_ptr<MeasurementLog> spilled = nullptr;
};

// All of a step's measurements, in the order they came: `visit` returns
// false to stop. False when values kept on disk could not be read back.
bool forEachMeasurement(const StepResult& s, const std::function<bool(const Measurement&)>& visit);
size_t measurementCount(const StepResult& s);

enum class Outcome { Pass, Marginal, Fail, Aborted, Error };
std::string_view outcomeName(Outcome o);  // "pass", "marginal", "fail", "aborted", "error"

struct RunMetadata {
    std::string planName;
    std::string planVersion;
    std::string planPath;
    std::string planSha256;
    std::map<std::string, std::string> firmwareSha256;  // file path -> hash, of updates that ran
    std::string toolVersion;
    std::string port;      // device path or "simulated"
    std::string station;   // host name
    std::string operatorName;
};

struct BatterySeen {
    std::string serial;    // as the wire sent it
    int productId = -1;
    std::vector<int> balancers;  // ids on the loop
    // Version words as each balancer reported them, beside `balancers`.
    std::vector<uint32_t> firmware;
    std::vector<uint32_t> bootloader;
    int capacityAh = -1;   // -1: not reported
};

// One firmware update a plan ran: the image, and every balancer on the loop
// (the updater reaches them all) with its firmware version word before and,
// once the step looked again, after.
struct FirmwareUpdate {
    std::string file;
    std::string sha256;
    bool ok = false;       // the updater said it ended well
    std::string message;   // the updater's last words when it did not
    struct Balancer {
        int id = 0;
        uint32_t before = 0;
        std::optional<uint32_t> after;
    };
    std::vector<Balancer> balancers;
};

struct RunResult {
    // The pack serial(s) the run was for, in loop order; the first one keys
    // the report files. Empty when no balancer was found.
    std::vector<std::string> dutIds;
    std::vector<BatterySeen> batteries;
    int64_t startUs = 0;   // wall clock
    int64_t endUs = 0;
    Outcome outcome = Outcome::Error;
    std::string message;   // why it ended the way it did, for people
    std::vector<StepResult> steps;  // in the order they ran; not-run steps as Skipped
    std::vector<FirmwareUpdate> updates;  // in the order they ran
    RunMetadata metadata;
};

} // namespace plans
