#include "plotting/raster.h"

#include <algorithm>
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

void Raster::polyline(std::span<const PixelPoint> points, uint32_t colour)
{
    if (points.size() == 1) {
        span(static_cast<int>(std::floor(points[0].x)), points[0].y, points[0].y, colour);
        return;
    }
    for (size_t i = 1; i < points.size(); ++i)
        segment(points[i - 1], points[i], colour);
}

void Raster::segment(PixelPoint a, PixelPoint b, uint32_t colour)
{
    if (!std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(b.x) || !std::isfinite(b.y))
        return;
    if (b.x < a.x)
        std::swap(a, b);
    if (b.x < 0 || a.x >= width_)
        return;
    const double first = std::max(std::floor(a.x), 0.0);
    const double last = std::min(std::floor(b.x), static_cast<double>(width_ - 1));
    if (b.x == a.x) {
        span(static_cast<int>(first), a.y, b.y, colour);
        return;
    }
    const double slope = (b.y - a.y) / (b.x - a.x);
    // In each column, the rows between where the segment enters and leaves it.
    for (double c = first; c <= last; c += 1) {
        const double x0 = std::max(a.x, c), x1 = std::min(b.x, c + 1);
        span(static_cast<int>(c), a.y + (x0 - a.x) * slope, a.y + (x1 - a.x) * slope, colour);
    }
}

void Raster::span(int column, double y0, double y1, uint32_t colour)
{
    if (column < 0 || column >= width_)
        return;
    if (y1 < y0)
        std::swap(y0, y1);
    if (y1 < 0 || y0 >= height_)
        return;
    const int top = static_cast<int>(std::max(std::floor(y0), 0.0));
    // A run that ends on a row boundary does not reach into the next row.
    int bottom = static_cast<int>(std::min(std::ceil(y1) - 1, static_cast<double>(height_ - 1)));
    bottom = std::max(bottom, top);
    uint32_t* p = pixels_ + static_cast<ptrdiff_t>(top) * stride_ + column;
    for (int r = top; r <= bottom; ++r, p += stride_)
        *p = colour;
}

} // namespace plotting
