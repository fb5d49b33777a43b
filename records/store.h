#pragma once
// The pack record store over one database (SQLite or PostgreSQL): writing
// records and the questions the window and kvst-records ask.
//
// One thread at a time (the writer's thread, or a reader's own).
#include "records/db.h"
#include "records/record.h"

#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace records {

struct PackSummary {
    Bytes serial;
    int productId = -1;
    std::string model;
    Micros firstSeen = 0;
    Micros lastSeen = 0;
    int balancers = 0;
    int runs = 0;
};

// One line of a pack's timeline (or of an export).
struct Event {
    enum class Kind { sighting, update, calibration, run };
    Kind kind = Kind::sighting;
    Micros time = 0;
    std::string station;
    Bytes pack;
    Bytes balancer;
    // sighting: firmware, bootloader, loop position; update: from, to, ok;
    // calibration: -, -, saved.
    int64_t a = 0, b = 0, n = 0;
    // update: result; calibration: action; run: plan.
    std::string text;
    // calibration: values; run: plan version.
    std::string detail;
    std::string verdict;      // run
    std::string runUid;       // run
    Micros finished = 0;      // run

    std::string kindName() const;
    // One line for a person ("firmware v01.02, bootloader v02.00, position 3").
    std::string summary() const;
};

// A value of one balancer in one run, for the plot.
struct SeriesPoint {
    Micros time = 0;
    std::string runUid;
    double value = 0;        // NaN: not measured
    std::string unit;
    std::string verdict;
    std::optional<double> low;   // the limits the value was judged by
    std::optional<double> high;
};

class Store {
public:
    // Creates or migrates the schema unless the database is read-only or was
    // written by a newer version; `notice()` then says why writes are refused.
    explicit Store(std::unique_ptr<Db> db);

    Db& db() { return *db_; }
    bool writable() const { return notice_.empty(); }
    const std::string& notice() const { return notice_; }
    // Refuses every write from now on, with `why` as the notice.
    void refuseWrites(std::string why) { notice_ = std::move(why); }

    // The whole batch in one transaction. Records whose uid is already
    // stored are skipped. Returns how many were new. Throws DbError.
    // `alsoNew` runs inside the transaction for each new record (the outbox
    // keeps its copy there), so both are committed or neither.
    int write(const std::vector<Record>& batch, const std::function<void(const Record&)>& alsoNew = {});
    // One record inside the caller's transaction; false for a duplicate.
    bool writeOne(const Record& r);

    std::vector<PackSummary> packs();
    std::optional<PackSummary> pack(std::string_view serial);
    // The pack a balancer belongs to.
    std::optional<Bytes> packOfBalancer(std::string_view balancerSerial);
    // Oldest first.
    std::vector<Event> history(std::string_view packSerial);
    std::optional<Run> run(std::string_view uid);  // with its measurements
    std::vector<std::string> measurementNames(std::string_view balancerSerial);
    std::vector<SeriesPoint> series(std::string_view balancerSerial, std::string_view name);
    std::vector<Bytes> balancersOfPack(std::string_view packSerial);

    // Every event from `since` on (all packs, or one), each run followed by
    // its measurements, as CSV (RFC 4180, bytes as stored).
    void exportCsv(std::ostream& out, std::optional<Micros> since, std::optional<Bytes> pack = std::nullopt);

private:
    int64_t packId(const PackInfo& p, Micros seen);
    int64_t packId(std::string_view serial, Micros seen);
    int64_t balancerId(const BalancerInfo& b, int64_t packId);
    int64_t balancerId(std::string_view serial, int64_t packId);
    Stmt& eventInsert(const char* table, const char* columns, int count, const std::string& uid, Micros time,
                      const std::string& station, int64_t pack, int64_t balancer);
    bool put(const Sighting& s);
    bool put(const Update& u);
    bool put(const Calibration& c);
    bool put(const Run& r);
    std::vector<Event> events(const char* sql, const std::vector<int64_t>& params, bool withPack);
    std::vector<Event> readEvents(Stmt& st, bool withPack);

    std::unique_ptr<Db> db_;
    std::string notice_;
    // serial -> id. Packs within one write transaction (the first use in a
    // write moves the pack's last sighting on). Balancers across writes: a
    // run names the same 255 balancers every time, rows are never deleted,
    // so a committed id stays valid; only the pack it was stored under is
    // kept beside it, to store a move. Both are dropped on a rollback.
    struct CachedBalancer {
        int64_t id;
        int64_t pack;
    };
    std::map<Bytes, int64_t, std::less<>> packCache_;
    std::map<Bytes, CachedBalancer, std::less<>> balancerCache_;
};

// Opens the SQLite file at `path`, creating it if needed; a file of a newer
// schema, or one that cannot be written, is opened read-only with a notice.
std::unique_ptr<Store> openSqliteStore(const std::string& path);

} // namespace records
