// YCbCr samples judged and corrected by the limiter. As in the limiter,
// every step is IEEE double arithmetic in the order written, with no fused
// multiply-add.
#include "ycbcr.h"

#include <cmath>

bool ycbcr_pixel_passes(const limit_tests& t, const ycbcr_matrix& m, const ycbcr_coding& c, int32_t v, double cb,
                        double cr) {
    if (t.composite) {
        double r, g, b, y, s, y_new, k;
        ycbcr_to_rgb(m, ycbcr_luma(c, v), cb, cr, &r, &g, &b);
        limit_status status;
        limit_judge_levels(*t.composite, r, g, b, &status, &y, &s, &y_new, &k);
        if (status != status_legal) return false;
    }
    if (t.rgb || t.luma) {
        double channels[4];
        ycbcr_channels(m, c, v, cb, cr, channels);
        if (limit_range_verdict(t, channels) != status_legal) return false;
    }
    return true;
}

namespace {

// The verdict on every pixel of a block as its samples decode: true when
// all pass; *failing then has a bit for each pixel that fails.
bool block_passes(const limit_tests& t, const ycbcr_matrix& m, const ycbcr_coding& c, bool chroma, int32_t cb,
                  int32_t cr, const int32_t* luma, int pixels, unsigned* failing) {
    const double cbl = chroma ? ycbcr_chroma(c, cb) : 0.0;
    const double crl = chroma ? ycbcr_chroma(c, cr) : 0.0;
    *failing = 0;
    for (int i = 0; i < pixels; ++i)
        if (!ycbcr_pixel_passes(t, m, c, luma[i], cbl, crl)) *failing |= 1u << i;
    return *failing == 0;
}

bool pixel_passes(const limit_tests& t, const ycbcr_matrix& m, const ycbcr_coding& c, bool chroma, int32_t cb,
                  int32_t cr, int32_t luma) {
    unsigned failing;
    return block_passes(t, m, c, chroma, cb, cr, &luma, 1, &failing);
}

// The chroma sample v moved toward neutral n by t of spread steps, where
// spread is the larger of the block's two deviations: both deviations
// shrink in proportion, rounded to the nearest sample, so that the hue
// stays as near as the samples allow.
int32_t toward(int32_t v, int32_t n, int32_t t, int32_t spread) {
    const int64_t scaled = static_cast<int64_t>(v - n) * (spread - t);
    const int64_t half = spread / 2;
    const int64_t q = scaled >= 0 ? (scaled + half) / spread : -((-scaled + half) / spread);
    return n + static_cast<int32_t>(q);
}

// Chroma steps tried one by one before halving the rest: a correction
// that rounding left just outside a limit needs one or two.
const int32_t FIRST_STEPS = 4;

// Moves the block's chroma toward neutral, keeping its hue, until every
// pixel passes; false when even neutral chroma leaves one failing, the
// chroma then neutral.
bool desaturate_block(const limit_tests& t, const ycbcr_matrix& m, const ycbcr_coding& c, ycbcr_block* block) {
    const int32_t n = c.neutral_sample;
    const int32_t cb = block->cb, cr = block->cr;
    const int32_t db = cb > n ? cb - n : n - cb, dr = cr > n ? cr - n : n - cr;
    const int32_t spread = db > dr ? db : dr;
    unsigned failing;
    for (int32_t step = 1; step <= spread && step <= FIRST_STEPS; ++step)
        if (block_passes(t, m, c, true, toward(cb, n, step, spread), toward(cr, n, step, spread), block->luma,
                         block->pixels, &failing)) {
            block->cb = toward(cb, n, step, spread);
            block->cr = toward(cr, n, step, spread);
            return true;
        }
    block->cb = n;
    block->cr = n;
    if (spread <= FIRST_STEPS || !block_passes(t, m, c, true, n, n, block->luma, block->pixels, &failing))
        return false;
    // Steps lo fail and hi passes: halve the interval between them.
    int32_t lo = FIRST_STEPS, hi = spread;
    while (hi - lo > 1) {
        int32_t mid = lo + (hi - lo) / 2;
        if (block_passes(t, m, c, true, toward(cb, n, mid, spread), toward(cr, n, mid, spread), block->luma,
                         block->pixels, &failing))
            hi = mid;
        else
            lo = mid;
    }
    block->cb = toward(cb, n, hi, spread);
    block->cr = toward(cr, n, hi, spread);
    return true;
}

// A pixel that fails at its block's chroma moves its luma to the nearest
// level that passes, toward the middle of the legal range and never past
// it to the other limit.
void move_pixel_luma(const limit_tests& t, const ycbcr_matrix& m, const ycbcr_coding& c, bool chroma, int32_t cb,
               int32_t cr, int32_t* luma) {
    // The middle of the composite targets, or of the ranges' luma bounds.
    double low, high;
    limit_luma_bounds(t, &low, &high);
    const double composite_middle =
        t.composite ? (t.composite->upper_target - t.composite->lower_target) * 0.5 : 0.0;
    const int32_t centre = t.composite ? ycbcr_round(c, c.black + c.span * composite_middle)
                                       : ycbcr_round(c, (low + high) * 0.5);
    int32_t v = *luma;
    if (v > centre) {
        int32_t lo = centre, hi = v;  // hi fails, lo passes
        while (hi - lo > 1) {
            int32_t mid = lo + (hi - lo) / 2;
            (pixel_passes(t, m, c, chroma, cb, cr, mid) ? lo : hi) = mid;
        }
        v = lo;
    } else {
        int32_t lo = v, hi = centre;  // lo fails, hi passes
        while (hi - lo > 1) {
            int32_t mid = lo + (hi - lo) / 2;
            (pixel_passes(t, m, c, chroma, cb, cr, mid) ? hi : lo) = mid;
        }
        v = hi;
    }
    *luma = v;
}

// The batch form of the verdict: both corrections are computed and one
// selected, so that the loop runs in vector registers; the values are
// those of limit_judge_levels.
// Written without branches (the verdicts as 0 or 1, each result picked
// from both ways) so that the compiler puts it in vectors; the same
// operations, in the same order, as the limiter's.
inline void judge_pixels_body(const limit_params& p, const ycbcr_matrix& w, int count, const double* __restrict y,
                              const double* __restrict cb, const double* __restrict cr,
                              unsigned char* __restrict status, double* __restrict luma,
                              double* __restrict amplitude, double* __restrict y_new, double* __restrict k) {
    const ycbcr_matrix m = w;
    const limit_params q = p;  // a local copy, which the stores cannot alias
    for (int i = 0; i < count; ++i) {
        const double r = y[i] + m.er * cr[i];
        const double b = y[i] + m.eb * cb[i];
        const double g = ((y[i] - m.kr * r) - m.kb * b) / m.kg;
        double yl, c1, c2;
        limit_signal(q, r, g, b, &yl, &c1, &c2);
        const double s = std::sqrt(c1 * c1 + c2 * c2);
        int above, below;
        double moved, room;
        limit_verdict(q, yl, s, &above, &below, &moved, &room);
        const double scale = room / (s == 0.0 ? 1.0 : s);
        status[i] = static_cast<unsigned char>(status_legal - above - 2 * below);
        luma[i] = yl;
        amplitude[i] = s;
        y_new[i] = moved;
        k[i] = ((above | below) & (s != 0.0)) ? scale : 1.0;
    }
}

inline void rgb_row_body(const ycbcr_matrix& w, int count, const double* __restrict y, const double* __restrict cb,
                         const double* __restrict cr, double* __restrict r, double* __restrict g,
                         double* __restrict b) {
    const ycbcr_matrix m = w;
    for (int i = 0; i < count; ++i) ycbcr_to_rgb(m, y[i], cb[i], cr[i], &r[i], &g[i], &b[i]);
}

// The ranges' channels: R = Y + span (r - y) and so on around the luma
// sample Y (in sample[], the fourth channel).
inline void channels_row_body(const ycbcr_matrix& w, double span, int count, const double* __restrict y,
                              const double* __restrict cb, const double* __restrict cr, double* __restrict r,
                              double* __restrict g, double* __restrict b, const double* __restrict sample) {
    const ycbcr_matrix m = w;
    for (int i = 0; i < count; ++i) {
        double rl, gl, bl;
        ycbcr_to_rgb(m, y[i], cb[i], cr[i], &rl, &gl, &bl);
        r[i] = sample[i] + span * (rl - y[i]);
        g[i] = sample[i] + span * (gl - y[i]);
        b[i] = sample[i] + span * (bl - y[i]);
    }
}

// Levels of samples, the one at i >> shift for each i: (v - zero) / span,
// as ycbcr_luma and ycbcr_chroma take them.
template <typename T>
inline void levels_row_body(const T* __restrict v, int shift, int32_t zero, double span, int count,
                            double* __restrict out) {
    if (shift == 0) {
        for (int i = 0; i < count; ++i) out[i] = static_cast<double>(static_cast<int32_t>(v[i]) - zero) / span;
    } else if (shift == 1) {
        const int pairs = count / 2;
        for (int j = 0; j < pairs; ++j) {
            const double level = static_cast<double>(static_cast<int32_t>(v[j]) - zero) / span;
            out[2 * j] = level;
            out[2 * j + 1] = level;
        }
        if (count & 1) out[count - 1] = static_cast<double>(static_cast<int32_t>(v[pairs]) - zero) / span;
    } else {
        for (int i = 0; i < count; ++i)
            out[i] = static_cast<double>(static_cast<int32_t>(v[i >> shift]) - zero) / span;
    }
}

template <typename T>
inline bool sure_row_body(const T* __restrict luma, const int32_t* __restrict lo, const int32_t* __restrict hi,
                          int cols, unsigned char* __restrict status) {
    unsigned char any = 0;
    for (int x = 0; x < cols; ++x) {
        const int32_t v = luma[x];
        const unsigned char sure = (v > lo[x]) & (v < hi[x]);
        status[x] = sure ? static_cast<unsigned char>(status_legal) : status_doubtful;
        any |= sure ^ 1;
    }
    return any != 0;
}

// Without branches, in vectors: the least and most first, then the flags.
template <typename T>
inline bool near_row_body(const T* __restrict luma, const unsigned char* __restrict status,
                          const int32_t* __restrict lo, const int32_t* __restrict hi, int cols, int32_t top,
                          int32_t low_most, int32_t steps, int32_t reach_up, int32_t reach_down,
                          unsigned char* __restrict near) {
    int32_t most = INT32_MIN, least = INT32_MAX;
    for (int x = 0; x < cols; ++x) {
        const int32_t v = luma[x];
        const int32_t legal = -static_cast<int32_t>(status[x] == status_legal);  // every bit, or none
        const int32_t to_hi = legal & -static_cast<int32_t>(hi[x] <= top);
        const int32_t to_lo = legal & -static_cast<int32_t>(lo[x] > low_most);
        const int32_t up = ((v - hi[x]) & to_hi) | (INT32_MIN & ~to_hi);
        const int32_t down = ((v - lo[x]) & to_lo) | (INT32_MAX & ~to_lo);
        most = up > most ? up : most;
        least = down < least ? down : least;
    }
    if (most != INT32_MIN && most - steps > reach_up) reach_up = most - steps;
    if (least != INT32_MAX && least + steps < reach_down) reach_down = least + steps;
    unsigned char any = 0;
    for (int x = 0; x < cols; ++x) {
        const int32_t v = luma[x];
        const unsigned char reach =
            (status[x] == status_legal) & ((v - hi[x] >= reach_up) | (v - lo[x] <= reach_down));
        near[x] = reach;
        any |= reach;
    }
    return any != 0;
}

}  // namespace

