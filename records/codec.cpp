#include "records/codec.h"

#include "records/db.h"

#include <cstring>
#include <type_traits>
#include <utility>

namespace records {

namespace {

// A version byte, a kind byte, then the fields in declaration order.
// Integers little-endian, doubles by their bit pattern, texts and lists with
// a 32-bit count first. Format 2 adds a run's packs and each measurement's
// time; entries of format 1 (an outbox left by an older build) still read.
constexpr uint8_t kFormat = 2;
constexpr size_t kMaxItems = 1u << 20;

struct Writer {
    std::string out;
    bool headOnly = false;  // a run without its values
    void u8(uint8_t v) { out += static_cast<char>(v); }
    void i64(int64_t v)
    {
        for (int k = 0; k < 8; ++k)
            out += static_cast<char>((static_cast<uint64_t>(v) >> (8 * k)) & 0xFF);
    }
    void u32(uint32_t v)
    {
        for (int k = 0; k < 4; ++k)
            out += static_cast<char>((v >> (8 * k)) & 0xFF);
    }
    void f64(double v)
    {
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        i64(static_cast<int64_t>(bits));
    }
    void str(std::string_view s)
    {
        u32(static_cast<uint32_t>(s.size()));
        out.append(s);
    }
};

struct Reader {
    std::string_view in;
    uint8_t format = kFormat;
    bool ok = true;
    bool need(size_t n)
    {
        if (!ok || in.size() < n)
            ok = false;
        return ok;
    }
    uint8_t u8()
    {
        if (!need(1))
            return 0;
        const auto v = static_cast<uint8_t>(in[0]);
        in.remove_prefix(1);
        return v;
    }
    uint32_t u32()
    {
        if (!need(4))
            return 0;
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k)
            v |= static_cast<uint32_t>(static_cast<uint8_t>(in[static_cast<size_t>(k)])) << (8 * k);
        in.remove_prefix(4);
        return v;
    }
    int64_t i64()
    {
        if (!need(8))
            return 0;
        uint64_t v = 0;
        for (int k = 0; k < 8; ++k)
            v |= static_cast<uint64_t>(static_cast<uint8_t>(in[static_cast<size_t>(k)])) << (8 * k);
        in.remove_prefix(8);
        return static_cast<int64_t>(v);
    }
    double f64()
    {
        const auto bits = static_cast<uint64_t>(i64());
        double v;
        std::memcpy(&v, &bits, 8);
        return v;
    }
    std::string str()
    {
        const uint32_t n = u32();
        if (!need(n))
            return {};
        std::string s(in.substr(0, n));
        in.remove_prefix(n);
        return s;
    }
    size_t count()
    {
        const uint32_t n = u32();
        // Each item takes at least one byte: a count past what is left is a lie.
        if (n > kMaxItems || n > in.size())
            ok = false;
        return ok ? n : 0;
    }
};

// One list of fields per kind, used both ways, so encoding and decoding
// cannot drift apart.
// A value the field cannot hold (a flag of 3, a number past the field's
// width) marks the entry as damaged: read as something else it would be
// sent as a different record.
template <class IO, class T, class F>
void num(IO& io, T& v, F)
{
    if constexpr (std::is_same_v<IO, Writer>) {
        io.i64(static_cast<int64_t>(v));
    } else {
        const int64_t raw = io.i64();
        if constexpr (std::is_same_v<T, bool>) {
            if (raw != 0 && raw != 1)
                io.ok = false;
            v = raw == 1;
        } else {
            if (!std::in_range<T>(raw))
                io.ok = false;
            v = static_cast<T>(raw);
        }
    }
}
template <class IO>
void text(IO& io, std::string& s)
{
    if constexpr (std::is_same_v<IO, Writer>)
        io.str(s);
    else
        s = io.str();
}
template <class IO>
void real(IO& io, double& v)
{
    if constexpr (std::is_same_v<IO, Writer>)
        io.f64(v);
    else
        v = io.f64();
}
template <class IO>
void optReal(IO& io, std::optional<double>& v)
{
    if constexpr (std::is_same_v<IO, Writer>) {
        io.u8(v ? 1 : 0);
        if (v)
            io.f64(*v);
    } else {
        const uint8_t present = io.u8();
        if (present > 1)
            io.ok = false;
        else if (present)
            v = io.f64();
    }
}
template <class IO>
void optNum(IO& io, std::optional<int64_t>& v)
{
    if constexpr (std::is_same_v<IO, Writer>) {
        io.u8(v ? 1 : 0);
        if (v)
            io.i64(*v);
    } else {
        const uint8_t present = io.u8();
        if (present > 1)
            io.ok = false;
        else if (present)
            v = io.i64();
    }
}
// Fields a format before `since` did not have.
template <class IO>
bool has(const IO& io, uint8_t since)
{
    if constexpr (std::is_same_v<IO, Writer>)
        return since <= kFormat;
    else
        return io.format >= since;
}
template <class IO, class T, class F>
void list(IO& io, std::vector<T>& v, F each)
{
    if constexpr (std::is_same_v<IO, Writer>) {
        io.u32(static_cast<uint32_t>(v.size()));
        for (auto& x : v)
            each(io, x);
    } else {
        const size_t n = io.count();
        v.resize(n);
        for (auto& x : v) {
            each(io, x);
            if (!io.ok)
                return;
        }
    }
}

template <class IO> void fields(IO& io, Sighting& s)
{
    text(io, s.uid); num(io, s.time, 0); text(io, s.station);
    text(io, s.pack.serial); num(io, s.pack.productId, 0); text(io, s.pack.model);
    text(io, s.balancer.serial); num(io, s.balancer.productId, 0); num(io, s.balancer.hardware, 0);
    num(io, s.fwVersion, 0); num(io, s.bootVersion, 0); num(io, s.position, 0);
}
template <class IO> void fields(IO& io, Update& u)
{
    text(io, u.uid); num(io, u.time, 0); text(io, u.station); text(io, u.packSerial); text(io, u.balancerSerial);
    num(io, u.fromVersion, 0); num(io, u.toVersion, 0); num(io, u.ok, 0); text(io, u.result);
}
template <class IO> void fields(IO& io, Calibration& c)
{
    text(io, c.uid); num(io, c.time, 0); text(io, c.station); text(io, c.packSerial); text(io, c.balancerSerial);
    text(io, c.action); text(io, c.values); num(io, c.saved, 0);
}
template <class IO> void fields(IO& io, Measurement& m)
{
    text(io, m.name); real(io, m.value); text(io, m.unit); optReal(io, m.low); optReal(io, m.high);
    text(io, m.verdict); text(io, m.battery); text(io, m.balancer);
    if (has(io, 2))
        optNum(io, m.time);
}
template <class IO> void fields(IO& io, Run& r)
{
    text(io, r.uid); text(io, r.plan); text(io, r.planVersion); text(io, r.planHash); text(io, r.verdict);
    num(io, r.started, 0); num(io, r.finished, 0); text(io, r.operatorName); text(io, r.station);
    text(io, r.packSerial);
    list(io, r.reportFiles, [](IO& i, std::string& s) { text(i, s); });
    if constexpr (std::is_same_v<IO, Writer>) {
        if (io.headOnly) {
            io.u32(0);
        } else {
            list(io, r.measurements, [](IO& i, Measurement& m) { fields(i, m); });
        }
    } else {
        list(io, r.measurements, [](IO& i, Measurement& m) { fields(i, m); });
    }
    if (has(io, 2))
        list(io, r.packs, [](IO& i, PackInfo& p) { text(i, p.serial); num(i, p.productId, 0); text(i, p.model); });
}

// The kind byte of a part of a run's values: past the record kinds, so
// neither is read as the other (nor a part by an older build).
constexpr uint8_t kPart = 4;
// Parts came with the second format.
constexpr uint8_t kFirstPartFormat = 2;

} // namespace

