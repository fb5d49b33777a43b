/*
 * Shows cell voltage and temperature over time in two charts and saves them as a picture or a CSV
 * file. Tick changes in the list model are collected into one pass of syncLines(), which rebuilds
 * names, colours and the paint items' line lists; updatePlots() then has data_ compute the view
 * and hands the result to the paint items, and applyAxes() places the time marks and value ranges.
 * data_ holds the lines and the time window, while the widgets and items here only display them.
 * syncLines() has to come before updatePlots(), because the items draw through pointers it sets.
 * Zooming, panning, changing the span and resetting redraw without reading the ticks in the list
 * again.
 */
#include "plot/cell_plot_window.h"

#include "plot/chart_items.h"
#include "plotting/time_ticks.h"
#include "tester/cell_history.h"
#include "tester/cell_lists.h"
#include "tester/cell_plot_data.h"

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QtCharts/QLegend>

#include <algorithm>
#include <cmath>

const QString CellPlotWindow::kPictureFilter = QStringLiteral("PNG pictures (*.png)");
const QString CellPlotWindow::kDataFilter = QStringLiteral("CSV files (*.csv)");

namespace {

using cellplot::Band;
using cellplot::LinesItem;
using cellplot::PlotView;
using cellplot::TimeAxisItem;
using tester::CellPlotData;
// These two also index charts_ and the per-line points and breaks, so the creation order in the
// constructor has to match them.
constexpr int voltageChart = CellPlotData::voltageChart;
constexpr int temperatureChart = CellPlotData::temperatureChart;

// The list's colour classes of a cell voltage, in volts: red outside the
// outer limits, dark orange between the outer and inner ones.
const QColor faintRed(255, 0, 0, 30);
const QColor faintOrange(255, 140, 0, 30);
constexpr double volts(int millivolts) { return millivolts / 1000.0; }
// The 1e9 ends stand for "no limit"; LinesItem::draw clamps a band to the visible range, so they
// never reach a pixel computation as they are. Between the two orange bands nothing is listed, and
// the background stays white there.
const Band voltageBands[] = {
    {-1e9, volts(tester::voltageRedLowMv), faintRed},
    {volts(tester::voltageRedLowMv), volts(tester::voltageOrangeLowMv), faintOrange},
    {volts(tester::voltageOrangeHighMv), volts(tester::voltageRedHighMv), faintOrange},
    {volts(tester::voltageRedHighMv), 1e9, faintRed}};

// Adds the extension only where the name has no suffix at all: "cells" becomes "cells.csv", while
// "cells.txt" and "run.1" stay as typed.
QString withExtension(const QString& fileName, const char* extension)
{
    return QFileInfo(fileName).suffix().isEmpty() ? fileName + '.' + extension : fileName;
}

} // namespace

