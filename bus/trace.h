#pragma once
// The diagnostic trace: lines on standard output, in ANSI colours when
// standard output is a terminal. Callable from any thread; each call is
// written whole.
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
    // function restores standard output.
    static void setSink(Sink sink);
};

} // namespace bus
