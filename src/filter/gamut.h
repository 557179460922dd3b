// The RGB and luma ranges measured as EBU R 103 measures them: each of R,
// G, B and Y through a low-pass filter, across (1 2 3 4 3 2 1) / 16 and then
// down (1 2 1) / 4 over rows of the same field (every other row of an
// interlaced frame), the samples at the picture's edges repeated, and
// compared with the ranges' bounds. Rows are taken one at a time, in
// order, and each is measured once the rows below it that the filter takes
// have come.
#ifndef GAMUT_H
#define GAMUT_H

#include "pixels.h"
#include "report.h"

// Rows held at once: the two above the row measured to the two below it.
const int GAMUT_SLOTS = 5;

struct gamut_measure {
    int cols, rows;
    int step;  // rows to the next row of the same field
    bool unfiltered;
    isa_kind isa;  // the copy of the loops over a row: the best there is, or one a test asks for
    double low[GAMUT_CHANNELS], high[GAMUT_CHANNELS];  // the bounds, in samples
    // The rows from row - 2 to row + 2, filtered across, lie in distinct
    // slots of five (slot = row mod 5), each with its four channels.
    double* slots;
    unsigned char* flags;  // a row's pixels: R, G or B out
    double* values;        // a channel of the row being measured, filtered
    int taken, measured;  // rows taken and measured so far
    gamut_stats stats;    // the extremes still in samples
    // Each slot's row: the row before it again (gamut_measure_row_again).
    // A row whose rows around it repeat, as the last measured one's did,
    // adds what that one added: its counts, kept here.
    unsigned char again[GAMUT_SLOTS];
    int64_t last_out[GAMUT_CHANNELS][2], last_rgb_out;
};

// Starts the measure of an image of cols by rows pixels, with the bounds of
// each channel in samples.
void gamut_measure_open(int cols, int rows, bool interlaced, bool unfiltered, const double low[GAMUT_CHANNELS],
                        const double high[GAMUT_CHANNELS], gamut_measure* m);
// Takes the memory of the rows now rather than with the first row (for a
// measure that threads then use, each its own).
void gamut_measure_take_rows(gamut_measure* m);
// Starts the measure of another image of the same size and bounds, with
// the rows' memory kept.
void gamut_measure_restart(gamut_measure* m);
// Takes the image's next row: its channels, unfiltered, in samples.
void gamut_measure_row(gamut_measure* m, double* const channels[GAMUT_CHANNELS]);
// Takes the image's next row, whose channels are the last row's (not the
// first row of an image): test patterns repeat their rows.
void gamut_measure_row_again(gamut_measure* m);
// A row's channels, unfiltered, filtered across into out (its channels
// one after the other), for gamut_measure_filtered: a row's measure in
// parts, where the rows are done by bands on several threads.
void gamut_filter_row(const gamut_measure& m, double* const channels[GAMUT_CHANNELS], double* out);
// Measures one row from the rows of its field above it, at it and below it
// (the row itself at the picture's edges), each filtered across, adding to
// the measure's figures; the rows taken in order are not touched.
void gamut_measure_filtered(gamut_measure* m, const double* above, const double* at, const double* below);
// Adds the figures of one measure of the image's rows to another's (each
// row measured in one of them): the counts are sums and the extremes the
// least and most, the same whichever measure took a row.
void gamut_measure_add(const gamut_measure& from, gamut_measure* into);
// Measures the rows still to do, and gives the figures with the extremes in
// units of the nominal range, whose black and white lie at the samples
// black and black + span.
void gamut_measure_finish(gamut_measure* m, double black, double span, gamut_stats* out);
void gamut_measure_close(gamut_measure* m);

#endif
