#include "plot/cell_plot_window.h"

#include "plotting/raster.h"
#include "plotting/thinning.h"
#include "plotting/time_ticks.h"
#include "tester/cell_history.h"
#include "tester/cell_lists.h"

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QStaticText>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLegend>
#include <QtCharts/QLegendMarker>
#include <QtCharts/QValueAxis>

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

const QString CellPlotWindow::kPictureFilter = QStringLiteral("PNG pictures (*.png)");
const QString CellPlotWindow::kDataFilter = QStringLiteral("CSV files (*.csv)");

namespace {

enum ChartIndex { voltageChart = 0, temperatureChart = 1 };

// The list's colour classes of a cell voltage, in volts: red outside the
// outer limits, dark orange between the outer and inner ones.
struct Band {
    double from, to;
    QColor colour;
};
const QColor faintRed(255, 0, 0, 30);
const QColor faintOrange(255, 140, 0, 30);
constexpr double volts(int millivolts) { return millivolts / 1000.0; }
const Band voltageBands[] = {
    {-1e9, volts(tester::voltageRedLowMv), faintRed},
    {volts(tester::voltageRedLowMv), volts(tester::voltageOrangeLowMv), faintOrange},
    {volts(tester::voltageOrangeHighMv), volts(tester::voltageRedHighMv), faintOrange},
    {volts(tester::voltageRedHighMv), 1e9, faintRed}};

// A faint colour as it shows on white.
QRgb onWhite(const QColor& c)
{
    const int a = c.alpha();
    auto mix = [a](int v) { return (v * a + 255 * (255 - a) + 127) / 255; };
    return qRgb(mix(c.red()), mix(c.green()), mix(c.blue()));
}

// A chart view that reports wheel turns and drags to the window, which keeps
// both charts on one time span.
class PlotView : public QChartView {
public:
    PlotView(QChart* chart, QWidget* parent) : QChartView(chart, parent)
    {
        setRenderHint(QPainter::Antialiasing, false);
    }

    std::function<void(double factor, double atShare)> onZoom;  // atShare: 0 left ... 1 right of the plot
    std::function<void(double timeShare, double valueShare)> onPan;
    std::function<void()> onResized;  // the plot area changed

protected:
    // Both charts get the same fixed margins, so that their time axes line
    // up pixel for pixel whatever their value labels take.
    void resizeEvent(QResizeEvent* e) override
    {
        QChartView::resizeEvent(e);
        const QRectF all = chart()->rect();
        chart()->setPlotArea(QRectF(all.left() + 72, all.top() + 16, std::max(10.0, all.width() - 72 - 24),
                                    std::max(10.0, all.height() - 16 - 52)));
        if (onResized)
            onResized();
    }
    void wheelEvent(QWheelEvent* e) override
    {
        const QRectF plot = chart()->plotArea();
        if (plot.width() <= 0 || e->angleDelta().y() == 0 || !onZoom)
            return;
        const double at = std::clamp((e->position().x() - plot.left()) / plot.width(), 0.0, 1.0);
        onZoom(e->angleDelta().y() > 0 ? 0.8 : 1.25, at);
        e->accept();
    }
    void mousePressEvent(QMouseEvent* e) override
    {
        if (e->button() == Qt::LeftButton) {
            dragging_ = true;
            last_ = e->position();
            e->accept();
            return;
        }
        QChartView::mousePressEvent(e);
    }
    void mouseMoveEvent(QMouseEvent* e) override
    {
        const QRectF plot = chart()->plotArea();
        if (!dragging_ || plot.width() <= 0 || plot.height() <= 0 || !onPan) {
            QChartView::mouseMoveEvent(e);
            return;
        }
        const QPointF d = e->position() - last_;
        last_ = e->position();
        onPan(-d.x() / plot.width(), d.y() / plot.height());
        e->accept();
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        if (e->button() == Qt::LeftButton)
            dragging_ = false;
        QChartView::mouseReleaseEvent(e);
    }
    void drawBackground(QPainter* painter, const QRectF& rect) override { painter->fillRect(rect, Qt::white); }

private:
    bool dragging_ = false;
    QPointF last_;
};

// The lines of one chart, rasterised into an image of its plot area: the
// chart's own line series rebuild their shapes point by point on every
// change, and even a painter's polylines cost tens of milliseconds for a
// full loop. The image also holds what lies behind the lines (the bands and
// both grids) and the time axis' line (one column and one row beyond the
// plot area, where the chart's axes put theirs): moving them costs no layout
// of the chart, and an opaque image is copied, not blended, into the view.
class LinesItem : public QGraphicsItem {
public:
    struct Drawn {
        const std::vector<plotting::Point>* points;
        QRgb colour;
    };

