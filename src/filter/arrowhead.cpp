// The arrowhead picture of the whole run.
//
// A raw PPM, 480 x 720 unless --arrowhead-size gives another size: chroma
// amplitude S across from 0 to 100 %, luma up from -60 % to 160 %, the same
// number of pixels a percent both ways, so that a limit Y + S = H is a line
// at 45 degrees. Legal pixels are grey points, illegal ones orange, brighter
// with the count on a logarithmic scale. The limits are cyan lines with
// their values; the axes are marked every 10 % and labelled every 20 % (IRE
// in NTSC, mV in PAL, where 100 % is 700 mV); a legend gives the run's
// counts. With PQ and HLG, BT.2408's reference white and grey are dashed
// lines across.
#include "arrowhead.h"

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <string>

#include "plivan.h"

namespace {

const int LEVEL_TOP = 160;     // percent at the plot's top row
const int LEVEL_BOTTOM = -60;  // percent at its bottom row
const int S_RANGE = 100;       // percent across

const rgb_pixel MARK_COLOUR = {110, 110, 170};
const rgb_pixel GUIDE_COLOUR = {40, 40, 70};
const rgb_pixel LIMIT_COLOUR = {0, 200, 255};
const rgb_pixel TEXT_COLOUR = {210, 210, 230};

// The nearest whole place of v within low..high (low for a NaN), in a form
// the compiler can put in vectors.
inline int32_t place_within(double v, double low, double high) {
    const double w = v != v ? low : v;
    const double up = w < low ? low : w;
    return picture_round(up > high ? high : up);
}

// The row of a level, in units of white.
int row_of(const arrowhead_plot& a, double level) {
    return place_within(a.top + (LEVEL_TOP / 100.0 - level) * (100.0 * a.per_percent), a.top, a.bottom);
}

// The row or column of a whole percent, inside the plot or not.
int row_at(const arrowhead_plot& a, double percent) {
    return static_cast<int>(std::lround(a.top + (LEVEL_TOP - percent) * a.per_percent));
}
int column_at(const arrowhead_plot& a, double percent) {
    return static_cast<int>(std::lround(a.left + percent * a.per_percent));
}

// A level in hundredths of a percent as the system shows it: IRE (the
// percent) in NTSC, mV in PAL; at most two decimals, trailing zeros left
// out.
std::string shown_level(int64_t hundredths, bool pal) {
    const int64_t v = pal ? hundredths * 7 : hundredths;  // hundredths of an IRE or of a mV
    char text[32];
    std::snprintf(text, sizeof text, "%s%lld.%02lld", v < 0 ? "-" : "", static_cast<long long>(std::llabs(v) / 100),
                  static_cast<long long>(std::llabs(v) % 100));
    std::string s = text;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s;
}

void draw_axes(picture* p, const arrowhead_plot& a, bool pal) {
    const int s = a.scale, ch = GLYPH_HEIGHT * s;
    const char* unit = pal ? "MV" : "IRE";
    for (int level = LEVEL_BOTTOM; level <= LEVEL_TOP; level += 10) {
        const int row = row_at(a, level);
        const bool labelled = level % 20 == 0;
        for (int col = a.left - 2 - (labelled ? 8 : 4); col < a.left - 1; ++col) picture_put(p, col, row, MARK_COLOUR);
        if (level == 0 || level == 100) picture_line(p, a.left, row, a.right, row, GUIDE_COLOUR);
        if (labelled) {
            const std::string text = shown_level(level * 100, pal);
            picture_text(p, a.left - 12 - picture_text_width(text.c_str(), s), row - 3 * s, s, text.c_str(), TEXT_COLOUR);
        }
    }
    for (int percent = 0; percent <= S_RANGE; percent += 10) {
        const int col = column_at(a, percent);
        const bool labelled = percent % 20 == 0;
        for (int row = a.bottom + 2; row < a.bottom + 2 + (labelled ? 8 : 4); ++row) picture_put(p, col, row, MARK_COLOUR);
        if (labelled) {
            const std::string text = shown_level(percent * 100, pal);
            picture_text(p, col - picture_text_width(text.c_str(), s) / 2, a.bottom + 12, s, text.c_str(), TEXT_COLOUR);
        }
    }
    picture_line(p, a.left - 1, a.top, a.left - 1, a.bottom + 1, MARK_COLOUR);
    picture_line(p, a.left - 1, a.bottom + 1, a.right, a.bottom + 1, MARK_COLOUR);
    const std::string luma = std::string("LUMA (") + unit + ")";
    picture_text(p, 4, 4 + ch + 2, s, luma.c_str(), TEXT_COLOUR);
    const std::string chroma = std::string("CHROMA AMPLITUDE (") + unit + ")";
    const int middle = (a.left + a.right) / 2 - picture_text_width(chroma.c_str(), s) / 2;
    picture_text(p, middle > 4 ? middle : 4, a.bottom + 12 + ch + 4, s, chroma.c_str(), TEXT_COLOUR);
}

// Y + S = upper and Y - S = lower, as lines through the plot.
void draw_limit_lines(picture* p, const arrowhead_plot& a, const limit_levels& levels) {
    for (int sign : {1, -1}) {
        const double start = (sign > 0 ? levels.upper : levels.lower) / 100.0;  // percent at S = 0
        if (a.knee > 0) {  // the knee's line, dashed, inside the limit's
            const double knee = start - sign * a.knee / 100.0;
            const double end = knee - sign * (a.right - a.left) / a.per_percent;
            const double rows[2] = {a.top + (LEVEL_TOP - knee) * a.per_percent, a.top + (LEVEL_TOP - end) * a.per_percent};
            // Clipped to the plot's rows, along the line.
            double t0 = 0.0, t1 = 1.0;
            for (double edge : {static_cast<double>(a.top), static_cast<double>(a.bottom)}) {
                const double t = (edge - rows[0]) / (rows[1] - rows[0]);
                const bool entering = (rows[1] > rows[0]) == (edge == a.top);
                if (entering && t > t0) t0 = t;
                if (!entering && t < t1) t1 = t;
            }
            if (t0 < t1)
                picture_dashed_line(p, static_cast<int>(std::lround(a.left + t0 * (a.right - a.left))),
                                    static_cast<int>(std::lround(rows[0] + t0 * (rows[1] - rows[0]))),
                                    static_cast<int>(std::lround(a.left + t1 * (a.right - a.left))),
                                    static_cast<int>(std::lround(rows[0] + t1 * (rows[1] - rows[0]))), 4, LIMIT_COLOUR);
        }
        int last_col = -1, last_row = 0;
        for (int col = a.left; col <= a.right; ++col) {
            const double level = start - sign * (col - a.left) / a.per_percent;
            const int row = static_cast<int>(std::lround(a.top + (LEVEL_TOP - level) * a.per_percent));
            const bool inside = row >= a.top && row <= a.bottom;
            if (inside && last_col >= 0) picture_line(p, last_col, last_row, col, row, LIMIT_COLOUR);
            if (inside) picture_put(p, col, row, LIMIT_COLOUR);
            last_col = inside ? col : -1;
            last_row = row;
        }
    }
}

// The limits' values, beside the points where they leave the luma axis:
// above the upper line, below the lower one, clear of both.
void draw_limit_labels(picture* p, const arrowhead_plot& a, const limit_levels& levels) {
    const bool pal = levels.pal != 0;
    for (int sign : {1, -1}) {
        const int32_t level = sign > 0 ? levels.upper : levels.lower;
        const std::string text = "LIMIT " + shown_level(level, pal) + (pal ? " MV" : " IRE");
        const int row = row_at(a, level / 100.0);
        const int y = sign > 0 ? row - GLYPH_HEIGHT * a.scale - 2 : row + 4;
        picture_text(p, a.left + 6, y, a.scale, text.c_str(), LIMIT_COLOUR);
    }
}

// BT.2408's reference levels of HDR, as dashed lines across the plot,
// each named at its right end, above it.
void draw_references(picture* p, const arrowhead_plot& a) {
    const rgb_pixel colour = {220, 180, 70};
    const double levels[2] = {a.reference_white, a.reference_grey};
    const char* const names[2] = {"REF WHITE 203 CD/M2", "GREY 26 CD/M2"};
    for (int i = 0; i < 2; ++i) {
        if (!(levels[i] > 0)) continue;
        const int row = row_of(a, levels[i]);
        for (int col = a.left; col <= a.right; ++col)
            if ((col - a.left) / 4 % 2 == 0) picture_put(p, col, row, colour);
        picture_text(p, a.right - picture_text_width(names[i], 1), row - GLYPH_HEIGHT - 2, 1, names[i], colour);
    }
}

// The title, and the legend with the run's counts.
void draw_legend(picture* p, const arrowhead_plot& a, const limit_levels& levels) {
    const int s = a.scale, ch = GLYPH_HEIGHT * s;
    picture_text(p, 4, 4, s, levels.pal ? "ARROWHEAD - PAL" : "ARROWHEAD - NTSC", TEXT_COLOUR);
    uint64_t legal = 0, illegal = 0;
    const size_t cells = static_cast<size_t>(a.counts.width) * a.counts.height;
    for (size_t i = 0; i < cells; ++i) {
        legal += a.counts.legal[i];
        illegal += a.counts.illegal[i];
    }
    const std::string legal_text = "LEGAL " + picture_count_text(legal, legal + illegal);
    const std::string illegal_text = "ILLEGAL " + picture_count_text(illegal, legal + illegal);
    picture_legend(p, p->height - 2 * (ch + 4) - 2, s, legal_text.c_str(), illegal_text.c_str(), TEXT_COLOUR);
}

}  // namespace