#define YCBCR_KERNELS(SUFFIX, TARGET)                                                                                \
    TARGET void judge_pixels_##SUFFIX(const limit_params& p, const ycbcr_matrix& m, int count, const double* y,    \
                                      const double* cb, const double* cr, unsigned char* status, double* luma,    \
                                      double* amplitude, double* y_new, double* k) {                              \
        judge_pixels_body(p, m, count, y, cb, cr, status, luma, amplitude, y_new, k);                               \
    }                                                                                                               \
    TARGET void rgb_row_##SUFFIX(const ycbcr_matrix& m, int count, const double* y, const double* cb,          \
                                 const double* cr, double* r, double* g, double* b) {                         \
        rgb_row_body(m, count, y, cb, cr, r, g, b);                                                             \
    }                                                                                                               \
    TARGET void channels_row_##SUFFIX(const ycbcr_matrix& m, double span, int count, const double* y,          \
                                      const double* cb, const double* cr, double* r, double* g, double* b,       \
                                      const double* sample) {                                                    \
        channels_row_body(m, span, count, y, cb, cr, r, g, b, sample);                                          \
    }                                                                                                               \
    TARGET void levels_bytes_##SUFFIX(const uint8_t* v, int shift, int32_t zero, double span, int count,          \
                                      double* out) {                                                             \
        levels_row_body(v, shift, zero, span, count, out);                                                      \
    }                                                                                                               \
    TARGET void levels_words_##SUFFIX(const uint16_t* v, int shift, int32_t zero, double span, int count,         \
                                      double* out) {                                                             \
        levels_row_body(v, shift, zero, span, count, out);                                                      \
    }                                                                                                               \
    TARGET bool sure_bytes_##SUFFIX(const uint8_t* luma, const int32_t* lo, const int32_t* hi, int cols,            \
                                    unsigned char* status) {                                                        \
        return sure_row_body(luma, lo, hi, cols, status);                                                           \
    }                                                                                                               \
    TARGET bool sure_words_##SUFFIX(const uint16_t* luma, const int32_t* lo, const int32_t* hi, int cols,           \
                                    unsigned char* status) {                                                        \
        return sure_row_body(luma, lo, hi, cols, status);                                                           \
    }                                                                                                               \
    TARGET bool near_bytes_##SUFFIX(const uint8_t* luma, const unsigned char* status, const int32_t* lo,            \
                                    const int32_t* hi, int cols, int32_t top, int32_t low_most, int32_t steps,      \
                                    int32_t reach_up, int32_t reach_down, unsigned char* near) {                    \
        return near_row_body(luma, status, lo, hi, cols, top, low_most, steps, reach_up, reach_down, near);        \
    }                                                                                                               \
    TARGET bool near_words_##SUFFIX(const uint16_t* luma, const unsigned char* status, const int32_t* lo,           \
                                    const int32_t* hi, int cols, int32_t top, int32_t low_most, int32_t steps,      \
                                    int32_t reach_up, int32_t reach_down, unsigned char* near) {                    \
        return near_row_body(luma, status, lo, hi, cols, top, low_most, steps, reach_up, reach_down, near);        \
    }