    LinesItem(QChart* chart, double unit) : QGraphicsItem(chart), chart_(chart), unit_(unit) { setZValue(50); }

    std::vector<Drawn> lines;
    // Where the points' ticks lie: columns of a view `columns` wide,
    // indexed by tick - from. Dense: many ticks per column.
    const std::vector<double>* tickPx = nullptr;
    int from = 0;
    int columns = 1;
    bool dense = false;
    double y0 = 0, y1 = 1;                // the value axis' range
    int yTicks = 5;                       // the value axis' labels, evenly from y0 to y1
    std::span<const Band> bands;          // behind the lines
    std::vector<int> gridColumns;         // of the time axis, in the plot area
    QRgb gridColour = qRgb(226, 226, 226);
    QRgb axisColour = qRgb(214, 214, 214);

    void changed()
    {
        dirty_ = true;
        // Only a new plot area moves the item; telling the scene otherwise
        // costs it a re-index on every refresh.
        if (chart_->plotArea() != shownArea_) {
            prepareGeometryChange();
            shownArea_ = chart_->plotArea();
        }
        update();
    }
    QRectF boundingRect() const override { return chart_->plotArea().adjusted(0, 0, 1, 1); }
    void paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) override
    {
        const QRectF plot = chart_->plotArea();
        if (plot.isEmpty() || y1 <= y0 || !tickPx)
            return;
        const QSize size(static_cast<int>(std::ceil(plot.width())) + 1, static_cast<int>(std::ceil(plot.height())) + 1);
        // A refresh changes both the lines and the axes, and the view paints
        // for each: the lines are drawn again only when they changed.
        if (dirty_ || image_.size() != size)
            draw(plot, size);
        painter->drawImage(plot.topLeft(), image_);
    }

private:
    void draw(const QRectF& plot, const QSize& size)
    {
        dirty_ = false;
        if (image_.size() != size)
            image_ = QImage(size, QImage::Format_RGB32);
        auto* pixels = reinterpret_cast<uint32_t*>(image_.bits());
        const int stride = static_cast<int>(image_.bytesPerLine() / 4);
        const int width = size.width() - 1, height = size.height() - 1;
        const double sx = plot.width() / columns, sy = plot.height() / (y1 - y0);
        plotting::Raster all(pixels, size.width(), size.height(), stride);
        all.fill(0xFFFFFFFFu);
        // The bands as the view would blend them onto white, row by row.
        for (const Band& b : bands) {
            const int top = static_cast<int>(std::lround((y1 - std::clamp(b.to, y0, y1)) * sy));
            const int bottom = static_cast<int>(std::lround((y1 - std::clamp(b.from, y0, y1)) * sy));
            const QRgb c = onWhite(b.colour);
            for (int r = top; r < bottom; ++r)
                all.row(r, 0, width, c);
        }
        // The value axis' grid where the chart would draw it: the label's
        // place, rounded down.
        for (int k = 1; k < yTicks; ++k)
            all.row(static_cast<int>(std::floor(plot.height() * (1.0 - static_cast<double>(k) / (yTicks - 1)))), 0,
                    width, gridColour);
        for (int c : gridColumns)
            all.column(c, 0, height - 1, gridColour);
        all.row(height, 0, width, axisColour);
        plotting::Raster raster(pixels, width, height, stride);
        const double top = y1 * sy, perValue = unit_ * sy;
        // The ticks' places in this image, shared by all lines.
        tickX_.resize(tickPx->size());
        tickColumn_.resize(tickPx->size());
        for (size_t i = 0; i < tickX_.size(); ++i) {
            tickX_[i] = (*tickPx)[i] * sx;
            tickColumn_[i] = plotting::columnOf(tickX_[i], width);
        }
        const double* px = tickX_.data() - from;
        const int* column = tickColumn_.data() - from;
        for (const Drawn& line : lines) {
            const plotting::Point* points = line.points->data();
            auto at = [points, px, top, perValue](size_t i) {
                return plotting::PixelPoint{px[points[i].tick], top - points[i].value * perValue};
            };
            // Thinned to the extremes of each column, a line is drawn column
            // by column, which costs a fraction of joining its points.
            if (dense) {
                raster.densePolyline(
                    line.points->size(),
                    [&at, column, points](size_t i) { return plotting::ColumnPoint{column[points[i].tick], at(i)}; },
                    line.colour);
                continue;
            }
            buffer_.resize(line.points->size());
            for (size_t i = 0; i < buffer_.size(); ++i)
                buffer_[i] = at(i);
            raster.polyline(buffer_, line.colour);
        }
    }

