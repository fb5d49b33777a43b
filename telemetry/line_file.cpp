/*
 * Callers add text to one pending string under the mutex. The writer thread swaps that string out
 * and writes it with the mutex released, so append() waits for other short critical sections, not
 * for write(). Counts are settled per swapped batch, and the destructor joins the thread before it
 * closes the descriptor the thread writes to.
 */
#include "telemetry/line_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace telemetry {

LineFile::LineFile(const std::string& path, std::string& error, size_t limit) : path_(path), limit_(limit)
{
    fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        error = "Cannot open " + path + " for appending: " + std::strerror(errno);
        return;
    }
    thread_ = std::thread([this] { run(); });
}

LineFile::~LineFile()
{
    if (thread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    if (fd_ >= 0)
        ::close(fd_);
}

void LineFile::append(std::string text)
{
    if (fd_ < 0 || text.empty())
        return;
    {
        std::lock_guard lock(mutex_);
        // Only bytes the writer has not yet taken count here, so a batch being written comes on
        // top of the limit. A piece longer than the limit is dropped even when nothing waits.
        if (pending_.size() + text.size() > limit_) {
            ++dropped_;
            return;
        }
        pending_ += text;
        ++pendingPieces_;
    }
    wake_.notify_one();
}

std::string LineFile::lastError() const
{
    std::lock_guard lock(mutex_);
    return lastError_;
}

void LineFile::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
        if (pending_.empty() && stopping_)
            return;
        std::string chunk;
        chunk.swap(pending_);
        const size_t pieces = pendingPieces_;
        pendingPieces_ = 0;
        lock.unlock();
        size_t done = 0;
        std::string error;
        while (done < chunk.size()) {
            const ssize_t n = ::write(fd_, chunk.data() + done, chunk.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                error = "Cannot write to " + path_ + ": " + std::strerror(n < 0 ? errno : EIO);
                break;
            }
            // write() may take less than asked: of 100 bytes with 60 taken, the next round starts
            // at offset 60.
            done += static_cast<size_t>(n);
        }
        lock.lock();
        if (error.empty()) {
            written_ += pieces;
        } else {
            lastError_ = error;
            dropped_ += pieces;
            if (stopping_)
                return;
        }
    }
}

} // namespace telemetry