namespace {
YCBCR_KERNELS(portable, )
#if HAS_ISA_COPIES
YCBCR_KERNELS(avx2, __attribute__((target("arch=x86-64-v3"))))
YCBCR_KERNELS(avx512, __attribute__((target("arch=x86-64-v4"))))
#endif
}  // namespace

void ycbcr_judge_pixels(isa_kind isa, const limit_params& p, const ycbcr_matrix& m, int count, const double* y,
                        const double* cb, const double* cr, unsigned char* status, double* luma, double* amplitude,
                        double* y_new, double* k) {
    ISA_COPY(isa, judge_pixels)(p, m, count, y, cb, cr, status, luma, amplitude, y_new, k);
}

void ycbcr_rgb_row(isa_kind isa, const ycbcr_matrix& m, int count, const double* y, const double* cb,
                   const double* cr, double* r, double* g, double* b) {
    ISA_COPY(isa, rgb_row)(m, count, y, cb, cr, r, g, b);
}

void ycbcr_channels_row(isa_kind isa, const ycbcr_matrix& m, double span, int count, const double* y,
                        const double* cb, const double* cr, double* r, double* g, double* b, const double* sample) {
    ISA_COPY(isa, channels_row)(m, span, count, y, cb, cr, r, g, b, sample);
}

