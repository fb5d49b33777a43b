#pragma once
// Draws the lines of a plot straight into 32-bit pixels: a line fills,
// column by column, the rows it passes through there, so it is one pixel
// wide and unbroken at any slope. Hundreds of lines of a few thousand
// points cost a few milliseconds, a small share of what a general-purpose
// painter spends on the same polylines.
//
// Pixel (c, r) covers x in [c, c + 1) and y in [r, r + 1); y grows downwards.
// What lies outside the buffer is clipped.
#include <cstddef>
#include <cstdint>
#include <span>

namespace plotting {

struct PixelPoint {
    double x, y;
};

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

private:
    void span(int column, double y0, double y1, uint32_t colour);

    uint32_t* pixels_;
    int width_, height_, stride_;
};

} // namespace plotting
