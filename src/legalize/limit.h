// The broadcast colour limiter: is the composite signal of one colour,
// luma plus and minus the chroma amplitude, within the NTSC or PAL limits,
// and if not, what colour pulls it back inside.
#ifndef LIMIT_H
#define LIMIT_H

#include <cstdint>

#include "pixels.h"

enum limit_status {
    status_below = 0,  // the signal went below the lower limit
    status_above = 1,  // the signal went above the upper limit
    status_legal = 2,  // within both limits; the colour is unchanged
    status_knee = 3,   // within both limits but past a soft knee: compressed, not counted as out
};
// The row form packs a verdict as legal - above - 2 * below.
static_assert(status_legal - 1 == status_above && status_legal - 2 == status_below, "verdict arithmetic");
// The mark a pre-test leaves on a pixel it cannot settle, to be judged in
// full: of the statuses, only it has its high bit set.
const unsigned char status_doubtful = 0xff;

// The limits a run works to, as a user gives them. Levels are in hundredths
// of a percent of the white level (IRE in NTSC; 100 % is 700 mV in PAL), so
// that every limit is formed from a whole number and is the double nearest
// to its decimal value.
struct limit_levels {
    int pal;            // PAL's Y, U, V and tests instead of NTSC's Y, I, Q
    int32_t upper;      // upper limit: 10000 (NTSC) or 13340 (PAL) by default
    int32_t lower;      // lower limit, 0 or below: -2510 (NTSC) or -3390 (PAL)
    double luma_share;  // share of the excess removed by moving luma, 0..1
};

// The default levels of a system: NTSC 100 and -25.1, PAL 133.4 and -33.9,
// half the excess taken from luma.
void limit_default_levels(int pal, limit_levels* levels);

// Everything the limiter computes with, made once from the levels.
struct limit_params {
    // Y, C1 and C2 from r, g, b.
    double y_r, y_g, y_b;
    double c1_r, c1_g, c1_b;
    double c2_r, c2_g, c2_b;
    double upper;          // H
    bool upper_inclusive;  // Y + S == H counts as above
    double upper_target;   // Th
    double lower;          // L: below when Y - S <= -L
    double lower_target;   // Tl
    double luma_share;     // F: luma moves by F times the excess
    // R, G and B from Y', C1', C2' (the weight of Y' is 1).
    double r_c1, r_c2;
    double g_c1, g_c2;
    double b_c1, b_c2;
    // The Y, C1 and C2 weights in thousandths, and H and L likewise rounded
    // toward the stricter side: with them a sum of integer samples is exact,
    // for the row form's pre-test.
    int32_t y_w[3], c1_w[3], c2_w[3];
    int32_t upper_milli, lower_milli;
};

// The composite signal of a colour (r, g, b in units of white): its luma Y
// and its chroma C1 and C2, each summed in this order, as every judgement
// of a colour takes them.
inline void limit_signal(const limit_params& p, double r, double g, double b, double* y, double* c1, double* c2) {
    *y = (p.y_r * r + p.y_g * g) + p.y_b * b;
    *c1 = (p.c1_r * r + p.c1_g * g) + p.c1_b * b;
    *c2 = (p.c2_r * r + p.c2_g * g) + p.c2_b * b;
}

// The composite test on a colour of luma y and amplitude s, as every
// judgement of a colour takes it: above (1, else 0) when Y + S passes the
// upper limit, below when Y - S reaches the lower one (never both), and
// what the correction makes of it: the new luma (y itself when legal) and
// the room for chroma there, the chroma scale being room / s (a grey, s =
// 0, divides by zero: each caller says what it makes of that). Without
// branches, for the loops that take it in vectors.
inline void limit_verdict(const limit_params& p, double y, double s, int* above, int* below, double* y_new,
                          double* room) {
    const double high = y + s;
    const int a = (high > p.upper) | (static_cast<int>(p.upper_inclusive) & (high == p.upper));
    const int b = (a ^ 1) & (y - s <= -p.lower);
    const double y_down = y - (high - p.upper) * p.luma_share;
    const double y_up = y + ((s - y) - p.lower) * p.luma_share;
    *above = a;
    *below = b;
    *y_new = a ? y_down : b ? y_up : y;
    *room = a ? p.upper_target - y_down : y_up + p.lower_target;
}

// The system's weights with the levels' limits and targets: the NTSC upper
// target is its limit, the PAL one lies 0.1 % of white below it, and the
// lower targets lie 0.1 % above their limits.
void limit_make_params(const limit_levels& levels, limit_params* params);

void limit_ntsc(int32_t r, int32_t g, int32_t b, int32_t* r_out, int32_t* g_out, int32_t* b_out,
                limit_status* status);
