#include "records/pg_db.h"

#include "common/numbers.h"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <libpq-fe.h>
#include <vector>

namespace records {

namespace {

// Type oids of the parameters we send (pg_type.dat).
constexpr Oid kInt8 = 20, kFloat8 = 701, kBytea = 17, kText = 25;

bool lost(PGconn* c) { return PQstatus(c) != CONNECTION_OK; }

std::string sqlState(const PGresult* r)
{
    const char* s = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    return s ? s : "";
}

std::string errorText(PGconn* c, const PGresult* r)
{
    std::string m = r ? PQresultErrorMessage(r) : "";
    if (m.empty())
        m = PQerrorMessage(c);
    while (!m.empty() && (m.back() == '\n' || m.back() == ' '))
        m.pop_back();
    return "PostgreSQL: " + m;
}

int hexVal(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

class PgStmt final : public Stmt {
public:
    PgStmt(PGconn* c, std::string_view sql, int number)
        : conn_(c), sql_(PgDb::numberPlaceholders(sql)), name_("kvst" + std::to_string(number))
    {
        for (char ch : sql)
            params_ += ch == '?' ? 1 : 0;
    }
    ~PgStmt() override { PQclear(res_); }

    void bindInt(int i, int64_t v) override { set(i, std::to_string(v), kInt8, 0); }
    void bindDouble(int i, double v) override
    {
        set(i, common::shortestNumber(v), kFloat8, 0);
    }
    void bindText(int i, std::string_view v) override { set(i, std::string(v), kText, 0); }
    void bindBlob(int i, std::string_view v) override { set(i, std::string(v), kBytea, 1); }
    void bindNull(int i) override
    {
        grow(i);
        null_[i - 1] = true;
        types_[i - 1] = 0;
    }

    bool step() override
    {
        if (!res_) {
            std::vector<const char*> values(vals_.size());
            std::vector<int> lengths(vals_.size()), formats(vals_.size());
            for (size_t k = 0; k < vals_.size(); ++k) {
                values[k] = null_[k] ? nullptr : vals_[k].data();
                lengths[k] = static_cast<int>(vals_[k].size());
                formats[k] = formats_[k];
            }
            // Prepared once per connection: the server plans the statement
            // once, not at every call. Types come from where the parameters
            // stand (a column, a comparison).
            if (!prepared_) {
                PGresult* p = PQprepare(conn_, name_.c_str(), sql_.c_str(), params_, nullptr);
                const bool ok = PQresultStatus(p) == PGRES_COMMAND_OK;
                const std::string msg = ok ? std::string() : errorText(conn_, p);
                const std::string state = ok ? std::string() : sqlState(p);
                PQclear(p);
                if (!ok)
                    throw DbError(msg, lost(conn_), state);
                prepared_ = true;
            }
            res_ = PQexecPrepared(conn_, name_.c_str(), static_cast<int>(vals_.size()), values.data(), lengths.data(),
                                  formats.data(), 0);
            const auto st = PQresultStatus(res_);
            if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) {
                const std::string msg = errorText(conn_, res_);
                const std::string state = sqlState(res_);
                PQclear(res_);
                res_ = nullptr;
                throw DbError(msg, lost(conn_), state);
            }
            row_ = -1;
            const char* n = PQcmdTuples(res_);
            changes_ = (n && *n) ? std::atoll(n) : 0;
        }
        return ++row_ < PQntuples(res_);
    }
    bool isNull(int c) override { return PQgetisnull(res_, row_, c); }
    int64_t colInt(int c) override { return common::parseInteger<int64_t>(PQgetvalue(res_, row_, c)).value_or(0); }
    double colDouble(int c) override
    {
        // The server writes "NaN" and "Infinity" too; the reader takes those.
        return common::parseNumber(PQgetvalue(res_, row_, c)).value_or(std::numeric_limits<double>::quiet_NaN());
    }
    std::string colText(int c) override
    {
        return std::string(PQgetvalue(res_, row_, c), static_cast<size_t>(PQgetlength(res_, row_, c)));
    }
    std::string colBlob(int c) override
    {
        // Text results give bytea in the hex form "\x4142".
        const char* p = PQgetvalue(res_, row_, c);
        const size_t n = static_cast<size_t>(PQgetlength(res_, row_, c));
        std::string out;
        if (n >= 2 && p[0] == '\\' && p[1] == 'x') {
            out.reserve((n - 2) / 2);
            for (size_t k = 2; k + 1 < n; k += 2)
                out += static_cast<char>(hexVal(p[k]) * 16 + hexVal(p[k + 1]));
        }
        return out;
    }
    int64_t changes() override { return changes_; }
    void reset() override
    {
        PQclear(res_);
        res_ = nullptr;
    }
    void clear()
    {
        reset();
        vals_.clear();
        null_.clear();
        types_.clear();
        formats_.clear();
        changes_ = 0;
    }

private:
    void grow(int i)
    {
        const size_t n = static_cast<size_t>(i);
        if (vals_.size() < n) {
            vals_.resize(n);
            null_.resize(n, true);
            types_.resize(n, 0);
            formats_.resize(n, 0);
        }
    }
    void set(int i, std::string v, Oid type, int format)
    {
        grow(i);
        vals_[i - 1] = std::move(v);
        null_[i - 1] = false;
        types_[i - 1] = type;
        formats_[i - 1] = format;
    }

    PGconn* conn_;
    std::string sql_;
    std::string name_;
    int params_ = 0;
    bool prepared_ = false;
    std::vector<std::string> vals_;
    std::vector<bool> null_;
    std::vector<Oid> types_;
    std::vector<int> formats_;
    PGresult* res_ = nullptr;
    int row_ = -1;
    int64_t changes_ = 0;
};

} // namespace

std::string PgDb::numberPlaceholders(std::string_view sql)
{
    std::string out;
    int n = 0;
    char quote = 0;
    for (char c : sql) {
        if (quote) {
            if (c == quote)
                quote = 0;
            out += c;
        } else if (c == '\'' || c == '"') {
            quote = c;
            out += c;
        } else if (c == '?') {
            out += '$' + std::to_string(++n);
        } else {
            out += c;
        }
    }
    return out;
}

PgDb::PgDb(const std::string& conninfo, int statementTimeoutMs)
{
    // A server that does not answer must not keep a station waiting for
    // minutes; a connect_timeout in the URL still wins (it comes later).
    const char* keys[] = {"connect_timeout", "dbname", nullptr};
    const char* vals[] = {"5", conninfo.c_str(), nullptr};
    conn_ = PQconnectdbParams(keys, vals, 1);
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
        const std::string msg = conn_ ? errorText(conn_, nullptr) : "PostgreSQL: out of memory";
        PQfinish(conn_);
        conn_ = nullptr;
        throw DbError(msg, true);
    }
    // Notices (an index that exists already) are not for the console.
    PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
    // A table another session keeps locked must not hold a station for the
    // whole lock: the statement gives up and the records wait locally.
    if (statementTimeoutMs > 0) {
        try {
            exec("SET statement_timeout = " + std::to_string(statementTimeoutMs));
        } catch (...) {
            PQfinish(conn_);
            conn_ = nullptr;
            throw;
        }
    }
    // The store's questions are short. On tables the planner has no figures
    // for yet, its cost guess switches on compilation, which took half a
    // second for a pack list the server reads in a fraction of that. A
    // server that has no such setting simply goes on.
    try {
        exec("SET jit = off");
    } catch (const DbError&) {
    }
}

bool PgDb::answers(const std::string& conninfo)
{
    const char* keys[] = {"connect_timeout", "dbname", nullptr};
    const char* vals[] = {"5", conninfo.c_str(), nullptr};
    return PQpingParams(keys, vals, 1) == PQPING_OK;
}

PgDb::~PgDb()
{
    cache_.clear();
    PQfinish(conn_);
}

bool PgDb::connected() const { return conn_ && PQstatus(conn_) == CONNECTION_OK; }

void PgDb::exec(std::string_view sql)
{
    const std::string s(sql);
    PGresult* r = PQexec(conn_, s.c_str());
    const auto st = PQresultStatus(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
        const std::string msg = errorText(conn_, r);
        const std::string state = sqlState(r);
        PQclear(r);
        throw DbError(msg, lost(conn_), state);
    }
    PQclear(r);
}

Stmt& PgDb::prepare(std::string_view sql)
{
    auto it = cache_.find(sql);
    if (it == cache_.end())
        it = cache_.emplace(std::string(sql), std::make_unique<PgStmt>(conn_, sql, static_cast<int>(cache_.size()))).first;
    auto& st = static_cast<PgStmt&>(*it->second);
    st.clear();
    return st;
}

} // namespace records
