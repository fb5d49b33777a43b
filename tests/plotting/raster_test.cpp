// The lines drawn pixel by pixel: unbroken at any slope, one pixel wide,
// clipped at the edges.
#include "plotting/raster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using plotting::PixelPoint;

struct Canvas {
    Canvas(int w, int h) : w(w), h(h), px(static_cast<size_t>(w * h), 0), raster(px.data(), w, h, w) {}
    std::string rows() const
    {
        std::string s;
        for (int r = 0; r < h; ++r) {
            for (int c = 0; c < w; ++c)
                s += px[static_cast<size_t>(r * w + c)] ? '#' : '.';
            s += '\n';
        }
        return s;
    }
    int w, h;
    std::vector<uint32_t> px;
    plotting::Raster raster;
};

TEST(Raster, LinesAreUnbrokenAndOnePixelWide)
{
    struct Case {
        std::vector<PixelPoint> points;
        const char* picture;
    };
    const Case cases[] = {
        {{{0.5, 1.5}, {5.5, 1.5}}, "......\n######\n......\n......\n"},
        {{{0.5, 0.5}, {0.5, 3.5}}, "#.....\n#.....\n#.....\n#.....\n"},
        {{{0.5, 3.5}, {5.5, 0.5}}, "....##\n...##.\n.##...\n##....\n"},
        // Steep: every row of the rise is filled, each in the column it is crossed in.
        {{{1.5, 0.5}, {2.5, 3.5}}, ".#....\n.#....\n..#...\n..#...\n"},
        {{{2.5, 2.5}}, "......\n......\n..#...\n......\n"},
        // Clipped on every side; nothing outside is written.
        {{{-10, 1.5}, {20, 1.5}}, "......\n######\n......\n......\n"},
        {{{3.5, -100}, {3.5, 100}}, "...#..\n...#..\n...#..\n...#..\n"},
        {{{-5, -5}, {-1, 9}}, "......\n......\n......\n......\n"},
        {{{0.5, 10}, {5.5, 10}}, "......\n......\n......\n......\n"},
    };
    for (const Case& c : cases) {
        Canvas canvas(6, 4);
        canvas.raster.polyline(c.points, 0xFF000000u);
        EXPECT_EQ(canvas.rows(), c.picture) << c.points.front().x << "," << c.points.front().y;
    }
}

TEST(Raster, DenseLinesRunDownEachColumnAndJoinAcrossGaps)
{
    struct Case {
        std::vector<PixelPoint> points;
        const char* picture;
    };
    const Case cases[] = {
        // Each column from its extremes, joined to the last point before it.
        {{{0.5, 0.5}, {0.6, 2.5}, {1.5, 1.5}, {2.5, 3.5}}, "#.....\n###...\n###...\n..#...\n"},
        // Columns without points between: a segment.
        {{{0.5, 0.5}, {4.5, 3.5}}, "##....\n.##...\n..##..\n...##.\n"},
        // Far outside on either side, and not a number: skipped or clipped.
        {{{-100, 1.5}, {0.5, 1.5}, {1.5, std::nan("")}, {std::nan(""), 2.5}, {1e9, 1.5}}, "......\n######\n......\n......\n"},
    };
    for (const Case& c : cases) {
        Canvas canvas(6, 4);
        canvas.raster.densePolyline(
            c.points.size(),
            [&](size_t i) { return plotting::ColumnPoint{plotting::columnOf(c.points[i].x, 6), c.points[i]}; },
            0xFF000000u);
        EXPECT_EQ(canvas.rows(), c.picture) << c.points.front().x << "," << c.points.front().y;
    }
}

TEST(Raster, GridColumnsAndRowsAreClipped)
{
    Canvas canvas(6, 4);
    canvas.raster.column(2, -3, 10, 1);
    canvas.raster.column(4, 1, 2, 1);
    canvas.raster.row(3, -2, 3, 1);
    canvas.raster.row(0, 5, 9, 1);
    // Wholly outside: nothing is written.
    canvas.raster.column(6, 0, 3, 1);
    canvas.raster.column(-1, 0, 3, 1);
    canvas.raster.row(4, 0, 5, 1);
    canvas.raster.row(1, 4, 3, 1);
    EXPECT_EQ(canvas.rows(), "..#..#\n..#.#.\n..#.#.\n####..\n");
}

TEST(Raster, LaterLinesPaintOverEarlierOnesAndStrideIsRespected)
{
    std::vector<uint32_t> px(4 * 8, 7);  // 4 rows, stride 8, only 3 columns drawn
    plotting::Raster raster(px.data(), 3, 4, 8);
    raster.fill(0);
    raster.polyline(std::vector<PixelPoint>{{0, 1.5}, {3, 1.5}}, 1);
    raster.polyline(std::vector<PixelPoint>{{1.5, 0}, {1.5, 4}}, 2);
    EXPECT_EQ(px[8 + 0], 1u);
    EXPECT_EQ(px[8 + 1], 2u);
    EXPECT_EQ(px[8 + 2], 1u);
    EXPECT_EQ(px[3], 7u) << "past the width, inside the stride";
}

} // namespace