    QChart* chart_;
    double unit_;  // one stored value in axis units
    QImage image_;
    std::vector<plotting::PixelPoint> buffer_;
    std::vector<double> tickX_;   // by tick in view: its place in pixels
    std::vector<int> tickColumn_; // and its column
    bool dirty_ = true;
    QRectF shownArea_;
};

// Under the plot area: the time axis' tick marks, labels and title, in the
// value axis' fonts and colours. The labels are laid out once per text.
class TimeAxisItem : public QGraphicsItem {
public:
    struct Mark {
        double x;  // in the scene
        int label; // into labels, or -1 for a mark without one
    };

    TimeAxisItem(QChart* chart, const QValueAxis* style) : QGraphicsItem(chart), chart_(chart), style_(style)
    {
        setZValue(50);
    }

    QRectF boundingRect() const override
    {
        const QRectF all = chart_->rect(), plot = chart_->plotArea();
        return QRectF(all.left(), plot.bottom() + 1, all.width(), std::max(0.0, all.bottom() - plot.bottom() - 1));
    }

    // `title` under the labels; `marks` left to right.
    void set(const QString& title, std::vector<Mark> marks, const QStringList& labels)
    {
        if (chart_->plotArea() != shownArea_) {
            prepareGeometryChange();
            shownArea_ = chart_->plotArea();
        }
        if (title != title_.text()) {
            title_.setText(title);
            title_.prepare(QTransform(), style_->titleFont());
        }
        labels_.resize(labels.size());
        for (qsizetype i = 0; i < labels.size(); ++i)
            if (labels_[i].text() != labels[i]) {
                labels_[i].setText(labels[i]);
                labels_[i].prepare(QTransform(), style_->labelsFont());
            }
        marks_ = std::move(marks);
        update();
    }

    void paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) override
    {
        const QRectF plot = chart_->plotArea();
        const double axisY = std::floor(plot.bottom()) + 1;
        painter->setPen(QPen(style_->linePen().color(), 1));
        for (const Mark& m : marks_)
            painter->drawLine(QLineF(m.x + 0.5, axisY, m.x + 0.5, axisY + tickLength - 1));
        painter->setFont(style_->labelsFont());
        painter->setPen(QPen(style_->labelsBrush().color()));
        const QFontMetricsF labelMetrics(style_->labelsFont());
        // In a narrow window a label that would run into the one before is
        // left out.
        double shownRight = -std::numeric_limits<double>::infinity();
        for (const Mark& m : marks_) {
            if (m.label < 0 || m.label >= labels_.size())
                continue;
            const QStaticText& text = labels_[m.label];
            const double left = m.x + 0.5 - text.size().width() / 2;
            if (left < shownRight + labelGap)
                continue;
            painter->drawStaticText(QPointF(left, axisY + labelTop), text);
            shownRight = left + text.size().width();
        }
        painter->setFont(style_->titleFont());
        painter->setPen(QPen(style_->titleBrush().color()));
        const double titleY = axisY + labelTop + labelMetrics.height() + titleGap;
        painter->drawStaticText(QPointF(plot.center().x() - title_.size().width() / 2, titleY), title_);
    }

    static constexpr double tickLength = 4;
    static constexpr double labelTop = 4;  // below the axis line
    static constexpr double titleGap = 5;  // between the labels and the title
    static constexpr double labelGap = 4;  // at least, between two labels