// The list model is only observed, not owned. The charts are built before the signals are
// connected, and the closing updatePlots() relies on both of them existing.
CellPlotWindow::CellPlotWindow(const tester::CellHistory& history, QAbstractItemModel* list,
                               const QString& listCaption, QWidget* parent)
    : QWidget(parent, Qt::Window), list_(list), data_(std::make_unique<CellPlotData>(history))
{
    setWindowTitle(tr("Cell plots - %1").arg(listCaption));

    cmdPause = new QPushButton(tr("Pause"), this);
    cmdPause->setObjectName("cmdPause");
    cbSpan = new QComboBox(this);
    cbSpan->setObjectName("cbSpan");
    for (int m : spanMinutes)
        cbSpan->addItem(tr("%1 min").arg(m));
    // Selects 5 minutes. It runs before the combo box is connected, so cbSpan_SelectedIndexChanged
    // is not called for it.
    cbSpan->setCurrentIndex(1);
    cmdResetZoom = new QPushButton(tr("Reset zoom"), this);
    cmdResetZoom->setObjectName("cmdResetZoom");
    cbClockTime = new QCheckBox(tr("Clock time"), this);
    cbClockTime->setObjectName("cbClockTime");
    cmdSavePicture = new QPushButton(tr("Save picture…"), this);
    cmdSavePicture->setObjectName("cmdSavePicture");
    cmdSaveData = new QPushButton(tr("Save data…"), this);
    cmdSaveData->setObjectName("cmdSaveData");
    labelStatus = new QLabel(this);
    labelStatus->setObjectName("labelStatus");

    auto* bar = new QHBoxLayout;
    bar->addWidget(cmdPause);
    auto* spanLabel = new QLabel(tr("Span"), this);
    spanLabel->setObjectName("labelSpan");
    bar->addWidget(spanLabel);
    bar->addWidget(cbSpan);
    bar->addWidget(cmdResetZoom);
    bar->addWidget(cbClockTime);
    bar->addStretch(1);
    bar->addWidget(cmdSavePicture);
    bar->addWidget(cmdSaveData);

    plotArea = new QWidget(this);
    plotArea->setObjectName("plotArea");
    auto* plots = new QVBoxLayout(plotArea);
    plots->setContentsMargins(0, 0, 0, 0);
    plots->setSpacing(0);

    const char* names[] = {"chartVoltage", "chartTemperature"};
    const char* titles[] = {QT_TR_NOOP("Cell voltage [V]"), QT_TR_NOOP("Temperature [°C]")};
    for (int i = 0; i < 2; ++i) {
        Chart& c = charts_[static_cast<size_t>(i)];
        c.chart = new QChart;
        c.chart->setObjectName(names[i]);
        c.chart->setBackgroundVisible(false);  // the view paints it
        c.chart->setMargins(QMargins(4, 4, 4, 4));
        c.y = new QValueAxis(c.chart);
        c.y->setObjectName("axisY");
        c.y->setTitleText(tr(titles[i]));
        c.chart->addAxis(c.y, Qt::AlignLeft);
        c.chart->legend()->setVisible(false);  // one list beside both charts, which scrolls
        // The time axis moves with every tick while following: the window
        // draws it, in seconds or as clock times, in the value axis' style.
        auto* lines = new LinesItem(c.chart, CellPlotData::unit[static_cast<size_t>(i)]);
        // The grid and axis colours are copied from the value axis because LinesItem paints the
        // grid into its own image. The chart's own grid is switched off below, or it would be
        // drawn a second time.
        lines->gridColour = c.y->gridLinePen().color().rgba();
        lines->axisColour = c.y->linePen().color().rgba();
        c.y->setGridLineVisible(false);
        if (i == voltageChart)
            lines->bands = voltageBands;
        c.lines = lines;
        c.time = new TimeAxisItem(c.chart, c.y);

        auto* view = new PlotView(c.chart, plotArea);  // the view owns the chart
        view->setObjectName(names[i]);
        // `at` is a share of the view's width and is turned into a wall-clock time here: with a
        // view 300000 ms long, 0.25 means 75000 ms after its start.
        view->onZoom = [this](double factor, double at) {
            zoomTime(factor, viewStartMs() + at * (viewEndMs() - viewStartMs()));
        };
        view->onPan = [this, i](double timeShare, double valueShare) { pan(i, timeShare, valueShare); };
        // The thinning and the time axis' places depend on the width; a
        // paused view stays where it is.
        view->onResized = [this] {
            // A resize can arrive while this loop is still running, and updatePlots() touches both
            // charts. The second view pointer is set last, so it tells that both are ready.
            if (charts_[temperatureChart].view)  // both charts made
                updatePlots(false);
        };
        c.view = view;
        plots->addWidget(view, 1);
    }

    legend = new QListWidget(this);
    legend->setObjectName("legend");
    legend->setSelectionMode(QAbstractItemView::NoSelection);
    legend->setFocusPolicy(Qt::NoFocus);
    legend->setFixedWidth(190);

    auto* middle = new QHBoxLayout;
    middle->addWidget(plotArea, 1);
    middle->addWidget(legend);
    auto* top = new QVBoxLayout(this);
    top->addLayout(bar);
    top->addLayout(middle, 1);
    top->addWidget(labelStatus);

    connect(cmdPause, &QPushButton::clicked, this, &CellPlotWindow::cmdPause_Click);
    connect(cmdResetZoom, &QPushButton::clicked, this, &CellPlotWindow::cmdResetZoom_Click);
    connect(cmdSavePicture, &QPushButton::clicked, this, &CellPlotWindow::cmdSavePicture_Click);
    connect(cmdSaveData, &QPushButton::clicked, this, &CellPlotWindow::cmdSaveData_Click);
    connect(cbSpan, &QComboBox::currentIndexChanged, this, &CellPlotWindow::cbSpan_SelectedIndexChanged);
    connect(cbClockTime, &QCheckBox::toggled, this, &CellPlotWindow::cbClockTime_Toggled);
    // Only changes that begin in column 0, where the check boxes are, matter here; updates
    // starting in another column are dropped before listChanged().
    connect(list_, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& tl, const QModelIndex& br, const QList<int>& roles) {
                if (tl.column() == 0)
                    listChanged(tl.row(), br.row(), roles);
            });
    // A reset carries no roles. The empty list passes the role test in listChanged(), so the ticks
    // are read again.
    connect(list_, &QAbstractItemModel::modelReset, this, [this] { listChanged(0, tester::listRowCount - 1, {}); });

    // Empty hooks install the real dialogs, so both functions are callable from here on.
    setSaveFileDialog({});
    setOverwriteQuestion({});
    resize(1000, 720);
    updatePlots();
}

