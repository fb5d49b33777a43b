#pragma once
// Measurements kept on disk instead of in memory: a step that samples for
// hours (record) would otherwise hold every value until the reports and the
// record store are written at the end. Appended in the order they came and
// read back in that order, as often as needed, a chunk at a time.
//
// The file is an unnamed temporary: it is unlinked as soon as it is made, so
// it goes when the last copy of the log goes, or when the program ends in
// whatever way.
//
// Threading: appends on one thread; reads on any thread, also while appends
// go on (a mutex keeps the buffer and the file consistent).
#include "plans/result.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace plans {

class MeasurementLog {
public:
    // A log in `dir` (empty: the system's temporary folder); null with
    // `error` set when no file can be made there.
    static std::unique_ptr<MeasurementLog> create(const std::string& dir, std::string& error);
    ~MeasurementLog();
    MeasurementLog(const MeasurementLog&) = delete;
    MeasurementLog& operator=(const MeasurementLog&) = delete;

    // False when the disk refused it (full); the log then holds what it
    // held before.
    bool append(const Measurement& m);
    size_t size() const;
    uint64_t bytes() const;
    // Every measurement in the order appended; `visit` returns false to stop.
    // False when the file could not be read back.
    bool forEach(const std::function<bool(const Measurement&)>& visit) const;

private:
    explicit MeasurementLog(int fd) : fd_(fd) {}
    bool flushLocked() const;

    int fd_ = -1;
    mutable std::mutex mutex_;
    mutable std::string pending_;   // appended, not yet written
    mutable uint64_t written_ = 0;  // bytes in the file
    size_t count_ = 0;
};

} // namespace plans
