#pragma once
// The diagnostic trace: lines on standard output, in ANSI colours when
// standard output is a terminal. Callable from any thread and never blocks
// on the console: text goes into a bounded queue that a writer thread of its
// own drains. When the queue is full (nobody reads standard output), whole
// lines are dropped and counted, and "... N trace lines dropped" stands where
// they were once there is room again. Each call is written whole. The writer
// gathers text for up to gatherMs before it writes, so a busy trace costs a
// few console writes a second, not one per line.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace bus {

// Console colour numbers of the classic 16-colour palette.
enum class TraceColour { Default = -1, DarkGrey = 8, Green = 10, Red = 12 };

// Pieces of trace text in their colours, gathered by a caller that traces a
// lot (the sniffer's hex dump of every byte) and handed over in one call:
// one lock and at most one wake of the writer per batch, not per line.
// Clearing keeps the storage, so a batch reused allocates only while it grows.
class TraceBatch {
public:
    void append(std::string_view text, TraceColour colour);
    void clear()
    {
        text_.clear();
        runs_.clear();
    }
    bool empty() const { return text_.empty(); }
    size_t size() const { return text_.size(); }

private:
    friend class Trace;
    struct Run {
        size_t end;
        TraceColour colour;
    };
    std::string text_;
    std::vector<Run> runs_;
};

class Trace {
public:
    using Sink = std::function<void(std::string_view text, TraceColour colour)>;

    static void write(std::string_view text, TraceColour colour = TraceColour::Default);
    static void line(std::string_view text, TraceColour colour = TraceColour::Default);
    // The batch's pieces in order, as if written one by one.
    static void write(const TraceBatch& batch);

    // Replaces standard output, for tests that compare a trace; an empty
    // function restores standard output. The sink is called synchronously.
    static void setSink(Sink sink);

    // Waits until the queue has reached the console; false on time-out.
    static bool flush(std::chrono::milliseconds timeout);
    // Lines dropped since start because the queue was full.
    static uint64_t droppedLines();

    static constexpr size_t queueCapacity = 256 * 1024;
    static constexpr int gatherMs = 20;
};

} // namespace bus
