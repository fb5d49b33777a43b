#pragma once
// The window side of the text protocol as a log: which response timer was
// started or stopped and which user message was sent, in order.
#include "textproto/text_protocol.h"

#include <string>
#include <utility>
#include <vector>

namespace textproto_test {

class HostLog : public textproto::TextProtocolHost {
public:
    void startTimer(ResponseTimer t) override { events.push_back(std::string("start") + name(t)); }
    void stopTimer(ResponseTimer t) override { events.push_back(std::string("stop") + name(t)); }
    void sendWindowMessage(int msg) override { events.push_back("msg" + std::to_string(msg)); }
    std::vector<std::string> take() { return std::exchange(events, {}); }

    std::vector<std::string> events;

private:
    static const char* name(ResponseTimer t) { return t == ResponseTimer::timer1 ? "1" : "2"; }
};

// No adapter plugged in: sends go nowhere, the protocol state still moves.
class ClosedPort : public bus::FrameSink {
public:
    bool isOpen() const override { return false; }
    void write(std::span<const uint8_t>) override {}
};

} // namespace textproto_test
