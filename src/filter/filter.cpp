// The driver and the per-image pass. The pass streams: a row (for narrow
// images a few) is in memory at a time with a status byte a pixel, and each
// output row is handed to the writer as soon as its input row is processed.
#include "filter.h"

#include <cinttypes>
#include <cmath>
#include <cstdlib>

#include "limit.h"

namespace {

const rgb_pixel BLACK = {0, 0, 0};

// The warning about deep images on the fixed scale is given once a run.
bool deep_warning_given = false;

// Samples above 255 on the fixed divisor of 255 read as far above the limit:
// a 16-bit frame comes out ruined. Said once, for the first such image.
void warn_if_deep(int64_t image, sample maxval, const run_settings& settings) {
    if (settings.scale || maxval <= 255 || deep_warning_given) return;
    deep_warning_given = true;
    pm_message("warning: image %" PRId64 " has maxval %d, but samples are judged on the fixed scale of 255, "
               "so most colours count as far above the limit; give --scale to judge them on the image's own maxval",
               image, static_cast<int>(maxval));
}

PLIVAN_ROW_KERNEL void count_statuses(const unsigned char* status, int cols, int64_t* above, int64_t* below) {
    uint32_t up = 0, down = 0;  // a row has fewer than 2^31 pixels
    for (int i = 0; i < cols; ++i) {
        up += status[i] == status_above;
        down += status[i] == status_below;
    }
    *above += up;
    *below += down;
}

const rgb_bytes BLACK_BYTES = {0, 0, 0};

inline const rgb_pixel& black_of(const rgb_pixel*) {
    return BLACK;
}
inline const rgb_bytes& black_of(const rgb_bytes*) {
    return BLACK_BYTES;
}

// Turns the row of corrected pixels into the output row the selection asks
// for, in place: the input pixel, the corrected pixel or black.
template <typename P>
void apply_selection(selection_kind selection, const P* in, const unsigned char* status, int cols, P* out) {
    const P black = black_of(out);
    switch (selection) {
    case select_all:
        break;
    case select_legal:
        for (int i = 0; i < cols; ++i) out[i] = status[i] == status_legal ? in[i] : black;
        break;
    case select_illegal:
        for (int i = 0; i < cols; ++i) out[i] = status[i] == status_legal ? black : in[i];
        break;
    case select_corrected:
        for (int i = 0; i < cols; ++i) out[i] = status[i] == status_legal ? black : out[i];
        break;
    case select_highlight:
        break;  // drawn by highlight_row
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

// Zebra stripes over the illegal pixels, four pixels wide and running
// diagonally with the image's coordinates: white and red above the limit,
// black and cyan below it. Where the stripe's colour is the pixel's own, the
// other colour of its pair is drawn, so that every marked pixel changes.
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
        int stripe = static_cast<int>(((static_cast<int64_t>(i) + row) / 4) % 2);
        P marker = pair[stripe];
        if (same(marker, in[i])) marker = pair[1 - stripe];
        out[i] = marker;
    }
}

// Moves each corrected pixel that would fail its test once written.
void make_row_legal(const limit_params& params, sample scale, sample maxval, const unsigned char* status, int cols,
                    rgb_pixel* corrected) {
    for (int i = 0; i < cols; ++i)
        if (status[i] != status_legal) limit_make_legal(params, scale, maxval, &corrected[i]);
}

void make_row_legal(const limit_params& params, sample scale, sample maxval, const unsigned char* status, int cols,
                    rgb_bytes* corrected) {
    for (int i = 0; i < cols; ++i)
        if (status[i] != status_legal) {
            rgb_pixel px = {corrected[i].r, corrected[i].g, corrected[i].b};
            limit_make_legal(params, scale, maxval, &px);  // stays within 0..maxval
            corrected[i] = {static_cast<unsigned char>(px.r), static_cast<unsigned char>(px.g),
                            static_cast<unsigned char>(px.b)};
        }
}

// What one image's pass works with.
struct image_pass {
    int cols, rows, format;
    sample maxval, scale;
    limit_params params;
    int batch;              // rows taken at a time
    unsigned char* status;  // for batch rows
    double* luma;           // for the plot, batch rows likewise
    double* amplitude;
    int64_t above, below;
    double peak, trough;
};

void take_extremes(double row_peak, double row_trough, image_pass* pass) {
    pass->peak = row_peak > pass->peak ? row_peak : pass->peak;
    pass->trough = row_trough < pass->trough ? row_trough : pass->trough;
}

// Rows narrower than this are taken several at a time, as one long row:
// per-row costs would otherwise outweigh the pixels'.
const int NARROW_ROW = 1024;
const int ROWS_OF_PIXELS = 4096;  // pixels a batch of narrow rows holds at most

// Raw 8-bit colour rows go from the input buffer to the output buffer as
// bytes, corrected on the way; equal and repeated colours reuse results.
void pass_packed_rows(ppm_reader* input, ppm_writer* output, const run_settings& settings, arrowhead_plot* plot, image_pass* pass) {
    limit_cache* cache = static_cast<limit_cache*>(pm_allocrow(1, sizeof(limit_cache)));
    limit_cache_init(cache);
    const int cols = pass->cols, batch = pass->batch;
    unsigned char* status = pass->status;
    double *luma = pass->luma, *amplitude = pass->amplitude;
    int got = 1;
    for (int row = 0; row < pass->rows; row += got) {
        int most = pass->rows - row < batch ? pass->rows - row : batch;
        const rgb_bytes* in = ppm_readrawrows_r(input, cols, pass->maxval, pass->format, most, &got);
        const int n = cols * got;  // pixels of the rows taken
        if (settings.report_path) {
            double row_peak, row_trough;
            limit_row_extremes_packed(pass->params, in, n, pass->scale, &row_peak, &row_trough);
            take_extremes(row_peak, row_trough, pass);
        }
        if (plot) limit_row_signal_packed(pass->params, in, n, pass->scale, luma, amplitude);
        rgb_bytes* out = ppm_rawrowspace_r(output, n);
        limit_row_packed(pass->params, in, n, pass->scale, pass->maxval, out, status, cache);
        if (settings.ensure_legal) make_row_legal(pass->params, pass->scale, pass->maxval, status, n, out);
        if (!cache->last_row_legal) count_statuses(status, n, &pass->above, &pass->below);
        if (plot) arrowhead_add(plot, luma, amplitude, status, n);
        if (settings.selection == select_highlight)
            for (int r = 0; r < got; ++r)  // stripes follow each row's coordinates
                highlight_row(in + r * cols, status + r * cols, cols, row + r, pass->maxval, out + r * cols);
        else
            apply_selection(settings.selection, in, status, n, out);
        ppm_commitrawrows_r(output, cols, got);
    }
    pm_freerow(cache);
}

// Any other rows, as rgb_pixel rows of samples, with alpha beside them.
void pass_general_rows(ppm_reader* input, ppm_writer* output, const run_settings& settings, arrowhead_plot* plot, bool has_alpha,
                       image_pass* pass) {
    const int cols = pass->cols;
    rgb_pixel* in_row = static_cast<rgb_pixel*>(pm_allocrow(cols, sizeof(rgb_pixel)));
    rgb_pixel* out_row = static_cast<rgb_pixel*>(pm_allocrow(cols, sizeof(rgb_pixel)));
    sample* alpha = static_cast<sample*>(pm_allocrow(has_alpha ? cols : 0, sizeof(sample)));
    // The corrected image alone, unreported, is made in place: the row as
    // read is not needed again.
    bool in_place = settings.selection == select_all && !settings.debug;
    rgb_pixel* corrected = in_place ? in_row : out_row;
    for (int row = 0; row < pass->rows; ++row) {
        pam_readpamrow_r(input, in_row, alpha, cols, pass->maxval, pass->format);
        // The signal as read: the row may be corrected in place.
        if (settings.report_path) {
            double row_peak, row_trough;
            limit_row_extremes(pass->params, in_row, cols, pass->scale, &row_peak, &row_trough);
            take_extremes(row_peak, row_trough, pass);
        }
        if (plot) limit_row_signal(pass->params, in_row, cols, pass->scale, pass->luma, pass->amplitude);
        // The limiter's verdicts and corrections for the whole row.
        limit_row(pass->params, in_row, cols, pass->scale, corrected, pass->status);
        if (settings.ensure_legal) make_row_legal(pass->params, pass->scale, pass->maxval, pass->status, cols, corrected);
        count_statuses(pass->status, cols, &pass->above, &pass->below);
        if (plot) arrowhead_add(plot, pass->luma, pass->amplitude, pass->status, cols);
        if (settings.debug)
            for (int col = 0; col < cols; ++col) note_mapping(in_row[col], corrected[col]);
        if (settings.selection == select_highlight)
            highlight_row(in_row, pass->status, cols, row, pass->maxval, out_row);
        else
            apply_selection(settings.selection, in_row, pass->status, cols, out_row);
        if (has_alpha)
            pam_writepamrow_r(output, corrected, alpha, cols, pass->maxval);
        else
            ppm_writeppmrow_r(output, corrected, cols, pass->maxval, 0);
    }
    pm_freerow(alpha);
    pm_freerow(out_row);
    pm_freerow(in_row);
}

}  // namespace