void ycbcr_levels_row(isa_kind isa, const ycbcr_coding& c, bool chroma, const uint8_t* v, int shift, int count,
                      double* out) {
    ISA_COPY(isa, levels_bytes)(v, shift, chroma ? c.neutral_sample : c.black_sample, chroma ? c.chroma_span : c.span,
                                count, out);
}

void ycbcr_levels_row(isa_kind isa, const ycbcr_coding& c, bool chroma, const uint16_t* v, int shift, int count,
                      double* out) {
    ISA_COPY(isa, levels_words)(v, shift, chroma ? c.neutral_sample : c.black_sample, chroma ? c.chroma_span : c.span,
                                count, out);
}

bool ycbcr_sure_row(isa_kind isa, const uint8_t* luma, const int32_t* lo, const int32_t* hi, int cols,
                    unsigned char* status) {
    return ISA_COPY(isa, sure_bytes)(luma, lo, hi, cols, status);
}

bool ycbcr_sure_row(isa_kind isa, const uint16_t* luma, const int32_t* lo, const int32_t* hi, int cols,
                    unsigned char* status) {
    return ISA_COPY(isa, sure_words)(luma, lo, hi, cols, status);
}

void ycbcr_make_matrix(int matrix, ycbcr_matrix* m) {
    if (matrix == 2020) {
        m->kr = 0.2627;
        m->kb = 0.0593;
    } else if (matrix == 709) {
        m->kr = 0.2126;
        m->kb = 0.0722;
    } else {
        m->kr = 0.299;
        m->kb = 0.114;
    }
    m->er = 2.0 * (1.0 - m->kr);
    m->eb = 2.0 * (1.0 - m->kb);
    m->kg = (1.0 - m->kr) - m->kb;
}

