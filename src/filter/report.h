// The per-image CSV report and the tolerance of illegal area.
#ifndef REPORT_H
#define REPORT_H

#include <cstdint>
#include <cstdio>

#include "side_files.h"

// What one image held, for the report and the tolerance.
struct image_stats {
    int cols, rows;
    int64_t above, below;
    double peak, trough;  // highest Y + S and lowest Y - S, in units of white; set when there are pixels
};

// Creates the report and writes its header line, or ends the run; a report
// that would be one of the files apart is refused before it is touched.
FILE* report_open(const char* path, const side_files& apart);
// One line for an image, flushed at once; a failed write ends the run.
void report_image(FILE* report, int64_t image, const image_stats& stats);
void report_close(FILE* report);

// True when the image's illegal area exceeds the tolerance.
bool exceeds_tolerance(const image_stats& stats, int64_t tolerance);

#endif
