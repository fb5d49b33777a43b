// Opening a store: the schema is created or moved on here, and a store this
// build must not write is opened read-only with the reason.
#include "records/store.h"

#include "records/schema.h"
#include "records/sqlite_db.h"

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
    auto db = std::make_unique<SqliteDb>(path);
    if (storedVersion(*db) > kSchemaVersion) {
        db.reset();
        return std::make_unique<Store>(std::make_unique<SqliteDb>(path, true));
    }
    return std::make_unique<Store>(std::move(db));
}

} // namespace records
