/*
 * Stores measurements as length-prefixed binary entries in a temporary file and replays them in
 * order. Appends gather in a memory buffer that is written out once it reaches 64 KiB, so the log
 * is always the first `written_` bytes of the file followed by `pending_`. A replay first flushes
 * that buffer, notes where the file ends, then reads up to there without holding the mutex. File
 * access uses explicit offsets, so a replay and an append never disturb each other's position.
 */
#include "plans/measurement_log.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace plans {

namespace {

// Written in this process and read back by it only: the host's own byte
// order and sizes will do.
constexpr size_t flushAt = 64 * 1024;
constexpr size_t readChunk = 64 * 1024;

// Copies the object's raw bytes, so T must be trivially copyable; strings and optionals go through
// the two functions below.
template <class T> void put(std::string& out, const T& v)
{
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// The 32-bit length comes first so that text may hold any byte: "mV" takes 4 + 2 = 6 bytes, an
// empty string 4.
void putText(std::string& out, const std::string& s)
{
    put(out, static_cast<uint32_t>(s.size()));
    out += s;
}

// Takes 1 byte when empty and 9 when set; the flag tells the reader whether a double follows.
void putOptional(std::string& out, const std::optional<double>& v)
{
    put(out, static_cast<uint8_t>(v ? 1 : 0));
    if (v)
        put(out, *v);
}

// Reads one entry's bytes in sequence without passing its end. The first short read clears `ok_`
// for good and later calls still return some value, so a caller can read every field and check
// ok() once.
class Cursor {
public:
    Cursor(const char* p, size_t n) : p_(p), end_(p + n) {}
    bool ok() const { return ok_; }
    template <class T> T get()
    {
        T v{};
        // Compares with the bytes left instead of advancing first, so `p_` never goes past `end_`.
        if (static_cast<size_t>(end_ - p_) < sizeof v) {
            ok_ = false;
            return v;
        }
        std::memcpy(&v, p_, sizeof v);
        p_ += sizeof v;
        return v;
    }
    std::string text()
    {
        const auto n = get<uint32_t>();
        if (!ok_ || static_cast<size_t>(end_ - p_) < n) {
            ok_ = false;
            return {};
        }
        std::string s(p_, n);
        p_ += n;
        return s;
    }
    std::optional<double> optional()
    {
        if (get<uint8_t>() == 0)
            return std::nullopt;
        return get<double>();
    }

private:
    const char* p_;
    const char* end_;
    bool ok_ = true;
};

// The field order here is the format: decode must read the same fields with the same widths in the
// same order. The body size goes in front so that a reader can tell whether a whole entry has
// arrived.
std::string encode(const Measurement& m)
{
    std::string body;
    putText(body, m.name);
    put(body, m.value);
    putText(body, m.unit);
    putOptional(body, m.limit.low);
    putOptional(body, m.limit.high);
    putOptional(body, m.limit.marginalLow);
    putOptional(body, m.limit.marginalHigh);
    put(body, static_cast<uint8_t>(m.verdict));
    put(body, m.timeUs);
    putText(body, m.battery);
    put(body, static_cast<int32_t>(m.balancer));
    putText(body, m.text);
    putText(body, m.limitText);
    std::string out;
    put(out, static_cast<uint32_t>(body.size()));
    return out + body;
}

// On false `m` is partly overwritten and must not be used.
bool decode(const char* p, size_t n, Measurement& m)
{
    Cursor c(p, n);
    m.name = c.text();
    m.value = c.get<double>();
    m.unit = c.text();
    m.limit.low = c.optional();
    m.limit.high = c.optional();
    m.limit.marginalLow = c.optional();
    m.limit.marginalHigh = c.optional();
    m.verdict = static_cast<Verdict>(c.get<uint8_t>());
    m.timeUs = c.get<int64_t>();
    m.battery = c.text();
    m.balancer = c.get<int32_t>();
    m.text = c.text();
    m.limitText = c.text();
    return c.ok();
}

int openTemporary(const std::string& dir, std::string& error)
{
    std::error_code ec;
    const std::string where = dir.empty() ? std::filesystem::temp_directory_path(ec).string() : dir;
    if (where.empty()) {
        error = "no temporary folder: " + ec.message();
        return -1;
    }
#ifdef O_TMPFILE
    if (const int fd = ::open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); fd >= 0)
        return fd;
#endif
    // File systems without unnamed files: a named one, unlinked at once.
    std::string name = (std::filesystem::path(where) / "kvst-values-XXXXXX").string();
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        error = where + ": " + std::strerror(errno);
        return -1;
    }
    ::unlink(name.c_str());
    return fd;
}

