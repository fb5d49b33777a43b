#include "records/sink.h"

#include "records/codec.h"
#include "records/pg_db.h"
#include "records/schema.h"
#include "records/sqlite_db.h"
#include "records/store.h"

#include <chrono>

namespace records {

namespace {

double monotonicSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

constexpr const char* kOutbox =
    "CREATE TABLE IF NOT EXISTS outbox (seq INTEGER PRIMARY KEY, uid TEXT NOT NULL UNIQUE, "
    "payload BLOB NOT NULL, rejected TEXT)";

// Entries per server transaction.
constexpr int kChunk = 200;

} // namespace

LocalSink::LocalSink(const std::string& path) : store_(openSqliteStore(path)) {}
LocalSink::~LocalSink() = default;

void LocalSink::write(const std::vector<Record>& batch) { store_->write(batch); }

std::string LocalSink::notice() const { return store_->notice(); }

SharedSink::SharedSink(const std::string& url, const std::string& localPath)
    : url_(url), local_(openSqliteStore(localPath))
{
    if (!local_->writable())
        throw DbError(local_->notice());
    local_->db().exec(kOutbox);
    countPending();
}

SharedSink::~SharedSink() = default;

std::string SharedSink::notice() const { return server_ ? server_->notice() : std::string(); }

void SharedSink::countPending()
{
    Stmt& st = local_->db().prepare("SELECT count(*) FROM outbox WHERE rejected IS NULL");
    pending_ = st.step() ? st.colInt(0) : 0;
    st.reset();
}

void SharedSink::write(const std::vector<Record>& batch)
{
    Db& db = local_->db();
    {
        Transaction tx(db);
        Stmt& st = db.prepare("INSERT INTO outbox (uid, payload) VALUES (?, ?) ON CONFLICT (uid) DO NOTHING");
        for (const auto& r : batch) {
            if (!local_->writeOne(r))
                continue;  // seen before: already in the outbox or sent
            st.reset();
            st.bindText(1, uidOf(r));
            st.bindBlob(2, encode(r));
            st.step();
        }
        tx.commit();
    }
    countPending();
    idle();
}

bool SharedSink::connect()
{
    if (server_ && serverDb_->connected())
        return true;
    server_.reset();
    serverDb_ = nullptr;
    lastTry_ = monotonicSeconds();
    try {
        auto db = std::make_unique<PgDb>(url_);
        serverDb_ = db.get();
        server_ = std::make_unique<Store>(std::move(db));
        problem_.clear();
        return true;
    } catch (const DbError& e) {
        server_.reset();
        serverDb_ = nullptr;
        problem_ = e.what();
        return false;
    }
}

void SharedSink::idle()
{
    if (pending_ == 0 || (!server_ && monotonicSeconds() - lastTry_ < retrySeconds))
        return;
    flush();
}

bool SharedSink::flush()
{
    if (!connect())
        return false;
    if (!server_->writable()) {
        problem_ = server_->notice();
        return false;
    }
    Db& local = local_->db();
    for (;;) {
        struct Entry {
            int64_t seq;
            std::string payload;
        };
        std::vector<Entry> entries;
        {
            Stmt& st = local.prepare("SELECT seq, payload FROM outbox WHERE rejected IS NULL ORDER BY seq LIMIT ?");
            st.bindInt(1, kChunk);
            while (st.step())
                entries.push_back({st.colInt(0), st.colBlob(1)});
        }
        if (entries.empty())
            break;
        std::vector<Record> batch;
        std::vector<int64_t> sent, rejected;
        for (const auto& e : entries) {
            if (auto r = decode(e.payload)) {
                batch.push_back(std::move(*r));
                sent.push_back(e.seq);
            } else {
                rejected.push_back(e.seq);
            }
        }
        std::string rejectReason = "unreadable outbox entry";
        try {
            server_->write(batch);
        } catch (const DbError& e) {
            if (e.connectionLost || !serverDb_->connected()) {
                problem_ = e.what();
                server_.reset();
                serverDb_ = nullptr;
                lastTry_ = monotonicSeconds();
                return false;
            }
            // The server refused one of them; find which, one by one, and
            // keep it back (counted as rejected) so the rest still go.
            std::vector<int64_t> ok;
            for (size_t k = 0; k < batch.size() && server_; ++k) {
                try {
                    server_->write({batch[k]});
                    ok.push_back(sent[k]);
                } catch (const DbError& one) {
                    if (one.connectionLost || !serverDb_->connected()) {
                        // The rest stays pending for the next attempt.
                        problem_ = one.what();
                        server_.reset();
                        serverDb_ = nullptr;
                        lastTry_ = monotonicSeconds();
                    } else {
                        rejected.push_back(sent[k]);
                        rejectReason = one.what();
                    }
                }
            }
            sent = ok;
        }
        {
            Transaction tx(local);
            Stmt& del = local.prepare("DELETE FROM outbox WHERE seq = ?");
            for (int64_t s : sent) {
                del.reset();
                del.bindInt(1, s);
                del.step();
            }
            Stmt& rej = local.prepare("UPDATE outbox SET rejected = ? WHERE seq = ?");
            for (int64_t s : rejected) {
                rej.reset();
                rej.bindText(1, cleanText(rejectReason));
                rej.bindInt(2, s);
                rej.step();
            }
            tx.commit();
        }
        countPending();
        if (!server_)
            return false;
    }
    countPending();
    return true;
}

std::unique_ptr<Sink> openSink(const Target& t, const std::string& localPath)
{
    if (t.shared())
        return std::make_unique<SharedSink>(t.location, localPath.empty() ? defaultPath() : localPath);
    return std::make_unique<LocalSink>(t.location);
}

} // namespace records
