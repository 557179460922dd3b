// The RGB and luma ranges measured on the rows of an image, filtered as
// EBU R 103 filters them.
#include "gamut.h"

#include <cmath>
#include <cstring>

#include "pixels.h"
#include "plivan.h"

#if HAS_ISA_COPIES
#include <immintrin.h>
#endif

namespace {

// The loops over a row are written once and inlined into each
// instruction-set copy (always: a copy must not call the portable one).
//
// The sample at i, the edge's repeated beyond it.
__attribute__((always_inline)) inline double at_edge(const double* in, int i, int cols) {
    return in[i < 0 ? 0 : i >= cols ? cols - 1 : i];
}

// The filter across at x, from the samples a to g around it.
__attribute__((always_inline)) inline double taps(double a, double b, double c, double d, double e, double f,
                                                   double g) {
    return ((((((a + 2.0 * b) + 3.0 * c) + 4.0 * d) + 3.0 * e) + 2.0 * f) + g) / 16.0;
}

// The filter across at x, near an edge.
__attribute__((always_inline)) inline double taps_at_edge(const double* in, int x, int cols) {
    return taps(at_edge(in, x - 3, cols), at_edge(in, x - 2, cols), at_edge(in, x - 1, cols), in[x],
                at_edge(in, x + 1, cols), at_edge(in, x + 2, cols), at_edge(in, x + 3, cols));
}

// A row filtered across: the three samples at each edge with the edge
// repeated, those between without clamping.
__attribute__((always_inline)) inline void across_body(const double* __restrict in, int cols,
                                                        double* __restrict out) {
    int x = 0;
    for (; x < cols && x < 3; ++x) out[x] = taps_at_edge(in, x, cols);
    for (; x < cols - 3; ++x) out[x] = taps(in[x - 3], in[x - 2], in[x - 1], in[x], in[x + 1], in[x + 2], in[x + 3]);
    for (; x < cols; ++x) out[x] = taps_at_edge(in, x, cols);
}

// A channel of a row filtered down from the rows a, b (its own) and c of
// its field, or b as it is, into v; its values under and over the bounds
// counted, and with flags (R, G and B) each pixel's flag set where one is.
template <bool UNFILTERED, bool FLAGS>
__attribute__((always_inline)) inline void down_body(const double* __restrict a, const double* __restrict b,
                                                      const double* __restrict c, int cols, double low, double high,
                                                      unsigned char* __restrict flags, double* __restrict v,
                                                      int64_t* under_count, int64_t* over_count) {
    int64_t under_sum = 0, over_sum = 0;
    for (int x = 0; x < cols; ++x) {
        const double w = UNFILTERED ? b[x] : ((a[x] + 2.0 * b[x]) + c[x]) / 4.0;
        const bool under = w < low, over = w > high;
        under_sum += under;
        over_sum += over;
        if (FLAGS) flags[x] |= static_cast<unsigned char>(under | over);
        v[x] = w;
    }
    *under_count = under_sum;
    *over_count = over_sum;
}

// The least and most of a row's values, in eight lanes: the values hold
// no NaN and no negative zero, so the order they are met in does not
// change the result.
__attribute__((always_inline)) inline void extremes_body(const double* __restrict v, int cols, double* least,
                                                          double* most) {
    const int LANES = 8;
    double low[LANES], high[LANES];
    for (int l = 0; l < LANES; ++l) {
        low[l] = *least;
        high[l] = *most;
    }
    int x = 0;
    for (; x + LANES <= cols; x += LANES)
        for (int l = 0; l < LANES; ++l) {
            const double w = v[x + l];
            low[l] = w < low[l] ? w : low[l];
            high[l] = w > high[l] ? w : high[l];
        }
    for (; x < cols; ++x) {
        low[0] = v[x] < low[0] ? v[x] : low[0];
        high[0] = v[x] > high[0] ? v[x] : high[0];
    }
    for (int l = 0; l < LANES; ++l) {
        *least = low[l] < *least ? low[l] : *least;
        *most = high[l] > *most ? high[l] : *most;
    }
}

#define GAMUT_KERNELS(SUFFIX, TARGET)                                                                               \
    TARGET void across_##SUFFIX(const double* in, int cols, double* out) { across_body(in, cols, out); }          \
    TARGET void down_##SUFFIX(const double* a, const double* b, const double* c, int cols, bool unfiltered,       \
                              double low, double high, unsigned char* flags, double* v, int64_t* under,           \
                              int64_t* over) {                                                                     \
        if (unfiltered && flags)                                                                                   \
            down_body<true, true>(a, b, c, cols, low, high, flags, v, under, over);                               \
        else if (unfiltered)                                                                                       \
            down_body<true, false>(a, b, c, cols, low, high, flags, v, under, over);                              \
        else if (flags)                                                                                            \
            down_body<false, true>(a, b, c, cols, low, high, flags, v, under, over);                              \
        else                                                                                                       \
            down_body<false, false>(a, b, c, cols, low, high, flags, v, under, over);                             \
    }

