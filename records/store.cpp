#include "records/store.h"

#include "common/numbers.h"
#include "records/schema.h"
#include "records/sqlite_db.h"
#include "tester/text_format.h"

#include <cmath>
#include <cstdio>
#include <ostream>

namespace records {

namespace {

void bindClean(Stmt& st, int i, const std::string& s)
{
    // Nearly every text is clean already: no copy for those.
    if (isCleanText(s))
        st.bindText(i, s);
    else
        st.bindText(i, cleanText(s));
}

// A measurement that has no value is NULL in both databases (SQLite would
// make a NaN NULL by itself, the server would keep a NaN).
void bindValue(Stmt& st, int i, double v)
{
    if (std::isnan(v))
        st.bindNull(i);
    else
        st.bindDouble(i, v);
}

double colValue(Stmt& st, int c) { return st.isNull(c) ? std::nan("") : st.colDouble(c); }

void bindOptText(Stmt& st, int i, const std::string& s)
{
    if (s.empty())
        st.bindNull(i);
    else
        bindClean(st, i, s);
}

std::string joinLines(const std::vector<std::string>& v)
{
    std::string out;
    for (const auto& s : v) {
        if (!out.empty())
            out += '\n';
        out += cleanText(s);
    }
    return out;
}

std::vector<std::string> splitLines(const std::string& s)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start < s.size()) {
        size_t end = s.find('\n', start);
        if (end == std::string::npos)
            end = s.size();
        out.push_back(s.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::string version(int64_t v) { return tester::versionToString(static_cast<uint32_t>(v)); }

constexpr const char* kPackUpsert =
    "INSERT INTO packs (serial, product_id, model, first_seen, last_seen) VALUES (?, ?, ?, ?, ?) "
    "ON CONFLICT (serial) DO UPDATE SET "
    "product_id = COALESCE(excluded.product_id, packs.product_id), "
    "model = COALESCE(excluded.model, packs.model), "
    "first_seen = CASE WHEN packs.first_seen IS NULL OR excluded.first_seen < packs.first_seen "
    "THEN excluded.first_seen ELSE packs.first_seen END, "
    "last_seen = CASE WHEN packs.last_seen IS NULL OR excluded.last_seen > packs.last_seen "
    "THEN excluded.last_seen ELSE packs.last_seen END "
    "RETURNING id";

constexpr const char* kBalancerUpsert =
    "INSERT INTO balancers (serial, product_id, hardware, pack_id) VALUES (?, ?, ?, ?) "
    "ON CONFLICT (serial) DO UPDATE SET "
    "product_id = COALESCE(excluded.product_id, balancers.product_id), "
    "hardware = COALESCE(excluded.hardware, balancers.hardware), "
    "pack_id = COALESCE(excluded.pack_id, balancers.pack_id) "
    "RETURNING id";

// The timeline of one pack: the four kinds in one statement, so that a
// history costs one round trip to a shared server.
constexpr const char* kHistory =
    "SELECT 0, s.time, s.station, b.serial, s.fw_version, s.boot_version, s.position, NULL, NULL, NULL, NULL, "
    "CAST(NULL AS BIGINT) "
    "FROM sightings s LEFT JOIN balancers b ON b.id = s.balancer_id WHERE s.pack_id = (SELECT id FROM packs WHERE serial = ?) "
    "UNION ALL "
    "SELECT 1, u.time, u.station, b.serial, u.from_version, u.to_version, u.ok, u.result, NULL, NULL, NULL, NULL "
    "FROM updates u LEFT JOIN balancers b ON b.id = u.balancer_id WHERE u.pack_id = (SELECT id FROM packs WHERE serial = ?) "
    "UNION ALL "
    "SELECT 2, c.time, c.station, b.serial, NULL, NULL, c.saved, c.action, c.vals, NULL, NULL, NULL "
    "FROM calibrations c LEFT JOIN balancers b ON b.id = c.balancer_id WHERE c.pack_id = (SELECT id FROM packs WHERE serial = ?) "
    "UNION ALL "
    "SELECT 3, r.started, r.station, NULL, NULL, NULL, NULL, r.plan, r.plan_version, r.verdict, r.uid, r.finished "
    "FROM run_packs rp JOIN runs r ON r.id = rp.run_id WHERE rp.pack_id = (SELECT id FROM packs WHERE serial = ?) "
    "ORDER BY 2, 1";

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

std::string Event::kindName() const
{
    switch (kind) {
    case Kind::sighting: return "sighting";
    case Kind::update: return "update";
    case Kind::calibration: return "calibration";
    case Kind::run: return "run";
    }
    return {};
}

std::string Event::summary() const
{
    switch (kind) {
    case Kind::sighting:
        return "firmware " + version(a) + ", bootloader " + version(b) + ", position " + std::to_string(n);
    case Kind::update:
        return version(a) + " -> " + version(b) + (n ? ", done" : ", failed") + (text.empty() ? "" : ": " + text);
    case Kind::calibration:
        return text + (detail.empty() ? "" : " " + detail) + (n ? ", saved" : ", not saved");
    case Kind::run:
        return "plan " + text + (detail.empty() ? "" : " " + detail) + ": " + verdict;
    }
    return {};
}

Store::Store(std::unique_ptr<Db> db) : db_(std::move(db))
{
    if (db_->readOnly()) {
        const int v = storedVersion(*db_);
        notice_ = v > kSchemaVersion
                      ? "The record store was written by a newer version of this tool (schema " + std::to_string(v) +
                            ", this one knows " + std::to_string(kSchemaVersion) + "); it is open read-only."
                      : "The record store is open read-only.";
        return;
    }
    const int found = migrate(*db_);
    if (found > kSchemaVersion)
        notice_ = "The record store was written by a newer version of this tool (schema " + std::to_string(found) +
                  ", this one knows " + std::to_string(kSchemaVersion) + "); nothing is written to it.";
}

int64_t Store::packId(const PackInfo& p, Micros seen)
{
    if (auto it = packCache_.find(p.serial); it != packCache_.end() && p.productId < 0 && p.model.empty())
        return it->second;
    Stmt& st = db_->prepare(kPackUpsert);
    st.bindBlob(1, p.serial);
    st.bindOpt(2, p.productId);
    bindOptText(st, 3, p.model);
    st.bindInt(4, seen);
    st.bindInt(5, seen);
    st.step();
    const int64_t id = st.colInt(0);
    st.reset();
    packCache_[p.serial] = id;
    return id;
}

int64_t Store::packId(std::string_view serial, Micros seen)
{
    PackInfo p;
    p.serial = serial;
    return packId(p, seen);
}

int64_t Store::balancerId(const BalancerInfo& b, int64_t pack)
{
    if (b.serial.empty())
        return 0;
    if (auto it = balancerCache_.find(b.serial); it != balancerCache_.end() && b.productId < 0 && b.hardware < 0 &&
                                                 (pack <= 0 || it->second.pack == pack))
        return it->second.id;
    Stmt& st = db_->prepare(kBalancerUpsert);
    st.bindBlob(1, b.serial);
    st.bindOpt(2, b.productId);
    st.bindOpt(3, b.hardware);
    if (pack > 0)
        st.bindInt(4, pack);
    else
        st.bindNull(4);
    st.step();
    const int64_t id = st.colInt(0);
    st.reset();
    balancerCache_[b.serial] = CachedBalancer{id, pack > 0 ? pack : 0};
    return id;
}

int64_t Store::balancerId(std::string_view serial, int64_t pack)
{
    BalancerInfo b;
    b.serial = serial;
    return balancerId(b, pack);
}

namespace {
void bindId(Stmt& st, int i, int64_t id)
{
    if (id > 0)
        st.bindInt(i, id);
    else
        st.bindNull(i);
}
} // namespace

bool Store::put(const Sighting& s)
{
    const int64_t pack = packId(s.pack, s.time);
    const int64_t bal = balancerId(s.balancer, pack);
    Stmt& st = db_->prepare("INSERT INTO sightings (uid, time, station, pack_id, balancer_id, fw_version, "
                            "boot_version, position) VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (uid) DO NOTHING");
    st.bindText(1, s.uid);
    st.bindInt(2, s.time);
    bindClean(st, 3, s.station);
    st.bindInt(4, pack);
    bindId(st, 5, bal);
    st.bindInt(6, s.fwVersion);
    st.bindInt(7, s.bootVersion);
    st.bindInt(8, s.position);
    st.step();
    return st.changes() > 0;
}

bool Store::put(const Update& u)
{
    const int64_t pack = packId(u.packSerial, u.time);
    const int64_t bal = balancerId(u.balancerSerial, pack);
    Stmt& st = db_->prepare("INSERT INTO updates (uid, time, station, pack_id, balancer_id, from_version, "
                            "to_version, ok, result) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (uid) DO NOTHING");
    st.bindText(1, u.uid);
    st.bindInt(2, u.time);
    bindClean(st, 3, u.station);
    st.bindInt(4, pack);
    bindId(st, 5, bal);
    st.bindInt(6, u.fromVersion);
    st.bindInt(7, u.toVersion);
    st.bindInt(8, u.ok ? 1 : 0);
    bindOptText(st, 9, u.result);
    st.step();
    return st.changes() > 0;
}

bool Store::put(const Calibration& c)
{
    const int64_t pack = packId(c.packSerial, c.time);
    const int64_t bal = balancerId(c.balancerSerial, pack);
    Stmt& st = db_->prepare("INSERT INTO calibrations (uid, time, station, pack_id, balancer_id, action, vals, saved) "
                            "VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (uid) DO NOTHING");
    st.bindText(1, c.uid);
    st.bindInt(2, c.time);
    bindClean(st, 3, c.station);
    st.bindInt(4, pack);
    bindId(st, 5, bal);
    bindClean(st, 6, c.action);
    bindOptText(st, 7, c.values);
    st.bindInt(8, c.saved ? 1 : 0);
    st.step();
    return st.changes() > 0;
}

namespace {
constexpr size_t kRowsPerInsert = 32;

std::string measurementInsert(size_t rows)
{
    std::string sql = "INSERT INTO measurements (run_id, seq, name, value, unit, low, high, verdict, pack_id, "
                      "balancer_id) VALUES ";
    for (size_t i = 0; i < rows; ++i)
        sql += i ? ", (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)" : "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
    return sql;
}

// The two statement texts used: full chunks, and single rows for the rest.
const std::string& measurementInsertFor(size_t rows)
{
    static const std::string one = measurementInsert(1), many = measurementInsert(kRowsPerInsert);
    return rows == 1 ? one : many;
}
} // namespace

bool Store::put(const Run& r)
{
    const int64_t pack = r.packSerial.empty() ? 0 : packId(r.packSerial, r.started);
    Stmt& st = db_->prepare("INSERT INTO runs (uid, plan, plan_version, plan_hash, verdict, started, finished, "
                            "operator, station, pack_id, report_files) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                            "ON CONFLICT (uid) DO NOTHING RETURNING id");
    st.bindText(1, r.uid);
    bindClean(st, 2, r.plan);
    bindOptText(st, 3, r.planVersion);
    bindOptText(st, 4, r.planHash);
    bindClean(st, 5, r.verdict);
    st.bindInt(6, r.started);
    st.bindInt(7, r.finished);
    bindOptText(st, 8, r.operatorName);
    bindOptText(st, 9, r.station);
    bindId(st, 10, pack);
    bindOptText(st, 11, joinLines(r.reportFiles));
    if (!st.step()) {
        return false;  // stored before
    }
    const int64_t run = st.colInt(0);
    st.reset();

    // The packs the run touched, each once, so a pack's history finds it.
    std::map<int64_t, bool> packs;
    if (pack > 0)
        packs[pack] = true;
    // Many rows per statement: a run of a full loop holds thousands of
    // measurements, and one statement per row costs as much again in the
    // statement machinery (and, on a server, a round trip each).
    const auto& all = r.measurements;
    size_t seq = 0;
    while (seq < all.size()) {
        const size_t rows = all.size() - seq >= kRowsPerInsert ? kRowsPerInsert : 1;
        Stmt& m = db_->prepare(measurementInsertFor(rows));
        m.reset();
        for (size_t k = 0; k < rows; ++k, ++seq) {
            const auto& x = all[seq];
            const int64_t mp = x.battery.empty() ? pack : packId(x.battery, r.started);
            const int64_t mb = balancerId(x.balancer, mp);
            if (mp > 0)
                packs[mp] = true;
            const int b = static_cast<int>(k) * 10;
            m.bindInt(b + 1, run);
            m.bindInt(b + 2, static_cast<int64_t>(seq));
            bindClean(m, b + 3, x.name);
            bindValue(m, b + 4, x.value);
            bindOptText(m, b + 5, x.unit);
            if (x.low)
                m.bindDouble(b + 6, *x.low);
            else
                m.bindNull(b + 6);
            if (x.high)
                m.bindDouble(b + 7, *x.high);
            else
                m.bindNull(b + 7);
            bindOptText(m, b + 8, x.verdict);
            bindId(m, b + 9, mp);
            bindId(m, b + 10, mb);
        }
        m.step();
    }
    Stmt& rp = db_->prepare("INSERT INTO run_packs (pack_id, run_id) VALUES (?, ?)");
    for (const auto& [p, unused] : packs) {
        (void)unused;
        rp.reset();
        rp.bindInt(1, p);
        rp.bindInt(2, run);
        rp.step();
    }
    return true;
}

bool Store::writeOne(const Record& r)
{
    if (!writable())
        throw DbError(notice_);
    return std::visit([this](const auto& x) { return put(x); }, r);
}

int Store::write(const std::vector<Record>& batch)
{
    packCache_.clear();
    balancerCache_.clear();
    int stored = 0;
    try {
        Transaction tx(*db_);
        for (const auto& r : batch)
            stored += writeOne(r) ? 1 : 0;
        tx.commit();
    } catch (...) {
        // Ids of a rolled-back transaction must not be reused.
        packCache_.clear();
        balancerCache_.clear();
        throw;
    }
    packCache_.clear();
    return stored;
}

namespace {
constexpr const char* kPackSummary =
    "SELECT p.serial, p.product_id, p.model, p.first_seen, p.last_seen, "
    "(SELECT count(*) FROM balancers b WHERE b.pack_id = p.id), "
    "(SELECT count(*) FROM run_packs r WHERE r.pack_id = p.id) FROM packs p ";

PackSummary readPack(Stmt& st)
{
    PackSummary p;
    p.serial = st.colBlob(0);
    p.productId = st.isNull(1) ? -1 : static_cast<int>(st.colInt(1));
    p.model = st.colText(2);
    p.firstSeen = st.colInt(3);
    p.lastSeen = st.colInt(4);
    p.balancers = static_cast<int>(st.colInt(5));
    p.runs = static_cast<int>(st.colInt(6));
    return p;
}
} // namespace

std::vector<PackSummary> Store::packs()
{
    Stmt& st = db_->prepare(std::string(kPackSummary) + "ORDER BY COALESCE(p.last_seen, 0) DESC, p.id");
    std::vector<PackSummary> out;
    while (st.step())
        out.push_back(readPack(st));
    return out;
}

std::optional<PackSummary> Store::pack(std::string_view serial)
{
    Stmt& st = db_->prepare(std::string(kPackSummary) + "WHERE p.serial = ?");
    st.bindBlob(1, serial);
    std::optional<PackSummary> out;
    if (st.step())
        out = readPack(st);
    st.reset();
    return out;
}

std::optional<Bytes> Store::packOfBalancer(std::string_view serial)
{
    Stmt& st = db_->prepare("SELECT p.serial FROM balancers b JOIN packs p ON p.id = b.pack_id WHERE b.serial = ?");
    st.bindBlob(1, serial);
    std::optional<Bytes> out;
    if (st.step())
        out = st.colBlob(0);
    st.reset();
    return out;
}

std::vector<Bytes> Store::balancersOfPack(std::string_view serial)
{
    Stmt& st = db_->prepare("SELECT b.serial FROM balancers b JOIN packs p ON p.id = b.pack_id WHERE p.serial = ? "
                            "ORDER BY b.serial");
    st.bindBlob(1, serial);
    std::vector<Bytes> out;
    while (st.step())
        out.push_back(st.colBlob(0));
    return out;
}

std::vector<Event> Store::events(const char* sql, const std::vector<int64_t>& params, bool withPack)
{
    Stmt& st = db_->prepare(sql);
    for (size_t i = 0; i < params.size(); ++i)
        st.bindInt(static_cast<int>(i + 1), params[i]);
    return readEvents(st, withPack);
}

std::vector<Event> Store::readEvents(Stmt& st, bool withPack)
{
    std::vector<Event> out;
    while (st.step()) {
        Event e;
        e.kind = static_cast<Event::Kind>(st.colInt(0));
        e.time = st.colInt(1);
        e.station = st.colText(2);
        e.balancer = st.isNull(3) ? Bytes() : st.colBlob(3);
        e.a = st.colInt(4);
        e.b = st.colInt(5);
        e.n = st.colInt(6);
        e.text = st.colText(7);
        e.detail = st.colText(8);
        e.verdict = st.colText(9);
        e.runUid = st.colText(10);
        e.finished = st.colInt(11);
        if (withPack && !st.isNull(12))
            e.pack = st.colBlob(12);
        out.push_back(std::move(e));
    }
    return out;
}

std::vector<Event> Store::history(std::string_view serial)
{
    // One statement, one round trip to a shared server.
    Stmt& st = db_->prepare(kHistory);
    for (int i = 1; i <= 4; ++i)
        st.bindBlob(i, serial);
    auto out = readEvents(st, false);
    for (auto& e : out)
        e.pack = serial;
    return out;
}

std::optional<Run> Store::run(std::string_view uid)
{
    Stmt& st = db_->prepare("SELECT r.id, r.plan, r.plan_version, r.plan_hash, r.verdict, r.started, r.finished, "
                            "r.operator, r.station, p.serial, r.report_files FROM runs r "
                            "LEFT JOIN packs p ON p.id = r.pack_id WHERE r.uid = ?");
    st.bindText(1, uid);
    if (!st.step())
        return std::nullopt;
    Run r;
    const int64_t id = st.colInt(0);
    r.uid = uid;
    r.plan = st.colText(1);
    r.planVersion = st.colText(2);
    r.planHash = st.colText(3);
    r.verdict = st.colText(4);
    r.started = st.colInt(5);
    r.finished = st.colInt(6);
    r.operatorName = st.colText(7);
    r.station = st.colText(8);
    r.packSerial = st.isNull(9) ? Bytes() : st.colBlob(9);
    r.reportFiles = splitLines(st.colText(10));
    st.reset();
    Stmt& m = db_->prepare("SELECT m.name, m.value, m.unit, m.low, m.high, m.verdict, p.serial, b.serial "
                           "FROM measurements m LEFT JOIN packs p ON p.id = m.pack_id "
                           "LEFT JOIN balancers b ON b.id = m.balancer_id WHERE m.run_id = ? ORDER BY m.seq");
    m.bindInt(1, id);
    while (m.step()) {
        Measurement x;
        x.name = m.colText(0);
        x.value = colValue(m, 1);
        x.unit = m.colText(2);
        if (!m.isNull(3))
            x.low = m.colDouble(3);
        if (!m.isNull(4))
            x.high = m.colDouble(4);
        x.verdict = m.colText(5);
        x.battery = m.isNull(6) ? Bytes() : m.colBlob(6);
        x.balancer = m.isNull(7) ? Bytes() : m.colBlob(7);
        r.measurements.push_back(std::move(x));
    }
    return r;
}

std::vector<std::string> Store::measurementNames(std::string_view balancerSerial)
{
    // Through the runs of the balancer's pack: measurements are kept in run
    // order only, which keeps storing a run cheap.
    Stmt& st = db_->prepare("SELECT DISTINCT m.name FROM balancers b JOIN run_packs rp ON rp.pack_id = b.pack_id "
                            "JOIN measurements m ON m.run_id = rp.run_id "
                            "WHERE b.serial = ? AND m.balancer_id = b.id ORDER BY m.name");
    st.bindBlob(1, balancerSerial);
    std::vector<std::string> out;
    while (st.step())
        out.push_back(st.colText(0));
    return out;
}

std::vector<SeriesPoint> Store::series(std::string_view balancerSerial, std::string_view name)
{
    Stmt& st = db_->prepare("SELECT r.started, r.uid, m.value, m.unit, m.verdict FROM balancers b "
                            "JOIN run_packs rp ON rp.pack_id = b.pack_id JOIN runs r ON r.id = rp.run_id "
                            "JOIN measurements m ON m.run_id = r.id "
                            "WHERE b.serial = ? AND m.balancer_id = b.id AND m.name = ? ORDER BY r.started, m.seq");
    st.bindBlob(1, balancerSerial);
    st.bindText(2, name);
    std::vector<SeriesPoint> out;
    while (st.step())
        out.push_back({st.colInt(0), st.colText(1), colValue(st, 2), st.colText(3), st.colText(4)});
    return out;
}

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
    out << "time,kind,station,pack,balancer,name,value,unit,low,high,verdict,detail\r\n";
    for (const auto& e : evs) {
        out << formatTime(e.time) << ',' << e.kindName() << ',';
        csvField(out, e.station);
        out << ',';
        csvField(out, e.pack);
        out << ',';
        csvField(out, e.balancer);
        out << ',';
        csvField(out, e.kind == Event::Kind::run ? e.text : std::string());
        out << ",,,,,";
        csvField(out, e.verdict);
        out << ',';
        csvField(out, e.kind == Event::Kind::run ? e.runUid : e.summary());
        out << "\r\n";
        if (e.kind != Event::Kind::run)
            continue;
        const auto r = run(e.runUid);
        if (!r)
            continue;
        for (const auto& m : r->measurements) {
            out << formatTime(e.time) << ",measurement,";
            csvField(out, e.station);
            out << ',';
            csvField(out, m.battery);
            out << ',';
            csvField(out, m.balancer);
            out << ',';
            csvField(out, m.name);
            out << ',' << number(m.value) << ',';
            csvField(out, m.unit);
            out << ',' << (m.low ? number(*m.low) : "") << ',' << (m.high ? number(*m.high) : "") << ',';
            csvField(out, m.verdict);
            out << ',';
            csvField(out, e.runUid);
            out << "\r\n";
        }
    }
}

std::unique_ptr<Store> openSqliteStore(const std::string& path)
{
    auto db = std::make_unique<SqliteDb>(path);
    if (storedVersion(*db) > kSchemaVersion) {
        db.reset();
        return std::make_unique<Store>(std::make_unique<SqliteDb>(path, true));
    }
    return std::make_unique<Store>(std::move(db));
}

} // namespace records