void limit_pal(int32_t r, int32_t g, int32_t b, int32_t* r_out, int32_t* g_out, int32_t* b_out,
               limit_status* status);

// PAL limits when pal is nonzero, NTSC otherwise, at their default levels.
// Samples are taken on a scale of 0..255 whatever the image's maxval.
void limit_pixel(rgb_pixel in, int pal, rgb_pixel* corrected, limit_status* status);

// The same on the image's own scale: samples are divided by maxval instead
// of 255 and the results turned back with maxval. With maxval 255 it gives
// exactly what limit_pixel gives.
void limit_pixel_scaled(rgb_pixel in, int pal, sample maxval, rgb_pixel* corrected, limit_status* status);

// Any levels: samples are divided by scale (255, or the image's maxval).
void limit_pixel_with(const limit_params& params, sample scale, rgb_pixel in, rgb_pixel* corrected,
                      limit_status* status);

// The row form: for each of the cols pixels of in, the corrected pixel and
// the status (a limit_status value), exactly as limit_pixel_with gives them.
// corrected may be in itself, to correct a row in place.
void limit_row(const limit_params& params, const rgb_pixel* in, int cols, sample scale, rgb_pixel* corrected,
               unsigned char* status);
// The same, and adds the row's pixels above and below the limits to *above
// and *below (the statuses counted, without a second pass over them).
void limit_row_counted(const limit_params& params, const rgb_pixel* in, int cols, sample scale,
                       rgb_pixel* corrected, unsigned char* status, uint32_t* above, uint32_t* below);
// The counted form with the copy for isa (the portable one where isa is
// not available), for tests that prove every copy.
void limit_row_isa(isa_kind isa, const limit_params& params, const rgb_pixel* in, int cols, sample scale,
                   rgb_pixel* corrected, unsigned char* status, uint32_t* above, uint32_t* below);

// Results kept for reuse by the packed row form: a small table of colours
// met before. It serves one limit_params; it clears itself when the scale
// or maxval changes.
const int LIMIT_CACHE_BITS = 12;
const uint32_t LIMIT_CACHE_USED = 1u << 24;  // marks a key in use
struct limit_cache {
    // An entry holds a colour's key, its bytes as stored (red in the low
    // byte) with LIMIT_CACHE_USED, in its low half (0 when the entry is
    // empty), and its result in the high half: the corrected bytes
    // likewise, with the status in the top byte.
    uint64_t entries[1 << LIMIT_CACHE_BITS];
    sample scale, maxval;
    // Reuse costs a look in the table for each doubtful pixel; where few
    // results are reused (every colour new, as in a sweep of all colours)
    // rows go straight to the full algorithm for a while, and then reuse
    // is tried again.
    uint32_t doubtful, computed;  // of the last row with reuse (computed: new colours, not counting repeats)
    uint32_t rows_without;        // rows still to go without reuse
    uint32_t above, below;        // pixels of the last row above and below the limits
};
void limit_cache_init(limit_cache* cache);

// The row form on a raw 8-bit row as stored: corrected samples come out
// clamped to 0..maxval, as the writer would write them; in and corrected
// are distinct. Statuses and samples are exactly those of limit_row; the
// cache's above and below then count the row's pixels of each status.
void limit_row_packed(const limit_params& params, const rgb_bytes* in, int cols, sample scale, sample maxval,
                      rgb_bytes* corrected, unsigned char* status, limit_cache* cache);
void limit_row_packed_isa(isa_kind isa, const limit_params& params, const rgb_bytes* in, int cols, sample scale,
                          sample maxval, rgb_bytes* corrected, unsigned char* status, limit_cache* cache);

// Each pixel's r, g and b over scale, in units of white, as the limiter
// takes them.
void limit_row_levels(const rgb_pixel* in, int cols, sample scale, double* r, double* g, double* b);
void limit_row_levels(const rgb_bytes* in, int cols, sample scale, double* r, double* g, double* b);

// Luma Y and chroma amplitude S of each pixel of a row, in units of white,
// computed as the limiter computes them to judge it, for plots.
void limit_row_signal(const limit_params& params, const rgb_pixel* in, int cols, sample scale, double* y,
                      double* s);
void limit_row_signal_packed(const limit_params& params, const rgb_bytes* in, int cols, sample scale, double* y,
                             double* s);

// The highest Y + S and the lowest Y - S of a row, in units of white, for
// reports: exact sums of the samples and a single-precision amplitude, so
// within a few parts in 10^7 of the double-precision values. Samples are
// those the reader delivers (0..65535).
void limit_row_extremes(const limit_params& params, const rgb_pixel* in, int cols, sample scale, double* peak,
                        double* trough);
void limit_row_extremes_packed(const limit_params& params, const rgb_bytes* in, int cols, sample scale,
                               double* peak, double* trough);
