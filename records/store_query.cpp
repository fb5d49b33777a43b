// The questions the window and kvst-records ask of a store.
#include "records/store.h"

#include "tester/text_format.h"

#include <cmath>

namespace records {

namespace {
// Cuts at each newline; an empty string gives an empty list, and a final newline adds no empty
// last entry. "a\n\nb" gives "a", "" and "b", so empty lines inside the text are kept.
std::vector<std::string> splitLines(const std::string& s)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start < s.size()) {
        size_t end = s.find('\n', start);
        // Without a further newline the end is set to the size, so start becomes size + 1 and the
        // loop stops after this last piece. For "a\nb" (size 3) start goes 0, 2, 4.
        if (end == std::string::npos)
            end = s.size();
        out.push_back(s.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// SQLite reads a NULL column as 0.0, which would pass for a measured zero; NaN keeps the two
// apart, and the CSV export turns it into an empty field.
double colValue(Stmt& st, int c) { return st.isNull(c) ? std::nan("") : st.colDouble(c); }

// Only the low 32 bits of the stored integer reach the formatter.
std::string version(int64_t v) { return tester::versionToString(static_cast<uint32_t>(v)); }

// The timeline of one pack: the four kinds in one statement, so that a
// history costs one round trip to a shared server.
constexpr const char* kHistory =
    "SELECT 0, s.time, s.station, b.serial, s.fw_version, s.boot_version, s.position, NULL, NULL, NULL, NULL, "
    "CAST(NULL AS BIGINT) "
    "FROM sightings s LEFT JOIN balancers b ON b.id = s.balancer_id WHERE s.pack_id = (SELECT id FROM packs WHERE serial = ?) "
    "UNION ALL "
    "SELECT 1, u.time, u.station, b.serial, u.from_version, u.to_version, u.ok, u.result, NULL, NULL, NULL, NULL "
    "FROM updates u LEFT JOIN balancers b ON b.id = u.balancer_id WHERE u.pack_id = (SELECT id FROM packs WHERE serial = ?) "
    "UNION ALL "
    "SELECT 2, c.time, c.station, b.serial, NULL, NULL, c.saved, c.action, c.vals, NULL, NULL, NULL "
    "FROM calibrations c LEFT JOIN balancers b ON b.id = c.balancer_id WHERE c.pack_id = (SELECT id FROM packs WHERE serial = ?) "
    "UNION ALL "
    "SELECT 3, r.started, r.station, NULL, NULL, NULL, NULL, r.plan, r.plan_version, COALESCE(rp.verdict, r.verdict), "
    "r.uid, r.finished FROM run_packs rp JOIN runs r ON r.id = rp.run_id WHERE rp.pack_id = (SELECT id FROM packs WHERE serial = ?) "
    "ORDER BY 2, 1";

// The same for every pack from a time on; a run appears once, under its own pack.
} // namespace

std::string Event::kindName() const
{
    switch (kind) {
    case Kind::sighting: return "sighting";
    case Kind::update: return "update";
    case Kind::calibration: return "calibration";
    case Kind::run: return "run";
    }
    // Reached only when kind holds a number outside the enum, which the unchecked cast in
    // readEvents would let through.
    return {};
}

// The fields a, b, n, text and detail change meaning with the kind, so each case reads them its
// own way. An update with n = 0 and text "timeout" ends in ", failed: timeout"; with n = 1 and no
// text it ends in ", done".
std::string Event::summary() const
{
    switch (kind) {
    case Kind::sighting:
        return "firmware " + version(a) + ", bootloader " + version(b) + ", position " + std::to_string(n);
    case Kind::update:
        return version(a) + " -> " + version(b) + (n ? ", done" : ", failed") + (text.empty() ? "" : ": " + text);
    case Kind::calibration:
        return text + (detail.empty() ? "" : " " + detail) + (n ? ", saved" : ", not saved");
    case Kind::run:
        return "plan " + text + (detail.empty() ? "" : " " + detail) + ": " + verdict;
    }
    return {};
}

namespace {
// Ends after the FROM clause with a space, so that a caller can append its WHERE or ORDER BY. The
// counting sub-selects give 0, not NULL, for a pack without balancers or runs. The column order is
// the one readPack expects.
constexpr const char* kPackSummary =
    "SELECT p.serial, p.product_id, p.model, p.first_seen, p.last_seen, "
    "(SELECT count(*) FROM balancers b WHERE b.pack_id = p.id), "
    "(SELECT count(*) FROM run_packs r WHERE r.pack_id = p.id) FROM packs p ";

// A question with one row of answer (or none), and one with a list.
template <class Read>
auto firstRow(Stmt& st, Read read) -> std::optional<decltype(read(st))>
{
    std::optional<decltype(read(st))> out;
    // The row must be read before the reset below, which ends access to its columns. No row leaves
    // the result empty, and further rows are ignored.
    if (st.step())
        out = read(st);
    // A statement left standing on a row would keep its read open in SQLite; a list read to its
    // end needs no such step.
    st.reset();
    return out;
}

template <class Read>
auto allRows(Stmt& st, Read read) -> std::vector<decltype(read(st))>
{
    std::vector<decltype(read(st))> out;
    while (st.step())
        out.push_back(read(st));
    return out;
}

Bytes firstBlob(Stmt& st) { return st.colBlob(0); }

// Reads by position, so both pack queries (kPackSummary and the counted one in packs) must select
// the same seven columns in this order.
PackSummary readPack(Stmt& st)
{
    PackSummary p;
    p.serial = st.colBlob(0);
    // A NULL product would read as 0 in SQLite, which could be taken for a real id; -1 is the
    // struct's mark for none.
    p.productId = st.isNull(1) ? -1 : static_cast<int>(st.colInt(1));
    p.model = st.colText(2);
    p.firstSeen = st.colInt(3);
    p.lastSeen = st.colInt(4);
    p.balancers = static_cast<int>(st.colInt(5));
    p.runs = static_cast<int>(st.colInt(6));
    return p;
}
} // namespace

std::vector<PackSummary> Store::packs()
{
    // The server counts each table once and joins (half the time of a look-up
    // per pack for 10,000 packs); SQLite's look-ups through the indexes are
    // the quicker there.
    constexpr const char* kAllPacksCounted =
        "SELECT p.serial, p.product_id, p.model, p.first_seen, p.last_seen, COALESCE(b.n, 0), COALESCE(r.n, 0) "
        "FROM packs p "
        "LEFT JOIN (SELECT pack_id, count(*) AS n FROM balancers GROUP BY pack_id) b ON b.pack_id = p.id "
        "LEFT JOIN (SELECT pack_id, count(*) AS n FROM run_packs GROUP BY pack_id) r ON r.pack_id = p.id ";
    // PostgreSQL sorts NULL first in descending order; COALESCE to 0 puts packs without a last
    // sighting at the end on both databases. The id settles ties, so the list keeps a stable
    // order.
    Stmt& st = db_->prepare(std::string(db_->dialect() == Dialect::postgresql ? kAllPacksCounted : kPackSummary) +
                            "ORDER BY COALESCE(p.last_seen, 0) DESC, p.id");
    return allRows(st, readPack);
}

std::optional<PackSummary> Store::pack(std::string_view serial)
{
    Stmt& st = db_->prepare(std::string(kPackSummary) + "WHERE p.serial = ?");
    st.bindBlob(1, serial);
    return firstRow(st, readPack);
}

// The inner join means that an unknown balancer and one stored without a pack both give an empty
// result.
std::optional<Bytes> Store::packOfBalancer(std::string_view serial)
{
    Stmt& st = db_->prepare("SELECT p.serial FROM balancers b JOIN packs p ON p.id = b.pack_id WHERE b.serial = ?");
    st.bindBlob(1, serial);
    return firstRow(st, firstBlob);
}

std::vector<Bytes> Store::balancersOfPack(std::string_view serial)
{
    Stmt& st = db_->prepare("SELECT b.serial FROM balancers b JOIN packs p ON p.id = b.pack_id WHERE p.serial = ? "
                            "ORDER BY b.serial");
    st.bindBlob(1, serial);
    return allRows(st, firstBlob);
}

// Binds params to the placeholders in order, counted from 1, so the vector needs one value per
// "?". The export passes its start time four times, once for each part of its UNION.
std::vector<Event> Store::events(const char* sql, const std::vector<int64_t>& params, bool withPack)
{
    Stmt& st = db_->prepare(sql);
    for (size_t i = 0; i < params.size(); ++i)
        st.bindInt(static_cast<int>(i + 1), params[i]);
    return readEvents(st, withPack);
}

// Shared by the timeline of one pack and the export of all, whose first twelve columns agree.
// Columns that a kind does not use are NULL in the SQL.
std::vector<Event> Store::readEvents(Stmt& st, bool withPack)
{
    std::vector<Event> out;
    while (st.step()) {
        Event e;
        // The literals 0 to 3 in the SQL are the enum's values, so reordering Event::Kind would
        // mislabel events unless both queries change with it.
        e.kind = static_cast<Event::Kind>(st.colInt(0));
        e.time = st.colInt(1);
        e.station = st.colText(2);
        e.balancer = st.isNull(3) ? Bytes() : st.colBlob(3);
        e.a = st.colInt(4);
        e.b = st.colInt(5);
        e.n = st.colInt(6);
        e.text = st.colText(7);
        e.detail = st.colText(8);
        e.verdict = st.colText(9);
        e.runUid = st.colText(10);
        e.finished = st.colInt(11);
        // Only the query over all packs has a thirteenth column. It is NULL for a run without a
        // pack of its own, and the event's pack then stays empty.
        if (withPack && !st.isNull(12))
            e.pack = st.colBlob(12);
        out.push_back(std::move(e));
    }
    return out;
}

std::vector<Event> Store::history(std::string_view serial)
{
    // One statement, one round trip to a shared server.
    Stmt& st = db_->prepare(kHistory);
    // The same serial goes into each of the four parts of the UNION.
    for (int i = 1; i <= 4; ++i)
        st.bindBlob(i, serial);
    auto out = readEvents(st, false);
    // The statement does not select the serial, as it is the one asked for. A run over several
    // packs therefore appears here under this pack, with this pack's verdict where one is stored.
    for (auto& e : out)
        e.pack = serial;
    return out;
}

std::optional<Run> Store::run(std::string_view uid)
{
    Stmt& st = db_->prepare("SELECT r.id, r.plan, r.plan_version, r.plan_hash, r.verdict, r.started, r.finished, "
                            "r.operator, r.station, p.serial, r.report_files FROM runs r "
                            "LEFT JOIN packs p ON p.id = r.pack_id WHERE r.uid = ?");
    st.bindText(1, uid);
    if (!st.step())
        return std::nullopt;
    Run r;
    // The row id links to the measurements and must be taken before the reset.
    const int64_t id = st.colInt(0);
    r.uid = uid;
    r.plan = st.colText(1);
    r.planVersion = st.colText(2);
    r.planHash = st.colText(3);
    r.verdict = st.colText(4);
    r.started = st.colInt(5);
    r.finished = st.colInt(6);
    r.operatorName = st.colText(7);
    r.station = st.colText(8);
    r.packSerial = st.isNull(9) ? Bytes() : st.colBlob(9);
    r.reportFiles = splitLines(st.colText(10));
    // Everything needed has been copied out by now; this ends the first read before the second
    // statement starts.
    st.reset();
    Stmt& m = db_->prepare("SELECT m.name, m.value, m.unit, m.low, m.high, m.verdict, p.serial, b.serial, m.time "
                           "FROM measurements m LEFT JOIN packs p ON p.id = m.pack_id "
                           "LEFT JOIN balancers b ON b.id = m.balancer_id WHERE m.run_id = ? ORDER BY m.seq");
    m.bindInt(1, id);
    while (m.step()) {
        Measurement x;
        x.name = m.colText(0);
        x.value = colValue(m, 1);
        x.unit = m.colText(2);
        // A missing limit stays unset, so it cannot be mistaken for a limit of 0.
        if (!m.isNull(3))
            x.low = m.colDouble(3);
        if (!m.isNull(4))
            x.high = m.colDouble(4);
        x.verdict = m.colText(5);
        x.battery = m.isNull(6) ? Bytes() : m.colBlob(6);
        x.balancer = m.isNull(7) ? Bytes() : m.colBlob(7);
        if (!m.isNull(8))
            x.time = m.colInt(8);
        r.measurements.push_back(std::move(x));
    }
    return r;
}

// Looks only at runs linked to the pack the balancer is stored under; the condition on balancer_id
// then leaves out the other balancers measured in those runs.
std::vector<std::string> Store::measurementNames(std::string_view balancerSerial)
{
    // Through the runs of the balancer's pack: measurements are kept in run
    // order only, which keeps storing a run cheap.
    Stmt& st = db_->prepare("SELECT DISTINCT m.name FROM balancers b JOIN run_packs rp ON rp.pack_id = b.pack_id "
                            "JOIN measurements m ON m.run_id = rp.run_id "
                            "WHERE b.serial = ? AND m.balancer_id = b.id ORDER BY m.name");
    st.bindBlob(1, balancerSerial);
    return allRows(st, [](Stmt& s) { return s.colText(0); });
}

// Takes the same path through the pack's runs as measurementNames. Points come by start of run,
// and several values of one name within a run follow in their stored order.
std::vector<SeriesPoint> Store::series(std::string_view balancerSerial, std::string_view name)
{
    Stmt& st = db_->prepare("SELECT r.started, r.uid, m.value, m.unit, m.verdict, m.low, m.high FROM balancers b "
                            "JOIN run_packs rp ON rp.pack_id = b.pack_id JOIN runs r ON r.id = rp.run_id "
                            "JOIN measurements m ON m.run_id = r.id "
                            "WHERE b.serial = ? AND m.balancer_id = b.id AND m.name = ? ORDER BY r.started, m.seq");
    st.bindBlob(1, balancerSerial);
    st.bindText(2, name);
    std::vector<SeriesPoint> out;
    while (st.step()) {
        // The braces fill SeriesPoint by position, so its field order matters here. The limits
        // start unset and are filled below only where stored.
        SeriesPoint p{st.colInt(0), st.colText(1), colValue(st, 2), st.colText(3), st.colText(4), {}, {}};
        if (!st.isNull(5))
            p.low = st.colDouble(5);
        if (!st.isNull(6))
            p.high = st.colDouble(6);
        out.push_back(std::move(p));
    }
    return out;
}

} // namespace records
