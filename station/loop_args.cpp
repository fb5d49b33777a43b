/*
 * Registers the loop's options on a program's parser and later turns the parsed line into a
 * LoopArgs. readLoopOptions first rejects combinations that contradict each other, then applies
 * the simulation settings on top of the defaults, stopping at the first reason it meets.
 */
#include "station/loop_args.h"

#include "common/numbers.h"
#include "sim/options.h"

namespace linkargs {

namespace {
// Keep these in step with the names addLoopOptions registers: an option left out here would not
// count in loopOptionsGiven.
const char* const loopOptions[] = {"port", "simulated", "batteries", "model", "faults", "seed"};
}

void addLoopOptions(cli::CommandLine& line, const std::vector<std::string>& commands)
{
    line.option("port", "DEVICE", "the loop's serial adapter", commands)
        .option("simulated", "", "the simulated loop instead of a port (options as kvst-sim's); with it:", commands)
        .option("batteries", "NxC", "batteries and cells per battery (default 2x16)", commands)
        .option("model", "NAME", "battery model (product id such as A60D, or 0-12)", commands)
        .option("faults", "LIST",
                "crc[=RATE], noise[=RATE], cut[=RATE], silent=ID, stuck=ID,\n"
                "break=AT:FOR, cell=ID:MV, oldfw=ID",
                commands)
        .option("seed", "N", "the simulation's seed", commands);
}

bool loopOptionsGiven(const cli::CommandLine& line)
{
    for (const char* name : loopOptions)
        if (line.isSet(name))
            return true;
    return false;
}

std::string readLoopOptions(const cli::CommandLine& line, LoopArgs& out)
{
    LoopArgs a;
    a.port = line.value("port");
    a.simulated = line.isSet("simulated");
    // Empty batteries or faults text counts as not given below; the model counts by being set,
    // whatever its text.
    const std::string batteries = line.value("batteries"), model = line.value("model"), faults = line.value("faults");
    const bool modelGiven = line.isSet("model");
    if (line.isSet("seed")) {
        if (const auto seed = common::parseInteger<decltype(a.sim.seed)>(line.value("seed")))
            a.sim.seed = *seed;
        else
            return "--seed needs a whole number";
    }
    // Equal sides are the two wrong cases: --simulated with a port gives true == true, neither of
    // them gives false == false.
    if (a.simulated == !a.port.empty())
        return "give either --port DEVICE or --simulated";
    if (!a.simulated && (!batteries.empty() || modelGiven || !faults.empty()))
        return "--batteries, --model and --faults belong to --simulated";
    a.sim.role = sim::Role::Balancers;
    if (modelGiven)
        if (std::string e = sim::applyModel(model, a.sim); !e.empty())
            return e;
    // After the model, because applyBatteries is told whether one was chosen.
    if (!batteries.empty())
        if (std::string e = sim::applyBatteries(batteries, a.sim, modelGiven); !e.empty())
            return e;
    if (!faults.empty())
        if (std::string e = sim::applyFaults(faults, a.sim.faults); !e.empty())
            return e;
    // Reached only when every step succeeded, so a refused command line leaves `out` as the caller
    // had it.
    out = a;
    return {};
}

} // namespace linkargs