// The packed form with the copy for isa (the portable one where isa is not
// available), for tests that prove every copy.
void limit_row_extremes_packed_isa(isa_kind isa, const limit_params& params, const rgb_bytes* in, int cols,
                                   sample scale, double* peak, double* trough);

// The limiter's verdict on signal levels r, g, b (in place of R/255,
// G/255, B/255), with its luma Y and amplitude S, and for an illegal colour
// its corrected luma Y' and the chroma scale k that puts Y' + k S (above)
// or Y' - k S (below) on the target; k is 1 when S is 0, and 0 where it
// would be negative with r, g and b at most 1.
void limit_judge_levels(const limit_params& p, double r, double g, double b, limit_status* status, double* y,
                        double* s, double* y_new, double* k);

// A soft knee: excursions past a knee, WIDTH inside each limit, compressed
// by one curve so that the largest any input of the kind can reach ends on
// the limit's target. An x past the knee K becomes
//   K + d u / (1 + c u),  where d = T - K, u = (x - K) / d,
// T the target, and c = (m - 1) / m with m = (M - K) / d for the largest
// excursion M: continuous and monotone, slope 1 at the knee, M onto T.
// Composite excursions are Y + S above and S - Y below (in units of white,
// L's sign); the ranges' are the channels, in samples, with the bounds as
// their targets and the farthest channel the input kind holds as their
// largest.
struct limit_knee {
    double upper, lower;            // the composite knees, as the limits are kept
    double upper_c, lower_c;        // the curves' c
    double rgb_low, rgb_high;       // the ranges' knees, in samples
    double rgb_low_c, rgb_high_c;
    // The luma's: within the bounds every test keeps a luma to (a grey's
    // channels are its luma), as limit_luma_bounds gives them.
    double luma_bottom, luma_top;   // those bounds
    double luma_low, luma_high;     // their knees
    double luma_low_c, luma_high_c;
};

// The curve's c for a knee, a target and the largest excursion: 0 (no
// compression needed) where nothing reaches past the target.
double limit_knee_c(double knee, double top, double most);
// x compressed: x itself up to the knee, at most top beyond.
double limit_knee_curve(double x, double knee, double top, double c);

// The composite knees of p's limits, width hundredths of a percent of
// white inside them, with the greatest Y + S and S - Y of the input kind.
void limit_make_knee(const limit_params& p, int32_t width, double most_high, double most_deep, limit_knee* knee);

// The greatest Y + S and S - Y of colours r, g, b each within 0..top
// (the cube's corners: Y + S is convex, Y - S concave).
void limit_most_excursions(const limit_params& p, double top, double* high, double* deep);

// p judging by the knees instead of the limits: what lies past a knee
// comes out of it above or below, for the pre-tests.
void limit_knee_params(const limit_params& p, const limit_knee& knee, limit_params* out);

// The knee's correction of a colour of luma y and amplitude s, its limits'
// verdict given: *side is the side it is compressed on (the verdict's
// where it fails, else the knee it is past, above first; status_legal
// within both knees), Y' moves by the luma share of the excursion's fall,
// and k puts Y' + k S (or Y' - k S) on the compressed excursion. Where no
// chroma can carry the rest (S = 0, or k below 0), k is 0 and Y' is the
// compressed excursion itself.
void limit_knee_correction(const limit_params& p, const limit_knee& knee, limit_status verdict, double y, double s,
                           limit_status* side, double* y_new, double* k);

// The tests a pixel's samples are judged by: the composite one (the
// limiter's), and the RGB and luma ranges of European delivery standards,
// with their bounds in samples (of luma, in YCbCr). An RGB image's luma is
// taken with the weights' Y weights.
struct limit_tests {
    const limit_params* composite;  // null without the composite test
    const limit_params* weights;    // RGB images: for luma
    bool rgb, luma;
    double rgb_low, rgb_high, luma_low, luma_high;
};

// The ranges' verdict on a pixel's channels: status_legal within every
// active range, else status_above when a channel is over its range and
// status_below when one is only under.
inline limit_status limit_range_verdict(const limit_tests& t, const double channels[4]) {
    bool over = false, under = false;
    if (t.rgb)
        for (int i = 0; i < 3; ++i) {
            over = over || channels[i] > t.rgb_high;
            under = under || channels[i] < t.rgb_low;
        }
    if (t.luma) {
        over = over || channels[3] > t.luma_high;
        under = under || channels[3] < t.luma_low;
    }
    return over ? status_above : under ? status_below : status_legal;
}

// limit_range_verdict on count pixels, their channels in r, g, b and y, by
// the copy for isa.
void limit_range_verdicts(isa_kind isa, const limit_tests& t, int count, const double* r, const double* g,
                          const double* b, const double* y, unsigned char* verdicts);

