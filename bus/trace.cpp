#include "bus/trace.h"

#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include <cerrno>
#include <pthread.h>
#include <unistd.h>

namespace bus {
namespace {

const char* ansi(TraceColour c)
{
    switch (c) {
    case TraceColour::DarkGrey: return "\x1b[90m";
    case TraceColour::Green: return "\x1b[92m";
    case TraceColour::Red: return "\x1b[91m";
    case TraceColour::Default: break;
    }
    return "";
}

// Text waits here for the writer thread. Callers only append under the
// lock; the console write happens on the writer thread, so a console that
// nobody reads (a paused pager, a launcher's pipe) stalls the writer alone.
class TraceQueue {
public:
    static TraceQueue& instance()
    {
        // Never destroyed: the writer may be stuck in write() at exit.
        static TraceQueue* q = new TraceQueue;
        return *q;
    }

    void push(std::string_view text, TraceColour colour)
    {
        std::unique_lock lock(mutex_);
        const bool wasEmpty = pending_.empty();
        pushLocked(text, colour);
        wakeWriter(wasEmpty);
    }

    template <typename Runs> void pushRuns(std::string_view text, const Runs& runs)
    {
        std::unique_lock lock(mutex_);
        const bool wasEmpty = pending_.empty();
        size_t begin = 0;
        for (const auto& r : runs) {
            pushLocked(text.substr(begin, r.end - begin), r.colour);
            begin = r.end;
        }
        wakeWriter(wasEmpty);
    }

    // Caller holds mutex_.
    void pushLocked(std::string_view text, TraceColour colour)
    {
        if (sink_) {
            sink_(text, colour);
            return;
        }
        startWriter();
        const bool coloured = tty_ && colour != TraceColour::Default;
        const size_t need = text.size() + (coloured ? 10 : 0);
        // Once a piece is dropped, the rest of its line goes too, so the
        // console never shows a line spliced from two.
        if (dropping_ || pending_.size() + need > Trace::queueCapacity || (dropped_ > 0 && !noteDropped(need))) {
            drop(text);
            return;
        }
        if (coloured)
            pending_.append(ansi(colour));
        pending_.append(text);
        if (coloured)
            pending_.append("\x1b[0m");
        atLineStart_ = text.empty() ? atLineStart_ : text.back() == '\n';
    }

    // The writer sleeps while text gathers; it is woken when the first text
    // arrives and again when the queue is half full.
    void wakeWriter(bool wasEmpty)
    {
        if (pending_.empty())
            return;
        if (wasEmpty || pending_.size() >= writeAtOnce)
            wake_.notify_one();
    }

    void setSink(Trace::Sink sink)
    {
        std::lock_guard lock(mutex_);
        sink_ = std::move(sink);
    }

    bool drain(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex_);
        return drained_.wait_for(lock, timeout, [this] { return pending_.empty() && !writing_; });
    }

    uint64_t droppedLines()
    {
        std::lock_guard lock(mutex_);
        return totalDropped_;
    }

private:
    TraceQueue() { tty_ = isatty(STDOUT_FILENO) != 0; }

    void startWriter()
    {
        if (started_)
            return;
        started_ = true;
        std::thread([this] { run(); }).detach();
    }

    void drop(std::string_view text)
    {
        dropping_ = true;
        for (char c : text) {
            if (c == '\n') {
                ++dropped_;
                ++totalDropped_;
            }
        }
        if (!text.empty() && text.back() == '\n')
            dropping_ = false;
    }

    // Puts the "lines dropped" note in front of the next text, if both fit.
    bool noteDropped(size_t need)
    {
        std::string note = atLineStart_ ? "" : "\n";
        note += "... " + std::to_string(dropped_) + " trace lines dropped\n";
        if (pending_.size() + note.size() + need > Trace::queueCapacity)
            return false;
        pending_.append(note);
        dropped_ = 0;
        atLineStart_ = true;
        return true;
    }

    void run()
    {
        // A reader that went away must not end the tool: the write fails
        // with EPIPE instead of raising SIGPIPE.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

        std::string out;
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                writing_ = false;
                if (pending_.empty())
                    drained_.notify_all();
                wake_.wait(lock, [this] { return !pending_.empty(); });
                // Let more gather, unless the queue fills up meanwhile.
                wake_.wait_for(lock, std::chrono::milliseconds(Trace::gatherMs),
                               [this] { return pending_.size() >= writeAtOnce; });
                out.swap(pending_);
                writing_ = true;
                // Lines dropped with nothing after them yet: say so now,
                // behind what goes out next.
                if (dropped_ > 0 && !dropping_)
                    noteDropped(0);
            }
            writeAll(out);
            out.clear();
        }
    }

    static void writeAll(const std::string& s)
    {
        const char* p = s.data();
        size_t left = s.size();
        while (left > 0) {
            const ssize_t n = ::write(STDOUT_FILENO, p, left);
            if (n > 0) {
                p += n;
                left -= static_cast<size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                return; // closed or broken console: the text is gone
            }
        }
    }

    static constexpr size_t writeAtOnce = Trace::queueCapacity / 2;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable drained_;
    std::string pending_;
    Trace::Sink sink_;
    bool tty_ = false;
    bool started_ = false;
    bool writing_ = false;
    bool atLineStart_ = true;
    bool dropping_ = false;
    uint64_t dropped_ = 0;      // not yet reported in the trace
    uint64_t totalDropped_ = 0; // since start
};

} // namespace

void Trace::write(std::string_view text, TraceColour colour) { TraceQueue::instance().push(text, colour); }

void TraceBatch::append(std::string_view text, TraceColour colour)
{
    if (text.empty())
        return;
    text_.append(text);
    if (!runs_.empty() && runs_.back().colour == colour)
        runs_.back().end = text_.size();
    else
        runs_.push_back({text_.size(), colour});
}

void Trace::write(const TraceBatch& batch) { TraceQueue::instance().pushRuns(batch.text_, batch.runs_); }

void Trace::line(std::string_view text, TraceColour colour)
{
    std::string s(text);
    s.push_back('\n');
    TraceQueue::instance().push(s, colour);
}

void Trace::setSink(Sink sink) { TraceQueue::instance().setSink(std::move(sink)); }

bool Trace::flush(std::chrono::milliseconds timeout) { return TraceQueue::instance().drain(timeout); }

uint64_t Trace::droppedLines() { return TraceQueue::instance().droppedLines(); }

} // namespace bus
