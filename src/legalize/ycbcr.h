// The limiter on YCbCr samples as a delivery carries them: the samples
// decoded to signal levels, each pixel judged by the limiter's formulas,
// and an illegal block of pixels (those that share a chroma sample)
// corrected in the samples themselves, its chroma scaled toward neutral by
// one factor, so that its hue is kept.
#ifndef YCBCR_H
#define YCBCR_H

#include <cstdint>

#include "limit.h"

// The matrix of a YCbCr signal: its luma weights of red and blue, and what
// follows from them.
struct ycbcr_matrix {
    double kr, kb;
    double er, eb;  // 2 (1 - Kr), 2 (1 - Kb): red and blue from cr and cb
    double kg;      // 1 - Kr - Kb, the weight of green
};

// BT.601, BT.709 or BT.2020 (601, 709, 2020).
void ycbcr_make_matrix(int matrix, ycbcr_matrix* m);

// How samples code signal levels: limited range (black at 16 of 256, white
// at 235, chroma 16..240 around 128) or full range, at a bit depth.
struct ycbcr_coding {
    double black;    // the luma sample of black: 16 s, or 0
    double span;     // luma samples from black to white: 219 s, or 2^d - 1
    double neutral;  // the chroma sample of no colour: 128 s, or 2^(d - 1)
    double chroma_span;  // 224 s, or 2^d - 1
    int32_t black_sample, neutral_sample, top;  // top: 2^d - 1
};
void ycbcr_make_coding(int depth, bool full_range, ycbcr_coding* coding);

// A luma and a chroma sample as levels: y in units of white, cb and cr
// such that r = y + er cr and b = y + eb cb.
inline double ycbcr_luma(const ycbcr_coding& c, int32_t sample) {
    return static_cast<double>(sample - c.black_sample) / c.span;
}
inline double ycbcr_chroma(const ycbcr_coding& c, int32_t sample) {
    return static_cast<double>(sample - c.neutral_sample) / c.chroma_span;
}

// r, g and b of a pixel, in units of white, unclipped: a colour outside the
// RGB cube keeps its excursion.
inline void ycbcr_to_rgb(const ycbcr_matrix& m, double y, double cb, double cr, double* r, double* g, double* b) {
    *r = y + m.er * cr;
    *b = y + m.eb * cb;
    *g = ((y - m.kr * *r) - m.kb * *b) / m.kg;
}

// The limiter's verdicts on count pixels given as levels y, cb, cr (one
// for each pixel), as ycbcr_to_rgb and limit_judge_levels give them, with
// the same Y, S, Y' and k; the copy for isa (the portable one where isa is
// not available).
void ycbcr_judge_pixels(isa_kind isa, const limit_params& p, const ycbcr_matrix& m, int count, const double* y,
                        const double* cb, const double* cr, unsigned char* status, double* luma, double* amplitude,
                        double* y_new, double* k);

// ycbcr_to_rgb of count pixels, by the copy for isa.
void ycbcr_rgb_row(isa_kind isa, const ycbcr_matrix& m, int count, const double* y, const double* cb,
                   const double* cr, double* r, double* g, double* b);

// The RGB and luma ranges' channels of count pixels, in luma samples, as
// ycbcr_channels gives them: r, g and b around each pixel's luma sample,
// given in sample.
void ycbcr_channels_row(isa_kind isa, const ycbcr_matrix& m, double span, int count, const double* y,
                        const double* cb, const double* cr, double* r, double* g, double* b, const double* sample);

// The levels of a row of count pixels, as ycbcr_luma (or with chroma,
// ycbcr_chroma) gives them, the pixel at i taking the sample at i >> shift
// (a chroma sample for each block of 1 << shift pixels): by the copy for
// isa.
void ycbcr_levels_row(isa_kind isa, const ycbcr_coding& c, bool chroma, const uint8_t* v, int shift, int count,
                      double* out);
void ycbcr_levels_row(isa_kind isa, const ycbcr_coding& c, bool chroma, const uint16_t* v, int shift, int count,
                      double* out);

// The pre-test of a row: each pixel whose luma sample lies strictly
// between its lo and hi gets status_legal, each other one the status
// doubtful; true when there is a doubtful one. Samples of one byte, or of
// two (little-endian words, as the host holds them).
bool ycbcr_sure_row(isa_kind isa, const uint8_t* luma, const int32_t* lo, const int32_t* hi, int cols,
                    unsigned char* status);
bool ycbcr_sure_row(isa_kind isa, const uint16_t* luma, const int32_t* lo, const int32_t* hi, int cols,
                    unsigned char* status);
