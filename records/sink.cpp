#include "records/sink.h"

#include "records/codec.h"
#include "records/pg_db.h"
#include "records/schema.h"
#include "records/sqlite_db.h"
#include "records/store.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>

namespace records {

namespace {

double monotonicSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// AUTOINCREMENT: a number is never handed out twice, so no program can take
// another's entry for one it sent. Entries are deleted by uid all the same:
// files made before it had numbers that came back after a delete.
constexpr const char* kOutbox =
    "CREATE TABLE IF NOT EXISTS outbox (seq INTEGER PRIMARY KEY AUTOINCREMENT, uid TEXT NOT NULL UNIQUE, "
    "payload BLOB NOT NULL, rejected TEXT, target TEXT)";
// A long run's values, beside its entry (whose `parts` says how many there
// are): a program of an older build reads only `outbox`.
constexpr const char* kOutboxParts =
    "CREATE TABLE IF NOT EXISTS outbox_parts (uid TEXT NOT NULL, part INTEGER NOT NULL, payload BLOB NOT NULL, "
    "PRIMARY KEY (uid, part))";

// Entries per server transaction.
constexpr int kChunk = 200;
// Values per part of a long run.
constexpr size_t kPartValues = 4096;
// An entry in parts names its store behind this: an older build, which
// knows nothing of parts, would take the head for the whole run and send
// a run without values; it sends only entries whose store is exactly its own.
constexpr std::string_view kInParts = "in parts: ";

constexpr const char* kMine = "(target = ? OR target = ? OR (? AND target IS NULL))";

// Binds kMine from `first` on.
void bindMine(Stmt& st, int first, const std::string& key, bool adoptUnaddressed)
{
    st.bindText(first, key);
    st.bindText(first + 1, std::string(kInParts) + key);
    st.bindInt(first + 2, adoptUnaddressed ? 1 : 0);
}

bool hasColumn(Db& db, const char* table, const char* column)
{
    Stmt& has = db.prepare("SELECT count(*) FROM pragma_table_info(?) WHERE name = ?");
    has.bindText(1, table);
    has.bindText(2, column);
    const bool found = has.step() && has.colInt(0) > 0;
    has.reset();
    return found;
}

void prepareOutbox(Db& db)
{
    // Opening a file made ready before waits for no other program.
    if (hasColumn(db, "outbox", "target") && hasColumn(db, "outbox", "parts") &&
        hasColumn(db, "outbox_parts", "payload"))
        return;
    // One program at a time: two adding the same column would fail.
    Transaction tx(db);
    db.exec(kOutbox);
    db.exec(kOutboxParts);
    if (!hasColumn(db, "outbox", "target"))
        db.exec("ALTER TABLE outbox ADD COLUMN target TEXT");
    if (!hasColumn(db, "outbox", "parts"))
        db.exec("ALTER TABLE outbox ADD COLUMN parts INTEGER");
    tx.commit();
}

// A run's values as its parts in the outbox, read one part at a time. Fails
// (and visits nothing more) on a part that is missing or cannot be read.
class OutboxParts final : public MeasurementSource {
public:
    OutboxParts(Db& db, std::string uid, int64_t parts, std::function<void(size_t)> held = {})
        : db_(db), uid_(std::move(uid)), parts_(parts), held_(std::move(held))
    {
    }
    bool forEach(const std::function<bool(const Measurement&)>& visit) const override
    {
        for (int64_t k = 0; k < parts_; ++k) {
            std::optional<std::vector<Measurement>> values;
            {
                Stmt& st = db_.prepare("SELECT payload FROM outbox_parts WHERE uid = ? AND part = ?");
                st.reset();
                st.bindText(1, uid_);
                st.bindInt(2, k);
                if (st.step())
                    values = decodePart(st.colBlob(0));
                st.reset();
            }
            if (!values)
                return false;
            if (held_)
                held_(values->size());
            for (const auto& m : *values)
                if (!visit(m))
                    return true;
        }
        return true;
    }

private:
    Db& db_;
    std::string uid_;
    int64_t parts_;
    std::function<void(size_t)> held_;
};

// The entry as a record, with its parts (if any) behind it; nothing when
// the entry or any of its parts cannot be read.
std::optional<Record> readEntry(Db& db, const std::string& uid, std::string_view payload, std::optional<int64_t> parts,
                                const std::function<void(size_t)>& held = {})
{
    auto r = decode(payload);
    if (!r || !parts)
        return r;
    auto* run = std::get_if<Run>(&*r);
    if (!run || !run->measurements.empty() || *parts < 0)
        return std::nullopt;
    auto source = std::make_shared<OutboxParts>(db, uid, *parts, held);
    // Read through once before it counts as whole: a damaged part found in
    // the middle of sending would fail the server's transaction instead.
    if (!source->forEach([](const Measurement&) { return true; }))
        return std::nullopt;
    run->more = std::move(source);
    return r;
}

} // namespace

LocalSink::LocalSink(const std::string& path) : store_(openSqliteStore(path)) {}
LocalSink::~LocalSink() = default;

void LocalSink::write(const std::vector<Record>& batch) { store_->write(batch); }

std::string LocalSink::notice() const { return store_->notice(); }

SharedSink::SharedSink(const std::string& url, const std::string& localPath)
    : url_(url), key_(storeKey(url)), localPath_(localPath), local_(openSqliteStore(localPath))
{
    if (!local_->writable())
        throw DbError(local_->notice());
    prepareOutbox(local_->db());
    delay_ = retrySeconds;
    count();
}

SharedSink::~SharedSink() = default;

void SharedSink::setBusyWait(int ms) { static_cast<SqliteDb&>(local_->db()).setBusyWait(ms); }

std::string SharedSink::notice() const { return server_ ? server_->notice() : std::string(); }

void SharedSink::count()
{
    Db& db = local_->db();
    Stmt& st = db.prepare(std::string("SELECT count(*) FILTER (WHERE rejected IS NULL), "
                                      "count(*) FILTER (WHERE rejected IS NOT NULL) FROM outbox WHERE ") +
                          kMine);
    bindMine(st, 1, key_, adoptUnaddressed);
    if (st.step()) {
        pending_ = st.colInt(0);
        refused_ = st.colInt(1);
    }
    st.reset();
}

bool SharedSink::waits(std::string_view uid)
{
    Stmt& st = local_->db().prepare("SELECT count(*) FROM outbox WHERE uid = ? AND rejected IS NULL");
    st.bindText(1, uid);
    const bool found = st.step() && st.colInt(0) > 0;
    st.reset();
    return found;
}

void SharedSink::write(const std::vector<Record>& batch)
{
    Db& db = local_->db();
    local_->write(batch, [&](const Record& r) {
        if (const auto* run = std::get_if<Run>(&r); run && (run->more || run->measurements.size() > kPartValues)) {
            queueInParts(*run);
            return;
        }
        Stmt& st = db.prepare("INSERT INTO outbox (uid, payload, target) VALUES (?, ?, ?) ON CONFLICT (uid) DO NOTHING");
        st.bindText(1, uidOf(r));
        st.bindBlob(2, encode(r));
        st.bindText(3, key_);
        st.step();
    });
    count();
    idle();
}

void SharedSink::queueInParts(const Run& run)
{
    Db& db = local_->db();
    Stmt& queued = db.prepare("SELECT count(*) FROM outbox WHERE uid = ?");
    queued.bindText(1, run.uid);
    const bool already = queued.step() && queued.colInt(0) > 0;
    queued.reset();
    if (already)
        return;
    // Parts left by an entry of the same uid someone deleted by hand.
    Stmt& stale = db.prepare("DELETE FROM outbox_parts WHERE uid = ?");
    stale.bindText(1, run.uid);
    stale.step();
    stale.reset();

    std::vector<Measurement> part;
    part.reserve(kPartValues);
    int64_t parts = 0;
    Stmt& ins = db.prepare("INSERT INTO outbox_parts (uid, part, payload) VALUES (?, ?, ?)");
    const auto store = [&] {
        held(part.size());
        ins.reset();
        ins.bindText(1, run.uid);
        ins.bindInt(2, parts++);
        ins.bindBlob(3, encodePart(part));
        ins.step();
        part.clear();
    };
    if (!forEachMeasurement(run, [&](const Measurement& m) {
            part.push_back(m);
            if (part.size() == kPartValues)
                store();
            return true;
        }))
        throw DbError("the run's measurements could not be read back");
    if (!part.empty())
        store();
    Stmt& st = db.prepare("INSERT INTO outbox (uid, payload, target, parts) VALUES (?, ?, ?, ?)");
    st.bindText(1, run.uid);
    st.bindBlob(2, encodeHead(run));
    st.bindText(3, std::string(kInParts) + key_);
    st.bindInt(4, parts);
    st.step();
    st.reset();
}

void SharedSink::held(size_t values) { mostHeld_ = std::max(mostHeld_, values); }

bool SharedSink::giveUp(const std::string& why)
{
    problem_ = why;
    // A session that failed may be one a fail-over left read-only: start afresh.
    server_.reset();
    serverDb_ = nullptr;
    nextTry_ = monotonicSeconds() + delay_;
    delay_ = std::min(delay_ * 2, std::max(maxRetrySeconds, retrySeconds));
    count();
    return false;
}

bool SharedSink::connect()
{
    if (server_ && serverDb_->connected())
        return true;
    server_.reset();
    serverDb_ = nullptr;
    loginFailed_ = false;
    std::unique_ptr<PgDb> db;
    try {
        db = std::make_unique<PgDb>(url_, statementTimeoutMs);
    } catch (const DbError& e) {
        loginFailed_ = true;
        return giveUp(e.what());
    }
    try {
        serverDb_ = db.get();
        server_ = std::make_unique<Store>(std::move(db));
        return true;
    } catch (const DbError& e) {
        return giveUp(e.what());
    }
}

SharedSink::Reach SharedSink::reach()
{
    if (connect()) {
        if (!server_->writable()) {
            problem_ = server_->notice();
            return Reach::refusesUs;
        }
        problem_.clear();
        return Reach::ok;
    }
    return loginFailed_ && PgDb::answers(url_) ? Reach::refusesUs : Reach::down;
}

void SharedSink::idle()
{
    if (pending_ == 0 || monotonicSeconds() < nextTry_)
        return;
    flush();
}

bool SharedSink::flush()
{
    count();
    if (pending_ == 0)
        return true;
    if (!connect())
        return false;
    if (!server_->writable())
        return giveUp(server_->notice());
    Db& local = local_->db();
    for (;;) {
        struct Entry {
            std::string uid;
            std::string payload;
            std::optional<int64_t> parts;
        };
        std::vector<Entry> entries;
        {
            Stmt& st = local.prepare(std::string("SELECT uid, payload, parts FROM outbox WHERE rejected IS NULL AND ") +
                                     kMine + " ORDER BY seq LIMIT ?");
            bindMine(st, 1, key_, adoptUnaddressed);
            st.bindInt(4, kChunk);
            while (st.step())
                entries.push_back({st.colText(0), st.colBlob(1),
                                   st.isNull(2) ? std::nullopt : std::optional<int64_t>(st.colInt(2))});
        }
        if (entries.empty())
            break;
        std::vector<Record> batch;
        std::vector<std::string> sent;
        std::vector<std::pair<std::string, std::string>> setAside;  // uid, why
        // Values held at once: those of whole entries, and one part.
        size_t whole = 0;
        const auto part = [this, &whole](size_t values) { held(whole + values); };
        for (const auto& e : entries) {
            if (auto r = readEntry(local, e.uid, e.payload, e.parts, part)) {
                if (const auto* run = std::get_if<Run>(&*r))
                    held(whole += run->measurements.size());
                batch.push_back(std::move(*r));
                sent.push_back(e.uid);
            } else {
                setAside.emplace_back(e.uid, "damaged outbox entry (cannot be read); kept aside, not sent");
            }
        }
        entries.clear();
        std::string stopped;
        try {
            server_->write(batch);
        } catch (const DbError& e) {
            if (!e.refusesData()) {
                stopped = e.what();
                sent.clear();
            } else {
                // The server refused one of them; find which, one by one,
                // and set it aside so the rest still go.
                std::vector<std::string> ok;
                for (size_t k = 0; k < batch.size(); ++k) {
                    try {
                        server_->write({batch[k]});
                        ok.push_back(sent[k]);
                    } catch (const DbError& one) {
                        if (!one.refusesData()) {
                            stopped = one.what();  // the rest waits for the next attempt
                            break;
                        }
                        setAside.emplace_back(sent[k], one.what());
                    }
                }
                sent = ok;
            }
        }
        if (afterServerCommit && !sent.empty())
            afterServerCommit();
        {
            Transaction tx(local);
            Stmt& del = local.prepare("DELETE FROM outbox WHERE uid = ?");
            Stmt& delParts = local.prepare("DELETE FROM outbox_parts WHERE uid = ?");
            for (const auto& uid : sent) {
                for (Stmt* st : {&del, &delParts}) {
                    st->reset();
                    st->bindText(1, uid);
                    st->step();
                }
            }
            Stmt& rej = local.prepare("UPDATE outbox SET rejected = ? WHERE uid = ?");
            for (const auto& [uid, why] : setAside) {
                rej.reset();
                rej.bindText(1, cleanText(why));
                rej.bindText(2, uid);
                rej.step();
            }
            tx.commit();
        }
        if (!stopped.empty())
            return giveUp(stopped);
    }
    problem_.clear();
    delay_ = retrySeconds;
    nextTry_ = 0;
    count();
    return pending_ == 0;
}

std::vector<OutboxEntry> readOutbox(const std::string& localPath)
{
    std::vector<OutboxEntry> out;
    SqliteDb db(localPath, true);
    Stmt& has = db.prepare("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'outbox'");
    const bool exists = has.step() && has.colInt(0) > 0;
    has.reset();
    if (!exists)
        return out;
    const bool withTarget = hasColumn(db, "outbox", "target");
    const bool withParts = hasColumn(db, "outbox", "parts") && hasColumn(db, "outbox_parts", "payload");
    Stmt& st = db.prepare(std::string("SELECT uid, ") + (withTarget ? "target" : "NULL") + ", payload, rejected, " +
                          (withParts ? "parts" : "NULL") + " FROM outbox ORDER BY seq");
    while (st.step()) {
        OutboxEntry e;
        e.uid = st.colText(0);
        e.store = st.colText(1);
        if (e.store.starts_with(kInParts))
            e.store.erase(0, kInParts.size());
        e.refused = st.colText(3);
        const auto r = readEntry(db, e.uid, st.colBlob(2), st.isNull(4) ? std::nullopt : std::optional(st.colInt(4)));
        if (!r) {
            e.what = "damaged entry";
        } else if (const auto* run = std::get_if<Run>(&*r)) {
            size_t values = 0;
            forEachMeasurement(*run, [&values](const Measurement&) {
                ++values;
                return true;
            });
            e.what = describe(*r) + ", " + std::to_string(values) + (values == 1 ? " value" : " values");
        } else {
            e.what = describe(*r);
        }
        out.push_back(std::move(e));
    }
    return out;
}

std::unique_ptr<Sink> openSink(const Target& t, const std::string& localPath)
{
    if (t.shared())
        return std::make_unique<SharedSink>(t.location, localPath.empty() ? defaultPath() : localPath);
    return std::make_unique<LocalSink>(t.location);
}

} // namespace records
