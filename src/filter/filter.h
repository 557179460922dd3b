// tvlegal's front end: the command line, the loop over the images of the
// input stream, the per-image pass and the debug report of colour mappings.
#ifndef FILTER_H
#define FILTER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "limit.h"
#include "plivan.h"
#include "pool.h"

enum selection_kind {
    select_all = 0,        // the corrected image
    select_legal = 1,      // legal pixels as read, others black
    select_illegal = 2,    // illegal pixels as read, others black
    select_corrected = 3,  // illegal pixels as corrected, others black
    select_highlight = 4,  // legal pixels as read, illegal ones striped
};

struct run_settings {
    const char* input_path;  // null for standard input
    unsigned int verbose;    // print the run summary
    unsigned int debug;      // report colour mappings
    unsigned int pal;        // PAL limits instead of NTSC
    unsigned int scale;      // take samples on the image's maxval, not 255
    selection_kind selection;
    limit_levels levels;        // the system's limits, or the ones given
    unsigned int ensure_legal;  // corrections pass the test once written
    const char* report_path;    // the per-image CSV report, or null
    const char* arrowhead_path; // the gamut picture of the run, or null
    unsigned int tolerance_given;
    int64_t tolerance;          // illegal area an image may have, in millionths of a percent
    int threads;                // threads the rows are shared among (1 or more)
};

// What one image held, for the report and the tolerance.
struct image_stats {
    int cols, rows;
    int64_t above, below;
    double peak, trough;  // highest Y + S and lowest Y - S, in units of white; set when there are pixels
};

// The arrowhead picture being gathered: counts of legal and illegal pixels
// for each point of the picture.
struct arrowhead_plot {
    uint64_t* legal;
    uint64_t* illegal;
};

// Parses the command line into settings, or ends the run with an error.
void read_run_settings(int argc, char** argv, run_settings* settings);

// Bands of rows in memory at a time when an image is shared: one being
// written, one being done, one being read.
const int BAND_SLOTS = 3;

// Buffers for the bands of a run, kept from image to image: allocated
// again for each image they would cost page faults.
struct band_buffer {
    void* data;  // null until first needed
    size_t count, element;
};
struct band_buffers {
    band_buffer packed_in, packed_out, samples_in, out_rows, alpha, status, luma, amplitude;
    band_buffer stored, encoded;  // shared rows as read and as written
};
// A shared image's buffers are taken from one block of memory in large
// pages, made when the first image is shared: a page fault costs about 10
// microseconds on some virtual machines, and the slots in small pages cost
// hundreds of them, more than sharing a 4K picture saves.
struct band_block {
    void* mapping;
    size_t mapping_size;
    unsigned char* base;  // in the mapping, on a large page
    size_t size, used;
};
struct band_space {
    band_buffers alone;             // one thread's band, in the heap
    band_buffers slot[BAND_SLOTS];  // a shared image's bands, in the block
    band_block block;
    int64_t pixels;  // of the run's images so far
};
void band_space_free(band_space* space);

// Processes the next image of the input onto the output; counts the pixels
// that went above and below the limits, and with a report or a plot finds
// the extremes of the signal. image is its number in the stream, 1 for the
// first; plot, when not null, gathers the image's pixels. With more than
// one thread in the settings, a large image is shared among the threads of
// the pool in *pool, which is started here the first time (null until
// then); space holds the buffers, starting empty.
void filter_image(ppm_reader* in, ppm_writer* out, run_settings settings, int64_t image, arrowhead_plot* plot,
                  job_pool** pool, band_space* space, image_stats* stats);

// ---- quality control: the report, the tolerance, the arrowhead picture ----

// Files the report and the picture must not be, each with what it is, for
// messages ("the input").
const int SIDE_FILES = 4;
struct side_files {
    pm_file_id id[SIDE_FILES];
    const char* what[SIDE_FILES];
    int count;
};
// Adds the file that path names, when there is one (a device of
// characters never counts).
void side_file_add(const char* path, const char* what, side_files* files);
// Ends the run when path and other name one file: "option '--<option>':
// '<path>' is <what>".
void refuse_same_file(const char* option, const char* path, const char* other, const char* what);

// Creates the report and writes its header line, or ends the run; a report
// that would be one of the files apart is refused before it is touched.
FILE* report_open(const char* path, const side_files& apart);
// One line for an image, flushed at once; a failed write ends the run.
void report_image(FILE* report, int64_t image, const image_stats& stats);
void report_close(FILE* report);

// True when the image's illegal area exceeds the tolerance.
bool exceeds_tolerance(const image_stats& stats, int64_t tolerance);

// The picture: fixed size, luma up, chroma amplitude across.
const int ARROWHEAD_WIDTH = 240;
const int ARROWHEAD_HEIGHT = 480;

// Checks that the picture can be written (so that a bad path fails before
// any input is read) and is none of the files apart, and makes its counts.
// Nothing is written until the run has succeeded.
void arrowhead_start(const char* path, const side_files& apart, arrowhead_plot* plot, pm_whole_file* file);
// Adds a row's pixels, with luma and amplitude in units of white.
void arrowhead_add(arrowhead_plot* plot, const double* y, const double* s, const unsigned char* status, int cols);
// Draws the picture with the run's limits and writes it whole.
void arrowhead_finish(arrowhead_plot* plot, const limit_levels& levels, pm_whole_file* file);

// The whole run: options, every image of the input, the summary. Does not
// return.
[[noreturn]] void filter_stream(int argc, char** argv);

// Debug report for one pixel and what the limiter made of it.
void note_mapping(rgb_pixel in, rgb_pixel corrected);

#endif