void arrowhead_start(const char* path, int width, int height, const side_files& apart, arrowhead_plot* plot,
                     pm_whole_file* file) {
    picture_check_file(path, "arrowhead", apart, file);
    arrowhead_layout(width, height, plot);
}

void arrowhead_layout(int width, int height, arrowhead_plot* plot) {
    *plot = arrowhead_plot{};
    const int s = std::min(width / ARROWHEAD_SMALLEST_WIDTH, height / ARROWHEAD_SMALLEST_HEIGHT);
    plot->scale = s < 1 ? 1 : s;
    const int ch = GLYPH_HEIGHT * plot->scale;
    plot->top = 4 + 2 * ch + 8;
    plot->left = 5 * GLYPH_WIDTH * plot->scale + 14;
    const int under = 2 + 10 + ch + 4 + ch + 6 + 2 * (ch + 4) + 2;  // ticks, their labels, the title, the legend
    const double across = (width - plot->left - 8) / static_cast<double>(S_RANGE);
    const double up = (height - plot->top - under) / static_cast<double>(LEVEL_TOP - LEVEL_BOTTOM);
    plot->per_percent = across < up ? across : up;
    plot->right = column_at(*plot, S_RANGE);
    plot->bottom = row_at(*plot, LEVEL_BOTTOM);
    picture_counts_make(width, height, "the arrowhead picture", &plot->counts);
}

