/*
 * Plots four channels as lines over a sample index, with a left and a right Y axis, and writes the
 * plotted points to a raw, txt or csv file through FormatterLTSpice. Values enter through Add,
 * which extends a series and its stored minimum and maximum; updateRanges turns these into axis
 * limits whenever data or axis choice change. An export runs from the button through the
 * replaceable save dialog to exportWith, which reads the points back from the chart. Series,
 * ranges and check boxes share one index, the channel's position in the name list, so their order
 * must agree.
 */
#include "scope/scope.h"

#include "waveform/formatter_ltspice.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLegend>
#include <QPushButton>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

#include <algorithm>

using LTSpice::FormatterLTSpice;

const QStringList scope::channels{"VCell1", "VCell2", "IConvL", "IConvH"};

// The ";;" separators matter: runSaveFileDialog1 splits at them, and WithFilterExtension reads the
// extension out of the brackets of the chosen entry.
const QString scope::kRealFilter =
    QStringLiteral("raw files (*.raw);;txt files (*.txt);;csv files (*.csv);;All files (*.*)");
const QString scope::kComplexFilter = QStringLiteral("raw files (*.raw);;txt files (*.txt);;All files (*.*)");

namespace {

// The window size for which the rectangles in the constructor were laid out; placeControls
// measures growth and shrinkage against it.
constexpr int kDesignWidth = 777;
constexpr int kDesignHeight = 406;

// Decides the starting axis only, by a capital I: IConvL and IConvH start on the right, VCell1 and
// VCell2 on the left. The check boxes can change it later.
bool OnSecondaryAxis(const QString& channel) { return channel.startsWith('I'); }

// A name typed without an extension takes the one of the chosen filter, as
// save dialogs usually do; "*.*" adds none.
QString WithFilterExtension(const QString& fileName, const QString& selectedFilter)
{
    if (!QFileInfo(fileName).suffix().isEmpty())
        return fileName;
    // Matches a bracketed pattern such as "(*.txt)" and captures "txt", so "run1" becomes
    // "run1.txt". "(*.*)" cannot match, because the class holds letters and digits only.
    static const QRegularExpression pattern(QStringLiteral("\\(\\*\\.([A-Za-z0-9]+)\\)"));
    const auto m = pattern.match(selectedFilter);
    return m.hasMatch() ? fileName + '.' + m.captured(1) : fileName;
}

// Keeps the wait cursor up for exactly as long as it lives.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    // A copy would restore the cursor a second time, and Qt keeps override cursors on a stack that
    // needs one restore per set.
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

} // namespace

