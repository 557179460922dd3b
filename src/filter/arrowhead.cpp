// The arrowhead picture of the whole run.
//
// The arrowhead picture, ARROWHEAD_WIDTH x ARROWHEAD_HEIGHT raw PPM:
// chroma amplitude S runs across from 0 at column 20 to 100 % at column
// 220, luma up from -60 % at row 460 to 160 % at row 20, two pixels a
// percent, so that a limit Y + S = H is a line at 45 degrees. Points of
// legal pixels are grey, of illegal ones orange, brighter with the count on
// a logarithmic scale (one pixel still shows). The upper and lower limits
// are cyan lines; scale marks every 10 % on both axes, longer every 50 %;
// dim lines mark 0 % and 100 % of white.
#include "arrowhead.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <initializer_list>

#include "plivan.h"

namespace {

const int PLOT_LEFT = 20;         // the column of S = 0
const int PLOT_TOP = 20;          // the row of the highest level
const int PIXELS_PER_PERCENT = 2;
const int S_RANGE = 100;          // percent across
const int LEVEL_TOP = 160;        // percent at PLOT_TOP
const int LEVEL_BOTTOM = -60;     // percent at the lowest row of the plot
const int PLOT_RIGHT = PLOT_LEFT + S_RANGE * PIXELS_PER_PERCENT;
const int PLOT_BOTTOM = PLOT_TOP + (LEVEL_TOP - LEVEL_BOTTOM) * PIXELS_PER_PERCENT;
const int CELLS = ARROWHEAD_WIDTH * ARROWHEAD_HEIGHT;
static_assert(PLOT_RIGHT < ARROWHEAD_WIDTH && PLOT_BOTTOM + 12 < ARROWHEAD_HEIGHT, "the plot fits the picture");

const rgb_pixel MARK_COLOUR = {90, 90, 140};
const rgb_pixel GUIDE_COLOUR = {40, 40, 70};
const rgb_pixel LIMIT_COLOUR = {0, 200, 255};
const int DIMMEST_POINT = 64;  // a single pixel's point

// The nearest whole place of v within low..high (low for a NaN).
int place_in(double v, int low, int high) {
    if (!(v >= low)) return low;
    return v > high ? high : static_cast<int>(std::lround(v));
}

// The column of an amplitude and the row of a level, both in units of white.
int column_of(double s) {
    return place_in(PLOT_LEFT + s * (100.0 * PIXELS_PER_PERCENT), PLOT_LEFT, PLOT_RIGHT);
}

int row_of(double level) {
    return place_in(PLOT_TOP + (LEVEL_TOP / 100.0 - level) * (100.0 * PIXELS_PER_PERCENT), PLOT_TOP, PLOT_BOTTOM);
}

void put(rgb_pixel* picture, int col, int row, rgb_pixel colour) {
    if (col >= 0 && col < ARROWHEAD_WIDTH && row >= 0 && row < ARROWHEAD_HEIGHT)
        picture[row * ARROWHEAD_WIDTH + col] = colour;
}

// Scale marks every 10 %: levels on the left, amplitudes below the plot.
void draw_marks(rgb_pixel* picture) {
    for (int level = LEVEL_BOTTOM; level <= LEVEL_TOP; level += 10) {
        int row = PLOT_TOP + (LEVEL_TOP - level) * PIXELS_PER_PERCENT;
        int length = level % 50 == 0 ? 12 : 6;
        for (int col = PLOT_LEFT - 1 - length; col < PLOT_LEFT - 1; ++col) put(picture, col, row, MARK_COLOUR);
        if (level == 0 || level == 100)
            for (int col = PLOT_LEFT; col <= PLOT_RIGHT; ++col) put(picture, col, row, GUIDE_COLOUR);
    }
    for (int s = 0; s <= S_RANGE; s += 10) {
        int col = PLOT_LEFT + s * PIXELS_PER_PERCENT;
        int length = s % 50 == 0 ? 12 : 6;
        for (int row = PLOT_BOTTOM + 2; row < PLOT_BOTTOM + 2 + length; ++row) put(picture, col, row, MARK_COLOUR);
    }
    for (int row = PLOT_TOP; row <= PLOT_BOTTOM; ++row) put(picture, PLOT_LEFT - 1, row, MARK_COLOUR);
    for (int col = PLOT_LEFT - 1; col <= PLOT_RIGHT; ++col) put(picture, col, PLOT_BOTTOM + 1, MARK_COLOUR);
}

// Y + S = upper and Y - S = lower, levels in hundredths of a percent: one
// point in each column, inside the plot.
void draw_limits(rgb_pixel* picture, const limit_levels& levels) {
    for (int col = PLOT_LEFT; col <= PLOT_RIGHT; ++col) {
        // Whole hundredths of a percent over two pixels a percent.
        int64_t s_hundredths = static_cast<int64_t>(col - PLOT_LEFT) * 100 / PIXELS_PER_PERCENT;
        for (int64_t level : {levels.upper - s_hundredths, levels.lower + s_hundredths}) {
            // Rows count down from LEVEL_TOP; round to the nearest row.
            int64_t offset = static_cast<int64_t>(LEVEL_TOP) * 100 - level;
            int64_t row = PLOT_TOP + (offset * PIXELS_PER_PERCENT + 50) / 100;
            if (offset >= 0 && row <= PLOT_BOTTOM) put(picture, col, static_cast<int>(row), LIMIT_COLOUR);
        }
    }
}

// Brightness grows with the logarithm of the count, from DIMMEST_POINT for
// one pixel to full for the largest count of the picture.
sample brightness(uint64_t count, double log_most) {
    if (log_most <= 0.0) return 255;
    double v = DIMMEST_POINT + (255 - DIMMEST_POINT) * (std::log(static_cast<double>(count)) / log_most);
    return static_cast<sample>(std::clamp<long>(std::lround(v), DIMMEST_POINT, 255));
}

void draw_points(rgb_pixel* picture, const arrowhead_plot* plot) {
    uint64_t most = 0;
    for (int i = 0; i < CELLS; ++i) {
        most = plot->legal[i] > most ? plot->legal[i] : most;
        most = plot->illegal[i] > most ? plot->illegal[i] : most;
    }
    double log_most = most > 0 ? std::log(static_cast<double>(most)) : 0.0;
    for (int i = 0; i < CELLS; ++i) {
        if (plot->illegal[i] > 0) {
            sample v = brightness(plot->illegal[i], log_most);
            picture[i] = {v, v / 2, 0};
        } else if (plot->legal[i] > 0) {
            sample v = brightness(plot->legal[i], log_most);
            picture[i] = {v, v, v};
        }
    }
}

}  // namespace

