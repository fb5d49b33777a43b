#pragma once
// The loop a command-line program talks to, from its command line: a serial
// adapter (--port DEVICE) or the simulated loop (--simulated with kvst-sim's
// --batteries, --model, --faults and --seed). kvst-monitor and kvst-test take
// these alike. Plain C++, no Qt.
#include "sim/config.h"

#include <string>
#include <vector>

namespace linkargs {

struct LoopArgs {
    std::string port;        // --port DEVICE
    bool simulated = false;  // --simulated
    sim::Config sim;         // --batteries, --model, --faults, --seed
};

class LoopArgsParser {
public:
    // When args[i] is one of the loop's options, takes it (and its value,
    // advancing i) and returns true; `error` is set when its value is bad.
    bool take(const std::vector<std::string>& args, size_t& i, std::string& error);
    // Checks the combination and applies the simulation's settings; the
    // reason when they cannot be used, empty otherwise.
    std::string finish(LoopArgs& out);

private:
    LoopArgs a_;
    std::string batteries_, model_, faults_;
    bool modelGiven_ = false;
};

// The value of the option args[i] into `into`, advancing i; false, with
// "--opt needs a value" in `error`, when the command line ends first.
bool takeValue(const std::vector<std::string>& args, size_t& i, std::string& into, std::string& error);

// The usage lines of these options.
extern const char* const loopUsage;

} // namespace linkargs
