// The diamond picture of the whole run.
//
// A raw PPM, 480 x 720. The upper diamond plots B + G up against B - G
// across, the lower one -(R + G) up against R - G across, so that black is
// the upper's bottom corner and the lower's top corner, white their far
// corners, and blue, green and red the side corners. The RGB cube's edge is
// each diamond's outline, and the RGB range the second, cyan one. A point
// is grey where the two channels it shows are within the range, orange
// where one is outside; brighter with the count, on a logarithmic scale.
// With --gamut-limit, the edges of the gamut's cube as they lie in the
// container are drawn in magenta.
#include "diamond.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "light.h"
#include "plivan.h"

namespace {

const double MARGIN = 0.25;  // shown beyond the cube, in units of white, on every side
const rgb_pixel EDGE_COLOUR = {110, 110, 170};
const rgb_pixel RANGE_COLOUR = {0, 200, 255};
const rgb_pixel TEXT_COLOUR = {210, 210, 230};
const rgb_pixel GAMUT_COLOUR = {230, 90, 200};
const int EDGE_STEPS = 64;  // points along each edge of the gamut's cube

int rounded(double v) {
    return picture_round(v);
}

// The column of a difference and the rows of a sum in each diamond, kept
// within the diamond's part of the picture (a NaN at its edge).
int column_of(const diamond_plot& d, double difference) {
    const double v = difference != difference ? -1.0 - MARGIN : difference;
    const double limit = 1.0 + MARGIN;
    return rounded(d.centre + (v < -limit ? -limit : v > limit ? limit : v) * d.per_unit);
}

int row_of(const diamond_plot& d, double sum, bool upper) {
    const double v = sum != sum ? -MARGIN : sum;
    const double clamped = v < -MARGIN ? -MARGIN : v > 2.0 + MARGIN ? 2.0 + MARGIN : v;
    return upper ? rounded(d.upper_zero - clamped * d.per_unit) : rounded(d.lower_zero + clamped * d.per_unit);
}

// The diamond of two channels a and b within lo..hi: its corners at
// (lo, lo), (hi, lo), (hi, hi) and (lo, hi), as differences a - b across and sums a + b up (upper) or down;
// dashed where dash is not 0.
void draw_outline(picture* p, const diamond_plot& d, double lo, double hi, bool upper, int dash, rgb_pixel colour) {
    const double corners[5][2] = {{lo, lo}, {hi, lo}, {hi, hi}, {lo, hi}, {lo, lo}};
    for (int i = 0; i < 4; ++i) {
        const double* a = corners[i];
        const double* b = corners[i + 1];
        const int x0 = column_of(d, a[0] - a[1]), y0 = row_of(d, a[0] + a[1], upper);
        const int x1 = column_of(d, b[0] - b[1]), y1 = row_of(d, b[0] + b[1], upper);
        picture_dashed_line(p, x0, y0, x1, y1, dash, colour);
    }
}

// The gamut's cube, its twelve edges from one corner to the next (as
// bits: red 1, green 2, blue 4), each as a curve of EDGE_STEPS segments:
// linear light in the gamut's primaries, converted to the container's and
// coded with the transfer, in both diamonds.
void draw_gamut(picture* p, const diamond_plot& d) {
    double m[9];
    primaries_conversion(static_cast<primaries_kind>(d.gamut), static_cast<primaries_kind>(d.container), m);
    const transfer_kind transfer = static_cast<transfer_kind>(d.transfer);
    const double peak = transfer == transfer_pq ? 10000.0 : transfer == transfer_hlg ? d.display_peak : 1.0;
    for (int from = 0; from < 8; ++from)
        for (int bit = 1; bit < 8; bit <<= 1) {
            if (from & bit) continue;
            int last[2][2] = {};
            for (int step = 0; step <= EDGE_STEPS; ++step) {
                double t[3];
                for (int c = 0; c < 3; ++c)
                    t[c] = (from >> c & 1) ? 1.0 : (bit >> c & 1) ? static_cast<double>(step) / EDGE_STEPS : 0.0;
                double light[3], e[3];
                for (int k = 0; k < 3; ++k) light[k] = ((m[3 * k] * t[0] + m[3 * k + 1] * t[1]) + m[3 * k + 2] * t[2]) * peak;
                signal_of_light(transfer, d.display_peak, light, e);
                for (int upper = 0; upper < 2; ++upper) {
                    const double a = upper ? e[2] : e[0];  // blue above, red below, each with green
                    const int col = column_of(d, a - e[1]), row = row_of(d, a + e[1], upper != 0);
                    if (step > 0) picture_line(p, last[upper][0], last[upper][1], col, row, GAMUT_COLOUR);
                    last[upper][0] = col;
                    last[upper][1] = row;
                }
            }
        }
}

// Text centred on a column.
void text_at(picture* p, const diamond_plot& d, int col, int y, const char* text) {
    picture_text(p, col - picture_text_width(text, d.scale) / 2, y, d.scale, text, TEXT_COLOUR);
}

// The names of the corners, the diamonds' axes, the title and the legend.
void draw_labels(picture* p, const diamond_plot& d) {
    const int s = d.scale, ch = GLYPH_HEIGHT * s, half = ch / 2;
    picture_text(p, 4, 4, s, "RGB GAMUT - DIAMOND", TEXT_COLOUR);
    for (bool upper : {true, false}) {
        const char* side = upper ? "BLUE" : "RED";
        const int middle = row_of(d, 1.0, upper) - half;
        picture_text(p, column_of(d, 1.0) + 6, middle, s, side, TEXT_COLOUR);
        picture_text(p, column_of(d, -1.0) - 6 - picture_text_width("GREEN", s), middle, s, "GREEN", TEXT_COLOUR);
        const int white = row_of(d, 2.0, upper);
        text_at(p, d, d.centre, upper ? white - ch - 4 : white + 6, "WHITE");
        const int black = row_of(d, 0.0, upper);
        picture_text(p, d.centre + 8, upper ? black - ch : black + 4, s, "BLACK", TEXT_COLOUR);
        // The axes, in the corner away from the black and white ones.
        const int y = upper ? row_of(d, 2.0 + MARGIN, true) : row_of(d, 2.0 + MARGIN, false) - 2 * ch - 4;
        picture_text(p, 4, y, s, upper ? "B+G UP" : "-(R+G) UP", TEXT_COLOUR);
        picture_text(p, 4, y + ch + 4, s, upper ? "B-G ACROSS" : "R-G ACROSS", TEXT_COLOUR);
    }
    const int first = p->height - 3 * (ch + 4) - 2;
    char text[64];
    const std::string inside = "INSIDE " + picture_count_text(d.inside, d.inside + d.outside);
    const std::string outside = "OUTSIDE " + picture_count_text(d.outside, d.inside + d.outside);
    picture_legend(p, first, s, inside.c_str(), outside.c_str(), TEXT_COLOUR);
    std::snprintf(text, sizeof text, "RGB RANGE %.2f TO %.2f %%", d.low_level / 100.0, d.high_level / 100.0);
    picture_text(p, 4, first + 2 * (ch + 4), s, text, RANGE_COLOUR);
    if (d.knee > 0) {  // at the top right, under the caption's two lines
        std::snprintf(text, sizeof text, "KNEES %.2f TO %.2f %%, DASHED", (d.low_level + d.knee) / 100.0,
                      (d.high_level - d.knee) / 100.0);
        picture_text(p, p->width - 4 - picture_text_width(text, 1), 4 + 2 * (GLYPH_HEIGHT + 1) + 2, 1, text,
                     RANGE_COLOUR);
    }
    if (d.gamut) {
        const char* name = d.gamut == primaries_p3 ? "P3 GAMUT" : "BT.709 GAMUT";
        picture_text(p, p->width - 4 - picture_text_width(name, s), first + 2 * (ch + 4), s, name, GAMUT_COLOUR);
    }
}

}  // namespace

