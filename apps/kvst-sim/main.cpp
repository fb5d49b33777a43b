// kvst-sim: a simulated balancer loop on a pseudo-terminal or a serial adapter,
// so that the tool, a real BMS or another program can be tried against it.
#include "serve.h"
#include "serve_port.h"
#include "sim_options.h"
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



int fail(const std::string& text)
{
    std::fprintf(stderr, "kvst-sim: %s\n", text.c_str());
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    cli::CommandLine line = simcli::commandLine();
    if (line.parse(argc, argv) != cli::CommandLine::Outcome::Run)
        return line.answer();
    std::string error;
    auto options = simcli::options(line, error);
    if (!options)
        return line.fail(error);
    const sim::Config& config = options->config;
    const bool pty = options->pty;
    const std::string& port = options->port;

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
