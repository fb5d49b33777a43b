#include "serve.h"

#include "sim/options.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <vector>

#include <poll.h>
#include <unistd.h>

namespace {

// Bytes waiting for a peer that does not read: beyond this the oldest go,
// as they would on a line nobody listens to.
constexpr size_t maxPending = 64 * 1024;

sim::Micros nowUs(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

std::string summaryLine(const sim::Loop& loop, double seconds)
{
    const sim::Stats& s = loop.stats();
    char buf[512];
    int n = std::snprintf(buf, sizeof buf,
                          "%6.0f s  %s: answered %llu frames, in %llu B, out %llu B, faults %llu (crc %llu, noise %llu, "
                          "cut %llu, silent %llu)",
                          seconds, std::string(sim::roleName(loop.role())).c_str(),
                          static_cast<unsigned long long>(s.framesAnswered), static_cast<unsigned long long>(s.bytesIn),
                          static_cast<unsigned long long>(s.bytesOut), static_cast<unsigned long long>(s.faultsInjected()),
                          static_cast<unsigned long long>(s.crcErrors), static_cast<unsigned long long>(s.noiseBursts),
                          static_cast<unsigned long long>(s.chainsCut), static_cast<unsigned long long>(s.silentRecords));
    std::string line(buf, static_cast<size_t>(std::max(n, 0)));
    if (loop.bms()) {
        std::snprintf(buf, sizeof buf, "; BMS: %llu queries, %llu answers good, %llu bad, %llu time-outs",
                      static_cast<unsigned long long>(s.bmsQueries), static_cast<unsigned long long>(s.bmsAnswersGood),
                      static_cast<unsigned long long>(s.bmsAnswersBad), static_cast<unsigned long long>(s.bmsTimeouts));
        line += buf;
        if (!s.bmsLastProblem.empty())
            line += " (last: " + s.bmsLastProblem + ")";
    }
    return line;
}

int serve(int fd, sim::Loop& loop, const std::atomic<bool>& stop, const ServeOptions& options)
{
    const auto start = std::chrono::steady_clock::now();
    auto nextSummary = start + std::chrono::seconds(options.summaryEverySeconds);
    std::vector<uint8_t> pending;
    std::vector<uint8_t> buf(4096);
    while (!stop) {
        pollfd p{fd, static_cast<short>(POLLIN | (pending.empty() ? 0 : POLLOUT)), 0};
        const int r = ::poll(&p, 1, 1);
        if (r < 0 && errno != EINTR) {
            std::perror("kvst-sim: poll");
            return 1;
        }
        if (r > 0 && (p.revents & POLLIN)) {
            const ssize_t n = ::read(fd, buf.data(), buf.size());
            if (n > 0)
                loop.feed(std::span<const uint8_t>(buf.data(), static_cast<size_t>(n)), nowUs(start));
        }
        loop.poll(nowUs(start), pending);
        if (pending.size() > maxPending)
            pending.erase(pending.begin(), pending.end() - static_cast<std::ptrdiff_t>(maxPending));
        if (!pending.empty()) {
            const ssize_t w = ::write(fd, pending.data(), pending.size());
            if (w > 0)
                pending.erase(pending.begin(), pending.begin() + w);
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= nextSummary) {
            nextSummary += std::chrono::seconds(options.summaryEverySeconds);
            std::printf("%s\n", summaryLine(loop, std::chrono::duration<double>(now - start).count()).c_str());
            std::fflush(stdout);
        }
    }
    std::printf("%s\n", summaryLine(loop, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()).c_str());
    if (fd >= 0)
        ::close(fd);
    return 0;
}
