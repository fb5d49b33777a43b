// The window in German, as a German workshop's desktop starts it: the
// system's language is German, so the translation built into the program is
// loaded; every tab and the windows it opens speak German, and no caption,
// button or box title is cut by its widget. `--lang en` (or the stored
// setting) keeps English. Settings live in a folder of this run.
#include "shell/diag_form.h"
#include "shell/language.h"
#include "connection/telemetry_controls.h"
#include "plot/cell_plot_window.h"
#include "test_plan/test_plan_window.h"
#include "../support/decimal_comma.h"
#include "../support/text_fits.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>

namespace {

QStringList tabCaptions(const diag_form& w)
{
    QStringList out;
    for (int i = 0; i < w.tabControl1->count(); ++i)
        out << w.tabControl1->tabText(i);
    return out;
}

template <class T>
QString textOf(QWidget* root, const char* name)
{
    T* w = root->findChild<T*>(name);
    if (!w)
        return QStringLiteral("<no %1>").arg(name);
    if constexpr (std::is_same_v<T, QGroupBox>)
        return w->title();
    else
        return w->text();
}

// What is cut among the visible texts under `root`.
QStringList cutUnder(QWidget* root, const QString& where)
{
    QStringList out;
    for (QWidget* child : root->findChildren<QWidget*>()) {
        if (!child->isVisible())
            continue;
        if (const QString cut = testsupport::textCut(child); !cut.isEmpty())
            out << where + ": " + cut;
    }
    return out;
}

// Every cut text of the window: its tab strip, each tab in turn, and the
// windows and the dialog its buttons open.
QStringList cutTexts(diag_form& w)
{
    QStringList out = testsupport::tabsCut(w.tabControl1->tabBar());
    for (int i = 0; i < w.tabControl1->count(); ++i) {
        w.tabControl1->setCurrentIndex(i);
        out << cutUnder(w.tabControl1->widget(i), w.tabControl1->tabText(i));
    }
    for (QWidget* other : std::initializer_list<QWidget*>{w.batteryTesterPlot, w.testPlanWindow,
                                                         w.telemetryControls->dialog}) {
        other->show();
        out << cutUnder(other, other->windowTitle());
        other->hide();
    }
    return out;
}

struct Window {
    diag_form w;
    Window()
    {
        w.setServiceTools(true); // every tab shows
        w.show();
    }
};

} // namespace

TEST(GermanWindow, TabsAndTextsOfEachTabAreGerman)
{
    const language::Installed de = language::install(language::chosen({}));
    ASSERT_EQ(de.language, "de");
    Window win;
    diag_form& w = win.w;
    EXPECT_EQ(tabCaptions(w), QStringList({"Verbindung", "Aktionen", "Kalibrierung", "Batterietester", "BMS-Tester",
                                           "Datensniffer", "Metriken"}));
    const struct {
        QString shown, german;
    } texts[] = {
        {textOf<QGroupBox>(w.tabConnection, "groupBox1"), "Einstellungen"},
        {textOf<QPushButton>(w.tabConnection, "cmdDisconnect"), "Trennen"},
        {textOf<QGroupBox>(w.tabConnection, "groupSimulation"), "Simulierte Schleife"},
        {textOf<QGroupBox>(w.tabActions, "groupBox8"), "Aktionen"},
        {textOf<QLabel>(w.tabCalibration, "label3"), "Testmodus: aus"},
        {textOf<QLabel>(w.tabBMS, "labelBalSetP"), "Balancer-Sollwert"},
        {textOf<QPushButton>(w.tabBMS, "cmdTestPlan"), "Prüfplan…"},
        {textOf<QGroupBox>(w.tabBattery, "groupBox2"), "Batteriezellen-Emulator"},
        {textOf<QGroupBox>(w.tabSniffer, "groupBox7"), "BMS-Info"},
        {textOf<QLabel>(w.tabSniffer, "labeltbSnifferBMSsetpoint"), "Balancer-Sollwert"},
        {textOf<QGroupBox>(w.tabMetrics, "groupBox17"), "Metriken abrufen"},
        {w.batteryTesterGridView->model()->headerData(2, Qt::Horizontal).toString(), "Spannung"},
        {w.testPlanWindow->windowTitle(), "Prüfplan"},
    };
    for (const auto& t : texts)
        EXPECT_EQ(t.shown, t.german);
}

