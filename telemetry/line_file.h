#pragma once
// Appends text to a file from a writer thread of its own, so the poll never
// waits for the disk (a slow or full one, a network mount). Past `limit`
// bytes waiting, a new piece is dropped whole and counted; a failed write is
// kept as the last error and the next piece tries again.
//
// Threading: append() and the accessors from any thread.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace telemetry {

class LineFile {
public:
    // Opens (creates, 0644) `path` for appending; on failure `error` says why
    // and the object is unusable.
    LineFile(const std::string& path, std::string& error, size_t limit = 4 << 20);
    ~LineFile();  // writes what waits, then closes
    LineFile(const LineFile&) = delete;
    LineFile& operator=(const LineFile&) = delete;

    bool ok() const { return fd_ >= 0; }
    void append(std::string text);

    uint64_t written() const { return written_; }   // pieces written whole
    uint64_t dropped() const { return dropped_; }
    std::string lastError() const;

private:
    void run();

    int fd_ = -1;
    std::string path_;
    size_t limit_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::string pending_;
    size_t pendingPieces_ = 0;
    bool stopping_ = false;
    std::string lastError_;
    std::atomic<uint64_t> written_{0};
    std::atomic<uint64_t> dropped_{0};
    std::thread thread_;
};

} // namespace telemetry