// Defined here, where CellPlotData is a complete type; the header only declares it, and the
// unique_ptr could not delete it there.
CellPlotWindow::~CellPlotWindow() = default;

bool CellPlotWindow::following() const { return data_->window().following(); }

double CellPlotWindow::viewStartMs() const { return data_->window().startMs(); }

double CellPlotWindow::viewEndMs() const { return data_->window().endMs(); }

QPushButton* CellPlotWindow::addOpenButton(QWidget* tab, const char* objectName)
{
    // The button belongs to the tab and is deleted with it. The connection below uses this window
    // as its context, so it ends if the window goes first.
    auto* button = new QPushButton(tr("Plot"), tab);
    button->setObjectName(objectName);
    button->setGeometry(420, 2, 90, 24);  // beside "Start Recording", left of the connection picture
    button->raise();
    connect(button, &QPushButton::clicked, this, [this] {
        // show() alone does nothing for a window that is already open but covered, hence the two
        // calls after it.
        show();
        raise();
        activateWindow();
    });
    return button;
}

// ---- following the list and the history ----

void CellPlotWindow::refresh()
{
    // Skipped ticks need no bookkeeping: showEvent() and resuming in cmdPause_Click() run the same
    // two steps and catch up.
    if (paused_ || !isVisible())
        return;
    syncLines();
    updatePlots();
}

void CellPlotWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Ticks in the list may have changed while the window was hidden, when listChanged() leaves
    // the redraw undone.
    syncLines();
    updatePlots();
}

void CellPlotWindow::listChanged(int, int, const QList<int>& roles)
{
    // By Qt's convention an empty role list means that anything may have changed, so only a
    // non-empty list without the check state is ignored.
    if (!roles.isEmpty() && !roles.contains(Qt::CheckStateRole))
        return;
    // Told before the pending test, so data_ hears of a change even when a redraw is already
    // queued.
    data_->selectionChanged();
    // "Select all" ticks the rows one by one: redraw once, after the last.
    if (selectionPending_)
        return;
    selectionPending_ = true;
    // A zero timer fires once control is back in the event loop. If a loop ticks 100 rows, the
    // first one queues this and the other 99 return above, giving one redraw.
    QTimer::singleShot(0, this, [this] {
        // Cleared before the visibility test; otherwise a change made while hidden would block
        // later redraws for good.
        selectionPending_ = false;
        if (!isVisible())
            return;
        syncLines();
        updatePlots(!paused_);  // a paused view stays
    });
}

bool CellPlotWindow::isTicked(int id) const
{
    // Ids start at 1 and rows at 0, so id 1 is read from row 0.
    return list_->data(list_->index(id - 1, 0), Qt::CheckStateRole).toInt() == Qt::Checked;
}

void CellPlotWindow::syncLines()
{
    // When data_ reports no change, the looks, the legend and the items' pointers are still valid
    // and are kept.
    if (!data_->syncLines([this](int id) { return isTicked(id); }))
        return;
    // The order matters from here: the names create the entries, colourLines() fills in their
    // colours, and the legend and the paint items read both.
    looks_.clear();
    for (const auto& [id, line] : data_->lines())
        looks_[id].name = tr("%1 · battery %2 %3").arg(id).arg(line.battery + 1).arg(QString::fromStdString(line.serial));
    colourLines();
    fillLegend();
    for (size_t i = 0; i < charts_.size(); ++i) {
        auto* item = static_cast<LinesItem*>(charts_[i].lines);
        // The items get pointers into data_'s lines, not copies. New points therefore show up
        // without another call, but the pointers have to be set again whenever the set of lines
        // changes.
        item->lines.clear();
        for (const auto& [id, line] : data_->lines())
            item->lines.push_back({&line.points[i], looks_[id].colour.rgba(), &line.breaks[i]});
        item->changed();
    }
}

