/*
 * Declares the simulator's options and turns a parsed line into a sim::Config and the choice of
 * where to serve it. The checks run in a fixed order: role, seed, pseudo-terminal or device, stray
 * arguments, then model, batteries and faults. The first one that fails ends the work with its
 * reason, so a caller sees one problem at a time and never a half-filled result.
 */
#include "sim_options.h"

#include "common/numbers.h"
#include "sim/options.h"

namespace simcli {

// The option names are the keys that options() looks up, so a name changed here must be changed
// there too.
cli::CommandLine commandLine()
{
    cli::CommandLine line("kvst-sim",
                          {"--role balancers|bms|bms+balancers [--batteries 2x16] [--model NAME] "
                           "[--faults crc=0.01,noise,...] [--seed N] (--pty | --port DEVICE)"},
                          "A simulated balancer loop on a pseudo-terminal or a serial adapter, so that the tool, a "
                          "real BMS or another program can be tried against it.");
    line.option("role", "ROLE",
                "balancers: balancers answering a master (the battery tester)\n"
                "bms: a BMS polling whatever answers (the BMS tester)\n"
                "bms+balancers: a BMS polling the balancers through the tool (the sniffer)")
        .option("batteries", "NxC",
                "N or NxC: N batteries of C cells (4, 8, 16); default 2x16 (with --role bms:\n"
                "the bank the BMS expects; default one battery of the first model)")
        .option("model", "NAME", "product id (A60D), list position (0-12) or the model's full name")
        .option("faults", "LIST",
                "crc[=RATE], noise[=RATE], cut[=RATE], silent=ID, stuck=ID, break=AT:FOR (s),\n"
                "cell=ID:MV, oldfw=ID, notest=ID")
        .option("seed", "N", "seed of the simulation (default 1)")
        .option("pty", "", "create a pseudo-terminal, print its path and serve it")
        .option("port", "DEVICE", "serve a serial adapter at 250000 Bd");
    return line;
}

// On nullopt, `error` holds the text for the user. The sim::apply functions return their reason as
// a string, and an empty one means success.
std::optional<Options> options(const cli::CommandLine& line, std::string& error)
{
    Options o;
    sim::Config& config = o.config;
    if (!line.isSet("role")) {
        error = "give --role: balancers, bms or bms+balancers";
        return std::nullopt;
    }
    const auto role = sim::parseRole(line.value("role"));
    if (!role) {
        error = "--role: balancers, bms or bms+balancers";
        return std::nullopt;
    }
    config.role = *role;
    // Without --seed the value that sim::Config starts with stays in place.
    if (line.isSet("seed")) {
        // Digits only: "-1" would otherwise wrap round to the largest seed.
        const auto seed = common::parseInteger<decltype(config.seed)>(line.value("seed"));
        if (!seed) {
            error = "--seed: a whole number";
            return std::nullopt;
        }
        config.seed = *seed;
    }
    o.pty = line.isSet("pty");
    o.port = line.value("port");
    // Equal sides mean that both or neither were given: --pty with a device compares true with
    // true, and no choice at all compares false with false. An empty DEVICE counts as none.
    if (o.pty == !o.port.empty()) {
        error = "give either --pty or --port DEVICE";
        return std::nullopt;
    }
    if (!line.positional().empty()) {
        error = "unexpected argument '" + line.positional().front() + "'";
        return std::nullopt;
    }
    // These three are tested for being empty, not with isSet, so an option given with empty text
    // is treated as left out.
    const std::string model = line.value("model"), batteries = line.value("batteries"), faults = line.value("faults");
    if (!model.empty())
        if (error = sim::applyModel(model, config); !error.empty())
            return std::nullopt;
    // Comes after the model, because applyBatteries works on the same config and is told whether a
    // model was chosen.
    if (!batteries.empty())
        if (error = sim::applyBatteries(batteries, config, !model.empty()); !error.empty())
            return std::nullopt;
    // Must follow both steps above, since it copies what they left in config. With neither option
    // given, the expected values keep their defaults.
    if (config.role == sim::Role::Bms && (!model.empty() || !batteries.empty())) {
        // A BMS alone has no balancers of its own: the batteries and model
        // are what it expects of the bank that answers it.
        config.expectedPresetRow = config.presetRow;
        config.expectedBatteries = config.batteries;
    }
    if (!faults.empty())
        if (error = sim::applyFaults(faults, config.faults); !error.empty())
            return std::nullopt;
    return o;
}

} // namespace simcli