void diamond_start(const char* path, const side_files& apart, int32_t low, int32_t high, diamond_plot* plot,
                   pm_whole_file* file) {
    picture_check_file(path, "diamond", apart, file);
    diamond_layout(low, high, plot);
}

void diamond_layout(int32_t low, int32_t high, diamond_plot* plot) {
    *plot = diamond_plot{};
    plot->scale = 2;
    plot->low_level = low;
    plot->high_level = high;
    plot->low = low / 10000.0;
    plot->high = high / 10000.0;
    const int ch = GLYPH_HEIGHT * plot->scale;
    const int top = 4 + ch + 8, between = ch + 12, under = 3 * (ch + 4) + 8;
    const double span = 2.0 + 2 * MARGIN;  // of each diamond, both ways
    const double across = (DIAMOND_WIDTH - 16) / span;
    const double up = (DIAMOND_HEIGHT - top - between - under) / (2 * span);
    plot->per_unit = std::floor(across < up ? across : up);
    plot->centre = DIAMOND_WIDTH / 2;
    plot->upper_zero = top + rounded((2.0 + MARGIN) * plot->per_unit);
    plot->lower_zero = plot->upper_zero + between + rounded(2 * MARGIN * plot->per_unit);
    picture_counts_make(DIAMOND_WIDTH, DIAMOND_HEIGHT, "the diamond picture", &plot->counts);
}

void diamond_set_gamut(diamond_plot* plot, int gamut, int container, int transfer, double display_peak) {
    plot->gamut = gamut;
    plot->container = container;
    plot->transfer = transfer;
    plot->display_peak = display_peak;
}