namespace {

const uint32_t LEGAL_BIT = 0x80000000u;

// The cells of count pixels, with the top bit set for a legal one (or one
// the knee moved: within the limits): the row of its luma as row_of gives
// it, the column of its amplitude from S = 0 at the left to 100 % at the
// right edge.
//
// The plot's edges come as doubles (bounds: left, right, top, bottom) that
// the compiler cannot tell are whole numbers: where it can, it rounds a
// clamped place apart from the others, and the loop keeps a branch.
inline void places_body(const arrowhead_plot& a, const double* bounds, const double* __restrict y,
                        const double* __restrict s, const unsigned char* __restrict status, int count,
                        uint32_t* __restrict cells) {
    const double left = bounds[0], right = bounds[1], top = bounds[2], bottom = bounds[3];
    const double per_unit = 100.0 * a.per_percent, level_top = LEVEL_TOP / 100.0;
    const int32_t width = a.counts.width;
    for (int i = 0; i < count; ++i) {
        const int32_t col = place_within(left + s[i] * per_unit, left, right);
        const int32_t row = place_within(top + (level_top - y[i]) * per_unit, top, bottom);
        const uint32_t legal = (status[i] == status_legal) | (status[i] == status_knee);
        cells[i] = static_cast<uint32_t>(row * width + col) | legal << 31;
    }
}

}  // namespace

