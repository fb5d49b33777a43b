#pragma once
// The window's language. English is the texts' own language and needs no
// translation; another is loaded from the translations built into the
// program (:/i18n/kvst_<language>.qm). Which one: `--lang <code>` on the
// command line for this start, else the stored setting "language"
// ("system", "en", "de", ...), else the system's (QLocale::system()'s UI
// languages), else English.
// Window thread, before the window is made.
#include <QString>
#include <QStringList>
#include <QTranslator>

#include <memory>
#include <vector>

namespace language {

inline constexpr const char* option = "--lang";
inline constexpr const char* settingKey = "language";
inline constexpr const char* systemChoice = "system";

// What the command line asks for: the code after `--lang` (or in
// `--lang=<code>`), empty when it does not ask. A `--lang` without a code
// or with one the program has no translation for is an error, said in
// `error`.
struct Choice {
    QString code;
    QString error;
};
Choice languageFromArgs(const QStringList& arguments);

// The codes there is a translation for, English included ("de", "en").
QStringList available();

// The code to use: the command line's, else the setting's, else "system".
QString chosen(const QString& fromArgs);

// The translations in use; they leave the application with it.
struct Installed {
    QString language; // "en" when none was loaded
    std::vector<std::unique_ptr<QTranslator>> translators;
};

// Loads the translation `code` ("system": the first of the system's UI
// languages that has one) into the application, with Qt's own for that
// language where it is installed. Needs the application object.
Installed install(const QString& code);

} // namespace language
