/*
 * Writes a running capture to a new pcapng file, with record() filling a buffer and a writer
 * thread emptying it. start() writes the header blocks itself and launches the thread last; run()
 * then swaps the buffer out under the mutex and writes it unlocked. Two flags tell the endings
 * apart: stopRequested_ asks for a last write and a quiet exit, while running_ cleared without it
 * means that the buffer overflowed. Errors on the writer thread go through fail() to the stop
 * handler.
 */
#include "capture/capture_writer.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace capture {

// Wall-clock time, so stamps can jump if the system clock is set during a capture.
int64_t CaptureWriter::systemClockUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

std::unique_ptr<CaptureWriter> CaptureWriter::start(CaptureOptions options, std::string& error)
{
    if (!options.clock)
        options.clock = &CaptureWriter::systemClockUs;
    if (options.application.empty())
        options.application = "KVST " KVST_VERSION;
    // O_EXCL: a capture never replaces a file that is already there.
    const int fd = ::open(options.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = errno == EEXIST ? "The file already exists; a capture never overwrites a file."
                                : std::string("Cannot create the capture file: ") + std::strerror(errno);
        return nullptr;
    }
    std::unique_ptr<CaptureWriter> w(new CaptureWriter(std::move(options), fd));
    std::vector<uint8_t> head;
    std::string os = w->options_.os;
    utsname uts{};
    // If uname() fails too, the name stays empty and the capture still starts.
    if (os.empty() && ::uname(&uts) == 0)
        os = std::string(uts.sysname) + " " + uts.release;
    // Readers need the section header and the interface before the first packet, so both are
    // written before the thread exists.
    appendSectionHeader(head, {w->options_.portName, os, w->options_.application});
    appendInterface(head, w->options_.portName, "balancer loop, 250000 Bd 8N1");
    std::string reason;
    // Removes the partial file, or a second try at the same path would fail on O_EXCL. Setting fd_
    // to -1 keeps the destructor's stop() from closing it twice.
    if (!w->writeAll(head, reason)) {
        error = reason;
        ::close(w->fd_);
        w->fd_ = -1;
        ::unlink(w->options_.path.c_str());
        w->running_ = false;
        return nullptr;
    }
    // The thread holds a plain pointer to the writer; stop() in the destructor joins it before the
    // members go away.
    w->thread_ = std::thread([p = w.get()] { p->run(); });
    return w;
}

CaptureWriter::CaptureWriter(CaptureOptions options, int fd) : options_(std::move(options)), fd_(fd) {}

CaptureWriter::~CaptureWriter() { stop(); }

void CaptureWriter::setStopHandler(StopHandler handler)
{
    std::lock_guard lock(mutex_);
    onStop_ = std::move(handler);
}

void CaptureWriter::record(Direction direction, std::span<const uint8_t> bytes)
{
    // A cheap way out without the lock. The check of stopRequested_ under the mutex is the one
    // that decides.
    if (bytes.empty() || !running_.load(std::memory_order_relaxed))
        return;
    // Taken before the lock, so waiting for the mutex does not shift the stamp. Pieces split from
    // one call share it.
    const int64_t ts = options_.clock();
    std::lock_guard lock(mutex_);
    if (stopRequested_)
        return;
    while (!bytes.empty()) {
        // A block holds at most snapLength bytes: a read of twice that plus one becomes three
        // packets.
        const size_t n = bytes.size() < snapLength ? bytes.size() : snapLength;
        appendEnhancedPacket(pending_, ts, direction, bytes.first(n));
        bytes = bytes.subspan(n);
        packets_.fetch_add(1, std::memory_order_relaxed);
    }
    // Tested after appending, so the buffer can pass the limit by one call's blocks before it is
    // discarded.
    if (pending_.size() > options_.maxPending) {
        // The writer is stuck (a hung disk): give up rather than let memory grow
        // or make the port thread wait. The writer reports it.
        running_ = false;
        pending_.clear();
        wake_.notify_one();
    }
}

void CaptureWriter::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopRequested_ = true;
    }
    wake_.notify_one();
    // The stop handler runs on the writer thread and may call stop(); a thread cannot join itself.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    running_ = false;
}

void CaptureWriter::run()
{
    std::vector<uint8_t> batch;
    for (;;) {
        bool last = false;
        bool overflow = false;
        {
            std::unique_lock lock(mutex_);
            // Polled rather than woken per block: a notify per read would cost
            // the port thread a system call.
            wake_.wait_for(lock, std::chrono::milliseconds(options_.pollMs),
                           [this] { return stopRequested_ || !running_; });
            // The emptied batch goes back as the new pending_, so the two buffers trade places and
            // keep their storage.
            batch.swap(pending_);
            last = stopRequested_;
            overflow = !running_ && !stopRequested_;
        }
        if (overflow) {
            fail("The capture could not keep up with the port and was stopped.");
            return;
        }
        std::string reason;
        if (!batch.empty() && !writeAll(batch, reason)) {
            fail(reason);
            return;
        }
        batch.clear();
        // Checked on idle rounds too, so a removed file is noticed even when no bytes arrive.
        if (!fileStillThere(reason)) {
            fail(reason);
            return;
        }
        // Nothing can be left behind: record() refuses bytes once stopRequested_ is set, and this
        // batch held the rest.
        if (last)
            return;
    }
}

bool CaptureWriter::writeAll(const std::vector<uint8_t>& bytes, std::string& reason)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero counts as a failure, since retrying it could loop forever.
        if (n <= 0) {
            reason = std::string("Writing the capture failed: ") + (n < 0 ? std::strerror(errno) : "nothing written");
            return false;
        }
        done += static_cast<size_t>(n);
        fileBytes_.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
    }
    return true;
}

bool CaptureWriter::fileStillThere(std::string& reason) const
{
    // Writes into a file whose directory was removed still succeed on an
    // unlinked inode and would be lost when the file is closed.
    struct stat st{};
    // Looks at the open file rather than its path, so a rename, which keeps the link count, does
    // not end the capture.
    if (::fstat(fd_, &st) != 0 || st.st_nlink == 0) {
        reason = "The capture file or its folder was removed; the capture was stopped.";
        return false;
    }
    return true;
}

void CaptureWriter::fail(const std::string& reason)
{
    StopHandler handler;
    {
        std::lock_guard lock(mutex_);
        running_ = false;
        stopRequested_ = true;
        pending_.clear();
        handler = onStop_;
    }
    // Called without the mutex, which stop() and setStopHandler() lock themselves. By now
    // running() is already false.
    if (handler)
        handler(reason);
}

} // namespace capture
