#include "station/loop_args.h"

#include "common/numbers.h"
#include "sim/options.h"

namespace linkargs {

const char* const loopUsage =
    "  --port DEVICE        the loop's serial adapter\n"
    "  --simulated          the simulated loop instead of a port; with it:\n"
    "    --batteries NxC    batteries and cells per battery (default 2x16)\n"
    "    --model NAME       battery model (product id such as A60D, or 0-12)\n"
    "    --faults LIST      crc[=RATE], noise[=RATE], cut[=RATE], silent=ID, stuck=ID,\n"
    "                       break=AT:FOR, cell=ID:MV, oldfw=ID\n"
    "    --seed N           the simulation's seed\n";

bool takeValue(const std::vector<std::string>& args, size_t& i, std::string& into, std::string& error)
{
    if (i + 1 >= args.size()) {
        error = args[i] + " needs a value";
        return false;
    }
    into = args[++i];
    return true;
}

bool LoopArgsParser::take(const std::vector<std::string>& args, size_t& i, std::string& error)
{
    const std::string& a = args[i];
    // The option is ours even when its value is missing: `error` says so.
    auto value = [&](std::string& into) {
        takeValue(args, i, into, error);
        return true;
    };
    if (a == "--port")
        return value(a_.port);
    if (a == "--simulated") {
        a_.simulated = true;
        return true;
    }
    if (a == "--batteries")
        return value(batteries_);
    if (a == "--model") {
        modelGiven_ = true;
        return value(model_);
    }
    if (a == "--faults")
        return value(faults_);
    if (a == "--seed") {
        std::string v;
        value(v);
        if (!error.empty())
            return true;
        if (const auto seed = common::parseInteger<decltype(a_.sim.seed)>(v))
            a_.sim.seed = *seed;
        else
            error = "--seed needs a whole number";
        return true;
    }
    return false;
}

std::string LoopArgsParser::finish(LoopArgs& out)
{
    if (a_.simulated == !a_.port.empty())
        return "give either --port DEVICE or --simulated";
    if (!a_.simulated && (!batteries_.empty() || modelGiven_ || !faults_.empty()))
        return "--batteries, --model and --faults belong to --simulated";
    a_.sim.role = sim::Role::Balancers;
    if (modelGiven_)
        if (std::string e = sim::applyModel(model_, a_.sim); !e.empty())
            return e;
    if (!batteries_.empty())
        if (std::string e = sim::applyBatteries(batteries_, a_.sim, modelGiven_); !e.empty())
            return e;
    if (!faults_.empty())
        if (std::string e = sim::applyFaults(faults_, a_.sim.faults); !e.empty())
            return e;
    out = a_;
    return {};
}

} // namespace linkargs
