// The run: its streams and state, the pass over each image of the input,
// and the whole run from the command line to the exit status.
#ifndef RUN_H
#define RUN_H

#include <cstdint>

#include "arrowhead.h"
#include "bands.h"
#include "diamond.h"
#include "plivan.h"
#include "pool.h"
#include "report.h"
#include "settings.h"

// What the images of a run go through, kept from image to image.
struct filter_run {
    run_settings settings;
    ppm_reader* input;
    ppm_writer* output;
    arrowhead_plot* plot;  // gathers every pixel read, or null
    diamond_plot* diamond; // likewise
    job_pool* pool;        // started for the first image worth sharing, or null
    // With the diamond and the pool: a diamond for each of the pool's own
    // threads, made with the pool and added into the run's when it closes.
    diamond_plot* thread_diamonds;
    int thread_diamond_count;
    band_space space;      // the bands' buffers, empty at first
};

// Starts a run over the streams of input and output (neither is owned).
void run_open(filter_run* run, const run_settings& settings, ppm_reader* input, ppm_writer* output,
              arrowhead_plot* plot);
// Stops the pool, adds the threads' diamonds into the run's, and frees the
// buffers.
void run_close(filter_run* run);

// Processes the next image of the input onto the output; counts the pixels
// that went above and below the limits, and with a report or a plot finds
// the extremes of the signal. image is its number in the stream, 1 for the
// first. With more than one thread in the settings, a large image is shared
// among the threads of the run's pool, which is started the first time.
void filter_image(filter_run* run, int64_t image, image_stats* stats);

// The whole run: options, every image of the input, the summary. Does not
// return.
[[noreturn]] void filter_stream(int argc, char** argv);

#endif