void arrowhead_start(const char* path, const side_files& apart, arrowhead_plot* plot, pm_whole_file* file) {
    int same;
    pm_whole_file_check(path, apart.id, apart.count, &same, file);
    if (same >= 0) refuse_side_file("arrowhead", path, apart.what[same]);
    plot->legal = static_cast<uint64_t*>(std::calloc(CELLS, sizeof(uint64_t)));
    plot->illegal = static_cast<uint64_t*>(std::calloc(CELLS, sizeof(uint64_t)));
    if (!plot->legal || !plot->illegal) pm_nomemory(2 * CELLS * sizeof(uint64_t), "the arrowhead picture");
}

void arrowhead_add(arrowhead_plot* plot, const double* y, const double* s, const unsigned char* status, int cols) {
    for (int i = 0; i < cols; ++i) {
        int cell = row_of(y[i]) * ARROWHEAD_WIDTH + column_of(s[i]);
        (status[i] == status_legal ? plot->legal : plot->illegal)[cell] += 1;
    }
}

void arrowhead_finish(arrowhead_plot* plot, const limit_levels& levels, pm_whole_file* whole) {
    FILE* file = pm_whole_file_open(whole);
    rgb_pixel* picture = static_cast<rgb_pixel*>(pm_allocrow(CELLS, sizeof(rgb_pixel)));
    for (int i = 0; i < CELLS; ++i) picture[i] = {0, 0, 0};
    draw_marks(picture);
    draw_limits(picture, levels);
    draw_points(picture, plot);
    ppm_writer writer;
    ppm_writer_open(&writer, file);
    ppm_writeppminit_r(&writer, ARROWHEAD_WIDTH, ARROWHEAD_HEIGHT, 255);
    for (int row = 0; row < ARROWHEAD_HEIGHT; ++row)
        ppm_writeppmrow_r(&writer, picture + row * ARROWHEAD_WIDTH, ARROWHEAD_WIDTH, 255);
    ppm_writer_close(&writer);
    pm_whole_file_close(whole);
    pm_freerow(picture);
    std::free(plot->legal);
    std::free(plot->illegal);
    plot->legal = plot->illegal = nullptr;
}
