#include "shell/diag_form.h"
#include "bus/trace.h"

#include <QApplication>

int main(int argc, char** argv)
{
    // The tool reads no arguments, and Qt gets none either, so that any
    // command line starts the same tool.
    (void)argc;
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    int status = 0;
    {
        diag_form window;
        window.show();
        status = app.exec();
    }
    // What the trace still holds reaches the console, unless nobody reads it.
    bus::Trace::flush(std::chrono::milliseconds(500));
    return status;
}