private:
    QChart* chart_;
    const QValueAxis* style_;
    QStaticText title_;
    QList<QStaticText> labels_;
    std::vector<Mark> marks_;
    QRectF shownArea_;
};

QString withExtension(const QString& fileName, const char* extension)
{
    return QFileInfo(fileName).suffix().isEmpty() ? fileName + '.' + extension : fileName;
}

// One balancer's quantity as plotting::thin reads it.
template <class T, bool voltage>
struct SeriesOf {
    const tester::CellHistory& h;
    int id;
    double timeMs(int tick) const { return static_cast<double>(h.timeMs(tick)); }
    uint64_t number(int tick) const { return h.number(tick); }
    bool value(int tick, T& v) const
    {
        const tester::CellSample& s = h.sample(id, tick);
        if constexpr (voltage) {
            v = s.millivolts;
            return s.hasVoltage();
        } else {
            v = s.deciC;
            return s.hasTemperature();
        }
    }
};

} // namespace

CellPlotWindow::CellPlotWindow(const tester::CellHistory& history, QAbstractItemModel* list,
                               const QString& listCaption, QWidget* parent)
    : QWidget(parent, Qt::Window), history_(history), list_(list)
{
    setWindowTitle(QStringLiteral("Cell plots - %1").arg(listCaption));

    cmdPause = new QPushButton("Pause", this);
    cmdPause->setObjectName("cmdPause");
    cbSpan = new QComboBox(this);
    cbSpan->setObjectName("cbSpan");
    for (int m : spanMinutes)
        cbSpan->addItem(QStringLiteral("%1 min").arg(m));
    cbSpan->setCurrentIndex(1);
    cmdResetZoom = new QPushButton("Reset zoom", this);
    cmdResetZoom->setObjectName("cmdResetZoom");
    cbClockTime = new QCheckBox("Clock time", this);
    cbClockTime->setObjectName("cbClockTime");
    cmdSavePicture = new QPushButton(QStringLiteral("Save picture\u2026"), this);
    cmdSavePicture->setObjectName("cmdSavePicture");
    cmdSaveData = new QPushButton(QStringLiteral("Save data\u2026"), this);
    cmdSaveData->setObjectName("cmdSaveData");
    labelStatus = new QLabel(this);
    labelStatus->setObjectName("labelStatus");

    auto* bar = new QHBoxLayout;
    bar->addWidget(cmdPause);
    auto* spanLabel = new QLabel("Span", this);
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
    const char* titles[] = {"Cell voltage [V]", "Temperature [\u00B0C]"};
    for (int i = 0; i < 2; ++i) {
        Chart& c = charts_[static_cast<size_t>(i)];
        c.chart = new QChart;
        c.chart->setObjectName(names[i]);
        c.chart->setBackgroundVisible(false);  // the view paints it
        c.chart->setMargins(QMargins(4, 4, 4, 4));
        c.y = new QValueAxis(c.chart);
        c.y->setObjectName("axisY");
        c.y->setTitleText(QString::fromUtf8(titles[i]));
        c.chart->addAxis(c.y, Qt::AlignLeft);
        c.chart->legend()->setVisible(false);  // one list beside both charts, which scrolls
        // The time axis moves with every tick while following: the window
        // draws it, in seconds or as clock times, in the value axis' style.
        auto* lines = new LinesItem(c.chart, i == voltageChart ? 0.001 : 0.1);
        lines->gridColour = c.y->gridLinePen().color().rgba();
        lines->axisColour = c.y->linePen().color().rgba();
        c.y->setGridLineVisible(false);
        if (i == voltageChart)
            lines->bands = voltageBands;
        c.lines = lines;
        c.time = new TimeAxisItem(c.chart, c.y);

        auto* view = new PlotView(c.chart, plotArea);  // the view owns the chart
        view->setObjectName(names[i]);
        view->onZoom = [this](double factor, double at) {
            zoomTime(factor, viewStartMs_ + at * (viewEndMs_ - viewStartMs_));
        };
        view->onPan = [this, i](double timeShare, double valueShare) { pan(i, timeShare, valueShare); };
        // The thinning and the time axis' places depend on the width; a
        // paused view stays where it is.
        view->onResized = [this] {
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
    connect(list_, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& tl, const QModelIndex& br, const QList<int>& roles) {
                if (tl.column() == 0)
                    listChanged(tl.row(), br.row(), roles);
            });
    connect(list_, &QAbstractItemModel::modelReset, this, [this] { listChanged(0, tester::listRowCount - 1, {}); });

    setSaveFileDialog({});
    setOverwriteQuestion({});
    resize(1000, 720);
    updatePlots();
}

CellPlotWindow::~CellPlotWindow() = default;

QPushButton* CellPlotWindow::addOpenButton(QWidget* tab, const char* objectName)
{
    auto* button = new QPushButton("Plot", tab);
    button->setObjectName(objectName);
    button->setGeometry(420, 2, 90, 24);  // beside "Start Recording", left of the connection picture
    button->raise();
    connect(button, &QPushButton::clicked, this, [this] {
        show();
        raise();
        activateWindow();
    });
    return button;
}

// ---- following the list and the history ----

void CellPlotWindow::refresh()
{
    if (paused_ || !isVisible())
        return;
    syncLines();
    updatePlots();
}

void CellPlotWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    syncLines();
    updatePlots();
}

