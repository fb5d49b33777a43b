#include "plot/chart_items.h"

#include <cmath>
#include <limits>

namespace cellplot {

namespace {

// A faint colour as it shows on white.
QRgb onWhite(const QColor& c)
{
    const int a = c.alpha();
    auto mix = [a](int v) { return (v * a + 255 * (255 - a) + 127) / 255; };
    return qRgb(mix(c.red()), mix(c.green()), mix(c.blue()));
}

} // namespace

void LinesItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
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

void LinesItem::draw(const QRectF& plot, const QSize& size)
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
        // Piece by piece between its breaks.
        const size_t pieces = line.breaks ? line.breaks->size() + 1 : 1;
        for (size_t k = 0, begin = 0; k < pieces; ++k) {
            const size_t end = k + 1 < pieces ? (*line.breaks)[k] : line.points->size();
            // Thinned to the extremes of each column, a line is drawn column
            // by column, which costs a fraction of joining its points.
            if (dense) {
                raster.densePolyline(
                    end - begin,
                    [&at, column, points, begin](size_t i) {
                        return plotting::ColumnPoint{column[points[begin + i].tick], at(begin + i)};
                    },
                    line.colour);
            } else {
                buffer_.resize(end - begin);
                for (size_t i = 0; i < buffer_.size(); ++i)
                    buffer_[i] = at(begin + i);
                raster.polyline(buffer_, line.colour);
            }
            begin = end;
        }
    }
}

void TimeAxisItem::set(const QString& title, std::vector<Mark> marks, const QStringList& labels)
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

void TimeAxisItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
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


} // namespace cellplot
