// The driver and the per-image pass. The pass streams: two rows of the
// image are in memory at a time, and each output row is written as soon as
// its input row is processed.
#include "filter.h"

#include <cinttypes>
#include <cstdlib>

#include "limit.h"

namespace {

const rgb_pixel BLACK = {0, 0, 0};

// Which pixel the output row gets, by the selection.
rgb_pixel select_output(selection_kind selection, rgb_pixel in, rgb_pixel corrected, limit_status status) {
    bool legal = status == status_legal;
    switch (selection) {
    case select_legal: return legal ? in : BLACK;
    case select_illegal: return legal ? BLACK : in;
    case select_corrected: return legal ? BLACK : corrected;
    case select_all: break;
    }
    return corrected;
}

}  // namespace

void filter_image(FILE* stream, run_settings settings, int64_t* above_count, int64_t* below_count) {
    int cols, rows, format;
    sample maxval;
    ppm_readppminit(stream, &cols, &rows, &maxval, &format);
    ppm_writeppminit(stdout, cols, rows, maxval, 0);

    rgb_pixel* in_row = static_cast<rgb_pixel*>(pm_allocrow(cols, sizeof(rgb_pixel)));
    rgb_pixel* out_row = static_cast<rgb_pixel*>(pm_allocrow(cols, sizeof(rgb_pixel)));
    int64_t above = 0, below = 0;

    for (int row = 0; row < rows; ++row) {
        ppm_readppmrow(stream, in_row, cols, maxval, format);
        for (int col = 0; col < cols; ++col) {
            rgb_pixel corrected;
            limit_status status;
            if (settings.scale)
                limit_pixel_scaled(in_row[col], static_cast<int>(settings.pal), maxval, &corrected, &status);
            else
                limit_pixel(in_row[col], static_cast<int>(settings.pal), &corrected, &status);
            if (status == status_above) above += 1;
            if (status == status_below) below += 1;
            if (settings.debug) note_mapping(in_row[col], corrected);
            out_row[col] = select_output(settings.selection, in_row[col], corrected, status);
        }
        ppm_writeppmrow(stdout, out_row, cols, maxval, 0);
    }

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
        filter_image(stream, settings, &above_count, &below_count);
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
