#pragma once
// The store's schema, one text for both databases, and its migrations.
#include "records/db.h"

#include <string>
#include <string_view>

namespace records {

// The schema this build writes. Version 1: packs, balancers, sightings,
// updates, calibrations. Version 2: test plan runs and their measurements.
// Version 3: each pack's verdict of a run. Version 4: each measurement's time.
inline constexpr int kSchemaVersion = 4;

// The version stored in the database; 0 for an empty one.
int storedVersion(Db& db);

// Brings an older (or empty) database to `target` in one transaction, so a
// failed step leaves it as it was. Several stations may call it at once.
// Returns the version found before; a newer one is left untouched.
int migrate(Db& db, int target = kSchemaVersion);

// The DDL of one step (from `version` to `version + 1`) for `dialect`.
std::string migrationStep(Dialect dialect, int version);

} // namespace records