void ycbcr_make_coding(int depth, bool full_range, ycbcr_coding* c) {
    const int32_t s = 1 << (depth - 8);
    c->top = static_cast<int32_t>((1u << depth) - 1);
    if (full_range) {
        c->black_sample = 0;
        c->span = c->top;
        c->neutral_sample = 1 << (depth - 1);
        c->chroma_span = c->top;
    } else {
        c->black_sample = 16 * s;
        c->span = 219 * s;
        c->neutral_sample = 128 * s;
        c->chroma_span = 224 * s;
    }
    c->black = c->black_sample;
    c->neutral = c->neutral_sample;
}

int32_t ycbcr_round(const ycbcr_coding& c, double v) {
    double r = std::floor(v + 0.5);
    if (!(r >= 0.0)) return 0;  // NaN too
    if (r >= c.top) return c.top;
    return static_cast<int32_t>(r);
}

namespace {

// The corrected luma of an illegal pixel at chroma scale k, as a level.
double corrected_luma(const ycbcr_block& block, int i, double k) {
    const double y = block.y_new[i] - k * block.luma_offset[i];
    return y < block.low_level ? block.low_level : y > block.high_level ? block.high_level : y;
}

// Rounds of lowering k for the RGB range: a lower k moves the corrected
// luma of the 709 and 2020 matrices a little, which may ask for a lower k
// again; a few rounds settle it.
const int SCALE_ROUNDS = 4;

}  // namespace

void ycbcr_correct_block(const ycbcr_coding& c, const limit_tests* t, ycbcr_block* block) {
    double k = block->k;
    if (t && t->rgb)
        for (int round = 0; round < SCALE_ROUNDS; ++round) {
            double lowest = k;
            for (int i = 0; i < block->pixels; ++i) {
                if (block->status[i] == status_legal) continue;
                const double y = c.black + c.span * corrected_luma(*block, i, k);
                const double channels[4] = {y + block->deviation[0], y + block->deviation[1], y + block->deviation[2],
                                            y};
                const double fits = limit_range_scale(*t, channels, y);
                lowest = fits < lowest ? fits : lowest;
            }
            if (lowest >= k) break;
            k = lowest;
        }
    block->k = k;
    if (t && t->rgb) {
        // Toward neutral: R and B then come out no further than their
        // luma's rounding takes them, and G, whose weights on chroma are
        // small, less than a step further.
        block->cb = c.neutral_sample + static_cast<int32_t>(std::trunc(k * (block->cb - c.neutral_sample)));
        block->cr = c.neutral_sample + static_cast<int32_t>(std::trunc(k * (block->cr - c.neutral_sample)));
    } else {
        block->cb = ycbcr_round(c, c.neutral + k * static_cast<double>(block->cb - c.neutral_sample));
        block->cr = ycbcr_round(c, c.neutral + k * static_cast<double>(block->cr - c.neutral_sample));
    }
    for (int i = 0; i < block->pixels; ++i)
        if (block->status[i] != status_legal)
            block->luma[i] = ycbcr_round(c, c.black + c.span * corrected_luma(*block, i, k));
}

