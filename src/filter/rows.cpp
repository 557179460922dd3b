// The rows of an image as the limiter does them. Raw 8-bit colour goes as
// packed bytes, with results reused for repeated colours and batches; rows
// of samples go one at a time. Then the output the selection asks for: the
// corrected pixel, the pixel as read, black, or the highlight's stripes.
#include "rows.h"

#include <cstring>

double* row_doubles(const image_pass& pass, pass_part* part) {
    if (!part->row_doubles) part->row_doubles = static_cast<double*>(pm_allocrow(pass.cols, 4 * sizeof(double) + 1));
    return part->row_doubles;
}

namespace {

const rgb_pixel BLACK = {0, 0, 0};
const rgb_bytes BLACK_BYTES = {0, 0, 0};

inline const rgb_pixel& black_of(const rgb_pixel*) {
    return BLACK;
}
inline const rgb_bytes& black_of(const rgb_bytes*) {
    return BLACK_BYTES;
}

// Turns the row of corrected pixels into the output row the selection asks
// for, in place: the input pixel, the corrected pixel or black (the
// highlight's stripes are drawn by highlight_row).
template <typename P>
void apply_selection(selection_kind selection, const P* in, const unsigned char* status, int cols, P* out) {
    const P black = black_of(out);
    const view_output legal = view_of(selection, false), illegal = view_of(selection, true);
    if (legal != view_black && illegal == view_corrected) return;
    for (int i = 0; i < cols; ++i) {
        const view_output v = status[i] == status_legal ? legal : illegal;
        out[i] = v == view_black ? black : v == view_as_read ? in[i] : out[i];
    }
}

inline bool same(const rgb_pixel& a, const rgb_pixel& b) {
    return a.r == b.r && a.g == b.g && a.b == b.b;
}
inline bool same(const rgb_bytes& a, const rgb_bytes& b) {
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

inline void marker_pair(sample maxval, rgb_pixel* above, rgb_pixel* below) {
    above[0] = {maxval, maxval, maxval};
    above[1] = {maxval, 0, 0};
    below[0] = {0, 0, 0};
    below[1] = {0, maxval, maxval};
}
inline void marker_pair(sample maxval, rgb_bytes* above, rgb_bytes* below) {
    unsigned char m = static_cast<unsigned char>(maxval);
    above[0] = {m, m, m};
    above[1] = {m, 0, 0};
    below[0] = {0, 0, 0};
    below[1] = {0, m, m};
}

// Zebra stripes over the illegal pixels (stripe_of): white and red above
// the limit, black and cyan below it.
template <typename P>
void highlight_row(const P* in, const unsigned char* status, int cols, int row, sample maxval, P* out) {
    P above_pair[2], below_pair[2];
    marker_pair(maxval, above_pair, below_pair);
    for (int i = 0; i < cols; ++i) {
        if (status[i] == status_legal) {
            out[i] = in[i];
            continue;
        }
        const P* pair = status[i] == status_above ? above_pair : below_pair;
        const int stripe = stripe_of(i, row);
        P marker = pair[stripe];
        if (same(marker, in[i])) marker = pair[1 - stripe];
        out[i] = marker;
    }
}

void take_extremes(double row_peak, double row_trough, pass_part* part) {
    part->peak = row_peak > part->peak ? row_peak : part->peak;
    part->trough = row_trough < part->trough ? row_trough : part->trough;
}


// Row row's channels for the ranges (in the part's rows of doubles), given
// to the measure, or filtered across into the band's rows when the
// measure is by bands.
void measure_row(const image_pass& pass, const rgb_pixel* in, int row, pass_part* part,
                 double* channels[GAMUT_CHANNELS]) {
    const int cols = pass.cols;
    for (int ch = 0; ch < GAMUT_CHANNELS; ++ch) channels[ch] = row_doubles(pass, part) + static_cast<size_t>(ch) * cols;
    limit_range_channels_row(isa_chosen(), pass.params, in, cols, channels[0], channels[1], channels[2], channels[3]);
    if (pass.banded_measure)
        gamut_filter_row(*pass.measure, channels,
                         part->filtered + static_cast<size_t>(row - part->filtered_first) * GAMUT_CHANNELS * cols);
    else
        gamut_measure_row(pass.measure, channels);
}

// 8-bit colours met before take their results from the part's table (for
// rows of samples of maxval 255 or less: null otherwise): a colour's key in
// the low half of an entry (LIMIT_CACHE_USED with its bytes), and in the
// high half its corrected red and green bytes, its verdict and the
// composite test's (four bits each), and its blue. The entry for px, with
// its key, or null without a table.
uint64_t* result_entry(const image_pass& pass, pass_part* part, rgb_pixel px, uint32_t* key) {
    if (pass.maxval > 255 || !part->cache) return nullptr;
    *key = static_cast<uint32_t>(px.r) | static_cast<uint32_t>(px.g) << 8 | static_cast<uint32_t>(px.b) << 16 |
           LIMIT_CACHE_USED;
    return &part->cache->entries[(*key * 2654435761u) >> (32 - LIMIT_CACHE_BITS)];
}

// The results kept in entry, when it holds key's.
bool take_result(const uint64_t* entry, uint32_t key, rgb_pixel* corrected, limit_status* verdict,
                 limit_status* composite) {
    if (!entry || static_cast<uint32_t>(*entry) != key) return false;
    const uint32_t result = static_cast<uint32_t>(*entry >> 32);
    *corrected = {static_cast<sample>(result & 255), static_cast<sample>(result >> 8 & 255),
                  static_cast<sample>(result >> 24)};
    *verdict = static_cast<limit_status>(result >> 16 & 15);
    *composite = static_cast<limit_status>(result >> 20 & 15);
    return true;
}

void keep_result(uint64_t* entry, uint32_t key, const rgb_pixel& o, limit_status verdict, limit_status composite) {
    if (!entry) return;
    const uint64_t result = static_cast<uint64_t>(o.r) | static_cast<uint64_t>(o.g) << 8 |
                            static_cast<uint64_t>(verdict) << 16 | static_cast<uint64_t>(composite) << 20 |
                            static_cast<uint64_t>(o.b) << 24;
    *entry = key | result << 32;
}

// A row judged by the RGB and luma ranges too: the row as read goes to the
// measure, the composite test (when it is among the tests) judges and
// corrects the row, and each pixel that fails a range, or the composite
// test, is corrected by every test. above and below count the composite
// test's verdicts alone. corrected may be in itself: the pixels as read
// are kept in the channels, whose R, G and B are the samples.
void ranged_row(const image_pass& pass, const rgb_pixel* in, int row, rgb_pixel* corrected, unsigned char* status,
                uint32_t* above, uint32_t* below, pass_part* part) {
    const int cols = pass.cols;
    double* channels[GAMUT_CHANNELS];
    measure_row(pass, in, row, part, channels);
    if (pass.tests.composite) {
        limit_row_counted(pass.params, in, cols, pass.scale, corrected, status, above, below);
    } else {
        if (corrected != in) std::memcpy(corrected, in, sizeof(rgb_pixel) * cols);
        std::memset(status, status_legal, cols);
    }
    unsigned char* verdicts = reinterpret_cast<unsigned char*>(channels[GAMUT_CHANNELS - 1] + cols);  // the byte row
    limit_range_verdicts(isa_chosen(), pass.tests, cols, channels[0], channels[1], channels[2], channels[3], verdicts);
    for (int col = 0; col < cols; ++col) {
        if (status[col] == status_legal && verdicts[col] == status_legal) continue;
        const double four[GAMUT_CHANNELS] = {channels[0][col], channels[1][col], channels[2][col], channels[3][col]};
        const rgb_pixel read = {static_cast<sample>(four[0]), static_cast<sample>(four[1]),
                                static_cast<sample>(four[2])};
        limit_status verdict, unused;
        uint32_t key = 0;
        uint64_t* entry = result_entry(pass, part, read, &key);
        if (!take_result(entry, key, &corrected[col], &verdict, &unused)) {
            limit_pixel_tested(pass.tests, pass.scale, pass.maxval, read, &corrected[col], &verdict);
            keep_result(entry, key, corrected[col], verdict, status_legal);
        }
        status[col] = static_cast<unsigned char>(verdict);
    }
}

// A row corrected with the knee, pixel by pixel, and with ensure_legal
// made legal once written; the row as read goes to the ranges' measure,
// and the counts are the composite test's verdicts (and the pixels within
// the limits that the knee moved).
void kneed_row(const image_pass& pass, bool ensure_legal, const rgb_pixel* in, int row, rgb_pixel* corrected,
               unsigned char* status, pass_part* part) {
    const int cols = pass.cols;
    if (pass.ranged) {
        double* channels[GAMUT_CHANNELS];
        measure_row(pass, in, row, part, channels);
    }
    // With the composite test alone, a pixel within both knees is passed
    // on its Y and S, as the row form finds them: only the others are
    // corrected one by one.
    const double* y = nullptr;
    const double* s = nullptr;
    if (!pass.ranged && pass.tests.composite) {
        double* signal = row_doubles(pass, part);
        limit_row_signal(pass.params, in, cols, pass.scale, signal, signal + cols);
        y = signal;
        s = signal + cols;
    }
    for (int col = 0; col < cols; ++col) {
        if (y && y[col] + s[col] <= pass.knee.upper && s[col] - y[col] <= pass.knee.lower) {
            status[col] = status_legal;
            corrected[col] = in[col];
            continue;
        }
        limit_status verdict, composite;
        const rgb_pixel px = in[col];
        uint32_t key = 0;
        uint64_t* entry = result_entry(pass, part, px, &key);
        if (!take_result(entry, key, &corrected[col], &verdict, &composite)) {
            limit_pixel_kneed(pass.tests, pass.knee, pass.scale, pass.maxval, px, &corrected[col], &verdict,
                              &composite);
            if (ensure_legal && verdict != status_legal)
                limit_make_legal_tested(pass.tests, pass.scale, pass.maxval, &corrected[col]);
            keep_result(entry, key, corrected[col], verdict, composite);
        }
        status[col] = static_cast<unsigned char>(verdict);
        part->above += composite == status_above;
        part->below += composite == status_below;
        part->knee += verdict == status_knee;
    }
}

// Rows of pixels (samples, or packed bytes), as levels on the run's scale,
// added to the diamond a row at a time.
template <typename P>
void add_to_diamond(const image_pass& pass, const P* in, int rows, pass_part* part) {
    const int cols = pass.cols;
    double* r = row_doubles(pass, part);
    double* g = r + cols;
    double* b = g + cols;
    for (int row = 0; row < rows; ++row) {
        limit_row_levels(in + static_cast<size_t>(row) * cols, cols, pass.scale, r, g, b);
        diamond_add(part->diamond, r, g, b, cols);
    }
}

}  // namespace

// Raw 8-bit colour rows go from the input to the output as bytes,
// corrected on the way; equal and repeated colours reuse results, and a
// batch of rows equal to the last one this part did in the band (as in
// flat graphics and test cards) takes that batch's output and statuses,
// which depend on the samples alone except for highlighting's stripes.
// Does count rows of band band from the image's row first on, in batches,
// with a status byte (and for the plot a luma and an amplitude) for each
// of their pixels.
void packed_rows(const run_settings& settings, const image_pass& pass, uint64_t band, const rgb_bytes* in, int first,
                 int count, rgb_bytes* out, unsigned char* status, double* luma, double* amplitude, pass_part* part) {
    const int cols = pass.cols;
    for (int done = 0; done < count; done += pass.batch) {
        const int got = count - done < pass.batch ? count - done : pass.batch;
        const size_t at = static_cast<size_t>(done) * cols;
        const int n = cols * got;
        const bool again = part->last_band == band && part->last_pixels == n && n > 0 &&
                           settings.selection != select_highlight &&
                           std::memcmp(in + at, part->last_in, static_cast<size_t>(n) * sizeof(rgb_bytes)) == 0;
        if ((settings.extremes || settings.events) && !again) {  // a batch done again has the same extremes
            double row_peak, row_trough;
            limit_row_extremes_packed(pass.params, in + at, n, pass.scale, &row_peak, &row_trough);
            take_extremes(row_peak, row_trough, part);
        }
        if (luma) limit_row_signal_packed(pass.params, in + at, n, pass.scale, luma + at, amplitude + at);
        if (part->diamond) add_to_diamond(pass, in + at, got, part);
        if (again) {
            std::memcpy(out + at, part->last_out, static_cast<size_t>(n) * sizeof(rgb_bytes));
            std::memcpy(status + at, part->last_status, static_cast<size_t>(n));
        } else {
            limit_row_packed(pass.params, in + at, n, pass.scale, pass.maxval, out + at, status + at, part->cache);
            if (settings.ensure_legal)
                limit_make_row_legal_packed(pass.params, pass.scale, pass.maxval, status + at, n, out + at, part->fixes);
            part->last_above = part->cache->above;
            part->last_below = part->cache->below;
            if (settings.selection == select_highlight)
                for (int r = 0; r < got; ++r) {  // stripes follow each row's coordinates
                    const size_t row_at = at + static_cast<size_t>(r) * cols;
                    highlight_row(in + row_at, status + row_at, cols, first + done + r, pass.maxval, out + row_at);
                }
            else
                apply_selection(settings.selection, in + at, status + at, n, out + at);
        }
        part->above += part->last_above;
        part->below += part->last_below;
        part->last_band = band;
        part->last_in = in + at;
        part->last_out = out + at;
        part->last_status = status + at;
        part->last_pixels = n;
    }
}

// Rows of samples, one at a time. corrected is in itself when the pass
// corrects in place.
void sample_rows(const run_settings& settings, const image_pass& pass, rgb_pixel* in, int first, int count,
                 rgb_pixel* corrected, unsigned char* status, double* luma, double* amplitude, pass_part* part) {
    const int cols = pass.cols;
    for (int r = 0; r < count; ++r) {
        const size_t at = static_cast<size_t>(r) * cols;
        // The signal as read: the row may be corrected in place.
        if (settings.extremes || settings.events) {
            double row_peak, row_trough;
            limit_row_extremes(pass.params, in + at, cols, pass.scale, &row_peak, &row_trough);
            take_extremes(row_peak, row_trough, part);
        }
        if (luma) limit_row_signal(pass.params, in + at, cols, pass.scale, luma + at, amplitude + at);
        if (part->diamond) add_to_diamond(pass, in + at, 1, part);
        // The limiter's verdicts and corrections for the whole row.
        uint32_t above = 0, below = 0;
        if (pass.kneed)
            kneed_row(pass, settings.ensure_legal != 0, in + at, first + r, corrected + at, status + at, part);
        else if (pass.ranged)
            ranged_row(pass, in + at, first + r, corrected + at, status + at, &above, &below, part);
        else
            limit_row_counted(pass.params, in + at, cols, pass.scale, corrected + at, status + at, &above, &below);
        part->above += above;
        part->below += below;
        // kneed_row makes its own corrections legal.
        if (settings.ensure_legal && pass.ranged && !pass.kneed) {
            for (int col = 0; col < cols; ++col)
                if (status[at + col] != status_legal)
                    limit_make_legal_tested(pass.tests, pass.scale, pass.maxval, &corrected[at + col]);
        } else if (settings.ensure_legal && !pass.kneed) {
            limit_make_row_legal(pass.params, pass.scale, pass.maxval, status + at, cols, corrected + at);
        }
        if (settings.debug)
            for (int col = 0; col < cols; ++col) note_mapping(in[at + col], corrected[at + col]);
        if (settings.selection == select_highlight)
            highlight_row(in + at, status + at, cols, first + r, pass.maxval, corrected + at);
        else
            apply_selection(settings.selection, in + at, status + at, cols, corrected + at);
    }
}

