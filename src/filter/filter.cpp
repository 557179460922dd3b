// The driver and the per-image pass. The pass streams: two rows of the
// image (and a status byte a pixel) are in memory at a time, and each
// output row is written as soon as its input row is processed.
#include "filter.h"

#include <cinttypes>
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
    }
}

// Moves each corrected pixel that would fail its test once written.
void make_row_legal(const limit_params& params, sample scale, sample maxval, const unsigned char* status, int cols,
                    rgb_pixel* corrected) {
    for (int i = 0; i < cols; ++i)
        if (status[i] != status_legal) limit_make_legal(params, scale, maxval, &corrected[i]);
}

}  // namespace

void filter_image(FILE* stream, run_settings settings, int64_t image, int64_t* above_count, int64_t* below_count) {
    int cols, rows, format;
    sample maxval;
    ppm_readppminit(stream, &cols, &rows, &maxval, &format);
    warn_if_deep(image, maxval, settings);
    ppm_writeppminit(stdout, cols, rows, maxval, 0);

    rgb_pixel* in_row = static_cast<rgb_pixel*>(pm_allocrow(cols, sizeof(rgb_pixel)));
    rgb_pixel* out_row = static_cast<rgb_pixel*>(pm_allocrow(cols, sizeof(rgb_pixel)));
    unsigned char* status = static_cast<unsigned char*>(pm_allocrow(cols, 1));
    sample scale = settings.scale ? maxval : 255;
    limit_params params;
    limit_make_params(settings.levels, &params);
    int64_t above = 0, below = 0;

    // The corrected image alone, unreported, is made in place: the row as
    // read is not needed again.
    bool in_place = settings.selection == select_all && !settings.debug;
    rgb_pixel* corrected = in_place ? in_row : out_row;

    // Rows of no pixels hold no bytes in any format: a header that claims
    // two billion of them is done at once.
    int rows_to_pass = cols > 0 ? rows : 0;
    for (int row = 0; row < rows_to_pass; ++row) {
        ppm_readppmrow(stream, in_row, cols, maxval, format);
        // The limiter's verdicts and corrections for the whole row.
        limit_row(params, in_row, cols, scale, corrected, status);
        if (settings.ensure_legal) make_row_legal(params, scale, maxval, status, cols, corrected);
        count_statuses(status, cols, &above, &below);
        if (settings.debug)
            for (int col = 0; col < cols; ++col) note_mapping(in_row[col], corrected[col]);
        apply_selection(settings.selection, in_row, status, cols, out_row);
        ppm_writeppmrow(stdout, corrected, cols, maxval, 0);
    }

    pm_freerow(status);
    pm_freerow(out_row);
    pm_freerow(in_row);
    *above_count = above;
    *below_count = below;
}

void filter_stream(int argc, char** argv) {
    ppm_init(&argc, argv);
    run_settings settings;
    read_run_settings(argc, argv, &settings);

    FILE* stream = settings.input_path ? pm_openr(settings.input_path) : stdin;

    int64_t image_total = 0, above_total = 0, below_total = 0;
    int eof = 0;
    while (!eof) {
        int64_t above_count, below_count;
        filter_image(stream, settings, image_total + 1, &above_count, &below_count);
        image_total += 1;
        above_total += above_count;
        below_total += below_count;
        ppm_nextimage(stream, &eof);
    }

    if (settings.verbose) {
        pm_message("%" PRId64 " images processed.", image_total);
        pm_message("%" PRId64 " pixels were above the saturation limit.", above_total);
        pm_message("%" PRId64 " pixels were below the saturation limit.", below_total);
    }
    pm_close(stream);
    pm_closeout(stdout);
    std::exit(0);
}
