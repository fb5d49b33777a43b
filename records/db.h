#pragma once
// One small interface over SQLite and PostgreSQL so that the store's SQL is
// written once. Statements are written with `?` placeholders; the PostgreSQL
// side numbers them. Values only ever travel as bound parameters.
//
// A Db and its statements belong to one thread at a time.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace records {

struct DbError : std::runtime_error {
    // The connection is gone (server down, socket closed): the caller may
    // try again later.
    bool connectionLost = false;
    // The server's five-character error code, when it sent one.
    std::string sqlstate;
    // A SQLite file another program held for longer than the wait allowed.
    bool busy = false;
    DbError(const std::string& what, bool lost = false, std::string state = {})
        : std::runtime_error(what), connectionLost(lost), sqlstate(std::move(state))
    {
    }
    // The server refused the data itself (classes 22 and 23: a value out of
    // range, a broken constraint): sending it again would fail again. A
    // read-only server, a deadlock, a full disk or a time-out pass.
    bool refusesData() const { return sqlstate.starts_with("22") || sqlstate.starts_with("23"); }
};

enum class Dialect { sqlite, postgresql };

class Stmt {
public:
    virtual ~Stmt() = default;
    // Parameters are numbered from 1, like SQLite's.
    virtual void bindInt(int i, int64_t v) = 0;
    virtual void bindDouble(int i, double v) = 0;
    virtual void bindText(int i, std::string_view v) = 0;
    virtual void bindBlob(int i, std::string_view v) = 0;
    virtual void bindNull(int i) = 0;
    // Runs the statement on the first call, then moves to the next row;
    // false once there is none.
    virtual bool step() = 0;
    // Columns of the current row, numbered from 0.
    virtual bool isNull(int col) = 0;
    virtual int64_t colInt(int col) = 0;
    virtual double colDouble(int col) = 0;
    virtual std::string colText(int col) = 0;
    virtual std::string colBlob(int col) = 0;
    // Rows changed by the last run (INSERT ... ON CONFLICT DO NOTHING).
    virtual int64_t changes() = 0;
    // Ready to run again; bindings stay.
    virtual void reset() = 0;

    void bindOpt(int i, int v) { v < 0 ? bindNull(i) : bindInt(i, v); }
};

class Db {
public:
    virtual ~Db() = default;
    virtual Dialect dialect() const = 0;
    // Statements without parameters (DDL, BEGIN, COMMIT).
    virtual void exec(std::string_view sql) = 0;
    // Prepared once per text and kept; the reference lives as long as the Db.
    virtual Stmt& prepare(std::string_view sql) = 0;
    virtual void begin() = 0;  // a write transaction
    void commit() { exec("COMMIT"); }
    void rollback() noexcept
    {
        try {
            exec("ROLLBACK");
        } catch (...) {
        }
    }
    virtual bool readOnly() const { return false; }
};

// Rolls back unless committed.
class Transaction {
public:
    explicit Transaction(Db& db) : db_(db) { db_.begin(); }
    ~Transaction()
    {
        if (!done_)
            db_.rollback();
    }
    void commit()
    {
        db_.commit();
        done_ = true;
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

private:
    Db& db_;
    bool done_ = false;
};

} // namespace records
