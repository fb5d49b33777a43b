#pragma once
// The diagnostic trace: lines on standard output, in ANSI colours when
// standard output is a terminal. Callable from any thread and never blocks
// on the console: text goes into a bounded queue that a writer thread of its
// own drains. When the queue is full (nobody reads standard output), whole
// lines are dropped and counted, and "... N trace lines dropped" stands where
// they were once there is room again. Each call is written whole.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace bus {

// Console colour numbers of the classic 16-colour palette.
enum class TraceColour { Default = -1, DarkGrey = 8, Green = 10, Red = 12 };

class Trace {
public:
    using Sink = std::function<void(std::string_view text, TraceColour colour)>;

    static void write(std::string_view text, TraceColour colour = TraceColour::Default);
    static void line(std::string_view text, TraceColour colour = TraceColour::Default);

    // Replaces standard output, for tests that compare a trace; an empty
    // function restores standard output. The sink is called synchronously.
    static void setSink(Sink sink);

    // Waits until the queue has reached the console; false on time-out.
    static bool flush(std::chrono::milliseconds timeout);
    // Lines dropped since start because the queue was full.
    static uint64_t droppedLines();

    static constexpr size_t queueCapacity = 256 * 1024;
};

} // namespace bus
