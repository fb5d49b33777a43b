// kvst-sim: a simulated balancer loop on a pseudo-terminal or a serial adapter,
// so that the tool, a real BMS or another program can be tried against it.
#include "serve.h"
#include "serve_port.h"
#include "cli/version.h"
#include "common/numbers.h"
#include "emulator/presets.h"
#include "sim/options.h"
#include "station/stop_signals.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <QCoreApplication>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {



void usage(FILE* out)
{
    std::fprintf(out,
                 "usage: kvst-sim --role balancers|bms|bms+balancers [--batteries 2x16] [--model NAME]\n"
                 "                [--faults crc=0.01,noise,...] [--seed N] (--pty | --port DEVICE)\n"
                 "  --role       balancers: balancers answering a master (the battery tester)\n"
                 "               bms: a BMS polling whatever answers (the BMS tester)\n"
                 "               bms+balancers: a BMS polling the balancers through the tool (the sniffer)\n"
                 "  --batteries  N or NxC: N batteries of C cells (4, 8, 16); default 2x16 (with --role bms:\n"
                 "               the bank the BMS expects; default one battery of the first model)\n"
                 "  --model      product id (A60D), list position (0-12) or the model's full name\n"
                 "  --faults     crc[=RATE], noise[=RATE], cut[=RATE], silent=ID, stuck=ID, break=AT:FOR (s),\n"
                 "               cell=ID:MV, oldfw=ID, notest=ID\n"
                 "  --seed       seed of the simulation (default 1)\n"
                 "  --pty        create a pseudo-terminal, print its path and serve it\n"
                 "  --port       serve a serial adapter at 250000 Bd\n"
                 "  --help       this text; --version: the program's version\n");
}

int fail(const std::string& text)
{
    std::fprintf(stderr, "kvst-sim: %s\n", text.c_str());
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (cli::answerVersion(argc, argv, "kvst-sim"))
        return 0;
    sim::Config config;
    std::string batteries, model, faults, port;
    bool pty = false;
    bool roleGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= argc)
                return false;
            into = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        } else if (a == "--role" && value(v)) {
            const auto role = sim::parseRole(v);
            if (!role)
                return fail("--role: balancers, bms or bms+balancers");
            config.role = *role;
            roleGiven = true;
        } else if (a == "--batteries" && value(batteries)) {
        } else if (a == "--model" && value(model)) {
        } else if (a == "--faults" && value(faults)) {
        } else if (a == "--seed" && value(v)) {
            // Digits only: "-1" would otherwise wrap round to the largest seed.
            const auto seed = common::parseInteger<decltype(config.seed)>(v);
            if (!seed)
                return fail("--seed: a whole number");
            config.seed = *seed;
        } else if (a == "--pty") {
            pty = true;
        } else if (a == "--port" && value(port)) {
        } else {
            usage(stderr);
            return 2;
        }
    }
    if (!roleGiven || pty == !port.empty()) {
        usage(stderr);
        return 2;
    }
    if (!model.empty())
        if (std::string err = sim::applyModel(model, config); !err.empty())
            return fail(err);
    if (!batteries.empty())
        if (std::string err = sim::applyBatteries(batteries, config, !model.empty()); !err.empty())
            return fail(err);
    if (config.role == sim::Role::Bms && (!model.empty() || !batteries.empty())) {
        // A BMS alone has no balancers of its own: the batteries and model
        // are what it expects of the bank that answers it.
        config.expectedPresetRow = config.presetRow;
        config.expectedBatteries = config.batteries;
    }
    if (!faults.empty())
        if (std::string err = sim::applyFaults(faults, config.faults); !err.empty())
            return fail(err);

    station::installStopSignals();

    int fd = -1;
    int keepSlave = -1;
    std::string ptyName;
    if (pty) {
        char name[256] = {};
        if (openpty(&fd, &keepSlave, name, nullptr, nullptr) != 0)
            return fail(std::string("openpty: ") + std::strerror(errno));
        termios t{};
        for (int f : {fd, keepSlave}) {
            tcgetattr(f, &t);
            cfmakeraw(&t);
            tcsetattr(f, TCSANOW, &t);
        }
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        // Our own hold on the terminal side: when the tool closes it, the
        // pseudo-terminal stays up and we simply wait for the next peer.
        std::printf("%s\n", name);
        ptyName = name;
    } else {
        std::printf("%s\n", port.c_str());
    }
    const bool bmsAlone = config.role == sim::Role::Bms;
    std::printf("kvst-sim: %s, %s%d x %s, faults %s, seed %llu; Ctrl-C ends\n",
                std::string(sim::roleName(config.role)).c_str(), bmsAlone ? "expecting " : "",
                bmsAlone ? config.expectedBatteries : config.batteries,
                std::string(emulator::batteryPresetTexts[static_cast<size_t>(
                                bmsAlone ? config.expectedPresetRow : config.presetRow)])
                    .c_str(),
                sim::faultsText(config.faults).c_str(),
                static_cast<unsigned long long>(config.seed));
    std::fflush(stdout);

    // Both go through the tool's own port code.
    sim::Loop loop(config);
    QCoreApplication app(argc, argv);
    if (!pty)
        return servePort(port, loop, ServeOptions{}.summaryEverySeconds);
    const int rc = servePty(fd, ptyName, loop, ServeOptions{}.summaryEverySeconds);
    ::close(keepSlave);
    return rc;
}
