// The driver and the per-image pass. The pass streams: two rows of the
// image (and a status byte a pixel) are in memory at a time, and each
// output row is written as soon as its input row is processed.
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

// Turns the row of corrected pixels into the output row the selection asks
// for: the input pixel, the corrected pixel or black.
PLIVAN_ROW_KERNEL void apply_selection(selection_kind selection, const rgb_pixel* in, const unsigned char* status,
                                       int cols, rgb_pixel* out) {
    switch (selection) {
    case select_all:
        break;
    case select_legal:
        for (int i = 0; i < cols; ++i) out[i] = status[i] == status_legal ? in[i] : BLACK;
        break;
    case select_illegal:
        for (int i = 0; i < cols; ++i) out[i] = status[i] == status_legal ? BLACK : in[i];
        break;
    case select_corrected:
        for (int i = 0; i < cols; ++i) out[i] = status[i] == status_legal ? BLACK : out[i];
        break;
    case select_highlight:
        break;  // drawn by highlight_row
    }
}

// Zebra stripes over the illegal pixels, four pixels wide and running
// diagonally with the image's coordinates: white and red above the limit,
// black and cyan below it. Where the stripe's colour is the pixel's own, the
// other colour of its pair is drawn, so that every marked pixel changes.
void highlight_row(const rgb_pixel* in, const unsigned char* status, int cols, int row, sample maxval,
                   rgb_pixel* out) {
    const rgb_pixel above_pair[2] = {{maxval, maxval, maxval}, {maxval, 0, 0}};
    const rgb_pixel below_pair[2] = {{0, 0, 0}, {0, maxval, maxval}};
    for (int i = 0; i < cols; ++i) {
        if (status[i] == status_legal) {
            out[i] = in[i];
            continue;
        }
        const rgb_pixel* pair = status[i] == status_above ? above_pair : below_pair;
        int stripe = static_cast<int>(((static_cast<int64_t>(i) + row) / 4) % 2);
        rgb_pixel marker = pair[stripe];
        if (marker.r == in[i].r && marker.g == in[i].g && marker.b == in[i].b) marker = pair[1 - stripe];
        out[i] = marker;
    }
}

// Moves each corrected pixel that would fail its test once written.
void make_row_legal(const limit_params& params, sample scale, sample maxval, const unsigned char* status, int cols,
                    rgb_pixel* corrected) {
    for (int i = 0; i < cols; ++i)
        if (status[i] != status_legal) limit_make_legal(params, scale, maxval, &corrected[i]);
}

}  // namespace

void filter_image(FILE* stream, run_settings settings, int64_t image, arrowhead_plot* plot, image_stats* stats) {
    int cols, rows, format;
    sample maxval;
    ppm_readppminit(stream, &cols, &rows, &maxval, &format);
    warn_if_deep(image, maxval, settings);
    // Alpha passes through as read: the limiter judges the colour alone.
    bool has_alpha = pm_format_has_alpha(format);
    if (has_alpha)
        pam_writepaminit(stdout, cols, rows, maxval);
    else
        ppm_writeppminit(stdout, cols, rows, maxval, 0);

    rgb_pixel* in_row = static_cast<rgb_pixel*>(pm_allocrow(cols, sizeof(rgb_pixel)));
    rgb_pixel* out_row = static_cast<rgb_pixel*>(pm_allocrow(cols, sizeof(rgb_pixel)));
    unsigned char* status = static_cast<unsigned char*>(pm_allocrow(cols, 1));
    sample* alpha = static_cast<sample*>(pm_allocrow(has_alpha ? cols : 0, sizeof(sample)));
    // Luma and amplitude of each pixel as read, for the plot.
    double* luma = static_cast<double*>(pm_allocrow(plot ? cols : 0, sizeof(double)));
    double* amplitude = static_cast<double*>(pm_allocrow(plot ? cols : 0, sizeof(double)));
    sample scale = settings.scale ? maxval : 255;
    limit_params params;
    limit_make_params(settings.levels, &params);
    int64_t above = 0, below = 0;
    double peak = -HUGE_VAL, trough = HUGE_VAL;

    // The corrected image alone, unreported, is made in place: the row as
    // read is not needed again.
    bool in_place = settings.selection == select_all && !settings.debug;
    rgb_pixel* corrected = in_place ? in_row : out_row;

    // Rows of no pixels hold no bytes in any format: a header that claims
    // two billion of them is done at once.
    int rows_to_pass = cols > 0 ? rows : 0;
    for (int row = 0; row < rows_to_pass; ++row) {
        pam_readpamrow(stream, in_row, alpha, cols, maxval, format);
        // The signal as read: the row may be corrected in place.
        if (settings.report_path) {
            double row_peak, row_trough;
            limit_row_extremes(params, in_row, cols, scale, &row_peak, &row_trough);
            peak = row_peak > peak ? row_peak : peak;
            trough = row_trough < trough ? row_trough : trough;
        }
        if (plot) limit_row_signal(params, in_row, cols, scale, luma, amplitude);
        // The limiter's verdicts and corrections for the whole row.
        limit_row(params, in_row, cols, scale, corrected, status);
        if (settings.ensure_legal) make_row_legal(params, scale, maxval, status, cols, corrected);
        count_statuses(status, cols, &above, &below);
        if (plot) arrowhead_add(plot, luma, amplitude, status, cols);
        if (settings.debug)
            for (int col = 0; col < cols; ++col) note_mapping(in_row[col], corrected[col]);
        if (settings.selection == select_highlight)
            highlight_row(in_row, status, cols, row, maxval, out_row);
        else
            apply_selection(settings.selection, in_row, status, cols, out_row);
        if (has_alpha)
            pam_writepamrow(stdout, corrected, alpha, cols, maxval);
        else
            ppm_writeppmrow(stdout, corrected, cols, maxval, 0);
    }

    pm_freerow(amplitude);
    pm_freerow(luma);
    pm_freerow(alpha);
    pm_freerow(status);
    pm_freerow(out_row);
    pm_freerow(in_row);
    stats->cols = cols;
    stats->rows = rows;
    stats->above = above;
    stats->below = below;
    stats->peak = peak;
    stats->trough = trough;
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

    int64_t image_total = 0, above_total = 0, below_total = 0, failed_total = 0;
    int eof = 0;
    while (!eof) {
        image_stats stats;
        filter_image(stream, settings, image_total + 1, plot, &stats);
        image_total += 1;
        above_total += stats.above;
        below_total += stats.below;
        if (settings.tolerance_given && exceeds_tolerance(stats, settings.tolerance)) failed_total += 1;
        if (report) report_image(report, image_total, stats);
        ppm_nextimage(stream, &eof);
    }

    if (settings.verbose) {
        pm_message("%" PRId64 " images processed.", image_total);
        pm_message("%" PRId64 " pixels were above the saturation limit.", above_total);
        pm_message("%" PRId64 " pixels were below the saturation limit.", below_total);
        if (settings.tolerance_given) pm_message("%" PRId64 " images exceeded the tolerance.", failed_total);
    }
    pm_close(stream);
    pm_closeout(stdout);
    if (report) report_close(report);
    if (arrowhead) arrowhead_finish(plot, settings.levels, arrowhead);
    // A verdict, not a failure: some image has more illegal area than the
    // tolerance allows.
    std::exit(failed_total > 0 ? 2 : 0);
}
