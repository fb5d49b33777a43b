#pragma once
// What the cell plot window paints into its charts, apart from Qt Charts'
// value axes: the lines, bands and grids as one image of the plot area, the
// time axis under it, and the view that turns wheel and drag into zoom and
// pan. Painting only: what is drawn comes from tester::CellPlotData.
//
// Threading: window thread only.
#include "plotting/raster.h"
#include "plotting/thinning.h"

#include <QColor>
#include <QGraphicsItem>
#include <QImage>
#include <QList>
#include <QMouseEvent>
#include <QPainter>
#include <QStaticText>
#include <QString>
#include <QStringList>
#include <QWheelEvent>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QValueAxis>

#include <algorithm>
#include <functional>
#include <span>
#include <vector>

namespace cellplot {

// A band of values behind the lines, in axis units.
struct Band {
    double from, to;
    QColor colour;
};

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
        // Indices into points where the line breaks (a tick not measured).
        const std::vector<size_t>* breaks = nullptr;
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
    void paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) override;

private:
    void draw(const QRectF& plot, const QSize& size);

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
    void set(const QString& title, std::vector<Mark> marks, const QStringList& labels);

    void paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) override;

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

} // namespace cellplot
