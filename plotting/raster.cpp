#include "plotting/raster.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace plotting {

Raster::Raster(uint32_t* pixels, int width, int height, int stride)
    : pixels_(pixels), width_(std::max(width, 0)), height_(std::max(height, 0)), stride_(stride)
{
}

void Raster::fill(uint32_t colour)
{
    for (int r = 0; r < height_; ++r)
        std::fill_n(pixels_ + static_cast<ptrdiff_t>(r) * stride_, width_, colour);
}

void Raster::column(int column, int top, int bottom, uint32_t colour)
{
    if (column < 0 || column >= width_)
        return;
    top = std::max(top, 0);
    bottom = std::min(bottom, height_ - 1);
    uint32_t* p = pixels_ + static_cast<ptrdiff_t>(top) * stride_ + column;
    for (int r = top; r <= bottom; ++r, p += stride_)
        *p = colour;
}

void Raster::row(int row, int left, int right, uint32_t colour)
{
    if (row < 0 || row >= height_)
        return;
    left = std::max(left, 0);
    right = std::min(right, width_ - 1);
    if (right >= left)
        std::fill_n(pixels_ + static_cast<ptrdiff_t>(row) * stride_ + left, right - left + 1, colour);
}

// The rows a line covers are gathered per column and written once per
// column: a plot line has about two points per column, so most segments
// stay within one.
void Raster::polyline(std::span<const PixelPoint> points, uint32_t colour)
{
    int column = INT_MIN;
    double lo = 0, hi = 0;
    auto add = [&](int c, double y0, double y1) {
        if (y1 < y0)
            std::swap(y0, y1);
        if (c == column) {
            lo = std::min(lo, y0);
            hi = std::max(hi, y1);
            return;
        }
        if (column != INT_MIN)
            span(column, lo, hi, colour);
        column = c;
        lo = y0;
        hi = y1;
    };
    const double right = static_cast<double>(width_);
    if (points.size() == 1) {
        const PixelPoint p = points[0];
        if (p.x >= 0 && p.x < right && std::isfinite(p.y))
            span(static_cast<int>(p.x), p.y, p.y, colour);
        return;
    }
    for (size_t i = 1; i < points.size(); ++i) {
        PixelPoint a = points[i - 1], b = points[i];
        // Most segments of a thinned line start and end in one column inside.
        if (a.x >= 0 && b.x >= 0 && a.x < right && b.x < right) {
            const int ca = static_cast<int>(a.x), cb = static_cast<int>(b.x);
            if (ca == cb) {
                if (std::isfinite(a.y) && std::isfinite(b.y))
                    add(ca, a.y, b.y);
                continue;
            }
            // Into the next column: split where it crosses the boundary.
            if (cb == ca + 1 && std::isfinite(a.y) && std::isfinite(b.y)) {
                const double y = a.y + (b.y - a.y) * ((cb - a.x) / (b.x - a.x));
                add(ca, a.y, y);
                add(cb, y, b.y);
                continue;
            }
        }
        if (!std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(b.x) || !std::isfinite(b.y))
            continue;
        if (b.x < a.x)
            std::swap(a, b);
        if (b.x < 0 || a.x >= right)
            continue;
        // b.x >= 0 here, so truncating is flooring.
        const int first = a.x < 0 ? 0 : static_cast<int>(a.x);
        const int last = b.x >= right ? width_ - 1 : static_cast<int>(b.x);
        const double slope = (b.y - a.y) / (b.x - a.x);
        // In each column, the rows between where the segment enters and leaves it.
        double enter = a.y + (std::max(a.x, static_cast<double>(first)) - a.x) * slope;
        for (int c = first; c <= last; ++c) {
            const double leave = a.y + (std::min(b.x, static_cast<double>(c + 1)) - a.x) * slope;
            add(c, enter, leave);
            enter = leave;
        }
    }
    if (column != INT_MIN)
        span(column, lo, hi, colour);
}

void Raster::span(int column, double y0, double y1, uint32_t colour)
{
    if (column < 0 || column >= width_ || y1 < 0 || y0 >= height_)
        return;
    const int top = y0 <= 0 ? 0 : static_cast<int>(y0);
    // A run that ends on a row boundary does not reach into the next row
    // (y1 > 0 here, so truncating and comparing is a ceiling).
    int bottom = height_ - 1;
    if (y1 < height_) {
        const int t = static_cast<int>(y1);
        bottom = (t < y1 ? t + 1 : t) - 1;
    }
    bottom = std::max(bottom, top);
    uint32_t* p = pixels_ + static_cast<ptrdiff_t>(top) * stride_ + column;
    for (int r = top; r <= bottom; ++r, p += stride_)
        *p = colour;
}

} // namespace plotting