void CellPlotWindow::listChanged(int, int, const QList<int>& roles)
{
    if (!roles.isEmpty() && !roles.contains(Qt::CheckStateRole))
        return;
    selectionDirty_ = true;
    // "Select all" ticks the rows one by one: redraw once, after the last.
    if (selectionPending_)
        return;
    selectionPending_ = true;
    QTimer::singleShot(0, this, [this] {
        selectionPending_ = false;
        if (!isVisible())
            return;
        syncLines();
        updatePlots(!paused_);  // a paused view stays
    });
}

bool CellPlotWindow::isTicked(int id) const
{
    return list_->data(list_->index(id - 1, 0), Qt::CheckStateRole).toInt() == Qt::Checked;
}

void CellPlotWindow::syncLines()
{
    // Most refreshes change neither the ticked rows nor the balancers.
    if (!selectionDirty_ && syncedBalancers_ == history_.balancersVersion())
        return;
    selectionDirty_ = false;
    syncedBalancers_ = history_.balancersVersion();
    bool changed = false;
    for (int id = 1; id <= tester::CellHistory::ids; ++id) {
        const bool wanted = history_.known(id) && isTicked(id);
        auto it = lines_.find(id);
        if (!wanted) {
            if (it != lines_.end()) {
                lines_.erase(it);
                changed = true;
            }
            continue;
        }
        if (it == lines_.end()) {
            it = lines_.emplace(id, Line{}).first;
            changed = true;
        }
        Line& line = it->second;
        const std::string_view raw = history_.serial(id);
        const QString serial = QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
        if (line.battery != history_.battery(id) || line.serial != serial) {
            line.battery = history_.battery(id);
            line.serial = serial;
            line.name = QStringLiteral("%1 \u00B7 battery %2 %3").arg(id).arg(line.battery + 1).arg(serial);
            changed = true;
        }
    }
    if (!changed)
        return;
    colourLines();
    fillLegend();
    for (size_t i = 0; i < charts_.size(); ++i) {
        auto* item = static_cast<LinesItem*>(charts_[i].lines);
        item->lines.clear();
        for (const auto& [id, line] : lines_)
            item->lines.push_back({&line.points[i], line.colour.rgba()});
        item->changed();
    }
}

