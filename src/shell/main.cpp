#include "shell/diag_form.h"
#include "shell/window_options.h"
#include "bus/trace.h"
#include "service/service_mode.h"
#include "shell/language.h"
#include "station/stop_signals.h"

#include <QApplication>
#include <QStringList>

int main(int argc, char** argv)
{
    // --help and --version answer on the terminal without opening a window
    // (and so without a display).
    cli::CommandLine line = windowCommandLine();
    if (line.parse(argc, argv) != cli::CommandLine::Outcome::Run)
        return line.answer();
    if (!line.positional().empty())
        return line.fail("unexpected argument '" + line.positional().front() + "'");
    // Qt gets no arguments, so that no command line changes how the window
    // looks or behaves; the tool itself reads only the service option.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // The parser has taken --lang's value; which codes exist is the
    // language's own question.
    QStringList langArguments{arguments.value(0)};
    if (line.isSet("lang"))
        langArguments << QStringLiteral("--lang=") + QString::fromStdString(line.value("lang"));
    const language::Choice lang = language::languageFromArgs(langArguments);
    if (!lang.error.isEmpty())
        return line.fail(lang.error.toStdString());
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