#define ARROWHEAD_KERNELS(SUFFIX, TARGET)                                                                     \
    TARGET void arrowhead_places_##SUFFIX(const arrowhead_plot& a, const double* bounds, const double* y,    \
                                          const double* s, const unsigned char* status, int count,           \
                                          uint32_t* cells) {                                                  \
        places_body(a, bounds, y, s, status, count, cells);                                                  \
    }

namespace {
ARROWHEAD_KERNELS(portable, )
#if HAS_ISA_COPIES
ARROWHEAD_KERNELS(avx2, __attribute__((target("arch=x86-64-v3"))))
ARROWHEAD_KERNELS(avx512, __attribute__((target("arch=x86-64-v4"))))
#endif
}  // namespace

void arrowhead_places(isa_kind isa, const arrowhead_plot& plot, const double* y, const double* s,
                      const unsigned char* status, int count, uint32_t* cells) {
    const double bounds[4] = {static_cast<double>(plot.left), static_cast<double>(plot.right),
                              static_cast<double>(plot.top), static_cast<double>(plot.bottom)};
    ISA_COPY(isa, arrowhead_places)(plot, bounds, y, s, status, count, cells);
}

void arrowhead_add(arrowhead_plot* plot, const double* y, const double* s, const unsigned char* status, int cols) {
    const int CHUNK = 256;
    uint32_t cells[CHUNK];
    uint64_t* legal = plot->counts.legal;
    uint64_t* illegal = plot->counts.illegal;
    for (int at = 0; at < cols; at += CHUNK) {
        const int n = cols - at < CHUNK ? cols - at : CHUNK;
        arrowhead_places(isa_chosen(), *plot, y + at, s + at, status + at, n, cells);
        for (int i = 0; i < n; ++i) ((cells[i] & LEGAL_BIT) ? legal : illegal)[cells[i] & ~LEGAL_BIT] += 1;
    }
}

void arrowhead_draw(const arrowhead_plot& plot, const limit_levels& levels, const picture_caption& caption,
                    picture* p) {
    picture_make(plot.counts.width, plot.counts.height, p);
    // Points over the lines, and the words over everything. A point's
    // square keeps to its side of each limit line: a legal pixel just
    // inside a limit does not look as though it were over it.
    draw_axes(p, plot, levels.pal != 0);
    draw_limit_lines(p, plot, levels);
    draw_references(p, plot);
    const double pp = plot.per_percent;
    picture_sides sides = {};
    sides.count = 2;
    // Y + S beyond the upper limit: (x - left) / pp + LEVEL_TOP - (y - top) / pp - upper > 0.
    sides.a[0] = 1.0;
    sides.b[0] = -1.0;
    sides.c[0] = -plot.left + plot.top + (LEVEL_TOP - levels.upper / 100.0) * pp;
    // Y - S beyond the lower one: lower - (LEVEL_TOP - (y - top) / pp) + (x - left) / pp > 0.
    sides.a[1] = 1.0;
    sides.b[1] = 1.0;
    sides.c[1] = -plot.left - plot.top + (levels.lower / 100.0 - LEVEL_TOP) * pp;
    picture_points_within(plot.counts, pp >= 2.5 ? 2 : pp >= 1.5 ? 1 : 0, sides, p);
    draw_limit_labels(p, plot, levels);
    draw_legend(p, plot, levels);
    picture_caption_draw(p, caption, TEXT_COLOUR);
    if (!caption.worst.empty())  // inside the plot, at its top right
        picture_text(p, plot.right - picture_text_width(caption.worst.c_str(), 1), plot.top + 4, 1,
                     caption.worst.c_str(), LIMIT_COLOUR);
    if (plot.knee > 0) {  // and the knees under it
        const bool pal = levels.pal != 0;
        const std::string text = "KNEES " + shown_level(levels.upper - plot.knee, pal) + " AND " +
                                 shown_level(levels.lower + plot.knee, pal) + (pal ? " MV" : " IRE") + ", DASHED";
        picture_text(p, plot.right - picture_text_width(text.c_str(), 1), plot.top + 4 + GLYPH_HEIGHT + 4, 1,
                     text.c_str(), LIMIT_COLOUR);
    }
}