void CellPlotWindow::fillLegend()
{
    legend->clear();
    for (const auto& [id, line] : lines_) {
        QPixmap swatch(14, 4);
        swatch.fill(line.colour);
        legend->addItem(new QListWidgetItem(QIcon(swatch), line.name));
    }
}

// One hue per battery, spread by the golden angle so that neighbours differ;
// the cells of a battery step from dark to light.
void CellPlotWindow::colourLines()
{
    std::map<int, std::vector<Line*>> byBattery;
    for (auto& [id, line] : lines_)
        byBattery[line.battery].push_back(&line);
    for (auto& [battery, members] : byBattery) {
        const double hue = std::fmod(battery * 0.381966, 1.0);
        const size_t n = members.size();
        for (size_t k = 0; k < n; ++k) {
            const double lightness = n > 1 ? 0.28 + 0.37 * static_cast<double>(k) / static_cast<double>(n - 1) : 0.4;
            members[k]->colour = QColor::fromHslF(static_cast<float>(hue), 0.85f, static_cast<float>(lightness));
        }
    }
}

void CellPlotWindow::followNewest()
{
    const int n = history_.size();
    if (n == 0) {
        const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch());
        viewStartMs_ = now - spanMs_;
        viewEndMs_ = now;
        return;
    }
    // Until the history covers the span, it grows from the left edge.
    const double first = static_cast<double>(history_.timeMs(0));
    const double newest = static_cast<double>(history_.timeMs(n - 1));
    viewStartMs_ = std::max(newest - spanMs_, first);
    viewEndMs_ = viewStartMs_ + spanMs_;
}

double CellPlotWindow::axisX(int64_t ms) const
{
    return static_cast<double>(ms - originMs_) / 1000.0;
}

void CellPlotWindow::updatePlots(bool follow)
{
    // A history emptied (balancers lost, port or mode changed) starts over:
    // the old view means nothing for what comes next.
    if (history_.size() == 0)
        following_ = true;
    if (following_ && follow)
        followNewest();
    originMs_ = history_.size() > 0 ? history_.originMs() : static_cast<int64_t>(viewStartMs_);

    const auto [from, to] = plotting::ticksInView(
        history_.size(), [this](int tick) { return static_cast<double>(history_.timeMs(tick)); }, viewStartMs_, viewEndMs_);
    const plotting::View view{viewStartMs_, viewEndMs_,
                              std::max(50, static_cast<int>(charts_[voltageChart].chart->plotArea().width()))};
    plotting::ValueRange mv, deciC;
    const double origin = static_cast<double>(originMs_);
    // Every line has the same ticks in view: their columns and places on the
    // time axis are found once, not once per line.
    auto timeOf = [this](int tick) { return static_cast<double>(history_.timeMs(tick)); };
    plotting::tickColumns(timeOf, from, to, view, tickColumns_);
    const double perMs = view.endMs > view.startMs ? view.columns / (view.endMs - view.startMs) : 0.0;
    viewFrom_ = from;
    tickX_.resize(tickColumns_.size());
    tickPx_.resize(tickColumns_.size());
    for (int tick = from; tick < to; ++tick) {
        tickX_[static_cast<size_t>(tick - from)] = static_cast<float>((timeOf(tick) - origin) / 1000.0);
        tickPx_[static_cast<size_t>(tick - from)] = (timeOf(tick) - view.startMs) * perMs;
    }
    for (auto& [id, line] : lines_) {
        plotting::thin(history_.voltageSummary(), id - 1, SeriesOf<uint16_t, true>{history_, id}, from, to, view,
                       line.points[voltageChart], mv, tickColumns_);
        plotting::thin(history_.temperatureSummary(), id - 1, SeriesOf<int16_t, false>{history_, id}, from, to,
                       view, line.points[temperatureChart], deciC, tickColumns_);
    }
    for (Chart& c : charts_) {
        auto* item = static_cast<LinesItem*>(c.lines);
        item->tickPx = &tickPx_;
        item->from = from;
        item->columns = view.columns;
        item->dense = to - from > 2 * view.columns;
    }
    constexpr double inf = std::numeric_limits<double>::infinity();
    const double vLo = mv.empty() ? inf : mv.lo / 1000.0, vHi = mv.empty() ? -inf : mv.hi / 1000.0;
    const double tLo = deciC.empty() ? inf : deciC.lo / 10.0, tHi = deciC.empty() ? -inf : deciC.hi / 10.0;

    auto autoRange = [](Chart& c, double lo, double hi, double defLo, double defHi, double minSpan) {
        if (!c.autoY)
            return;
        if (lo > hi) {
            lo = defLo;
            hi = defHi;
        }
        const double pad = std::max((hi - lo) * 0.08, minSpan / 2);
        // Round steps on the value axis; the bands and lines use the same.
        const plotting::NiceRange r = plotting::niceRange(lo - pad, hi + pad);
        c.yMin = r.min;
        c.yMax = r.max;
        c.yTicks = r.ticks;
    };
    autoRange(charts_[voltageChart], vLo, vHi, 2.5, 4.0, 0.02);
    autoRange(charts_[temperatureChart], tLo, tHi, 0.0, 50.0, 1.0);
    applyAxes();
}

