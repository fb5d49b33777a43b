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

} // namespace records
