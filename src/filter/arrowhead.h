// The arrowhead picture of the run: luma against chroma amplitude of every
// pixel read, with the limits drawn and labelled.
#ifndef ARROWHEAD_H
#define ARROWHEAD_H

#include <cstdint>

#include "limit.h"
#include "picture.h"
#include "pixels.h"
#include "side_files.h"

// The picture being gathered: counts of legal and illegal pixels for each
// point of the picture, and where the plot lies in it.
struct arrowhead_plot {
    picture_counts counts;
    int scale;                      // of the text
    int left, right, top, bottom;   // the columns of S = 0 and 100 %, the rows of 160 % and -60 %
    double per_percent;             // pixels a percent, across and up alike
    // For PQ and HLG: BT.2408's reference white (203 cd/m²) and grey card
    // (26 cd/m²) as signal levels in units of white, marked on the luma
    // axis; 0 for SDR.
    double reference_white, reference_grey;
    // With --knee: its width in hundredths of a percent, the knees drawn
    // dashed inside the limits; 0 draws none.
    int32_t knee;
};

// The picture's size by default, and the smallest it takes.
const int ARROWHEAD_WIDTH = 480;
const int ARROWHEAD_HEIGHT = 720;
const int ARROWHEAD_SMALLEST_WIDTH = 240, ARROWHEAD_SMALLEST_HEIGHT = 360;

// Checks that the picture can be written (so that a bad path fails before
// any input is read) and is none of the files apart, and makes its counts.
// Nothing is written until the run has succeeded.
void arrowhead_start(const char* path, int width, int height, const side_files& apart, arrowhead_plot* plot,
                     pm_whole_file* file);
// The plot's place in a picture of that size, and its counts, all 0.
void arrowhead_layout(int width, int height, arrowhead_plot* plot);
// Adds a row's pixels, with luma and amplitude in units of white.
void arrowhead_add(arrowhead_plot* plot, const double* y, const double* s, const unsigned char* status, int cols);
// Where those pixels fall, as the copy for isa works it out: each one's
// cell of the counts, its top bit set where the pixel is within the
// limits.
void arrowhead_places(isa_kind isa, const arrowhead_plot& plot, const double* y, const double* s,
                      const unsigned char* status, int count, uint32_t* cells);
// The picture of the counts, without writing it or freeing them.
void arrowhead_draw(const arrowhead_plot& plot, const limit_levels& levels, const picture_caption& caption,
                    picture* p);

#endif