namespace {

// Halvings of the chroma scale that a neighbour allows: 2^-24 of the
// scale is finer than one sample step of any chroma deviation (under 2^16
// steps), and the scale kept is always the legal end.
const int SCALE_HALVINGS = 24;

// How near a limit, in units of white, Y + S or Y - S found from the lines
// below must lie for the full judgement to decide: their rounding differs
// from the full judgement's by some 1e-15.
const double LINE_MARGIN = 1e-9;

// The composite test's Y, C1 and C2 of a pixel are lines in the chroma
// scale m: their values for the chroma levels over black times m, plus the
// luma level times the sums of their weights (C1's and C2's need not be 0).
struct chroma_lines {
    double y, c1, c2;        // at the full chroma over black
    double y0, c10, c20;     // of the luma alone
};

void lines_of(const limit_params& p, const ycbcr_matrix& m, double luma, double cb, double cr, chroma_lines* lines) {
    double r, g, b;
    ycbcr_to_rgb(m, 0.0, cb, cr, &r, &g, &b);
    limit_signal(p, r, g, b, &lines->y, &lines->c1, &lines->c2);
    lines->y0 = luma * ((p.y_r + p.y_g) + p.y_b);
    lines->c10 = luma * ((p.c1_r + p.c1_g) + p.c1_b);
    lines->c20 = luma * ((p.c2_r + p.c2_g) + p.c2_b);
}

// The pixel with the chroma scaled by k: legal or not. With the composite
// test alone (lines not null), the lines decide wherever they put Y + S and
// Y - S clear of the limits by LINE_MARGIN; the pixel is judged in full
// otherwise.
bool passes_scaled(const limit_tests& t, const ycbcr_matrix& m, const ycbcr_coding& c, const chroma_lines* lines,
                   int32_t v, double cb, double cr, double k) {
    if (lines) {
        const limit_params& p = *t.composite;
        const double y = lines->y0 + k * lines->y;
        const double c1 = lines->c10 + k * lines->c1, c2 = lines->c20 + k * lines->c2;
        const double s = std::sqrt(c1 * c1 + c2 * c2);
        if (y + s > p.upper + LINE_MARGIN || y - s < -p.lower - LINE_MARGIN) return false;
        if (y + s < p.upper - LINE_MARGIN && y - s > -p.lower + LINE_MARGIN) return true;
    }
    return ycbcr_pixel_passes(t, m, c, v, k * cb, k * cr);
}

}  // namespace

double ycbcr_neighbour_scale(const limit_tests& t, const ycbcr_matrix& m, const ycbcr_coding& c, int32_t v, double cb,
                             double cr, double k) {
    chroma_lines lines;
    const bool lined = t.composite && !t.rgb && !t.luma;
    if (lined) lines_of(*t.composite, m, ycbcr_luma(c, v), cb, cr, &lines);
    const chroma_lines* l = lined ? &lines : nullptr;
    if (passes_scaled(t, m, c, l, v, cb, cr, k) || !passes_scaled(t, m, c, l, v, cb, cr, 0.0)) return k;
    double legal = 0.0, illegal = k;
    for (int n = 0; n < SCALE_HALVINGS; ++n) {
        const double mid = legal + (illegal - legal) * 0.5;
        if (mid == legal || mid == illegal) break;
        (passes_scaled(t, m, c, l, v, cb, cr, mid) ? legal : illegal) = mid;
    }
    return legal;
}

void ycbcr_make_block_legal(const limit_tests& t, const ycbcr_matrix& m, const ycbcr_coding& c, bool chroma,
                            ycbcr_block* block) {
    unsigned failing;
    if (block_passes(t, m, c, chroma, block->cb, block->cr, block->luma, block->pixels, &failing)) return;
    if (chroma && desaturate_block(t, m, c, block)) return;
    block_passes(t, m, c, chroma, block->cb, block->cr, block->luma, block->pixels, &failing);
    for (int i = 0; i < block->pixels; ++i)
        if (failing & (1u << i)) move_pixel_luma(t, m, c, chroma, block->cb, block->cr, &block->luma[i]);
}

bool ycbcr_near_row(isa_kind isa, const uint8_t* luma, const unsigned char* status, const int32_t* lo,
                    const int32_t* hi, int cols, int32_t top, int32_t low_most, int32_t steps, int32_t reach_up,
                    int32_t reach_down, unsigned char* near) {
    return ISA_COPY(isa, near_bytes)(luma, status, lo, hi, cols, top, low_most, steps, reach_up, reach_down, near);
}

bool ycbcr_near_row(isa_kind isa, const uint16_t* luma, const unsigned char* status, const int32_t* lo,
                    const int32_t* hi, int cols, int32_t top, int32_t low_most, int32_t steps, int32_t reach_up,
                    int32_t reach_down, unsigned char* near) {
    return ISA_COPY(isa, near_words)(luma, status, lo, hi, cols, top, low_most, steps, reach_up, reach_down, near);
}
