// Opening a store: the schema is created or moved on here, and a store this
// build must not write is opened read-only with the reason.
#include "records/store.h"

#include "records/schema.h"
#include "records/sqlite_db.h"

#include <filesystem>

namespace records {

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

std::unique_ptr<Store> openSqliteStore(const std::string& path)
{
    std::unique_ptr<SqliteDb> db;
    try {
        db = std::make_unique<SqliteDb>(path);
    } catch (const DbError& e) {
        std::error_code ec;
        if (e.busy || !std::filesystem::exists(path, ec))
            throw;
        // A store that can only be read (a read-only mount, another user's
        // file) is still worth reading.
        std::unique_ptr<Store> store;
        try {
            store = std::make_unique<Store>(std::make_unique<SqliteDb>(path, true));
        } catch (const DbError&) {
            store = std::make_unique<Store>(std::make_unique<SqliteDb>(path, true, true));
        }
        if (storedVersion(store->db()) <= kSchemaVersion)
            store->refuseWrites("The record store " + path + " cannot be written (" + e.what() +
                                "); it is open read-only.");
        return store;
    }
    if (storedVersion(*db) > kSchemaVersion) {
        db.reset();
        return std::make_unique<Store>(std::make_unique<SqliteDb>(path, true));
    }
    return std::make_unique<Store>(std::move(db));
}

} // namespace records
