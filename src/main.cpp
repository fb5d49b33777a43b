#include "diag_form.h"

#include <QApplication>

int main(int argc, char** argv)
{
    // The tool reads no arguments, and Qt gets none either, so that any
    // command line starts the same tool.
    (void)argc;
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    diag_form window;
    window.show();
    return app.exec();
}
