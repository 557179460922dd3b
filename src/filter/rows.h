// The rows of an image as the limiter does them: packed 8-bit rows and
// rows of samples, with the selection of the output and the highlight,
// and the image's pass that they work with.
#ifndef ROWS_H
#define ROWS_H

#include <cstddef>
#include <cstdint>

#include "diamond.h"
#include "gamut.h"
#include "limit.h"
#include "plivan.h"
#include "settings.h"

// What a part of the work keeps across the rows of an image: each thread
// has its own, so that nothing is shared while the rows are done.
struct pass_part {
    limit_cache* cache;  // results for reuse (raw 8-bit rows)
    limit_fixes* fixes;  // and fixes, with --ensure-legal
    int64_t above, below;
    int64_t knee;  // pixels within the limits that the knee moved
    double peak, trough;
    // The last batch of raw rows this part finished, and the band it is
    // in (0: none yet): a batch equal to it takes its output, statuses and
    // counts. A band stays in memory until all of its rows are done.
    uint64_t last_band;
    const rgb_bytes* last_in;
    const rgb_bytes* last_out;
    const unsigned char* last_status;
    int last_pixels;
    uint32_t last_above, last_below;
    // Room for four numbers for each pixel of a row (the channels of the
    // ranges, or the levels for the diamond), and after them a byte each
    // (the ranges' verdicts), taken once the image's first
    // row has come whole: a header may claim rows far wider than the input
    // holds.
    double* row_doubles;
    // The diamond picture this part adds its pixels to (null without one):
    // the run's, or with several threads one of its own, added into the
    // run's at the end of the image.
    diamond_plot* diamond;
    // Shared with the ranges: where the chunk at hand puts its rows for the
    // measure, filtered across (its band's rows from filtered_first on),
    // and the part's own measure of the rows it can measure alone.
    double* filtered;
    int filtered_first;
    gamut_measure measure;
};

// What one image's pass works with.
struct image_pass {
    int cols, rows, format;
    sample maxval, scale;
    limit_params params;
    bool has_alpha;
    bool alpha_bytes;   // raw 8-bit colour and alpha: packed rows, the alpha bytes beside them
    bool in_place;      // rows of samples corrected where they were read
    // Bytes a row takes as stored (0 in a plain raster) and as written.
    size_t stored_row, encoded_row;
    int batch;          // rows taken at a time by one call of the limiter
    int band;           // rows read, done and written at a time
    int parts;          // threads
    pass_part* part;    // one for each
    // With the RGB or luma test (one thread, rows of samples): the tests,
    // the measure the rows as read go to, and room for a row's channels.
    bool ranged;
    limit_tests tests;
    gamut_measure* measure;
    // Shared, the ranges are measured by bands: each part measures the
    // rows of its chunks whose rows above and below lie in the chunk, and
    // the thread that writes the bands measures the others into measure.
    bool banded_measure;
    // With --knee, for the corrected image (rows of samples, the tests set
    // without the ranges too): the knees.
    bool kneed;
    limit_knee knee;
    // With the diamond picture: the run's.
    diamond_plot* diamond;
};

// Rows narrower than this are taken several at a time, as one long row:
// per-row costs would otherwise outweigh the pixels'.
const int NARROW_ROW = 1024;
const int ROWS_OF_PIXELS = 4096;  // pixels a batch of narrow rows holds at most

// A part's room for four numbers for each pixel of a row, taken the first
// time it is asked for: on the thread that reads the image, as the pool's
// threads may not allocate.
double* row_doubles(const image_pass& pass, pass_part* part);

// Raw 8-bit colour rows, count of them from the image's row first on, in
// band band (the band's number from 1), corrected from in into out in
// batches, with a status byte (and for the plot, when luma is not null, a
// luma and an amplitude) for each pixel.
void packed_rows(const run_settings& settings, const image_pass& pass, uint64_t band, const rgb_bytes* in, int first,
                 int count, rgb_bytes* out, unsigned char* status, double* luma, double* amplitude, pass_part* part);
// Rows of samples, one at a time. corrected is in itself when the pass
// corrects in place.
void sample_rows(const run_settings& settings, const image_pass& pass, rgb_pixel* in, int first, int count,
                 rgb_pixel* corrected, unsigned char* status, double* luma, double* amplitude, pass_part* part);

// Debug report for one pixel and what the limiter made of it (mapping.cpp).
void note_mapping(rgb_pixel in, rgb_pixel corrected);

#endif
