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
// at the picture's top and bottom) have been taken. A channel at a time,
// so that the loops over the row run in vector registers; each pixel's
// flag says whether a channel of R, G and B is out.
void measure_next(gamut_measure* m) {
    const int row = m->measured++;
    const int above = row - m->step >= 0 ? row - m->step : row;
    const int below = row + m->step < m->rows ? row + m->step : row;
    const int cols = m->cols;
    unsigned char* __restrict rgb_flags = m->flags;
    std::memset(rgb_flags, 0, static_cast<size_t>(cols));
    gamut_stats& g = m->stats;
    for (int ch = 0; ch < GAMUT_CHANNELS; ++ch) {
        const double* __restrict a = slot_channel(*m, above, ch);
        const double* __restrict b = slot_channel(*m, row, ch);
        const double* __restrict c = slot_channel(*m, below, ch);
        const double low = m->low[ch], high = m->high[ch];
        const bool unfiltered = m->unfiltered;
        int64_t under_count = 0, over_count = 0;
        double least = g.low[ch], most = g.high[ch];
        for (int x = 0; x < cols; ++x) {
            const double v = unfiltered ? b[x] : ((a[x] + 2.0 * b[x]) + c[x]) / 4.0;
            const bool under = v < low, over = v > high;
            under_count += under;
            over_count += over;
            if (ch < 3) rgb_flags[x] |= static_cast<unsigned char>(under | over);
            least = v < least ? v : least;
            most = v > most ? v : most;
        }
        g.out[ch][0] += under_count;
        g.out[ch][1] += over_count;
        if (ch == 3) g.luma_out += under_count + over_count;  // a value is under or over, not both
        g.low[ch] = least;
        g.high[ch] = most;
    }
    int64_t rgb_out = 0;
    for (int x = 0; x < cols; ++x) rgb_out += rgb_flags[x];
    g.rgb_out += rgb_out;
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
    }
    gamut_measure_restart(m);
}

void gamut_measure_restart(gamut_measure* m) {
    m->taken = m->measured = 0;
    m->stats = gamut_stats{};
    for (int ch = 0; ch < GAMUT_CHANNELS; ++ch) {
        m->stats.low[ch] = HUGE_VAL;
        m->stats.high[ch] = -HUGE_VAL;
    }
    m->stats.measured = true;
}

void gamut_measure_take_rows(gamut_measure* m) {
    if (m->slots) return;
    m->slots = static_cast<double*>(pm_allocrow(m->cols, SLOTS * GAMUT_CHANNELS * sizeof(double)));
    m->flags = static_cast<unsigned char*>(pm_allocrow(m->cols, 1));
}

void gamut_measure_row(gamut_measure* m, double* const channels[GAMUT_CHANNELS]) {
    // Taken with the first row: a header may claim rows far wider than the
    // input holds.
    gamut_measure_take_rows(m);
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
    if (m->flags) pm_freerow(m->flags);
    *m = gamut_measure{};
}
