#pragma once
// Where records go: a SQLite file or a shared PostgreSQL server, as given
// by `--records` or the window's settings.
#include <string>
#include <string_view>

namespace records {

struct Target {
    enum class Kind { sqlite, postgresql };
    Kind kind = Kind::sqlite;
    std::string location;  // a file path or a postgresql:// URL

    bool shared() const { return kind == Kind::postgresql; }
};

// `$XDG_DATA_HOME/kvst/records.sqlite`, or under ~/.local/share.
std::string defaultPath();

// "postgresql://..." or "postgres://..." is a server; empty is the default
// file; anything else is a file path.
Target parseTarget(std::string_view arg);

// The URL without its password, for titles and messages.
std::string redacted(std::string_view location);

// Why a location may not be used as given, empty when it may: a password
// in a server's address shows in `ps` and lands in settings files;
// PostgreSQL reads it from ~/.pgpass instead.
std::string locationProblem(std::string_view location);

// Which store a server address names, whatever way it is spelt: host, port,
// database and user, with libpq's defaults filled in; no password. Entries
// in the outbox carry it so that each goes only to its own store.
std::string storeKey(std::string_view url);

} // namespace records