// Carries on after a short write: if 100 bytes are asked for at offset 500 and 60 go out, the next
// call writes 40 at 560.
bool writeAll(int fd, const char* p, size_t n, uint64_t at)
{
    while (n > 0) {
        const ssize_t w = ::pwrite(fd, p, n, static_cast<off_t>(at));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
        at += static_cast<uint64_t>(w);
    }
    return true;
}

} // namespace

std::unique_ptr<MeasurementLog> MeasurementLog::create(const std::string& dir, std::string& error)
{
    const int fd = openTemporary(dir, error);
    if (fd < 0)
        return nullptr;
    return std::unique_ptr<MeasurementLog>(new MeasurementLog(fd));
}

MeasurementLog::~MeasurementLog()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// The caller must hold `mutex_`. It is const, with mutable members, because forEach flushes too.
// On failure both `pending_` and `written_` keep their values.
bool MeasurementLog::flushLocked() const
{
    if (pending_.empty())
        return true;
    if (!writeAll(fd_, pending_.data(), pending_.size(), written_)) {
        // A part written before the disk refused lies beyond `written_` and
        // is written over by the next attempt.
        return false;
    }
    written_ += pending_.size();
    pending_.clear();
    return true;
}

bool MeasurementLog::append(const Measurement& m)
{
    std::lock_guard lock(mutex_);
    const size_t before = pending_.size();
    pending_ += encode(m);
    // Only the new entry is taken back; older ones stay buffered, below `flushAt`, and the next
    // append large enough to reach it tries the write again.
    if (pending_.size() >= flushAt && !flushLocked()) {
        pending_.resize(before);
        return false;
    }
    ++count_;
    return true;
}

size_t MeasurementLog::size() const
{
    std::lock_guard lock(mutex_);
    return count_;
}

uint64_t MeasurementLog::bytes() const
{
    std::lock_guard lock(mutex_);
    return written_ + pending_.size();
}

// The lock covers only the snapshot, so `visit` may take its time or even append; entries added
// after that are not part of this replay.
bool MeasurementLog::forEach(const std::function<bool(const Measurement&)>& visit) const
{
    uint64_t end = 0;
    std::string tail;
    {
        std::lock_guard lock(mutex_);
        // What could not be written yet is read from memory after the file.
        if (!flushLocked())
            tail = pending_;
        end = written_;
    }
    std::string buf;
    uint64_t at = 0;
    size_t used = 0;  // of `buf`, already handed out
    Measurement m;
    auto handOut = [&](bool last) -> int {  // 1: go on, 0: stop, -1: damaged
        for (;;) {
            // An entry cut off by the end of the chunk waits for the next one. With entries of 104
            // bytes, a 65536-byte chunk gives 630 and leaves 16 bytes over.
            if (buf.size() - used < sizeof(uint32_t))
                break;
            uint32_t n = 0;
            std::memcpy(&n, buf.data() + used, sizeof n);
            if (buf.size() - used - sizeof n < n)
                break;
            if (!decode(buf.data() + used + sizeof n, n, m))
                return -1;
            used += sizeof n + n;
            if (!visit(m))
                return 0;
        }
        // After the final bytes nothing may remain; a leftover means an entry is incomplete.
        if (last && used != buf.size())
            return -1;
        buf.erase(0, used);
        used = 0;
        return 1;
    };
    while (at < end) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(readChunk, end - at));
        const size_t have = buf.size();
        buf.resize(have + want);
        const ssize_t r = ::pread(fd_, buf.data() + have, want, static_cast<off_t>(at));
        if (r < 0 && errno == EINTR) {
            // Drops the space added for this read, or the retry would leave unread zero bytes
            // between entries.
            buf.resize(have);
            continue;
        }
        if (r <= 0)
            return false;
        buf.resize(have + static_cast<size_t>(r));
        at += static_cast<uint64_t>(r);
        // A stop asked for by `visit` counts as success; only damage gives false.
        if (const int go = handOut(false); go <= 0)
            return go == 0;
    }
    buf += tail;
    return handOut(true) >= 0;
}

} // namespace plans
