#include "shell/diag_form.h"
#include "bus/trace.h"
#include "cli/version.h"
#include "service/service_mode.h"
#include "shell/language.h"
#include "station/stop_signals.h"

#include <QApplication>
#include <QStringList>

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* usage =
    "usage: kvst [--service | --no-service] [--lang <language>]\n"
    "The window of the battery service tool: it tests the balancers of a pack as bus master, emulates\n"
    "a bank of batteries towards a real BMS and decodes the traffic of a running loop.\n"
    "  --service      show the service tools (calibration, actions, metrics, firmware update), now and\n"
    "                 at every later start\n"
    "  --no-service   hide them again, now and at every later start\n"
    "  --lang <language>\n"
    "                 the window's language for this start: en, de or system (the system's language,\n"
    "                 the default); the setting \"language\" in ~/.config/kvst/kvst.conf keeps a choice\n"
    "  --help         this text; --version: the program's version\n"
    "Every other argument is ignored.\n";

} // namespace

int main(int argc, char** argv)
{
    // Both answer on the terminal without opening a window (and so without
    // a display).
    if (cli::answerVersion(argc, argv, "kvst"))
        return 0;
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(usage, stdout);
        return 0;
    }
    // Qt gets no arguments, so that no command line changes how the window
    // looks or behaves; the tool itself reads only the service option.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const language::Choice lang = language::languageFromArgs(arguments);
    if (!lang.error.isEmpty()) {
        std::fprintf(stderr, "kvst: %s\n", qPrintable(lang.error));
        return 2;
    }
    int qtArgc = 1;
    station::installStopSignals();
    QApplication app(qtArgc, argv);
    const language::Installed translations = language::install(language::chosen(lang.code));
    int status = 0;
    {
        diag_form window;
        window.setServiceTools(servicemode::applyCommandLine(arguments));
        window.show();
        window.closeOnStopSignals();
        status = app.exec();
    }
    // What the trace still holds reaches the console, unless nobody reads it.
    bus::Trace::flush(std::chrono::milliseconds(500));
    return status;
}