// The report's candidates in a row: each pixel of status status_legal
// whose v - hi is at least reach_up, or whose v - lo is at most
// reach_down, flagged 1 in near (the others 0); true when there is one.
// reach_up is first raised to steps short of the most v - hi among those
// pixels where hi is at most top, and reach_down lowered to steps past the
// least v - lo where lo is above low_most.
bool ycbcr_near_row(isa_kind isa, const uint8_t* luma, const unsigned char* status, const int32_t* lo,
                    const int32_t* hi, int cols, int32_t top, int32_t low_most, int32_t steps, int32_t reach_up,
                    int32_t reach_down, unsigned char* near);
bool ycbcr_near_row(isa_kind isa, const uint16_t* luma, const unsigned char* status, const int32_t* lo,
                    const int32_t* hi, int cols, int32_t top, int32_t low_most, int32_t steps, int32_t reach_up,
                    int32_t reach_down, unsigned char* near);

// A pixel's R, G, B and Y in luma samples (0 % at black's sample, 100 % at
// white's): Y is its luma sample, and R its luma sample plus the span times
// r - y, so that a grey's R, G and B are its luma sample exactly.
inline void ycbcr_channels(const ycbcr_matrix& m, const ycbcr_coding& c, int32_t sample, double cb, double cr,
                           double out[4]) {
    const double y = ycbcr_luma(c, sample);
    double r, g, b;
    ycbcr_to_rgb(m, y, cb, cr, &r, &g, &b);
    const double v = sample;
    out[0] = v + c.span * (r - y);
    out[1] = v + c.span * (g - y);
    out[2] = v + c.span * (b - y);
    out[3] = v;
}

// A sample written from a level: rounded to nearest, halves up, and
// clamped to 0..top.
int32_t ycbcr_round(const ycbcr_coding& c, double v);

// One block of pixels: its chroma samples, and for each pixel its luma
// sample. For the correction, an illegal pixel also has its corrected luma
// Y' and the difference between its luma as the limiter computed it and its
// decoded luma (0 but for rounding with the 601 matrix).
const int YCBCR_BLOCK_MOST = 4;
struct ycbcr_block {
    int32_t cb, cr;
    int pixels;
    int32_t luma[YCBCR_BLOCK_MOST];
    unsigned char status[YCBCR_BLOCK_MOST];
    double y_new[YCBCR_BLOCK_MOST], luma_offset[YCBCR_BLOCK_MOST];
    double k;  // the smallest k of its illegal pixels
    // The levels an illegal pixel's corrected luma is kept within (from
    // limit_luma_bounds, as levels), and R - Y, G - Y and B - Y at the
    // block's full chroma, in luma samples, for the RGB range.
    double low_level, high_level;
    double deviation[3];
};

// Corrects a block with an illegal pixel: its chroma scaled by the block's
// k around neutral, and each illegal pixel's luma set to Y' - k (offset),
// kept within the block's luma levels; legal pixels keep their luma.
// With the RGB range among the tests (t not null), k is lowered further
// where an illegal pixel's corrected luma leaves R, G or B outside the
// range at that k, and the chroma samples are rounded toward neutral.
void ycbcr_correct_block(const ycbcr_coding& c, const limit_tests* t, ycbcr_block* block);

// Makes a corrected block pass every test once written: while a pixel of
// it decoded from the samples fails, the chroma moves toward neutral by as
// few sample steps as it takes, and where even neutral chroma fails, each
// failing pixel's luma moves to the nearest level that passes. chroma is
// false for a block without chroma samples (mono), which moves luma alone.
void ycbcr_make_block_legal(const limit_tests& t, const ycbcr_matrix& m, const ycbcr_coding& c, bool chroma,
                            ycbcr_block* block);

// True when a pixel of luma sample v passes every test with chroma levels
// cb and cr.
bool ycbcr_pixel_passes(const limit_tests& t, const ycbcr_matrix& m, const ycbcr_coding& c, int32_t v, double cb,
                        double cr);

// The chroma scale, at most k, that leaves a pixel of luma sample v legal
// with chroma levels cb and cr so scaled, found by halving the interval
// from 0 to k; k itself where the pixel passes at k or fails even without
// chroma. Each halving takes the verdict ycbcr_pixel_passes would give.
double ycbcr_neighbour_scale(const limit_tests& t, const ycbcr_matrix& m, const ycbcr_coding& c, int32_t v, double cb,
                             double cr, double k);

#endif
