// Opens one port through SerialLink and prints the status line it reports:
// the pseudo-terminal tests run it as another user, where the device's
// permissions and locks are seen as an ordinary user sees them.
// Exit code: 0 opened, 1 failed, 2 no answer.
#include "link/serial_link.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    SerialLink link;
    QString status;
    QObject::connect(&link, &SerialLink::portStatus, [&](const QString&, const QString& text) { status = text; });
    QObject::connect(&link, &SerialLink::opened, [&] { app.exit(0); });
    QObject::connect(&link, &SerialLink::openFailed, [&] { app.exit(1); });
    QTimer::singleShot(5000, [&] { app.exit(2); });
    link.open(QString::fromLocal8Bit(argv[1]));
    const int rc = app.exec();
    std::fputs(status.toUtf8().constData(), stdout);
    return rc;
}
