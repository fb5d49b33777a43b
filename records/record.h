#pragma once
// What the pack record store keeps. Plain values, built by whoever saw the
// event (discovery, calibration, updater, test plans) and handed to a
// `RecordWriter`; every record carries a unique id so that a record sent
// twice (outbox after a lost answer, two stations) is stored once.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace records {

// Raw bytes as they came (serials may hold quotes, NUL, bytes >= 0x80).
using Bytes = std::string;
// Microseconds since 1970-01-01 UTC.
using Micros = int64_t;

struct PackInfo {
    Bytes serial;
    int productId = -1;      // -1: unknown
    std::string model;       // free text (the capacity, a preset name)
};

struct BalancerInfo {
    // The bus records carry no serial of the balancer itself; discovery
    // names it after its pack and its id (`balancerSerial`).
    Bytes serial;
    int productId = -1;
    int hardware = -1;
};

// One balancer seen on the loop, once per connection.
struct Sighting {
    std::string uid;
    Micros time = 0;
    std::string station;
    PackInfo pack;
    BalancerInfo balancer;
    uint32_t fwVersion = 0;
    uint32_t bootVersion = 0;
    int position = 0;        // balancer id on the loop
};

// A firmware update of one balancer.
struct Update {
    std::string uid;
    Micros time = 0;
    std::string station;
    Bytes packSerial;
    Bytes balancerSerial;
    uint32_t fromVersion = 0;
    uint32_t toVersion = 0;
    bool ok = false;
    std::string result;      // the updater's last words
};

// Calibration values or battery parameters sent to a pack or one balancer.
struct Calibration {
    std::string uid;
    Micros time = 0;
    std::string station;
    Bytes packSerial;
    Bytes balancerSerial;    // empty: the whole pack
    std::string action;      // "voltage gain", "battery parameters", ...
    std::string values;      // what was sent, as "name=value" pairs
    bool saved = false;      // written to the balancers' flash
};

// One measurement of a test plan run, with its limits.
struct Measurement {
    std::string name;
    double value = 0;        // NaN: not measured (stored as NULL)
    std::string unit;
    std::optional<double> low;
    std::optional<double> high;
    std::string verdict;     // "pass", "fail", "marginal", ...
    Bytes battery;           // pack serial, empty if none
    Bytes balancer;          // balancer serial, empty if none
    std::optional<Micros> time;  // when it was measured; unknown for runs stored before it was kept
};

// Measurements read when the run is stored rather than held in memory (a
// run that recorded for hours keeps most of its values on disk).
class MeasurementSource {
public:
    virtual ~MeasurementSource() = default;
    // Every measurement in order; `visit` returns false to stop. False when
    // they could not be read.
    virtual bool forEach(const std::function<bool(const Measurement&)>& visit) const = 0;
};

// A test plan run and all its measurements, stored in one transaction.
struct Run {
    std::string uid;
    std::string plan;
    std::string planVersion;
    std::string planHash;
    std::string verdict;
    Micros started = 0;
    Micros finished = 0;
    std::string operatorName;
    std::string station;
    Bytes packSerial;        // the pack the run was for (may be empty)
    // Every pack the run found on the loop, as the loop described it: a pack
    // only ever tested (never seen by discovery) keeps its product and model.
    std::vector<PackInfo> packs;
    std::vector<std::string> reportFiles;
    std::vector<Measurement> measurements;
    // Those that follow `measurements`; null: none.
    std::shared_ptr<const MeasurementSource> more = nullptr;
};

// All of a run's measurements in order (`measurements`, then `more`).
bool forEachMeasurement(const Run& r, const std::function<bool(const Measurement&)>& visit);

using Record = std::variant<Sighting, Update, Calibration, Run>;

const std::string& uidOf(const Record& r);
// One line for a person: kind, time (UTC) and pack ("run capacity check,
// 2026-12-14 20:31:05, pack ZR22"), serials written as `bus::terminalSerial` does.
std::string describe(const Record& r);

// 128 random bits as 32 lower-case hex digits.
std::string newUid();
Micros nowMicros();
// The host name, the default station name.
std::string hostStation();

// A pack's model as the store keeps it: its capacity ("100 Ah").
std::string packModel(int capacityAh);

// A balancer's name in the store: its pack's serial and its loop id.
Bytes balancerSerial(std::string_view packSerial, int id);

// Text fields (not serials) must be valid UTF-8 without NUL to be stored
// alike in SQLite and PostgreSQL; anything else becomes U+FFFD.
std::string cleanText(std::string_view s);
bool isCleanText(std::string_view s);

// "2026-12-14 20:31:05" in UTC; parseDate reads "YYYY-MM-DD[ HH:MM[:SS]]"
// (also with a 'T'); nullopt for anything else.
std::string formatTime(Micros t);
std::optional<Micros> parseDate(std::string_view s);

} // namespace records
