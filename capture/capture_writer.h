#pragma once
// A capture in progress: the port thread hands every read and write to
// record(), which stamps it, turns it into a pcapng block and appends it to a
// bounded buffer; a small writer thread of its own drains that buffer to the
// file. The port thread never waits for the disk.
//
// The file is created new (an existing file is never overwritten) and every
// batch is written as whole blocks, so a tool killed mid-capture leaves a
// file that readers accept up to its last block. A failing write (full disk,
// the file or its folder gone) or a writer that falls too far behind ends the
// capture; the reason comes back through the stop handler.
//
// Threading: record() from one thread at a time (the port thread); the other
// methods from any thread. The stop handler runs on the writer thread.
#include "capture/pcapng.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace capture {

struct CaptureOptions {
    std::string path;
    std::string portName;
    std::string application; // empty: this tool and its version
    std::string os;          // empty: the running system
    // Microseconds since the epoch; the system clock unless a test fixes it.
    std::function<int64_t()> clock;
    // Bytes waiting for the writer beyond which the capture gives up.
    size_t maxPending = 8u << 20;
    // How often the writer looks for work and checks the file.
    int pollMs = 20;
};

class CaptureWriter {
public:
    using StopHandler = std::function<void(const std::string& reason)>;

    // Creates the file and writes its section header and interface; nullptr
    // and a reason in `error` when that fails.
    static std::unique_ptr<CaptureWriter> start(CaptureOptions options, std::string& error);
    ~CaptureWriter();
    CaptureWriter(const CaptureWriter&) = delete;
    CaptureWriter& operator=(const CaptureWriter&) = delete;

    // Set before the first record(); called once if the capture ends on its own.
    void setStopHandler(StopHandler handler);

    // Port thread: bytes read from (Inbound) or written to (Outbound) the port.
    void record(Direction direction, std::span<const uint8_t> bytes);

    // Writes what is queued, closes the file and joins the writer. Idempotent.
    void stop();

    bool running() const { return running_.load(std::memory_order_relaxed); }
    // Bytes in the file so far and packets recorded.
    uint64_t fileBytes() const { return fileBytes_.load(std::memory_order_relaxed); }
    uint64_t packets() const { return packets_.load(std::memory_order_relaxed); }
    const std::string& path() const { return options_.path; }

    static int64_t systemClockUs();

private:
    explicit CaptureWriter(CaptureOptions options, int fd);
    void run();
    bool writeAll(const std::vector<uint8_t>& bytes, std::string& reason);
    bool fileStillThere(std::string& reason) const;
    void fail(const std::string& reason);

    CaptureOptions options_;
    int fd_ = -1;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<uint8_t> pending_;  // under mutex_
    bool stopRequested_ = false;    // under mutex_
    StopHandler onStop_;
    std::atomic<bool> running_{true};
    std::atomic<uint64_t> fileBytes_{0};
    std::atomic<uint64_t> packets_{0};
};

} // namespace capture
