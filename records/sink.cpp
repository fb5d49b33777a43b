#include "records/sink.h"

#include "records/codec.h"
#include "records/pg_db.h"
#include "records/schema.h"
#include "records/sqlite_db.h"
#include "records/store.h"

#include <algorithm>
#include <chrono>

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

// Entries per server transaction.
constexpr int kChunk = 200;

constexpr const char* kMine = "(target = ? OR (? AND target IS NULL))";

void prepareOutbox(Db& db)
{
    db.exec(kOutbox);
    Stmt& has = db.prepare("SELECT count(*) FROM pragma_table_info('outbox') WHERE name = 'target'");
    const bool addressed = has.step() && has.colInt(0) > 0;
    has.reset();
    if (!addressed)
        db.exec("ALTER TABLE outbox ADD COLUMN target TEXT");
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
    st.bindText(1, key_);
    st.bindInt(2, adoptUnaddressed ? 1 : 0);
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
        Stmt& st = db.prepare("INSERT INTO outbox (uid, payload, target) VALUES (?, ?, ?) ON CONFLICT (uid) DO NOTHING");
        st.bindText(1, uidOf(r));
        st.bindBlob(2, encode(r));
        st.bindText(3, key_);
        st.step();
    });
    count();
    idle();
}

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
        };
        std::vector<Entry> entries;
        {
            Stmt& st = local.prepare(std::string("SELECT uid, payload FROM outbox WHERE rejected IS NULL AND ") +
                                     kMine + " ORDER BY seq LIMIT ?");
            st.bindText(1, key_);
            st.bindInt(2, adoptUnaddressed ? 1 : 0);
            st.bindInt(3, kChunk);
            while (st.step())
                entries.push_back({st.colText(0), st.colBlob(1)});
        }
        if (entries.empty())
            break;
        std::vector<Record> batch;
        std::vector<std::string> sent;
        std::vector<std::pair<std::string, std::string>> setAside;  // uid, why
        for (const auto& e : entries) {
            if (auto r = decode(e.payload)) {
                batch.push_back(std::move(*r));
                sent.push_back(e.uid);
            } else {
                setAside.emplace_back(e.uid, "damaged outbox entry (cannot be read); kept aside, not sent");
            }
        }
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
            for (const auto& uid : sent) {
                del.reset();
                del.bindText(1, uid);
                del.step();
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
    Stmt& addressed = db.prepare("SELECT count(*) FROM pragma_table_info('outbox') WHERE name = 'target'");
    const bool withTarget = addressed.step() && addressed.colInt(0) > 0;
    addressed.reset();
    Stmt& st = db.prepare(withTarget ? "SELECT uid, target, payload, rejected FROM outbox ORDER BY seq"
                                     : "SELECT uid, NULL, payload, rejected FROM outbox ORDER BY seq");
    while (st.step()) {
        OutboxEntry e;
        e.uid = st.colText(0);
        e.store = st.colText(1);
        e.refused = st.colText(3);
        if (const auto r = decode(st.colBlob(2)))
            e.what = describe(*r);
        else
            e.what = "damaged entry";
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