void CellPlotWindow::applyAxes()
{
    shownTicks_ = timeTicks();
    const double x0 = (viewStartMs_ - static_cast<double>(originMs_)) / 1000.0;
    const double x1 = (viewEndMs_ - static_cast<double>(originMs_)) / 1000.0;
    QStringList labels;
    for (const TimeTick& t : shownTicks_)
        labels.append(t.label);
    const QString title = clockTime_ ? "Time" : "Time [s]";
    for (Chart& c : charts_) {
        // Each change relays the chart out: leave what did not change.
        bool yChanged = false;
        if (c.autoY && c.y->tickCount() != c.yTicks) {
            c.y->setTickCount(c.yTicks);
            yChanged = true;
        }
        if (c.y->min() != c.yMin || c.y->max() != c.yMax) {
            c.y->setRange(c.yMin, c.yMax);
            yChanged = true;
        }
        const QRectF plot = c.chart->plotArea();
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
            marks.push_back({plot.left() + col, static_cast<int>(i)});
        }
        lines->gridColumns.push_back(width);
        static_cast<TimeAxisItem*>(c.time)->set(title, std::move(marks), labels);
        lines->yTicks = c.y->tickCount();
        lines->y0 = c.yMin;
        lines->y1 = c.yMax;
        lines->changed();
        if (yChanged || plot != c.shownPlot) {
            c.shownPlot = plot;
            c.view->viewport()->update();  // the value axis' labels
        }
    }
}

// ---- the user's view ----

void CellPlotWindow::zoomTime(double factor, double atMs)
{
    const double start = atMs - (atMs - viewStartMs_) * factor;
    const double end = atMs + (viewEndMs_ - atMs) * factor;
    if (end - start < 2000.0 || end - start > 48.0 * 3600 * 1000)
        return;
    following_ = false;
    viewStartMs_ = start;
    viewEndMs_ = end;
    updatePlots();
}

void CellPlotWindow::pan(int chart, double timeShare, double valueShare)
{
    following_ = false;
    const double dt = timeShare * (viewEndMs_ - viewStartMs_);
    viewStartMs_ += dt;
    viewEndMs_ += dt;
    if (chart >= 0 && chart < 2 && valueShare != 0) {
        Chart& c = charts_[static_cast<size_t>(chart)];
        c.autoY = false;
        const double dv = valueShare * (c.yMax - c.yMin);
        c.yMin += dv;
        c.yMax += dv;
    }
    updatePlots();
}

