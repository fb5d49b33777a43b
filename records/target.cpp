#include "records/target.h"

#include <cstdlib>
#include <libpq-fe.h>
#include <map>

namespace records {

std::string defaultPath()
{
    const char* xdg = std::getenv("XDG_DATA_HOME");
    std::string base;
    if (xdg && *xdg == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home && *home ? home : ".") + "/.local/share";
    }
    return base + "/kvst/records.sqlite";
}

Target parseTarget(std::string_view arg)
{
    Target t;
    if (arg.starts_with("postgresql://") || arg.starts_with("postgres://")) {
        t.kind = Target::Kind::postgresql;
        t.location = arg;
    } else {
        t.location = arg.empty() ? defaultPath() : std::string(arg);
    }
    return t;
}

std::string redacted(std::string_view loc)
{
    if (!(loc.starts_with("postgresql://") || loc.starts_with("postgres://")))
        return std::string(loc);
    // scheme://user:password@host... -> scheme://user:***@host...
    const size_t start = loc.find("://") + 3;
    const size_t at = loc.find('@', start);
    const size_t slash = loc.find('/', start);
    std::string out(loc);
    if (at != std::string_view::npos && (slash == std::string_view::npos || at < slash)) {
        const size_t colon = loc.find(':', start);
        if (colon != std::string_view::npos && colon < at)
            out = std::string(loc.substr(0, colon + 1)) + "***" + std::string(loc.substr(at));
    }
    // A password given as a query parameter.
    const size_t pw = out.find("password=");
    if (pw != std::string::npos) {
        const size_t end = out.find('&', pw);
        out = out.substr(0, pw + 9) + "***" + (end == std::string::npos ? "" : out.substr(end));
    }
    return out;
}

std::string locationProblem(std::string_view location)
{
    const Target t = parseTarget(location);
    if (t.shared() && redacted(t.location) != t.location)
        return "Leave the password out of the address; PostgreSQL reads it from ~/.pgpass.";
    return {};
}

std::string storeKey(std::string_view url)
{
    std::map<std::string, std::string> v;
    if (PQconninfoOption* defaults = PQconndefaults()) {
        for (auto* o = defaults; o->keyword; ++o)
            if (o->val)
                v[o->keyword] = o->val;
        PQconninfoFree(defaults);
    }
    char* err = nullptr;
    if (PQconninfoOption* given = PQconninfoParse(std::string(url).c_str(), &err)) {
        for (auto* o = given; o->keyword; ++o)
            if (o->val && *o->val)
                v[o->keyword] = o->val;
        PQconninfoFree(given);
    } else {
        PQfreemem(err);
        return "url=" + redacted(url);  // unreadable: at least its own key
    }
    if (v["port"].empty())
        v["port"] = "5432";
    if (v["dbname"].empty())
        v["dbname"] = v["user"];
    return "host=" + v["host"] + " port=" + v["port"] + " dbname=" + v["dbname"] + " user=" + v["user"];
}

} // namespace records
