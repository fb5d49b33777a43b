#include "bus/trace.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <unistd.h>

namespace bus {
namespace {

std::mutex traceMutex;
Trace::Sink traceSink;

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

void emit(std::string_view text, TraceColour colour)
{
    std::lock_guard lock(traceMutex);
    if (traceSink) {
        traceSink(text, colour);
        return;
    }
    static const bool tty = isatty(fileno(stdout)) != 0;
    if (tty && colour != TraceColour::Default) {
        std::string s = ansi(colour);
        s.append(text);
        s.append("\x1b[0m");
        std::fwrite(s.data(), 1, s.size(), stdout);
    } else {
        std::fwrite(text.data(), 1, text.size(), stdout);
    }
    std::fflush(stdout);
}

} // namespace

void Trace::write(std::string_view text, TraceColour colour) { emit(text, colour); }

void Trace::line(std::string_view text, TraceColour colour)
{
    std::string s(text);
    s.push_back('\n');
    emit(s, colour);
}

void Trace::setSink(Sink sink)
{
    std::lock_guard lock(traceMutex);
    traceSink = std::move(sink);
}

} // namespace bus
