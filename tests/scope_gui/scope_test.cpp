// The scope window under the offscreen platform: its controls, the chart's
// series and axes, and the export through a scripted file dialog.
#include "scope/scope.h"

#include "waveform/formatter_ltspice.h"

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTest>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLegend>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// Owns one fresh directory per instance and deletes it with all its contents on destruction. The
// tests hold it as a local, so the files also go when an ASSERT leaves the test early.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp overwrites the six X characters in place, so the pattern must end in them and
        // sit in a writable buffer.
        std::string pattern = (std::filesystem::temp_directory_path() / "kvst-scope-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~TempDir()
    {
        // The error_code overload keeps remove_all from throwing; an exception leaving a
        // destructor would end the whole test run.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    QString File(const char* name) const { return QString::fromStdString((path_ / name).string()); }
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

std::string ReadAll(const QString& fileName)
{
    // Binary mode hands back line ends untouched, which the \r\n checks rely on. A file that can't
    // be opened reads as an empty string.
    std::ifstream f(fileName.toStdString(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

bool Exists(const QString& fileName) { return std::filesystem::exists(fileName.toStdString()); }

// The index n is the order in which the series joined the chart, which equals the channel number.
// It must be 0 to 3, since at() does no recovery from a bad index.
QLineSeries* SeriesOf(scope& s, int n)
{
    return qobject_cast<QLineSeries*>(s.findChild<QChartView*>("chart1")->chart()->series().at(n));
}

// Finds an axis by its object name, whatever its position in the list. An unknown name gives null,
// which then fails the contains() checks.
QValueAxis* Axis(scope& s, const char* name)
{
    for (QAbstractAxis* axis : s.findChild<QChartView*>("chart1")->chart()->axes())
        if (axis->objectName() == name)
            return qobject_cast<QValueAxis*>(axis);
    return nullptr;
}

// Answers the export dialog with a fixed choice and remembers what it was asked.
struct ScriptedDialog {
    // Left empty, it plays a dialog that was closed without a choice.
    std::optional<scope::SaveFileChoice> answer;
    QString askedStart;
    QString askedFilter;
    int calls = 0;

    void Install(scope& s)
    {
        // The lambda keeps a pointer to this object, so the object must stay in place and outlive
        // the last export click. The answer is read at call time, so a test can change it between
        // clicks without installing again.
        s.setSaveFileDialog([this](const QString& start, const QString& filter) {
            ++calls;
            askedStart = start;
            askedFilter = filter;
            return answer;
        });
    }
};

} // namespace

TEST(ScopeWindow, ControlsHaveTheirNamesTextsAndPlaces)
{
    // Declared before the scope so that it is destroyed after it. The other way round, the parent
    // would try to delete a child that lives on the stack.
    QWidget owner;
    scope s(&owner);
    EXPECT_EQ(s.windowTitle(), "scope");
    // Even with a parent, the scope must be a window of its own and not a widget embedded in the
    // owner.
    EXPECT_TRUE(s.isWindow());
    EXPECT_FALSE(s.isVisible());
    EXPECT_FALSE(s.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(s.windowFlags() & Qt::WindowMinMaxButtonsHint);
    EXPECT_EQ(s.size(), QSize(777, 406));

    auto* chart1 = s.findChild<QChartView*>("chart1");
    auto* cmdExport = s.findChild<QPushButton*>("cmdExport");
    auto* cmdClear = s.findChild<QPushButton*>("cmdClear");
    ASSERT_TRUE(chart1 && cmdExport && cmdClear);
    EXPECT_EQ(chart1->geometry(), QRect(12, 12, 545, 382));
    EXPECT_EQ(cmdExport->geometry(), QRect(609, 371, 75, 23));
    EXPECT_EQ(cmdClear->geometry(), QRect(690, 371, 75, 23));
    EXPECT_EQ(cmdExport->text(), "Export");
    EXPECT_EQ(cmdClear->text(), "Clear");
    EXPECT_EQ(chart1->chart()->objectName(), "ChartArea1");
    EXPECT_EQ(chart1->chart()->legend()->objectName(), "Legend1");
    EXPECT_TRUE(chart1->chart()->legend()->isVisible());

    const QStringList names{"VCell1", "VCell2", "IConvL", "IConvH"};
    EXPECT_EQ(scope::channels, names);
    ASSERT_EQ(chart1->chart()->series().size(), 4);
    for (int n = 0; n < 4; ++n) {
        auto* visible = s.findChild<QCheckBox*>(QString("cbVisible%1").arg(n));
        auto* axis = s.findChild<QCheckBox*>(QString("cbAxis%1").arg(n));
        ASSERT_TRUE(visible && axis) << n;
        const bool current = names[n].startsWith('I');
        EXPECT_EQ(visible->geometry(), QRect(600, 12 + 24 * n, 160, 17));
        EXPECT_EQ(axis->geometry(), QRect(563, 12 + 24 * n, 37, 17));
        EXPECT_EQ(visible->text(), names[n]);
        EXPECT_TRUE(visible->isChecked());
        EXPECT_EQ(axis->text(), current ? "R" : "L");
        EXPECT_EQ(axis->isChecked(), current);

        QLineSeries* series = SeriesOf(s, n);
        EXPECT_EQ(series->name(), names[n]);
        EXPECT_EQ(series->property("tag").toInt(), n);
        EXPECT_EQ(series->count(), 0);
        EXPECT_TRUE(series->attachedAxes().contains(current ? Axis(s, "axisY2") : Axis(s, "axisY")));
        EXPECT_TRUE(series->attachedAxes().contains(Axis(s, "axisX")));
    }
    EXPECT_EQ(Axis(s, "axisY")->alignment(), Qt::AlignLeft);
    EXPECT_EQ(Axis(s, "axisY2")->alignment(), Qt::AlignRight);

    // The formatter behind the export.
    EXPECT_EQ(s.formatter().Command(), "Korvane Tester Scope");
    // Time comes first, so channel n has its unit at position n + 1.
    EXPECT_EQ(s.formatter().VarUnits(), (std::vector<std::string>{"time", "V", "V", "I", "I"}));
}

TEST(ScopeWindow, AnchorsFollowAResize)
{
    scope s;
    s.show();
    // A hidden widget gets its resize event only when it is shown, so the window must be up before
    // its size changes.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&s));
    // The window grows by 100 in width and 50 in height. The chart stretches by both, the buttons
    // move by both, and the check boxes move only sideways, so cbVisible3 keeps y = 84.
    s.resize(877, 456);
    // Runs the event loop until the new layout has arrived; after that the other controls can be
    // compared directly.
    QTRY_COMPARE(s.findChild<QChartView*>("chart1")->geometry(), QRect(12, 12, 645, 432));
    EXPECT_EQ(s.findChild<QPushButton*>("cmdExport")->geometry(), QRect(709, 421, 75, 23));
    EXPECT_EQ(s.findChild<QPushButton*>("cmdClear")->geometry(), QRect(790, 421, 75, 23));
    EXPECT_EQ(s.findChild<QCheckBox*>("cbVisible3")->geometry(), QRect(700, 84, 160, 17));
    EXPECT_EQ(s.findChild<QCheckBox*>("cbAxis0")->geometry(), QRect(663, 12, 37, 17));
}

TEST(ScopeWindow, BoxesMoveAndHideSeriesAndAddAndClearChangePoints)
{
    scope s;
    auto* axis0 = s.findChild<QCheckBox*>("cbAxis0");
    auto* axis2 = s.findChild<QCheckBox*>("cbAxis2");
    // Axis box 0 starts unchecked and box 2 checked, so one click each covers both directions. Old
    // and new axis are both tested, because a series attached to two axes would pass the first
    // check alone.
    axis0->click();
    EXPECT_EQ(axis0->text(), "R");
    EXPECT_TRUE(SeriesOf(s, 0)->attachedAxes().contains(Axis(s, "axisY2")));
    EXPECT_FALSE(SeriesOf(s, 0)->attachedAxes().contains(Axis(s, "axisY")));
    axis2->click();
    EXPECT_EQ(axis2->text(), "L");
    EXPECT_TRUE(SeriesOf(s, 2)->attachedAxes().contains(Axis(s, "axisY")));
    EXPECT_FALSE(SeriesOf(s, 2)->attachedAxes().contains(Axis(s, "axisY2")));

    s.findChild<QCheckBox*>("cbVisible1")->click();
    EXPECT_FALSE(SeriesOf(s, 1)->isVisible());
    s.findChild<QCheckBox*>("cbVisible1")->click();
    EXPECT_TRUE(SeriesOf(s, 1)->isVisible());

    // The x value is the point's index within its own channel: channel 1 gets 0 and 1, and channel
    // 3 starts at 0 again although its point came later.
    s.Add(1, 2.5);
    s.Add(1, -4.0);
    s.Add(3, 7.0);
    s.Add(4, 1.0);   // no such channel
    s.Add(255, 1.0); // nor this
    EXPECT_EQ(SeriesOf(s, 1)->points(), (QList<QPointF>{{0, 2.5}, {1, -4.0}}));
    EXPECT_EQ(SeriesOf(s, 3)->points(), (QList<QPointF>{{0, 7.0}}));
    // The axes take in every point.
    EXPECT_LE(Axis(s, "axisY")->min(), -4.0);
    // Bounds are compared as inequalities, which leaves the axes free to keep a margin around the
    // data.
    EXPECT_GE(Axis(s, "axisY")->max(), 2.5);
    EXPECT_GE(Axis(s, "axisX")->max(), 1.0);

    s.findChild<QPushButton*>("cmdClear")->click();
    for (int n = 0; n < 4; ++n)
        EXPECT_EQ(SeriesOf(s, n)->count(), 0);
}

TEST(ScopeWindow, ExportToCsvWritesTheChartsPoints)
{
    TempDir dir;
    scope s;
    for (int k = 0; k < 3; ++k) {
        s.Add(0, 1.0 + k);
        s.Add(1, -2.0);
        s.Add(2, 0.5 * k);
        s.Add(3, 0.0);
    }
    s.Add(2, 99.0); // a point beyond the first series' length is not exported
    ScriptedDialog dialog;
    // The upper-case extension shows that the format is picked without regard to case.
    dialog.answer = scope::SaveFileChoice{dir.File("out.CSV"), "csv files (*.csv)"};
    dialog.Install(s);

    s.findChild<QPushButton*>("cmdExport")->click();
    EXPECT_EQ(dialog.calls, 1);
    // No raw file has been exported by this window yet, so there is no name to start from.
    EXPECT_EQ(dialog.askedStart, "");
    EXPECT_EQ(dialog.askedFilter, "raw files (*.raw);;txt files (*.txt);;csv files (*.csv);;All files (*.*)");
    // Each row holds the point index and the four values, with six decimals and a three-digit
    // exponent. For k = 1 that is 1, 2.0, -2.0, 0.5 and 0. Channel 2 has four points, yet the file
    // stops after three rows.
    EXPECT_EQ(ReadAll(dir.File("out.CSV")),
              "time,VCell1,VCell2,IConvL,IConvH\r\n"
              "0.000000e+000,1.000000e+000,-2.000000e+000,0.000000e+000,0.000000e+000\r\n"
              "1.000000e+000,2.000000e+000,-2.000000e+000,5.000000e-001,0.000000e+000\r\n"
              "2.000000e+000,3.000000e+000,-2.000000e+000,1.000000e+000,0.000000e+000\r\n");
    // Qt stacks override cursors, so a set without its matching restore would leave one here.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(ScopeWindow, ExportChoosesByExtensionAndRemembersRawFiles)
{
    TempDir dir;
    scope s;
    s.Add(0, 1.0);
    s.Add(1, 2.0);
    ScriptedDialog dialog;
    dialog.Install(s);
    QPushButton* cmdExport = s.findChild<QPushButton*>("cmdExport");

    // The filter names no format here, so the extension alone must select the text export.
    dialog.answer = scope::SaveFileChoice{dir.File("a.txt"), "All files (*.*)"};
    cmdExport->click();
    // The heading is 34 characters long: 28 for the five names, 4 tabs and the \r\n.
    EXPECT_EQ(ReadAll(dir.File("a.txt")).substr(0, 34), "time\tVCell1\tVCell2\tIConvL\tIConvH\r\n");

    dialog.answer = scope::SaveFileChoice{dir.File("a.raw"), "raw files (*.raw)"};
    cmdExport->click();
    EXPECT_EQ(ReadAll(dir.File("a.raw")).substr(0, 25), "Title: Quenlar Solutions\n");
    EXPECT_EQ(s.formatter().GetFileName(), dir.File("a.raw").toStdString());
    // The next dialog starts at the last raw file.
    dialog.answer = std::nullopt;
    // This click exports nothing; it only makes the window ask again, so that the suggested start
    // name can be read.
    cmdExport->click();
    EXPECT_EQ(dialog.askedStart, dir.File("a.raw"));

    // A name without extension takes the chosen filter's.
    dialog.answer = scope::SaveFileChoice{dir.File("b"), "csv files (*.csv)"};
    cmdExport->click();
    EXPECT_TRUE(Exists(dir.File("b.csv")));

    // Other extensions, or none with "All files", write nothing.
    dialog.answer = scope::SaveFileChoice{dir.File("c.dat"), "All files (*.*)"};
    cmdExport->click();
    dialog.answer = scope::SaveFileChoice{dir.File("d"), "All files (*.*)"};
    cmdExport->click();
    EXPECT_FALSE(Exists(dir.File("c.dat")));
    EXPECT_FALSE(Exists(dir.File("d")));
}

TEST(ScopeWindow, AFailedExportReportsFalseAndRestoresTheCursor)
{
    TempDir dir;
    scope s;
    s.Add(0, 1.0);
    // A successful raw export first gives the formatter a name, which the failures below must not
    // replace.
    ASSERT_TRUE(s.ExportRaw(dir.File("ok.raw")));
    // The directory "missing" is never created, so this file and the next can't be opened.
    EXPECT_FALSE(s.ExportRaw(dir.File("missing/x.raw")));
    EXPECT_FALSE(s.ExportText(dir.File("missing/x.txt")));
    // The target is the directory itself, which can't be opened for writing.
    EXPECT_FALSE(s.ExportCsv(QString::fromStdString(dir.Path().string())));
    // A full disk: the link's target refuses every write.
    if (std::filesystem::exists("/dev/full")) {
        // Opening /dev/full succeeds and the error appears only when data is written out, so a
        // check of the open alone would report success. Cleaning up the directory removes the
        // link, not its target.
        std::filesystem::create_symlink("/dev/full", dir.Path() / "full.raw");
        EXPECT_FALSE(s.ExportRaw(dir.File("full.raw")));
    }
    EXPECT_EQ(s.formatter().GetFileName(), dir.File("ok.raw").toStdString());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

int main(int argc, char** argv)
{
    // Widgets need a QApplication, so it is built before the tests run and outlives them. It also
    // takes Qt's own options out of argc and argv before GoogleTest reads the rest.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
