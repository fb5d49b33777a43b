#pragma once
// The simulated loop on the far end of a real pseudo-terminal, served from a
// thread of the test: what the tool writes goes into the loop, what the loop
// says comes back. Beside the loop it reads the tool's frames with a reader
// of its own and logs every command that is not a poll, so a test sees the
// frames themselves (test-control words, bootloader commands) in the order
// they crossed the line, whoever sent them: the window, kvst-test in another
// process, the plan driver in this one.
#include "bus/commands.h"
#include "sim/balancers.h"
#include "sim/loop.h"
#include "sim/transaction_reader.h"
#include "../support/pty_pair.h"
#include "../support/qt_wait.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace testsupport {

class LoopPeer {
public:
    LoopPeer(PtyPair& pty, sim::Config cfg) : pty_(pty), loop_(cfg)
    {
        // A program the test starts must not inherit our side of the line:
        // closing it would not hang the line up while the program holds it.
        ::fcntl(pty_.masterFd(), F_SETFD, FD_CLOEXEC);
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopPeer() { stop(); }
    LoopPeer(const LoopPeer&) = delete;
    LoopPeer& operator=(const LoopPeer&) = delete;

    // The far end goes away, as an adapter pulled from its socket.
    void hangUp()
    {
        stop();
        pty_.closeMaster();
    }

    // The commands the tool sent, polls left out: "TSEN", "TSND", "LDON",
    // "LDOF" for the test-control words, the trace name for the rest
    // ("ENTER_BOOTLOADER", "START_UPDATE", ...).
    std::vector<std::string> log()
    {
        std::lock_guard lock(mutex_);
        return log_;
    }
    // Whether `want` appears in the log after the entry at `from`, in order
    // (others may come between).
    bool sentInOrder(const std::vector<std::string>& want, size_t from = 0)
    {
        const auto l = log();
        size_t k = 0;
        for (size_t i = from; i < l.size() && k < want.size(); ++i)
            if (l[i] == want[k])
                ++k;
        return k == want.size();
    }
    // Index just past the first `what` in the log, or 0 when it is not there.
    size_t after(const std::string& what)
    {
        const auto l = log();
        const auto it = std::find(l.begin(), l.end(), what);
        return it == l.end() ? 0 : static_cast<size_t>(it - l.begin()) + 1;
    }
    bool waitSent(const std::string& what, int ms)
    {
        return waitFor([&] { return after(what) > 0; }, ms);
    }
    size_t polls() const { return polls_; }
    // Polls that crossed the line after the log's first `from` entries and
    // before its entry at `to`.
    size_t pollsBetween(size_t from, size_t to)
    {
        std::lock_guard lock(mutex_);
        return static_cast<size_t>(
            std::count_if(pollMarks_.begin(), pollMarks_.end(), [&](size_t m) { return m >= from && m <= to; }));
    }

    // Every balancer's test mode and load, as the loop holds them.
    std::pair<bool, bool> anyTestModeAndLoad()
    {
        std::lock_guard lock(mutex_);
        bool test = false, load = false;
        for (const auto& b : loop_.balancers().balancers()) {
            test = test || b.testMode;
            load = load || b.load;
        }
        return {test, load};
    }
    std::pair<bool, bool> allTestModeAndLoad()
    {
        std::lock_guard lock(mutex_);
        bool test = true, load = true;
        for (const auto& b : loop_.balancers().balancers()) {
            test = test && b.testMode;
            load = load && b.load;
        }
        return {test, load};
    }

private:
    void stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }

    void note(const sim::Transaction& t)
    {
        const uint8_t c = t.command();
        if (c == bus::QUERY_BALANCER_INFO || c == bus::QUERY_CELL_MEASUREMENTS || c == bus::QUERY_CALIBRATION_DATA) {
            ++polls_;
            pollMarks_.push_back(log_.size());
            return;
        }
        if (c == bus::TEST_CONTROL && t.bytes.size() >= 8) {
            log_.emplace_back(reinterpret_cast<const char*>(t.bytes.data() + 4), 4);
            return;
        }
        const auto info = bus::commandInfo(c);
        log_.emplace_back(info ? std::string(info->name) : "0x" + std::to_string(c));
    }

    void serve()
    {
        const auto start = std::chrono::steady_clock::now();
        uint8_t buf[4096];
        while (!stop_) {
            const sim::Micros now =
                std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
            std::vector<uint8_t> out;
            const ssize_t n = ::read(pty_.masterFd(), buf, sizeof buf);
            {
                std::lock_guard lock(mutex_);
                if (n > 0) {
                    loop_.feed(std::span<const uint8_t>(buf, static_cast<size_t>(n)), now);
                    for (ssize_t i = 0; i < n; ++i)
                        if (reader_.feed(buf[i]))
                            note(reader_.last());
                }
                out = loop_.poll(now);
            }
            if (!out.empty())
                [[maybe_unused]] auto w = ::write(pty_.masterFd(), out.data(), out.size());
            if (n <= 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    PtyPair& pty_;
    sim::Loop loop_;
    sim::TransactionReader reader_;
    std::mutex mutex_;
    std::vector<std::string> log_;
    std::vector<size_t> pollMarks_;  // the log's length when each poll came
    std::atomic<size_t> polls_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace testsupport
