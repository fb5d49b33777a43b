/*
 * Keeps an on/off choice in QSettings, changed by command-line options and read at start.
 */
#include "service_mode.h"

#include <QCoreApplication>
#include <QSettings>

namespace servicemode {
namespace {
constexpr const char* key = "serviceTools";
} // namespace

bool applyCommandLine(const QStringList& arguments)
{
    QSettings s(QStringLiteral("kvst"), QStringLiteral("kvst"));
    for (const QString& arg : arguments) {
        if (arg == QLatin1String(onOption))
            s.setValue(key, true);
        else if (arg == QLatin1String(offOption))
            s.setValue(key, false);
    }
    // Writes the choice out now instead of at some later point. Without a stored value the result
    // is false.
    s.sync();
    return s.value(key, false).toBool();
}

QString bannerText()
{
    return QCoreApplication::translate("ServiceMode", "Service tools are on");
}

} // namespace servicemode