std::string encodeHead(const Run& r)
{
    Writer w;
    w.headOnly = true;
    w.u8(kFormat);
    static_assert(std::is_same_v<std::variant_alternative_t<3, Record>, Run>);
    w.u8(3);
    // The writer only reads the fields it is given.
    fields(w, const_cast<Run&>(r));
    return std::move(w.out);
}

std::string encodePart(const std::vector<Measurement>& values)
{
    Writer w;
    w.u8(kFormat);
    w.u8(kPart);
    w.u32(static_cast<uint32_t>(values.size()));
    for (const auto& m : values)
        fields(w, const_cast<Measurement&>(m));
    return std::move(w.out);
}

std::optional<std::vector<Measurement>> decodePart(std::string_view bytes)
{
    Reader rd{bytes};
    rd.format = rd.u8();
    if (rd.format < kFirstPartFormat || rd.format > kFormat || rd.u8() != kPart)
        return std::nullopt;
    std::vector<Measurement> values;
    list(rd, values, [](Reader& i, Measurement& m) { fields(i, m); });
    if (!rd.ok || !rd.in.empty())
        return std::nullopt;
    return values;
}

std::string encode(const Record& r)
{
    Writer w;
    w.u8(kFormat);
    w.u8(static_cast<uint8_t>(r.index()));
    Record copy = r;
    // The outbox entry is one whole run: values kept aside come in here.
    if (auto* run = std::get_if<Run>(&copy); run && run->more) {
        if (!run->more->forEach([run](const Measurement& m) {
                run->measurements.push_back(m);
                return true;
            }))
            throw DbError("the run's measurements could not be read back");
        run->more.reset();
    }
    std::visit([&w](auto& x) { fields(w, x); }, copy);
    return std::move(w.out);
}

std::optional<Record> decode(std::string_view bytes)
{
    Reader rd{bytes};
    rd.format = rd.u8();
    if (rd.format < 1 || rd.format > kFormat)
        return std::nullopt;
    Record r;
    switch (rd.u8()) {
    case 0: r = Sighting{}; break;
    case 1: r = Update{}; break;
    case 2: r = Calibration{}; break;
    case 3: r = Run{}; break;
    default: return std::nullopt;
    }
    std::visit([&rd](auto& x) { fields(rd, x); }, r);
    if (!rd.ok || !rd.in.empty() || uidOf(r).empty())
        return std::nullopt;
    return r;
}

} // namespace records
