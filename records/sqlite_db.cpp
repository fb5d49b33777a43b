#include "records/sqlite_db.h"

#include <filesystem>
#include <sqlite3.h>

namespace records {

namespace {

[[noreturn]] void fail(sqlite3* db, const std::string& what)
{
    throw DbError(what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

std::string seconds(int ms)
{
    return ms % 1000 ? std::to_string(ms) + " ms" : std::to_string(ms / 1000) + " s";
}

// The text says how long was waited, so that a person knows the store was
// held, not broken, and that nothing of the statement was kept.
[[noreturn]] void failStatement(sqlite3* db, int rc, const std::string& path, int busyWaitMs)
{
    if ((rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED) {
        DbError e("SQLite: " + path + " was busy (another program writing) for " + seconds(busyWaitMs) +
                  "; nothing was written");
        e.busy = true;
        throw e;
    }
    throw DbError("SQLite: " + std::string(sqlite3_errmsg(db)));
}

class SqliteStmt final : public Stmt {
public:
    SqliteStmt(sqlite3* db, std::string_view sql, const SqliteDb& owner) : db_(db), owner_(owner)
    {
        if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &st_,
                               nullptr) != SQLITE_OK)
            fail(db, "SQL refused");
    }
    ~SqliteStmt() override { sqlite3_finalize(st_); }

    void bindInt(int i, int64_t v) override { check(sqlite3_bind_int64(st_, i, v)); }
    void bindDouble(int i, double v) override { check(sqlite3_bind_double(st_, i, v)); }
    void bindText(int i, std::string_view v) override
    {
        check(sqlite3_bind_text64(st_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    }
    void bindBlob(int i, std::string_view v) override
    {
        // An empty blob must stay a blob, not become NULL.
        check(sqlite3_bind_blob64(st_, i, v.empty() ? "" : v.data(), v.size(), SQLITE_TRANSIENT));
    }
    void bindNull(int i) override { check(sqlite3_bind_null(st_, i)); }

    bool step() override
    {
        const int rc = sqlite3_step(st_);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE) {
            changes_ = sqlite3_changes64(db_);
            return false;
        }
        try {
            failStatement(db_, rc, owner_.path(), owner_.busyWait());
        } catch (...) {
            sqlite3_reset(st_);
            throw;
        }
    }
    bool isNull(int c) override { return sqlite3_column_type(st_, c) == SQLITE_NULL; }
    int64_t colInt(int c) override { return sqlite3_column_int64(st_, c); }
    double colDouble(int c) override { return sqlite3_column_double(st_, c); }
    std::string colText(int c) override
    {
        const auto* p = sqlite3_column_text(st_, c);
        return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(st_, c)))
                 : std::string();
    }
    std::string colBlob(int c) override
    {
        const auto* p = sqlite3_column_blob(st_, c);
        return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(st_, c)))
                 : std::string();
    }
    int64_t changes() override { return changes_; }
    void reset() override { sqlite3_reset(st_); }
    void clear()
    {
        sqlite3_reset(st_);
        sqlite3_clear_bindings(st_);
        changes_ = 0;
    }

private:
    void check(int rc)
    {
        if (rc != SQLITE_OK)
            fail(db_, "SQLite bind");
    }
    sqlite3* db_;
    const SqliteDb& owner_;
    sqlite3_stmt* st_ = nullptr;
    int64_t changes_ = 0;
};

} // namespace

SqliteDb::SqliteDb(const std::string& path, bool readOnly, bool immutable)
    : path_(path), readOnly_(readOnly || immutable)
{
    if (!readOnly) {
        const auto dir = std::filesystem::path(path).parent_path();
        std::error_code ec;
        if (!dir.empty() && !std::filesystem::exists(dir, ec))
            std::filesystem::create_directories(dir, ec);
    }
    // SQLite's allocation statistics take a process-wide lock on every
    // allocation; nothing here reads them. Only possible before SQLite
    // starts, so the first store opened decides (a refusal is harmless).
    static const bool statsOff = [] { return sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK; }();
    (void)statsOff;
    int flags = readOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    std::string name = path;
    if (immutable) {
        // A WAL file whose folder cannot be written has no shared-memory
        // file to read through; on a medium nobody writes, none is needed.
        name = "file:";
        for (char c : path) {
            if (c == '%' || c == '?' || c == '#') {
                static const char* hex = "0123456789ABCDEF";
                name += '%';
                name += hex[(static_cast<unsigned char>(c) >> 4) & 0xF];
                name += hex[static_cast<unsigned char>(c) & 0xF];
            } else {
                name += c;
            }
        }
        name += "?immutable=1";
        flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
    }
    if (sqlite3_open_v2(name.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        const std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw DbError("cannot open " + path + ": " + msg);
    }
    sqlite3_extended_result_codes(db_, 1);
    // SQLite opens a file it may not write read-only without a word; a
    // writer must hear it now, not at its first record.
    if (!readOnly && sqlite3_db_readonly(db_, "main") == 1) {
        sqlite3_close(db_);
        db_ = nullptr;
        throw DbError("cannot write " + path + " (a read-only file, folder or mount)");
    }
    // Other stations' processes (a CLI next to the window) write too; wait
    // for them rather than fail at once.
    sqlite3_busy_timeout(db_, busyWaitMs_);
    try {
        if (!readOnly) {
            exec("PRAGMA journal_mode=WAL");
            // In WAL mode a commit survives a crashed process; only a power
            // loss may take the last ones, which is the usual trade.
            exec("PRAGMA synchronous=NORMAL");
        }
        // The references are checked by the server; here they would cost
        // three look-ups per measurement for rows this code itself writes.
        exec("PRAGMA foreign_keys=OFF");
        // A workshop's file grows to hundreds of megabytes; keep the hot
        // index pages in memory (16 MB instead of 2).
        exec("PRAGMA cache_size=-16384");
    } catch (...) {
        cache_.clear();
        sqlite3_close(db_);
        throw;
    }
}

SqliteDb::~SqliteDb()
{
    cache_.clear();
    sqlite3_close(db_);
}

void SqliteDb::exec(std::string_view sql)
{
    char* err = nullptr;
    const std::string s(sql);
    if (const int rc = sqlite3_exec(db_, s.c_str(), nullptr, nullptr, &err); rc != SQLITE_OK) {
        sqlite3_free(err);
        failStatement(db_, rc, path_, busyWaitMs_);
    }
}

void SqliteDb::setBusyWait(int ms)
{
    busyWaitMs_ = ms;
    sqlite3_busy_timeout(db_, ms);
}

Stmt& SqliteDb::prepare(std::string_view sql)
{
    auto it = cache_.find(sql);
    if (it == cache_.end())
        it = cache_.emplace(std::string(sql), std::make_unique<SqliteStmt>(db_, sql, *this)).first;
    auto& st = static_cast<SqliteStmt&>(*it->second);
    st.clear();
    return st;
}

void SqliteDb::begin()
{
    // Take the write lock at once: a reader that upgrades later can fail
    // with "database is locked" without waiting for the busy time-out.
    exec("BEGIN IMMEDIATE");
}

} // namespace records