GAMUT_KERNELS(portable, )
void extremes_portable(const double* v, int cols, double* least, double* most) {
    extremes_body(v, cols, least, most);
}
#if HAS_ISA_COPIES
GAMUT_KERNELS(avx2, __attribute__((target("arch=x86-64-v3"))))
GAMUT_KERNELS(avx512, __attribute__((target("arch=x86-64-v4"))))

// The lanes' least and most, each to its own.
void lanes_together(const double* lows, const double* highs, int lanes, double* least, double* most) {
    for (int l = 0; l < lanes; ++l) {
        *least = lows[l] < *least ? lows[l] : *least;
        *most = highs[l] > *most ? highs[l] : *most;
    }
}

// The compiler keeps a least and a most in scalars (without fast
// arithmetic it does not turn a < b ? a : b into vectors): these say it
// with the instructions, whose min (w, m) is w < m ? w : m, lane by lane.
__attribute__((target("arch=x86-64-v3"))) void extremes_avx2(const double* v, int cols, double* least,
                                                              double* most) {
    double lows[4], highs[4];
    for (int l = 0; l < 4; ++l) {
        lows[l] = *least;
        highs[l] = *most;
    }
    __m256d low = _mm256_loadu_pd(lows), high = _mm256_loadu_pd(highs);
    int x = 0;
    for (; x + 4 <= cols; x += 4) {
        const __m256d w = _mm256_loadu_pd(v + x);
        low = _mm256_min_pd(w, low);
        high = _mm256_max_pd(w, high);
    }
    _mm256_storeu_pd(lows, low);
    _mm256_storeu_pd(highs, high);
    lanes_together(lows, highs, 4, least, most);
    extremes_body(v + x, cols - x, least, most);
}

__attribute__((target("arch=x86-64-v4"))) void extremes_avx512(const double* v, int cols, double* least,
                                                                double* most) {
    double lows[8], highs[8];
    for (int l = 0; l < 8; ++l) {
        lows[l] = *least;
        highs[l] = *most;
    }
    __m512d low = _mm512_loadu_pd(lows), high = _mm512_loadu_pd(highs);
    int x = 0;
    for (; x + 8 <= cols; x += 8) {
        const __m512d w = _mm512_loadu_pd(v + x);
        low = _mm512_mask_min_pd(low, 0xff, w, low);  // every lane: the unmasked form warns in GCC 12
        high = _mm512_mask_max_pd(high, 0xff, w, high);
    }
    _mm512_storeu_pd(lows, low);
    _mm512_storeu_pd(highs, high);
    lanes_together(lows, highs, 8, least, most);
    extremes_body(v + x, cols - x, least, most);
}
#endif

// A row filtered across (or copied, unfiltered).
void filter_across(isa_kind isa, const double* in, int cols, bool unfiltered, double* out) {
    if (unfiltered) {
        std::memcpy(out, in, sizeof(double) * cols);
        return;
    }
    ISA_COPY(isa, across)(in, cols, out);
}

inline double* slot_channel(const gamut_measure& m, int row, int ch) {
    return m.slots + static_cast<size_t>((row % GAMUT_SLOTS) * GAMUT_CHANNELS + ch) * m.cols;
}

// Measures the next row: the rows of its field above and below it (itself
// at the picture's top and bottom) have been taken.
void measure_next(gamut_measure* m) {
    const int row = m->measured++;
    const int above = row - m->step >= 0 ? row - m->step : row;
    const int below = row + m->step < m->rows ? row + m->step : row;
    // Rows above, at and below all the rows before them again: the filter
    // gives the last row's values, already among the extremes.
    const unsigned char* again = m->again;
    if (m->step == 1 && above == row - 1 && below == row + 1 && again[above % GAMUT_SLOTS] &&
        again[row % GAMUT_SLOTS] && again[below % GAMUT_SLOTS]) {
        gamut_stats& g = m->stats;
        for (int ch = 0; ch < GAMUT_CHANNELS; ++ch) {
            g.out[ch][0] += m->last_out[ch][0];
            g.out[ch][1] += m->last_out[ch][1];
        }
        g.luma_out += m->last_out[3][0] + m->last_out[3][1];
        g.rgb_out += m->last_rgb_out;
        return;
    }
    gamut_measure_filtered(m, slot_channel(*m, above, 0), slot_channel(*m, row, 0), slot_channel(*m, below, 0));
}

}  // namespace