void CellPlotWindow::cmdPause_Click()
{
    paused_ = !paused_;
    cmdPause->setText(paused_ ? "Resume" : "Pause");
    if (!paused_)
        refresh();
}

void CellPlotWindow::cmdResetZoom_Click()
{
    following_ = true;
    for (Chart& c : charts_)
        c.autoY = true;
    updatePlots();
}

void CellPlotWindow::cbSpan_SelectedIndexChanged(int index)
{
    if (index < 0 || index >= static_cast<int>(spanMinutes.size()))
        return;
    spanMs_ = spanMinutes[static_cast<size_t>(index)] * 60 * 1000;
    following_ = true;
    updatePlots();
}

void CellPlotWindow::cbClockTime_Toggled(bool on)
{
    clockTime_ = on;
    applyAxes();
}

// Whole seconds counted from the first tick, or clock times on whole
// multiples of the step; plotting::timeTicks places them.
QList<CellPlotWindow::TimeTick> CellPlotWindow::timeTicks() const
{
    const double origin = static_cast<double>(originMs_);
    // Seconds count from the history's origin, clock times from midnight UTC.
    QList<TimeTick> ticks;
    for (double ms : plotting::timeTicks(viewStartMs_, viewEndMs_, clockTime_ ? 0.0 : origin)) {
        const QString label = clockTime_ ? QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ms)).toString("HH:mm:ss")
                                         : QString::fromStdString(plotting::secondsLabel(ms, origin));
        ticks.append({label, (ms - origin) / 1000.0});
    }
    return ticks;
}

// ---- saving ----

std::vector<int> CellPlotWindow::lineIds() const
{
    std::vector<int> ids;
    for (const auto& [id, line] : lines_)
        ids.push_back(id);
    return ids;
}

QList<QPointF> CellPlotWindow::points(int id, int chart, double unit) const
{
    QList<QPointF> out;
    auto it = lines_.find(id);
    if (it != lines_.end())
        for (const plotting::Point& p : it->second.points[static_cast<size_t>(chart)])
            out.append(QPointF(tickX_[static_cast<size_t>(p.tick - viewFrom_)], p.value * unit));
    return out;
}

QList<QPointF> CellPlotWindow::voltagePoints(int id) const { return points(id, voltageChart, 0.001); }

QList<QPointF> CellPlotWindow::temperaturePoints(int id) const { return points(id, temperatureChart, 0.1); }

QColor CellPlotWindow::lineColour(int id) const
{
    auto it = lines_.find(id);
    return it == lines_.end() ? QColor() : it->second.colour;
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
    auto it = lines_.find(id);
    return it == lines_.end() ? QString() : it->second.name;
}

bool CellPlotWindow::savePicture(const QString& fileName)
{
    return plotArea->grab().save(fileName, "PNG");
}

bool CellPlotWindow::saveData(const QString& fileName)
{
    const std::vector<int> ids = lineIds();
    const std::string text = history_.csv(ids);
    QFile f(fileName);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const auto size = static_cast<qint64>(text.size());
    const bool ok = f.write(text.data(), size) == size;
    f.close();
    return ok && f.error() == QFileDevice::NoError;
}

void CellPlotWindow::cmdSavePicture_Click()
{
    const QString file = askSaveFileName(QStringLiteral("CellPlot.png"), kPictureFilter, "png");
    if (file.isEmpty())
        return;
    showStatus(savePicture(file) ? "Picture saved to " + file : "Unable to write " + file);
}

void CellPlotWindow::cmdSaveData_Click()
{
    const QString file = askSaveFileName(QStringLiteral("CellPlot.csv"), kDataFilter, "csv");
    if (file.isEmpty())
        return;
    showStatus(saveData(file) ? "Data saved to " + file : "Unable to write " + file);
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
        showStatus("Nothing saved: " + file + " exists");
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
        return QMessageBox::question(this, windowTitle(),
                                     QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(file),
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
