#pragma once
// The PostgreSQL side of `Db`, over libpq. Parameters go out separately from
// the statement text (PQexecParams), serials as binary bytea.
#include "records/db.h"

#include <map>
#include <memory>
#include <string>

struct pg_conn;

namespace records {

class PgDb final : public Db {
public:
    static constexpr int kStatementTimeoutMs = 10000;

    // `conninfo` is a postgresql:// URL. Throws DbError (connectionLost set)
    // when the server cannot be reached. Every statement of the session
    // gives up after `statementTimeoutMs` (0: never).
    explicit PgDb(const std::string& conninfo, int statementTimeoutMs = kStatementTimeoutMs);
    ~PgDb() override;
    PgDb(const PgDb&) = delete;
    PgDb& operator=(const PgDb&) = delete;

    Dialect dialect() const override { return Dialect::postgresql; }
    void exec(std::string_view sql) override;
    Stmt& prepare(std::string_view sql) override;
    void begin() override { exec("BEGIN"); }
    bool connected() const;
    // The server at `conninfo` is up and takes connections (whether it
    // takes ours is another matter: a wrong password, a missing database).
    static bool answers(const std::string& conninfo);

    // `?` placeholders numbered as $1, $2, ... outside quoted text.
    static std::string numberPlaceholders(std::string_view sql);

private:
    pg_conn* conn_ = nullptr;
    std::map<std::string, std::unique_ptr<Stmt>, std::less<>> cache_;
};

} // namespace records
