#pragma once
// Draws the lines of a plot straight into 32-bit pixels: a line fills,
// column by column, the rows it passes through there, so it is one pixel
// wide and unbroken at any slope. Hundreds of lines of a few thousand
// points cost a few milliseconds, a small share of what a general-purpose
// painter spends on the same polylines.
//
// Pixel (c, r) covers x in [c, c + 1) and y in [r, r + 1); y grows downwards.
// What lies outside the buffer is clipped.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

namespace plotting {

struct PixelPoint {
    double x, y;
};

// A point and its column: the floor of x, where anything left of -1 may be
// given as -2 and anything right of the width as width + 1.
struct ColumnPoint {
    int column;
    PixelPoint at;
};

// The column of `x` as a ColumnPoint holds it (-2 for not a number).
inline int columnOf(double x, int width)
{
    const double c = std::floor(x);
    if (!(c >= -1))
        return -2;
    return c > width ? width + 1 : static_cast<int>(c);
}

class Raster {
public:
    // `stride` in pixels; the buffer is not owned.
    Raster(uint32_t* pixels, int width, int height, int stride);

    void fill(uint32_t colour);
    // Rows `top` ... `bottom` of one column, and columns `left` ... `right` of
    // one row, clipped to the buffer.
    void column(int column, int top, int bottom, uint32_t colour);
    void row(int row, int left, int right, uint32_t colour);
    // Joins the points in order with `colour`; one point draws one pixel.
    void polyline(std::span<const PixelPoint> points, uint32_t colour);
    // A line with points in most columns, such as one thinned to the
    // extremes of each column: each column is one run from its lowest to its
    // highest point, joined to the last point of the column before; only
    // across columns without points are segments drawn. At two or more
    // points per column it looks as joined, for a fraction of the cost.
    // `pointAt(i)` returns a ColumnPoint: many lines share their points'
    // places, so the caller finds their columns once.
    template <class PointAt>
    void densePolyline(size_t n, const PointAt& pointAt, uint32_t colour);

private:
    void span(int column, double y0, double y1, uint32_t colour);

    uint32_t* pixels_;
    int width_, height_, stride_;
};

template <class PointAt>
void Raster::densePolyline(size_t n, const PointAt& pointAt, uint32_t colour)
{
    int column = INT_MIN;
    double lo = 0, hi = 0;
    PixelPoint last{};
    for (size_t i = 0; i < n; ++i) {
        const ColumnPoint p = pointAt(i);
        const double y = p.at.y;
        if (!std::isfinite(y) || !std::isfinite(p.at.x))
            continue;
        if (p.column == column) {
            lo = std::min(lo, y);
            hi = std::max(hi, y);
            last = p.at;
            continue;
        }
        if (column != INT_MIN) {
            span(column, lo, hi, colour);
            if (p.column == column + 1) {
                column = p.column;
                lo = std::min(last.y, y);
                hi = std::max(last.y, y);
                last = p.at;
                continue;
            }
            const PixelPoint gap[] = {last, p.at};
            polyline(std::span<const PixelPoint>(gap), colour);
        }
        column = p.column;
        lo = hi = y;
        last = p.at;
    }
    if (column != INT_MIN)
        span(column, lo, hi, colour);
}

} // namespace plotting