// A channel at a time, so that the loops over the row run in vector
// registers; each pixel's flag says whether a channel of R, G and B is out.
void gamut_measure_filtered(gamut_measure* m, const double* above, const double* at, const double* below) {
    const int cols = m->cols;
    const isa_kind isa = m->isa;
    gamut_stats& g = m->stats;
    std::memset(m->flags, 0, static_cast<size_t>(cols));
    for (int ch = 0; ch < GAMUT_CHANNELS; ++ch) {
        const size_t c = static_cast<size_t>(ch) * cols;
        int64_t under = 0, over = 0;
        ISA_COPY(isa, down)(above + c, at + c, below + c, cols, m->unfiltered, m->low[ch], m->high[ch],
                            ch < 3 ? m->flags : nullptr, m->values, &under, &over);
        ISA_COPY(isa, extremes)(m->values, cols, &g.low[ch], &g.high[ch]);
        g.out[ch][0] += under;
        g.out[ch][1] += over;
        m->last_out[ch][0] = under;
        m->last_out[ch][1] = over;
        if (ch == 3) g.luma_out += under + over;  // a value is under or over, not both
    }
    int64_t rgb_out = 0;
    for (int x = 0; x < cols; ++x) rgb_out += m->flags[x];
    g.rgb_out += rgb_out;
    m->last_rgb_out = rgb_out;
}

void gamut_measure_open(int cols, int rows, bool interlaced, bool unfiltered, const double low[GAMUT_CHANNELS],
                        const double high[GAMUT_CHANNELS], gamut_measure* m) {
    *m = gamut_measure{};
    m->cols = cols;
    m->rows = rows;
    m->step = interlaced ? 2 : 1;
    m->unfiltered = unfiltered;
    m->isa = isa_chosen();
    for (int ch = 0; ch < GAMUT_CHANNELS; ++ch) {
        m->low[ch] = low[ch];
        m->high[ch] = high[ch];
    }
    gamut_measure_restart(m);
}

void gamut_measure_restart(gamut_measure* m) {
    m->taken = m->measured = 0;
    std::memset(m->again, 0, sizeof m->again);
    m->stats = gamut_stats{};
    for (int ch = 0; ch < GAMUT_CHANNELS; ++ch) {
        m->stats.low[ch] = HUGE_VAL;
        m->stats.high[ch] = -HUGE_VAL;
    }
    m->stats.measured = true;
}

void gamut_measure_take_rows(gamut_measure* m) {
    if (m->slots) return;
    m->slots = static_cast<double*>(pm_allocrow(m->cols, GAMUT_SLOTS * GAMUT_CHANNELS * sizeof(double)));
    m->flags = static_cast<unsigned char*>(pm_allocrow(m->cols, 1));
    m->values = static_cast<double*>(pm_allocrow(m->cols, sizeof(double)));
}

void gamut_measure_row(gamut_measure* m, double* const channels[GAMUT_CHANNELS]) {
    // Taken with the first row: a header may claim rows far wider than the
    // input holds.
    gamut_measure_take_rows(m);
    const int row = m->taken++;
    for (int ch = 0; ch < GAMUT_CHANNELS; ++ch)
        filter_across(m->isa, channels[ch], m->cols, m->unfiltered, slot_channel(*m, row, ch));
    m->again[row % GAMUT_SLOTS] = 0;
    while (m->measured + m->step <= row) measure_next(m);
}

void gamut_measure_row_again(gamut_measure* m) {
    const int row = m->taken++;
    for (int ch = 0; ch < GAMUT_CHANNELS; ++ch)
        std::memcpy(slot_channel(*m, row, ch), slot_channel(*m, row - 1, ch), sizeof(double) * m->cols);
    m->again[row % GAMUT_SLOTS] = 1;
    while (m->measured + m->step <= row) measure_next(m);
}

void gamut_filter_row(const gamut_measure& m, double* const channels[GAMUT_CHANNELS], double* out) {
    for (int ch = 0; ch < GAMUT_CHANNELS; ++ch)
        filter_across(m.isa, channels[ch], m.cols, m.unfiltered, out + static_cast<size_t>(ch) * m.cols);
}

void gamut_measure_add(const gamut_measure& from, gamut_measure* into) {
    const gamut_stats& f = from.stats;
    gamut_stats& g = into->stats;
    for (int ch = 0; ch < GAMUT_CHANNELS; ++ch) {
        g.out[ch][0] += f.out[ch][0];
        g.out[ch][1] += f.out[ch][1];
        g.low[ch] = f.low[ch] < g.low[ch] ? f.low[ch] : g.low[ch];
        g.high[ch] = f.high[ch] > g.high[ch] ? f.high[ch] : g.high[ch];
    }
    g.rgb_out += f.rgb_out;
    g.luma_out += f.luma_out;
}

void gamut_measure_finish(gamut_measure* m, double black, double span, gamut_stats* out) {
    while (m->measured < m->taken) measure_next(m);
    *out = m->stats;
    for (int ch = 0; ch < GAMUT_CHANNELS; ++ch) {
        out->low[ch] = (out->low[ch] - black) / span;
        out->high[ch] = (out->high[ch] - black) / span;
    }
}

void gamut_measure_close(gamut_measure* m) {
    if (m->slots) pm_freerow(m->slots);
    if (m->flags) pm_freerow(m->flags);
    if (m->values) pm_freerow(m->values);
    *m = gamut_measure{};
}