void CellPlotWindow::fillLegend()
{
    legend->clear();
    for (const auto& [id, look] : looks_) {
        QPixmap swatch(14, 4);
        swatch.fill(look.colour);
        legend->addItem(new QListWidgetItem(QIcon(swatch), look.name));
    }
}

// One hue per battery, spread by the golden angle so that neighbours differ;
// the cells of a battery step from dark to light.
void CellPlotWindow::colourLines()
{
    std::map<int, std::vector<Look*>> byBattery;
    // The collected pointers stay valid because a std::map does not move its entries when others
    // are added.
    for (const auto& [id, line] : data_->lines())
        byBattery[line.battery].push_back(&looks_[id]);
    for (auto& [battery, members] : byBattery) {
        // Batteries 0, 1, 2 and 3 get the hues 0, 0.382, 0.764 and 0.146, the last after wrapping
        // round at 1.
        const double hue = std::fmod(battery * 0.381966, 1.0);
        const size_t n = members.size();
        for (size_t k = 0; k < n; ++k) {
            // Three cells get the lightness 0.28, 0.465 and 0.65. A single cell takes 0.4, which
            // also avoids dividing by n - 1 = 0.
            const double lightness = n > 1 ? 0.28 + 0.37 * static_cast<double>(k) / static_cast<double>(n - 1) : 0.4;
            members[k]->colour = QColor::fromHslF(static_cast<float>(hue), 0.85f, static_cast<float>(lightness));
        }
    }
}

void CellPlotWindow::updatePlots(bool follow)
{
    // The lower limit of 50 keeps the column count usable before the layout has given the plot
    // area a width, as LinesItem::draw divides by it.
    const int columns = std::max(50, static_cast<int>(charts_[voltageChart].chart->plotArea().width()));
    data_->update(follow, columns, QDateTime::currentMSecsSinceEpoch());
    for (Chart& c : charts_) {
        auto* item = static_cast<LinesItem*>(c.lines);
        item->tickPx = &data_->tickColumns();
        // The first tick that tickPx covers: the painter subtracts it, so that a point's tick
        // number finds its entry in that list.
        item->from = data_->firstTick();
        item->columns = columns;
        item->dense = data_->dense();
    }
    applyAxes();
}

void CellPlotWindow::applyAxes()
{
    shownTicks_ = timeTicks();
    // Positions on the time axis are seconds since the history's origin, the unit of TimeTick::at.
    // With the origin at 1000000 ms, a view starting at 1060000 ms gives x0 = 60.
    const double origin = static_cast<double>(data_->originMs());
    const double x0 = (viewStartMs() - origin) / 1000.0;
    const double x1 = (viewEndMs() - origin) / 1000.0;
    QStringList labels;
    for (const TimeTick& t : shownTicks_)
        labels.append(t.label);
    const QString title = clockTime_ ? tr("Time") : tr("Time [s]");
    for (size_t i = 0; i < charts_.size(); ++i) {
        Chart& c = charts_[i];
        const plotting::ValueAxis& axis = data_->axis(static_cast<int>(i));
        // Each change relays the chart out: leave what did not change.
        bool yChanged = false;
        // A value axis that is no longer automatic keeps its tick count and only has its range
        // moved.
        if (axis.automatic() && c.y->tickCount() != axis.ticks()) {
            c.y->setTickCount(axis.ticks());
            yChanged = true;
        }
        if (c.y->min() != axis.min() || c.y->max() != axis.max()) {
            c.y->setRange(axis.min(), axis.max());
            yChanged = true;
        }
        const QRectF plot = c.chart->plotArea();
        // Rounded up just as LinesItem::paint does, so that column numbers computed here match its
        // image.
        const int width = static_cast<int>(std::ceil(plot.width()));
        // A mark at the start of the view, one at each label; grid lines at
        // those and at the end of the view.
        std::vector<TimeAxisItem::Mark> marks{{plot.left(), -1}};
        auto* lines = static_cast<LinesItem*>(c.lines);
        lines->gridColumns = {0};
        for (qsizetype i = 0; i < shownTicks_.size(); ++i) {
            const int col = plotting::axisColumn(shownTicks_[i].at, x0, x1, width);
            if (col < 0)
                continue;
            lines->gridColumns.push_back(col);
            // The index refers to the complete label list, so it stays right when ticks outside
            // the view were skipped. The mark at the start carries -1 and is drawn without text.
            marks.push_back({plot.left() + col, static_cast<int>(i)});
        }
        // Column `width` exists because the image is one pixel wider than the plot.
        lines->gridColumns.push_back(width);
        static_cast<TimeAxisItem*>(c.time)->set(title, std::move(marks), labels);
        // Read back from the axis after the change above, so the painted grid agrees with the
        // axis' labels even when the count was left alone.
        lines->yTicks = c.y->tickCount();
        lines->y0 = axis.min();
        lines->y1 = axis.max();
        lines->changed();
        // A full repaint of the view is kept for a changed value axis or plot area; shownPlot
        // remembers the area it was last done for.
        if (yChanged || plot != c.shownPlot) {
            c.shownPlot = plot;
            c.view->viewport()->update();  // the value axis' labels
        }
    }
}