scope::scope(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      lt(std::make_unique<FormatterLTSpice>())
{
    setObjectName("scope");
    setWindowTitle(tr("scope"));

    chartArea = new QChart();
    chartArea->setObjectName("ChartArea1");
    chartArea->legend()->setObjectName("Legend1");
    chartArea->legend()->setVisible(true);
    axisX = new QValueAxis(chartArea);
    axisY = new QValueAxis(chartArea);
    axisY2 = new QValueAxis(chartArea);
    axisX->setObjectName("axisX");
    axisY->setObjectName("axisY");
    axisY2->setObjectName("axisY2");
    chartArea->addAxis(axisX, Qt::AlignBottom);
    chartArea->addAxis(axisY, Qt::AlignLeft);
    chartArea->addAxis(axisY2, Qt::AlignRight);

    chart1 = new QChartView(chartArea, this); // the view owns the chart
    chart1->setObjectName("chart1");
    anchored.push_back({chart1, QRect(12, 12, 545, 382), true, true, true, true});

    cmdExport = new QPushButton(tr("Export"), this);
    cmdExport->setObjectName("cmdExport");
    anchored.push_back({cmdExport, QRect(609, 371, 75, 23), false, false, true, true});
    cmdClear = new QPushButton(tr("Clear"), this);
    cmdClear->setObjectName("cmdClear");
    anchored.push_back({cmdClear, QRect(690, 371, 75, 23), false, false, true, true});
    connect(cmdExport, &QPushButton::clicked, this, &scope::cmdExport_Click);
    connect(cmdClear, &QPushButton::clicked, this, &scope::cmdClear_Click);

    lt->Init("Korvane Tester Scope");
    for (int n = 0; n < channels.size(); ++n) {
        const QString& name = channels[n];
        // Names are registered in the same order as the series are added to the chart, so the list
        // from chartSeries lines up with them by position.
        lt->AddChannel(name.toStdString());

        auto* s = new QLineSeries(chartArea);
        s->setName(name);
        s->setObjectName(name);
        s->setProperty("tag", n);
        chartArea->addSeries(s);
        s->attachAxis(axisX);
        s->attachAxis(OnSecondaryAxis(name) ? axisY2 : axisY);
        series.push_back(s);
        ranges.emplace_back();

        auto* visible = new QCheckBox(name, this);
        visible->setObjectName(QString("cbVisible%1").arg(n));
        visible->setChecked(true);
        anchored.push_back({visible, QRect(600, 12 + 24 * n, 160, 17), false, true, true, false});
        // Hiding affects the drawing only: updateRanges still counts a hidden channel, and
        // chartSeries still exports it.
        connect(visible, &QCheckBox::toggled, this, [this, n](bool on) {
            series[static_cast<size_t>(n)]->setVisible(on);
        });
        visibleBoxes.push_back(visible);

        const bool secondary = OnSecondaryAxis(name);
        auto* axis = new QCheckBox(secondary ? "R" : "L", this);
        axis->setObjectName(QString("cbAxis%1").arg(n));
        // Checked before the signal is connected, because setSecondaryAxis looks the box up in
        // axisBoxes, where it is not yet stored.
        axis->setChecked(secondary);
        anchored.push_back({axis, QRect(563, 12 + 24 * n, 37, 17), false, true, true, false});
        connect(axis, &QCheckBox::toggled, this, [this, n](bool on) { setSecondaryAxis(n, on); });
        axisBoxes.push_back(axis);
    }
    updateRanges();

    saveFileDialog = [this](const QString& start, const QString& filter) {
        return runSaveFileDialog1(start, filter);
    };

    resize(kDesignWidth, kDesignHeight);
    placeControls(); // a hidden window gets its resize event only when shown
}

scope::~scope() = default;

const FormatterLTSpice& scope::formatter() const { return *lt; }

void scope::placeControls()
{
    // Differences from the design size, negative when the window is smaller. At a width of 877, dw
    // is 100: a widget held on both sides grows from 545 to 645, and one held only on the right
    // moves from 609 to 709. Starting from the design rectangle each time keeps rounding or
    // clamping from adding up over many resizes.
    const int dw = width() - kDesignWidth;
    const int dh = height() - kDesignHeight;
    for (const Anchored& a : anchored) {
        QRect r = a.design;
        if (a.left && a.right)
            r.setWidth(std::max(0, r.width() + dw));
        else if (a.right)
            r.moveLeft(r.left() + dw);
        if (a.top && a.bottom)
            r.setHeight(std::max(0, r.height() + dh));
        else if (a.bottom)
            r.moveTop(r.top() + dh);
        a.widget->setGeometry(r);
    }
}

void scope::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeControls();
}

void scope::setSecondaryAxis(int channel, bool secondary)
{
    QLineSeries* s = series[static_cast<size_t>(channel)];
    // The old axis has to go first: updateRanges assigns a series by whether axisY2 is among its
    // attached axes, so one left on both would still count as right.
    s->detachAxis(secondary ? axisY : axisY2);
    s->attachAxis(secondary ? axisY2 : axisY);
    axisBoxes[static_cast<size_t>(channel)]->setText(secondary ? "R" : "L");
    updateRanges();
}

void scope::updateRanges()
{
    int longest = 0;
    ValueRange left, right;
    for (size_t n = 0; n < series.size(); ++n) {
        longest = std::max(longest, series[n]->count());
        // A channel without values has no meaningful minimum or maximum and must not pull the axis
        // towards zero.
        if (!ranges[n].any)
            continue;
        ValueRange& r = series[n]->attachedAxes().contains(axisY2) ? right : left;
        r.min = r.any ? std::min(r.min, ranges[n].min) : ranges[n].min;
        r.max = r.any ? std::max(r.max, ranges[n].max) : ranges[n].max;
        r.any = true;
    }
    // Sample n sits at x = n, so 5 samples give 0 to 4. The lower bound of 1 keeps the axis from
    // collapsing with no sample or just one.
    axisX->setRange(0, std::max(longest - 1, 1));
    // An axis without data shows 0 to 1. Equal limits get one unit on either side, so a constant
    // 3.5 is drawn between 2.5 and 4.5 instead of on an axis of zero height.
    const auto apply = [](QValueAxis* axis, const ValueRange& r) {
        if (!r.any)
            axis->setRange(0, 1);
        else if (r.min == r.max)
            axis->setRange(r.min - 1, r.max + 1);
        else
            axis->setRange(r.min, r.max);
    };
    apply(axisY, left);
    apply(axisY2, right);
}

