// Writing records: one transaction per batch, ids looked up once per write.
#include "records/store.h"

#include <algorithm>
#include <cmath>
#include <map>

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
} // namespace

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

// Sightings, updates and calibrations start alike: uid, time, station, pack
// and balancer, then what is their own (bound by the caller from 6 on).
Stmt& Store::eventInsert(const char* table, const char* columns, int count, const std::string& uid, Micros time,
                         const std::string& station, int64_t pack, int64_t balancer)
{
    std::string sql = std::string("INSERT INTO ") + table + " (uid, time, station, pack_id, balancer_id, " + columns +
                      ") VALUES (?, ?, ?, ?, ?";
    for (int i = 0; i < count; ++i)
        sql += ", ?";
    sql += ") ON CONFLICT (uid) DO NOTHING";
    Stmt& st = db_->prepare(sql);
    st.bindText(1, uid);
    st.bindInt(2, time);
    bindClean(st, 3, station);
    st.bindInt(4, pack);
    bindId(st, 5, balancer);
    return st;
}

bool Store::put(const Sighting& s)
{
    const int64_t pack = packId(s.pack, s.time);
    Stmt& st = eventInsert("sightings", "fw_version, boot_version, position", 3, s.uid, s.time, s.station, pack,
                           balancerId(s.balancer, pack));
    st.bindInt(6, s.fwVersion);
    st.bindInt(7, s.bootVersion);
    st.bindInt(8, s.position);
    st.step();
    return st.changes() > 0;
}

bool Store::put(const Update& u)
{
    const int64_t pack = packId(u.packSerial, u.time);
    Stmt& st = eventInsert("updates", "from_version, to_version, ok, result", 4, u.uid, u.time, u.station, pack,
                           balancerId(u.balancerSerial, pack));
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
    Stmt& st = eventInsert("calibrations", "action, vals, saved", 3, c.uid, c.time, c.station, pack,
                           balancerId(c.balancerSerial, pack));
    bindClean(st, 6, c.action);
    bindOptText(st, 7, c.values);
    st.bindInt(8, c.saved ? 1 : 0);
    st.step();
    return st.changes() > 0;
}

namespace {
constexpr size_t kRowsPerInsert = 32;

// Verdicts from best to worst; an unknown one counts as an error.
constexpr const char* kVerdicts[] = {"pass", "marginal", "fail", "error"};
constexpr int kFailRank = 2;

int verdictRank(std::string_view v)
{
    if (v == "skipped" || v.empty())
        return -1;
    for (int i = 0; i < 4; ++i)
        if (v == kVerdicts[i])
            return i;
    return 3;
}

std::string measurementInsert(size_t rows)
{
    std::string sql = "INSERT INTO measurements (run_id, seq, name, value, unit, low, high, verdict, pack_id, "
                      "balancer_id, time) VALUES ";
    for (size_t i = 0; i < rows; ++i)
        sql += i ? ", (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)" : "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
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

    // The packs the run touched, each once, so a pack's history finds it,
    // with the worst verdict of its own measurements: one bad pack of a
    // loop does not make the others fail.
    std::map<int64_t, int> packs;  // pack id -> rank of its worst verdict
    if (pack > 0)
        packs[pack] = -1;
    // The packs as the run's loop described them: a pack only ever tested
    // keeps its product and model.
    for (const auto& p : r.packs)
        if (!p.serial.empty())
            packs.try_emplace(packId(p, r.started), -1);
    // Many rows per statement: a run of a full loop holds thousands of
    // measurements, and one statement per row costs as much again in the
    // statement machinery (and, on a server, a round trip each).
    // Chunks are filled as the values are read: a long run's are read from
    // disk, never all held at once.
    std::vector<Measurement> chunk;
    chunk.reserve(kRowsPerInsert);
    size_t seq = 0;
    auto insert = [&](size_t from, size_t rows) {
        Stmt& m = db_->prepare(measurementInsertFor(rows));
        m.reset();
        for (size_t k = 0; k < rows; ++k, ++seq) {
            const auto& x = chunk[from + k];
            const int64_t mp = x.battery.empty() ? pack : packId(x.battery, r.started);
            const int64_t mb = balancerId(x.balancer, mp);
            if (mp > 0) {
                int& worst = packs.try_emplace(mp, -1).first->second;
                worst = std::max(worst, verdictRank(x.verdict));
            }
            const int b = static_cast<int>(k) * 11;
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
            if (x.time)
                m.bindInt(b + 11, *x.time);
            else
                m.bindNull(b + 11);
        }
        m.step();
    };
    const bool read = forEachMeasurement(r, [&](const Measurement& x) {
        chunk.push_back(x);
        if (chunk.size() == kRowsPerInsert) {
            insert(0, kRowsPerInsert);
            chunk.clear();
        }
        return true;
    });
    if (!read)
        throw DbError("the run's measurements could not be read back");
    for (size_t k = 0; k < chunk.size(); ++k)
        insert(k, 1);
    Stmt& rp = db_->prepare("INSERT INTO run_packs (pack_id, run_id, verdict) VALUES (?, ?, ?)");
    // A run that did not end (aborted, an error) passed no pack; a run of
    // one pack is that pack's verdict (a step may fail without a value);
    // a pack without measurements of its own has only the run's verdict.
    const bool ended = verdictRank(r.verdict) <= kFailRank && packs.size() > 1;
    for (const auto& [p, worst] : packs) {
        rp.reset();
        rp.bindInt(1, p);
        rp.bindInt(2, run);
        bindClean(rp, 3, ended && worst >= 0 ? kVerdicts[worst] : r.verdict);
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

int Store::write(const std::vector<Record>& batch, const std::function<void(const Record&)>& alsoNew)
{
    packCache_.clear();
    balancerCache_.clear();
    int stored = 0;
    try {
        Transaction tx(*db_);
        for (const auto& r : batch) {
            if (!writeOne(r))
                continue;
            ++stored;
            if (alsoNew)
                alsoNew(r);
        }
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

} // namespace records