// ---- the user's view ----

void CellPlotWindow::zoomTime(double factor, double atMs)
{
    if (data_->window().zoom(factor, atMs))
        updatePlots();
}

void CellPlotWindow::pan(int chart, double timeShare, double valueShare)
{
    data_->pan(chart, timeShare, valueShare);
    updatePlots();
}

void CellPlotWindow::cmdPause_Click()
{
    paused_ = !paused_;
    cmdPause->setText(paused_ ? tr("Resume") : tr("Pause"));
    // Resuming catches up at once instead of waiting for the next list refresh.
    if (!paused_)
        refresh();
}

void CellPlotWindow::cmdResetZoom_Click()
{
    data_->resetView();
    updatePlots();
}

void CellPlotWindow::cbSpan_SelectedIndexChanged(int index)
{
    // Qt reports -1 when nothing is selected, which would otherwise index outside the array.
    if (index < 0 || index >= static_cast<int>(spanMinutes.size()))
        return;
    // Minutes to milliseconds: 5 becomes 300000.
    data_->window().setSpan(spanMinutes[static_cast<size_t>(index)] * 60 * 1000);
    updatePlots();
}

void CellPlotWindow::cbClockTime_Toggled(bool on)
{
    clockTime_ = on;
    // Only the labels and the places of the marks differ between the two modes, so the data needs
    // no update.
    applyAxes();
}

// Whole seconds counted from the first tick, or clock times on whole
// multiples of the step; plotting::timeTicks places them.
QList<CellPlotWindow::TimeTick> CellPlotWindow::timeTicks() const
{
    const double origin = static_cast<double>(data_->originMs());
    // Seconds count from the history's origin, clock times from midnight UTC.
    QList<TimeTick> ticks;
    for (double ms : plotting::timeTicks(viewStartMs(), viewEndMs(), clockTime_ ? 0.0 : origin)) {
        const QString label = clockTime_ ? QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ms)).toString("HH:mm:ss")
                                         : QString::fromStdString(plotting::secondsLabel(ms, origin));
        // The position counts from the origin in both modes, because applyAxes() compares it with
        // the view in those units; only the label changes.
        ticks.append({label, (ms - origin) / 1000.0});
    }
    return ticks;
}

// ---- saving ----

std::vector<int> CellPlotWindow::lineIds() const { return data_->lineIds(); }

QList<QPointF> CellPlotWindow::points(int id, int chart, double unit) const
{
    // Stays empty for an id that is not drawn. `unit` scales the stored integers: a voltage of
    // 3300 with 0.001 gives 3.3, a temperature of 253 with 0.1 gives 25.3.
    QList<QPointF> out;
    auto it = data_->lines().find(id);
    if (it != data_->lines().end())
        for (const plotting::Point& p : it->second.points[static_cast<size_t>(chart)])
            out.append(QPointF(data_->seconds(p.tick), p.value * unit));
    return out;
}

QList<QPointF> CellPlotWindow::voltagePoints(int id) const { return points(id, voltageChart, 0.001); }

QList<QPointF> CellPlotWindow::temperaturePoints(int id) const { return points(id, temperatureChart, 0.1); }