void filter_image(ppm_reader* input, ppm_writer* output, run_settings settings, int64_t image, arrowhead_plot* plot, image_stats* stats) {
    image_pass pass;
    ppm_readppminit_r(input, &pass.cols, &pass.rows, &pass.maxval, &pass.format);
    warn_if_deep(image, pass.maxval, settings);
    // Alpha passes through as read: the limiter judges the colour alone.
    bool has_alpha = pm_format_has_alpha(pass.format);
    if (has_alpha)
        pam_writepaminit_r(output, pass.cols, pass.rows, pass.maxval);
    else
        ppm_writeppminit_r(output, pass.cols, pass.rows, pass.maxval, 0);

    pass.scale = settings.scale ? pass.maxval : 255;
    limit_make_params(settings.levels, &pass.params);
    // The mapping report shows corrections before the writer's clamp, so it
    // takes the rows of samples.
    bool packed = pm_format_packed(pass.format, pass.maxval) && !settings.debug;
    pass.batch = (!packed || pass.cols == 0 || pass.cols >= NARROW_ROW) ? 1 : ROWS_OF_PIXELS / pass.cols;
    int step = pass.cols * pass.batch;  // pixels handled at a time
    pass.status = static_cast<unsigned char*>(pm_allocrow(step, 1));
    // Luma and amplitude of each pixel as read, for the plot.
    pass.luma = static_cast<double*>(pm_allocrow(plot ? step : 0, sizeof(double)));
    pass.amplitude = static_cast<double*>(pm_allocrow(plot ? step : 0, sizeof(double)));
    pass.above = pass.below = 0;
    pass.peak = -HUGE_VAL;
    pass.trough = HUGE_VAL;

    // Rows of no pixels hold no bytes in any format: a header that claims
    // two billion of them is done at once.
    const int header_rows = pass.rows;
    if (pass.cols == 0) pass.rows = 0;
    if (packed)
        pass_packed_rows(input, output, settings, plot, &pass);
    else
        pass_general_rows(input, output, settings, plot, has_alpha, &pass);

    pm_freerow(pass.amplitude);
    pm_freerow(pass.luma);
    pm_freerow(pass.status);
    stats->cols = pass.cols;
    stats->rows = header_rows;
    stats->above = pass.above;
    stats->below = pass.below;
    stats->peak = pass.peak;
    stats->trough = pass.trough;
}

