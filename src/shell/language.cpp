#include "shell/language.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QSettings>

namespace language {
namespace {

constexpr const char* resourceDir = ":/i18n";

QString qmName(const QString& code) { return QStringLiteral("kvst_%1.qm").arg(code); }

bool hasTranslation(const QString& code)
{
    // Only a language code names a file: nothing else reaches the file name.
    static const QRegularExpression shape(QStringLiteral("^[a-z]{2,3}(_[A-Z]{2})?$"));
    if (!shape.match(code).hasMatch())
        return false;
    return code == QLatin1String("en") || QFile::exists(QDir(resourceDir).filePath(qmName(code)));
}

// "de_DE", "de-AT" and "de" are all German.
QString baseCode(const QString& uiLanguage)
{
    return uiLanguage.section(QLatin1Char('-'), 0, 0).section(QLatin1Char('_'), 0, 0).toLower();
}

// What --lang takes, for its error messages.
QString known() { return available().join(QLatin1String(", ")) + QStringLiteral(" or ") + QLatin1String(systemChoice); }

} // namespace

Choice languageFromArgs(const QStringList& arguments)
{
    Choice c;
    const QString opt = QLatin1String(option);
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        QString code;
        if (arguments[i] == opt) {
            if (i + 1 >= arguments.size() || arguments[i + 1].startsWith(QLatin1Char('-')))
                return {{}, QStringLiteral("%1 needs a language (%2)").arg(opt, known())};
            code = arguments[++i];
        } else if (arguments[i].startsWith(opt + QLatin1Char('='))) {
            code = arguments[i].mid(opt.size() + 1);
        } else {
            continue;
        }
        if (code != QLatin1String(systemChoice) && !hasTranslation(code))
            return {{}, QStringLiteral("unknown language \"%1\" for %2 (%3)").arg(code, opt, known())};
        c.code = code; // the last one wins
    }
    return c;
}

QStringList available()
{
    QStringList codes{QStringLiteral("en")};
    for (const QString& f : QDir(resourceDir).entryList({QStringLiteral("kvst_*.qm")}, QDir::Files, QDir::Name))
        codes << f.mid(5, f.size() - 8);
    codes.sort();
    return codes;
}

QString chosen(const QString& fromArgs)
{
    if (!fromArgs.isEmpty())
        return fromArgs;
    const QSettings s(QStringLiteral("kvst"), QStringLiteral("kvst"));
    const QString stored = s.value(settingKey).toString();
    // A stored code without a translation (say, from a newer version) means
    // the system's language, not an error at every start.
    return stored.isEmpty() || !hasTranslation(stored) ? QString::fromLatin1(systemChoice) : stored;
}

Installed install(const QString& code)
{
    Installed in;
    in.language = code;
    if (code == QLatin1String(systemChoice)) {
        in.language = QStringLiteral("en");
        for (const QString& ui : QLocale::system().uiLanguages()) {
            const QString base = baseCode(ui);
            if (hasTranslation(base)) {
                in.language = base;
                break;
            }
        }
    }
    if (in.language == QLatin1String("en"))
        return in;
    auto own = std::make_unique<QTranslator>();
    if (!hasTranslation(in.language) || !own->load(qmName(in.language), resourceDir)) {
        in.language = QStringLiteral("en");
        return in;
    }
    QCoreApplication::installTranslator(own.get());
    in.translators.push_back(std::move(own));
    // Qt's own texts (the buttons of its dialogs), where Debian's package of
    // them is installed.
    auto qt = std::make_unique<QTranslator>();
    if (qt->load(QStringLiteral("qtbase_%1").arg(in.language), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(qt.get());
        in.translators.push_back(std::move(qt));
    }
    return in;
}

} // namespace language
