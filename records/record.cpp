/*
 * Supplies what records need around storage and display: random ids, UTC times as microseconds
 * since 1970, texts made valid UTF-8, and a walk over a run's values. uidOf and describe dispatch
 * on the variant, so a new kind of record compiles only with a uid and an overload in Line. The
 * only state kept between calls is newUid's generator, one per thread.
 */
#include "records/record.h"

#include "bus/serial_text.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>
#include <unistd.h>

namespace records {

const std::string& uidOf(const Record& r)
{
    // The reference return type is needed: a plain lambda would return a copy, and the caller
    // would hold a reference to a dead string.
    return std::visit([](const auto& x) -> const std::string& { return x.uid; }, r);
}

std::string describe(const Record& r)
{
    struct Line {
        std::string operator()(const Sighting& x) const { return line("sighting", x.time, x.pack.serial); }
        std::string operator()(const Update& x) const { return line("update", x.time, x.packSerial); }
        std::string operator()(const Calibration& x) const { return line("calibration " + x.action, x.time, x.packSerial); }
        std::string operator()(const Run& x) const { return line("run " + x.plan, x.started, x.packSerial); }
        static std::string line(const std::string& what, Micros t, const Bytes& pack)
        {
            return bus::terminalSerial(what) + ", " + formatTime(t) + (pack.empty() ? "" : ", pack " + bus::terminalSerial(pack));
        }
    };
    return std::visit(Line{}, r);
}

std::string newUid()
{
    // One generator per thread, seeded from the system's entropy: ids made on
    // two stations at the same microsecond must still differ. A forked child
    // would repeat its parent's sequence, so it seeds its own.
    thread_local std::mt19937_64 gen;
    thread_local pid_t seededIn = 0;
    if (seededIn != ::getpid()) {
        std::random_device rd;
        std::seed_seq seq{rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
        gen.seed(seq);
        seededIn = ::getpid();
    }
    // Two 64-bit numbers as 16 hex digits each, plus the terminator.
    char buf[33];
    std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(gen()),
                  static_cast<unsigned long long>(gen()));
    return buf;
}

Micros nowMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string hostStation()
{
    // Zeroed and one byte longer than the size passed on, so a truncated host name still ends in a
    // zero.
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0 || buf[0] == 0)
        return "station";
    return cleanText(buf);
}

std::string packModel(int capacityAh) { return std::to_string(capacityAh) + " Ah"; }

Bytes balancerSerial(std::string_view packSerial, int id)
{
    char num[16];
    // Three digits are a minimum: 7 gives "#007", 1000 gives "#1000".
    std::snprintf(num, sizeof num, "#%03d", id);
    return Bytes(packSerial) + num;
}

std::string cleanText(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const size_t n = bus::utf8Length(s, i);
        // Length 0 marks an invalid sequence. Only one byte is replaced before trying again, so
        // valid text right after a bad byte survives; a zero byte is replaced too.
        if (n == 0 || s[i] == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

// True exactly when cleanText would return the text unchanged.
bool isCleanText(std::string_view s)
{
    for (size_t i = 0; i < s.size();) {
        if (s[i] == 0)
            return false;
        const size_t n = bus::utf8Length(s, i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

std::string formatTime(Micros t)
{
    // Division truncates toward zero, so a negative time with a fraction needs one second less: -1
    // becomes second -1 (23:59:59), not 0.
    const std::time_t secs = static_cast<std::time_t>(t / 1000000 - (t % 1000000 < 0 ? 1 : 0));
    std::tm tm{};
    ::gmtime_r(&secs, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

std::optional<Micros> parseDate(std::string_view s)
{
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
    char sep = 0;
    std::string str(s);
    int used = 0;
    // %n is not counted in n; `used` keeps the last point reached. "2026-02-03" gives n 3 and used
    // 10, with " 10:15" 6 and 16. An hour without minutes leaves used at 10, so the length check
    // rejects it.
    const int n = std::sscanf(str.c_str(), "%4d-%2d-%2d%n%c%2d:%2d%n:%2d%n", &y, &mo, &d, &used, &sep, &h, &mi, &used,
                              &se, &used);
    if (n < 3 || static_cast<size_t>(used) != str.size())
        return std::nullopt;
    if (n >= 4 && sep != ' ' && sep != 'T')
        return std::nullopt;
    if (n == 4 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60 || h < 0 || mi < 0 || se < 0)
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = se;
    const std::time_t t = ::timegm(&tm);
    if (tm.tm_mday != d)  // 2026-02-31 rolled over
        return std::nullopt;
    return static_cast<Micros>(t) * 1000000;
}

// Values in memory come first, then those kept aside. A visitor that stops among the former still
// yields true, as stopping is no read failure.
bool forEachMeasurement(const Run& r, const std::function<bool(const Measurement&)>& visit)
{
    for (const Measurement& m : r.measurements)
        if (!visit(m))
            return true;
    return !r.more || r.more->forEach(visit);
}

} // namespace records