namespace {

// Set in a cell where both channels it shows lie within the range.
const uint32_t INSIDE_BIT = 0x80000000u;

// v within lo..hi, a NaN at lo.
inline double clamped(double v, double lo, double hi) {
    const double w = v != v ? lo : v;
    const double up = w < lo ? lo : w;
    return up > hi ? hi : up;
}

// Where count pixels fall in the diamonds, as cells of the counts (upper,
// lower), each with its INSIDE_BIT: the places of column_of and row_of, in
// a form the compiler puts in vectors.
inline void places_body(const diamond_plot& d, const double* __restrict r, const double* __restrict g,
                        const double* __restrict b, int count, uint32_t* __restrict upper,
                        uint32_t* __restrict lower) {
    const double lo = d.low, hi = d.high, per_unit = d.per_unit;
    const double centre = d.centre, upper_zero = d.upper_zero, lower_zero = d.lower_zero;
    const double across = 1.0 + MARGIN, least = -MARGIN, most = 2.0 + MARGIN;
    const int32_t width = d.counts.width;
    for (int i = 0; i < count; ++i) {
        const double ri = r[i], gi = g[i], bi = b[i];
        const uint32_t r_in = (ri >= lo) & (ri <= hi), g_in = (gi >= lo) & (gi <= hi), b_in = (bi >= lo) & (bi <= hi);
        const int32_t upper_col = picture_round(centre + clamped(bi - gi, -across, across) * per_unit);
        const int32_t upper_row = picture_round(upper_zero - clamped(bi + gi, least, most) * per_unit);
        const int32_t lower_col = picture_round(centre + clamped(ri - gi, -across, across) * per_unit);
        const int32_t lower_row = picture_round(lower_zero + clamped(ri + gi, least, most) * per_unit);
        upper[i] = static_cast<uint32_t>(upper_row * width + upper_col) | (b_in & g_in) << 31;
        lower[i] = static_cast<uint32_t>(lower_row * width + lower_col) | (r_in & g_in) << 31;
    }
}

}  // namespace

#define DIAMOND_KERNELS(SUFFIX, TARGET)                                                                        \
    TARGET void diamond_places_##SUFFIX(const diamond_plot& d, const double* r, const double* g,             \
                                        const double* b, int count, uint32_t* upper, uint32_t* lower) {       \
        places_body(d, r, g, b, count, upper, lower);                                                         \
    }

namespace {
DIAMOND_KERNELS(portable, )
#if HAS_ISA_COPIES
DIAMOND_KERNELS(avx2, __attribute__((target("arch=x86-64-v3"))))
DIAMOND_KERNELS(avx512, __attribute__((target("arch=x86-64-v4"))))
#endif
}  // namespace

void diamond_places(isa_kind isa, const diamond_plot& plot, const double* r, const double* g, const double* b,
                    int count, uint32_t* upper, uint32_t* lower) {
    ISA_COPY(isa, diamond_places)(plot, r, g, b, count, upper, lower);
}

void diamond_add(diamond_plot* plot, const double* r, const double* g, const double* b, int count, uint64_t times) {
    const int CHUNK = 256;
    uint32_t upper[CHUNK], lower[CHUNK];
    uint64_t* legal = plot->counts.legal;
    uint64_t* illegal = plot->counts.illegal;
    uint64_t all_in = 0;
    for (int at = 0; at < count; at += CHUNK) {
        const int n = count - at < CHUNK ? count - at : CHUNK;
        diamond_places(isa_chosen(), *plot, r + at, g + at, b + at, n, upper, lower);
        for (int i = 0; i < n; ++i) {
            ((upper[i] & INSIDE_BIT) ? legal : illegal)[upper[i] & ~INSIDE_BIT] += times;
            ((lower[i] & INSIDE_BIT) ? legal : illegal)[lower[i] & ~INSIDE_BIT] += times;
            all_in += (upper[i] & lower[i] & INSIDE_BIT) ? 1 : 0;  // red, green and blue all within
        }
    }
    plot->inside += all_in * times;
    plot->outside += (static_cast<uint64_t>(count) - all_in) * times;
}

void diamond_draw(const diamond_plot& plot, const picture_caption& caption, picture* p) {
    picture_make(plot.counts.width, plot.counts.height, p);
    for (bool upper : {true, false}) {
        draw_outline(p, plot, 0.0, 1.0, upper, 0, EDGE_COLOUR);
        draw_outline(p, plot, plot.low, plot.high, upper, 0, RANGE_COLOUR);
        const double knee = plot.knee / 10000.0;
        if (plot.knee > 0) draw_outline(p, plot, plot.low + knee, plot.high - knee, upper, 4, RANGE_COLOUR);
    }
    if (plot.gamut) draw_gamut(p, plot);
    picture_points(plot.counts, 2, p);
    draw_labels(p, plot);
    picture_caption_draw(p, caption, TEXT_COLOUR);
}