QColor CellPlotWindow::lineColour(int id) const
{
    auto it = looks_.find(id);
    // An id without a line gives an invalid QColor, which callers can test with isValid().
    return it == looks_.end() ? QColor() : it->second.colour;
}

QStringList CellPlotWindow::timeLabels() const
{
    QStringList labels;
    for (const TimeTick& t : shownTicks_)
        labels.append(t.label);
    return labels;
}

QString CellPlotWindow::lineName(int id) const
{
    auto it = looks_.find(id);
    return it == looks_.end() ? QString() : it->second.name;
}

bool CellPlotWindow::savePicture(const QString& fileName)
{
    // Grabs the widget holding both charts; the legend, the buttons and the status line lie
    // outside it and are not in the picture.
    return plotArea->grab().save(fileName, "PNG");
}

bool CellPlotWindow::saveData(const QString& fileName)
{
    const std::string text = data_->csv();
    QFile f(fileName);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const auto size = static_cast<qint64>(text.size());
    // A short write counts as a failure, not just an error return.
    const bool ok = f.write(text.data(), size) == size;
    f.close();
    // Checked after close(), because buffered data may only reach the disk then and a full disk
    // would show up no earlier.
    return ok && f.error() == QFileDevice::NoError;
}

void CellPlotWindow::cmdSavePicture_Click()
{
    const QString file = askSaveFileName(QStringLiteral("CellPlot.png"), kPictureFilter, "png");
    // Empty means cancelled or refused. Returning without a new status keeps the "Nothing saved"
    // message that askSaveFileName() may have set.
    if (file.isEmpty())
        return;
    showStatus(savePicture(file) ? tr("Picture saved to %1").arg(file) : tr("Unable to write %1").arg(file));
}

void CellPlotWindow::cmdSaveData_Click()
{
    const QString file = askSaveFileName(QStringLiteral("CellPlot.csv"), kDataFilter, "csv");
    if (file.isEmpty())
        return;
    showStatus(saveData(file) ? tr("Data saved to %1").arg(file) : tr("Unable to write %1").arg(file));
}

void CellPlotWindow::showStatus(const QString& text) { labelStatus->setText(text); }

QString CellPlotWindow::askSaveFileName(const QString& startFileName, const QString& filter, const char* extension)
{
    const QString name = saveFileDialog(startFileName, filter);
    if (name.isEmpty())
        return {};
    const QString file = withExtension(name, extension);
    // The dialog asked about the name as it was typed; the extension added
    // here may name another file that exists.
    if (file != name && QFileInfo::exists(file) && !overwriteQuestion(file)) {
        showStatus(tr("Nothing saved: %1 exists").arg(file));
        return {};
    }
    return file;
}

void CellPlotWindow::setOverwriteQuestion(OverwriteQuestionHook hook)
{
    if (hook) {
        overwriteQuestion = std::move(hook);
        return;
    }
    overwriteQuestion = [this](const QString& file) {
        // "No" is the default button, so pressing Enter without reading keeps the existing file.
        return QMessageBox::question(this, windowTitle(),
                                     tr("%1 already exists.\nDo you want to replace it?").arg(file),
                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
    };
}

void CellPlotWindow::setSaveFileDialog(SaveFileDialogHook hook)
{
    if (hook)
        saveFileDialog = std::move(hook);
    else
        saveFileDialog = [this](const QString& start, const QString& filter) { return runSaveFileDialog(start, filter); };
}

QString CellPlotWindow::runSaveFileDialog(const QString& startFileName, const QString& filter)
{
    // One dialog serves both pictures and data, so the filter, suffix and suggested name are set
    // again on each call; only the fixed settings belong in this block.
    if (!saveFileDialog1) {
        saveFileDialog1 = new QFileDialog(this);
        saveFileDialog1->setObjectName("saveFileDialog1");
        saveFileDialog1->setAcceptMode(QFileDialog::AcceptSave);
        saveFileDialog1->setFileMode(QFileDialog::AnyFile);
    }
    saveFileDialog1->setNameFilters({filter});
    // So that the dialog's own question about an existing file is about the
    // name with its extension.
    saveFileDialog1->setDefaultSuffix(QFileInfo(startFileName).suffix());
    saveFileDialog1->selectFile(startFileName);
    if (saveFileDialog1->exec() != QDialog::Accepted || saveFileDialog1->selectedFiles().isEmpty())
        return {};
    return saveFileDialog1->selectedFiles().constFirst();
}
