#pragma once
// The SQLite side of `Db`: one file, WAL journal, a busy time-out so that
// several processes may write the same file.
#include "records/db.h"

#include <map>
#include <memory>
#include <string>

struct sqlite3;

namespace records {

class SqliteDb final : public Db {
public:
    // Creates the file (and its folder) unless `readOnly`. Throws DbError.
    // `immutable`: read-only, for a file nobody writes while it is open (a
    // read-only mount), readable even where no lock file can be made.
    SqliteDb(const std::string& path, bool readOnly = false, bool immutable = false);
    ~SqliteDb() override;
    SqliteDb(const SqliteDb&) = delete;
    SqliteDb& operator=(const SqliteDb&) = delete;

    Dialect dialect() const override { return Dialect::sqlite; }
    void exec(std::string_view sql) override;
    Stmt& prepare(std::string_view sql) override;
    void begin() override;
    bool readOnly() const override { return readOnly_; }
    const std::string& path() const { return path_; }
    // How long a statement waits for another program's write lock before it
    // fails (DbError::busy, with the wait named in the text).
    void setBusyWait(int ms);
    int busyWait() const { return busyWaitMs_; }
    // Several stations' programs on one file queue for its lock under load.
    static constexpr int kBusyWaitMs = 30000;

private:
    sqlite3* db_ = nullptr;
    std::string path_;
    bool readOnly_;
    int busyWaitMs_ = kBusyWaitMs;
    std::map<std::string, std::unique_ptr<Stmt>, std::less<>> cache_;
};

} // namespace records