void filter_stream(int argc, char** argv) {
    ppm_init(&argc, argv);
    run_settings settings;
    read_run_settings(argc, argv, &settings);

    // The files beside the image stream are made before any input is read,
    // so that a bad path fails at once.
    FILE* report = settings.report_path ? report_open(settings.report_path) : nullptr;
    arrowhead_plot plot_counts = {nullptr, nullptr};
    FILE* arrowhead = nullptr;
    if (settings.arrowhead_path) arrowhead_start(settings.arrowhead_path, &plot_counts, &arrowhead);
    arrowhead_plot* plot = arrowhead ? &plot_counts : nullptr;

    FILE* stream = settings.input_path ? pm_openr(settings.input_path) : stdin;
    ppm_reader reader;
    ppm_reader_open(&reader, stream, settings.input_path);
    ppm_writer writer;
    ppm_writer_open(&writer, stdout);

    int64_t image_total = 0, above_total = 0, below_total = 0, failed_total = 0;
    int eof = 0;
    while (!eof) {
        image_stats stats;
        filter_image(&reader, &writer, settings, image_total + 1, plot, &stats);
        image_total += 1;
        above_total += stats.above;
        below_total += stats.below;
        if (settings.tolerance_given && exceeds_tolerance(stats, settings.tolerance)) failed_total += 1;
        if (report) report_image(report, image_total, stats);
        ppm_nextimage_r(&reader, &eof);
    }

    if (settings.verbose) {
        pm_message("%" PRId64 " images processed.", image_total);
        pm_message("%" PRId64 " pixels were above the saturation limit.", above_total);
        pm_message("%" PRId64 " pixels were below the saturation limit.", below_total);
        if (settings.tolerance_given) pm_message("%" PRId64 " images exceeded the tolerance.", failed_total);
    }
    ppm_reader_close(&reader);
    pm_close(stream);
    ppm_writer_close(&writer);
    pm_closeout(stdout);
    if (report) report_close(report);
    if (arrowhead) arrowhead_finish(plot, settings.levels, arrowhead);
    // A verdict, not a failure: some image has more illegal area than the
    // tolerance allows.
    std::exit(failed_total > 0 ? 2 : 0);
}