TEST(GermanWindow, NoTextIsCut)
{
    const language::Installed de = language::install(language::chosen({}));
    ASSERT_EQ(de.language, "de");
    Window win;
    const QStringList cut = cutTexts(win.w);
    EXPECT_TRUE(cut.isEmpty()) << cut.join('\n').toStdString();
}

TEST(GermanWindow, LangEnOrTheSettingKeepsEnglish)
{
    const QStringList english{"Connection", "Actions", "Calibration", "Battery tester", "BMS tester", "Data Sniffer",
                              "Metrics"};
    {
        const language::Choice c = language::languageFromArgs({"kvst", "--lang", "en"});
        ASSERT_TRUE(c.error.isEmpty());
        const language::Installed en = language::install(language::chosen(c.code));
        EXPECT_EQ(en.language, "en");
        Window win;
        EXPECT_EQ(tabCaptions(win.w), english);
        const QStringList cut = cutTexts(win.w);
        EXPECT_TRUE(cut.isEmpty()) << cut.join('\n').toStdString();
    }
    {
        QSettings(QStringLiteral("kvst"), QStringLiteral("kvst")).setValue(language::settingKey, "en");
        const language::Installed en = language::install(language::chosen({}));
        EXPECT_EQ(en.language, "en");
        Window win;
        EXPECT_EQ(tabCaptions(win.w), english);
        // The command line wins over the setting, for this start.
        EXPECT_EQ(language::chosen(language::languageFromArgs({"kvst", "--lang=de"}).code), "de");
        QSettings(QStringLiteral("kvst"), QStringLiteral("kvst")).remove(language::settingKey);
    }
}

TEST(LanguageOption, CodesAndMistakes)
{
    const struct {
        QStringList args;
        QString code;
        bool error;
    } cases[] = {
        {{"kvst"}, "", false},
        {{"kvst", "--service"}, "", false},
        {{"kvst", "--lang", "de"}, "de", false},
        {{"kvst", "--lang=en"}, "en", false},
        {{"kvst", "--lang", "system"}, "system", false},
        {{"kvst", "--lang", "de", "--lang", "en"}, "en", false},
        {{"kvst", "--lang"}, "", true},
        {{"kvst", "--lang", "--service"}, "", true},
        {{"kvst", "--lang", "xx"}, "", true},
        {{"kvst", "--lang", "../../tmp/kvst"}, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const language::Choice got = language::languageFromArgs(c.args);
        EXPECT_EQ(got.code, c.code);
        EXPECT_EQ(!got.error.isEmpty(), c.error) << got.error.toStdString();
        if (c.error) {
            EXPECT_TRUE(got.error.contains("de, en")) << "names what there is";
        }
    }
    EXPECT_EQ(language::available(), QStringList({"de", "en"}));
}

int main(int argc, char** argv)
{
    // A German desktop: the process under a German locale (compiled into a
    // folder of this run where none is installed) and German in the
    // variables the system's language is read from.
    QTemporaryDir scratch;
    if (!scratch.isValid() || !testsupport::switchToDecimalComma(scratch.path().toStdString())) {
        std::fprintf(stderr, "no German locale\n");
        return 1;
    }
    qputenv("LC_ALL", "de_DE.UTF-8");
    qputenv("LANG", "de_DE.UTF-8");
    qunsetenv("LANGUAGE");
    qunsetenv("LC_MESSAGES");
    qputenv("XDG_CONFIG_HOME", scratch.path().toUtf8());
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