// The luma bounds a correction keeps to, in samples: within the luma
// range and, with the RGB test, the RGB range (a grey's channels are its
// luma); -inf and +inf without either test.
void limit_luma_bounds(const limit_tests& t, double* low, double* high);

// The largest chroma scale k from 0 to 1 that brings R, G and B (with the
// RGB test) into the RGB range at luma y (in samples), for a pixel whose channels
// at its own luma are channels (chroma scales each channel's distance from
// the luma); 0 when even no chroma leaves one out, and 1 without the test.
double limit_range_scale(const limit_tests& t, const double channels[4], double y);

// A pixel of RGB samples as the ranges see it: R, G and B are its
// samples, and Y its luma with the Y weights of p, in samples, taken as
// G + Kr (R - G) + Kb (B - G) so that a grey's luma is its sample exactly.
inline void limit_range_channels(const limit_params& p, rgb_pixel px, double out[4]) {
    const double r = px.r, g = px.g, b = px.b;
    out[0] = r;
    out[1] = g;
    out[2] = b;
    out[3] = g + (p.y_r * (r - g) + p.y_b * (b - g));
}
// The same for a row of cols pixels, into the rows of channels r, g, b and
// y, by the copy for isa.
void limit_range_channels_row(isa_kind isa, const limit_params& p, const rgb_pixel* in, int cols, double* r, double* g,
                              double* b, double* y);

// A pixel of RGB samples judged by every test (the composite one on the
// scale) and corrected. An illegal pixel's luma is the composite test's
// corrected luma, or its own, kept within the ranges' bounds; its chroma
// is scaled around it by the smaller of the composite test's k and the
// largest k that brings R, G and B into their range, and the samples
// rounded to nearest within 0..maxval. Where the ranges ask nothing more,
// the limiter's own correction, clamped to 0..maxval.
void limit_pixel_tested(const limit_tests& t, double scale, sample maxval, rgb_pixel in, rgb_pixel* out,
                        limit_status* status);

// The ranges' part of the knee's correction of a pixel of channels (R, G, B
// and Y, in samples), its luma aimed at given (its own, or the composite
// test's corrected luma): the luma the luma's curve makes of it, and the
// chroma scale around it that brings each channel past an RGB knee to its
// compressed value, from 0 to 1. *moved when a curve moves a channel or
// the pixel's own luma.
void limit_range_knee(const limit_tests& t, const limit_knee& knee, const double channels[4], double aimed,
                      bool* moved, double* target, double* k);

// The ranges' knees of t's bounds, width samples inside them, the curves
// ending at the bounds for the lowest and the highest R, G or B and luma
// the input kind can hold.
void limit_make_range_knee(const limit_tests& t, double width, double rgb_lowest, double rgb_highest,
                           double luma_lowest, double luma_highest, limit_knee* knee);

// limit_pixel_tested with the knee: pixels past a knee are compressed, and
// the status is the limits' verdict, or status_knee for a pixel within
// the limits that the knee moved; *composite the composite test's verdict
// alone.
void limit_pixel_kneed(const limit_tests& t, const limit_knee& knee, double scale, sample maxval, rgb_pixel in,
                       rgb_pixel* out, limit_status* status, limit_status* composite);

// Makes a corrected pixel pass the test it was judged by once it is written
// as integers: clamps it to 0..maxval, as the writer does, re-judges it, and
// while it fails moves it further, first its chroma toward the grey of its
// luma, then (a grey that still fails) its luma, by as few sample steps as
// it takes. A pixel that passes is left as it is.
void limit_make_legal(const limit_params& params, sample scale, sample maxval, rgb_pixel* pixel);

// The same for every test of t (its composite test on the scale).
void limit_make_legal_tested(const limit_tests& t, sample scale, sample maxval, rgb_pixel* pixel);

// limit_make_legal for each pixel of a row of corrected pixels whose status
// is not legal.
void limit_make_row_legal(const limit_params& params, sample scale, sample maxval, const unsigned char* status,
                          int cols, rgb_pixel* corrected);
// Fixes of corrected 8-bit colours met before, for packed rows: an entry
// holds a colour's key (see limit_cache) in its low half, 0 when empty, and
// its fix's bytes in its high half. The fix depends on the corrected colour
// alone, so a colour met before (flat areas, and the few colours of most
// pictures) takes its fix from the table.
struct limit_fixes {
    uint64_t entries[1 << LIMIT_CACHE_BITS];
};
void limit_fixes_init(limit_fixes* fixes);
// The same on a packed row: corrected bytes are those limit_row_packed
// gives (within 0..maxval), and fixes are taken from the table and kept in
// it.
void limit_make_row_legal_packed(const limit_params& params, sample scale, sample maxval, const unsigned char* status,
                                 int cols, rgb_bytes* corrected, limit_fixes* fixes);

#endif
