// The diamond picture of the run: the RGB gamut of every pixel read, as the
// two diamonds of a Tektronix display show it.
#ifndef DIAMOND_H
#define DIAMOND_H

#include <cstdint>

#include "picture.h"
#include "pixels.h"
#include "side_files.h"

// The picture being gathered: counts of the pixels inside and outside the
// RGB range at each point, and where the two diamonds lie.
struct diamond_plot {
    picture_counts counts;
    int scale;                      // of the text
    int centre;                     // the column of B - G = 0 and R - G = 0
    int upper_zero, lower_zero;     // the rows of B + G = 0 (upper) and R + G = 0 (lower)
    double per_unit;                // pixels from black to white, across and up alike
    double low, high;               // the RGB range, in units of white
    int32_t low_level, high_level;  // the same in hundredths of a percent, for its label
    uint64_t inside, outside;       // pixels with R, G and B all within the range, and the others
    // With --gamut-limit: the gamut's primaries and the container's (as
    // primaries_kind), the transfer and the display peak, to draw the
    // gamut's outline; gamut 0 draws none.
    int gamut, container, transfer;
    double display_peak;
    // With --knee: its width in hundredths of a percent, the RGB range's
    // knees drawn dashed inside it; 0 draws none.
    int32_t knee;
};

const int DIAMOND_WIDTH = 480;
const int DIAMOND_HEIGHT = 720;

// Checks that the picture can be written and is none of the files apart,
// and makes its counts; low and high are the RGB range in hundredths of a
// percent. Nothing is written until the run has succeeded.
void diamond_start(const char* path, const side_files& apart, int32_t low, int32_t high, diamond_plot* plot,
                   pm_whole_file* file);
// The diamonds' place in the picture, and its counts, all 0.
void diamond_layout(int32_t low, int32_t high, diamond_plot* plot);
// Draws, too, the outline of the gamut of --gamut-limit in the container:
// the edges of its cube of linear light, carried into the container's
// primaries and coded with the transfer.
void diamond_set_gamut(diamond_plot* plot, int gamut, int container, int transfer, double display_peak);
// Adds pixels given as r, g and b in units of white, unclipped, each
// times times (a row repeated).
void diamond_add(diamond_plot* plot, const double* r, const double* g, const double* b, int count,
                 uint64_t times = 1);
// Where those pixels fall, as the copy for isa works it out: each one's
// cell of the counts in the upper diamond and in the lower, its top bit
// set where the two channels that diamond shows (blue and green, red and
// green) lie within the range.
void diamond_places(isa_kind isa, const diamond_plot& plot, const double* r, const double* g, const double* b,
                    int count, uint32_t* upper, uint32_t* lower);
// The picture of the counts, without writing it or freeing them.
void diamond_draw(const diamond_plot& plot, const picture_caption& caption, picture* p);

#endif
