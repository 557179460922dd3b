// tvlegal's front end: the command line, the loop over the images of the
// input stream, the per-image pass and the debug report of colour mappings.
#ifndef FILTER_H
#define FILTER_H

#include <cstdint>
#include <cstdio>

#include "limit.h"
#include "plivan.h"

enum selection_kind {
    select_all = 0,        // the corrected image
    select_legal = 1,      // legal pixels as read, others black
    select_illegal = 2,    // illegal pixels as read, others black
    select_corrected = 3,  // illegal pixels as corrected, others black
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
};

// Parses the command line into settings, or ends the run with an error.
void read_run_settings(int argc, char** argv, run_settings* settings);

// Processes one image of stream onto standard output; counts the pixels
// that went above and below the limits. image is its number in the stream,
// 1 for the first.
void filter_image(FILE* stream, run_settings settings, int64_t image, int64_t* above_count, int64_t* below_count);

// The whole run: options, every image of the input, the summary. Does not
// return.
[[noreturn]] void filter_stream(int argc, char** argv);

// Debug report for one pixel and what the limiter made of it.
void note_mapping(rgb_pixel in, rgb_pixel corrected);

#endif
