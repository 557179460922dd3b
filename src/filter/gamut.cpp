// The RGB and luma ranges measured on the rows of an image, filtered as
// EBU R 103 filters them.
#include "gamut.h"

#include <cmath>
#include <cstring>

#include "plivan.h"

namespace {

const int SLOTS = 5;

// The sample at i, the edge's repeated beyond it.
inline double at_edge(const double* in, int i, int cols) {
    return in[i < 0 ? 0 : i >= cols ? cols - 1 : i];
}

// The filter across at x, from the samples a to g around it.
inline double taps(double a, double b, double c, double d, double e, double f, double g) {
    return ((((((a + 2.0 * b) + 3.0 * c) + 4.0 * d) + 3.0 * e) + 2.0 * f) + g) / 16.0;
}

// The filter across at x, near an edge.
inline double taps_at_edge(const double* in, int x, int cols) {
    return taps(at_edge(in, x - 3, cols), at_edge(in, x - 2, cols), at_edge(in, x - 1, cols), in[x],
                at_edge(in, x + 1, cols), at_edge(in, x + 2, cols), at_edge(in, x + 3, cols));
}

// A row filtered across (or copied, unfiltered): the three samples at
// each edge with the edge repeated, those between without clamping.
void filter_across(const double* __restrict in, int cols, bool unfiltered, double* __restrict out) {
    if (unfiltered) {
        std::memcpy(out, in, sizeof(double) * cols);
        return;
    }
    int x = 0;
    for (; x < cols && x < 3; ++x) out[x] = taps_at_edge(in, x, cols);
    for (; x < cols - 3; ++x) out[x] = taps(in[x - 3], in[x - 2], in[x - 1], in[x], in[x + 1], in[x + 2], in[x + 3]);
    for (; x < cols; ++x) out[x] = taps_at_edge(in, x, cols);
}

inline double* slot_channel(const gamut_measure& m, int row, int ch) {
    return m.slots + static_cast<size_t>((row % SLOTS) * GAMUT_CHANNELS + ch) * m.cols;
}

// Measures the next row: the rows of its field above and below it (itself
// at the picture's top and bottom) have been taken.
void measure_next(gamut_measure* m) {
    const int row = m->measured++;
    const int above = row - m->step >= 0 ? row - m->step : row;
    const int below = row + m->step < m->rows ? row + m->step : row;
    gamut_stats& g = m->stats;
    for (int x = 0; x < m->cols; ++x) {
        bool rgb_out = false;
        for (int ch = 0; ch < GAMUT_CHANNELS; ++ch) {
            const double middle = slot_channel(*m, row, ch)[x];
            const double v = m->unfiltered ? middle
                                           : ((slot_channel(*m, above, ch)[x] + 2.0 * middle) +
                                              slot_channel(*m, below, ch)[x]) /
                                                 4.0;
            const bool under = v < m->low[ch], over = v > m->high[ch];
            g.out[ch][0] += under;
            g.out[ch][1] += over;
            if (ch < 3) rgb_out |= under || over;
            if (ch == 3) g.luma_out += under || over;
            g.low[ch] = v < g.low[ch] ? v : g.low[ch];
            g.high[ch] = v > g.high[ch] ? v : g.high[ch];
        }
        g.rgb_out += rgb_out;
    }
}

}  // namespace

void gamut_measure_open(int cols, int rows, bool interlaced, bool unfiltered, const double low[GAMUT_CHANNELS],
                        const double high[GAMUT_CHANNELS], gamut_measure* m) {
    *m = gamut_measure{};
    m->cols = cols;
    m->rows = rows;
    m->step = interlaced ? 2 : 1;
    m->unfiltered = unfiltered;
    for (int ch = 0; ch < GAMUT_CHANNELS; ++ch) {
        m->low[ch] = low[ch];
        m->high[ch] = high[ch];
        m->stats.low[ch] = HUGE_VAL;
        m->stats.high[ch] = -HUGE_VAL;
    }
    m->stats.measured = true;
}

void gamut_measure_row(gamut_measure* m, double* const channels[GAMUT_CHANNELS]) {
    // Taken with the first row: a header may claim rows far wider than the
    // input holds.
    if (!m->slots) m->slots = static_cast<double*>(pm_allocrow(m->cols, SLOTS * GAMUT_CHANNELS * sizeof(double)));
    const int row = m->taken++;
    for (int ch = 0; ch < GAMUT_CHANNELS; ++ch)
        filter_across(channels[ch], m->cols, m->unfiltered, slot_channel(*m, row, ch));
    while (m->measured + m->step <= row) measure_next(m);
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
    *m = gamut_measure{};
}