void scope::Add(quint8 channel, double value)
{
    // Channel numbers beyond the list are dropped silently; with four channels, 0 to 3 are
    // accepted.
    if (channel >= series.size())
        return;
    QLineSeries* s = series[channel];
    // The count before appending is the new point's x, so samples are numbered from 0 and start
    // there again after Clear.
    s->append(static_cast<qreal>(s->count()), value);
    ValueRange& r = ranges[channel];
    // The first value replaces the limits rather than being compared with them; "any" is therefore
    // set only after both lines have read it.
    r.min = r.any ? std::min(r.min, value) : value;
    r.max = r.any ? std::max(r.max, value) : value;
    r.any = true;
    updateRanges();
}

void scope::Clear()
{
    for (QLineSeries* s : series)
        s->clear();
    // The limits are stored apart from the points, so without this the axes would keep the old
    // span.
    std::fill(ranges.begin(), ranges.end(), ValueRange{});
    updateRanges();
}

void scope::cmdClear_Click() { Clear(); }

std::vector<LTSpice::Series> scope::chartSeries() const
{
    std::vector<LTSpice::Series> out;
    for (QAbstractSeries* abstract : chartArea->series()) {
        LTSpice::Series points;
        if (auto* line = qobject_cast<QXYSeries*>(abstract)) {
            const QList<QPointF> chartPoints = line->points();
            points.reserve(static_cast<size_t>(chartPoints.size()));
            for (const QPointF& p : chartPoints)
                points.push_back({p.x(), p.y()});
        }
        // Added even when the cast fails and the list is empty, so that later series keep their
        // positions.
        out.push_back(std::move(points));
    }
    return out;
}

bool scope::exportWith(const QString& fileName, void (FormatterLTSpice::*write)(const std::string&))
{
    // Outside the try block, so the cursor comes back on success, on refusal by GrabData and after
    // an exception alike.
    WaitCursor wait;
    try {
        if (!lt->GrabData(chartSeries()))
            return false;
        ((*lt).*write)(QFile::encodeName(fileName).toStdString());
        return true;
    } catch (...) {
        // The window shows no errors; the caller gets false.
        return false;
    }
}

bool scope::ExportRaw(const QString& fileName) { return exportWith(fileName, &FormatterLTSpice::WriteRaw); }
bool scope::ExportText(const QString& fileName) { return exportWith(fileName, &FormatterLTSpice::WriteText); }
bool scope::ExportCsv(const QString& fileName) { return exportWith(fileName, &FormatterLTSpice::WriteCSV); }

void scope::setSaveFileDialog(SaveFileDialogHook hook)
{
    // An empty hook brings the built-in dialog back.
    if (hook) {
        saveFileDialog = std::move(hook);
    } else {
        saveFileDialog = [this](const QString& start, const QString& filter) {
            return runSaveFileDialog1(start, filter);
        };
    }
}

std::optional<scope::SaveFileChoice> scope::runSaveFileDialog1(const QString& startFileName, const QString& filter)
{
    // Created on first use and then kept; the filters are set again on each call because they
    // depend on the formatter's flags.
    if (!saveFileDialog1) {
        saveFileDialog1 = new QFileDialog(this);
        saveFileDialog1->setObjectName("saveFileDialog1");
        saveFileDialog1->setAcceptMode(QFileDialog::AcceptSave);
        saveFileDialog1->setFileMode(QFileDialog::AnyFile);
    }
    saveFileDialog1->setNameFilters(filter.split(";;"));
    if (!startFileName.isEmpty())
        saveFileDialog1->selectFile(startFileName);
    if (saveFileDialog1->exec() != QDialog::Accepted || saveFileDialog1->selectedFiles().isEmpty())
        return std::nullopt;
    return SaveFileChoice{saveFileDialog1->selectedFiles().constFirst(), saveFileDialog1->selectedNameFilter()};
}

void scope::cmdExport_Click()
{
    using LTSpice::HasFlag;
    using LTSpice::RawFlags;
    const RawFlags flags = lt->GetFlags();
    // Data flagged both complex and real still gets the filter list with csv.
    const bool complexOnly = HasFlag(flags, RawFlags::Complex) && !HasFlag(flags, RawFlags::Real);
    const auto choice = saveFileDialog(QFile::decodeName(QByteArray::fromStdString(lt->GetFileName())),
                                       complexOnly ? kComplexFilter : kRealFilter);
    if (!choice || choice->fileName.isEmpty())
        return;
    // The extension is completed before it is examined, since it alone picks the writer;
    // lower-casing lets "RUN.CSV" reach ExportCsv.
    const QString fileName = WithFilterExtension(choice->fileName, choice->selectedFilter);
    const QString extension = QFileInfo(fileName).suffix().toLower();
    // The result is not shown: the window reports no errors.
    if (extension == "raw")
        ExportRaw(fileName);
    else if (extension == "txt")
        ExportText(fileName);
    else if (extension == "csv")
        ExportCsv(fileName);
}
