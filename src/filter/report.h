// The per-image CSV report and the tolerance of illegal area.
#ifndef REPORT_H
#define REPORT_H

#include <cstdint>
#include <cstdio>

#include "side_files.h"

// The RGB and luma ranges as measured on an image (after the low-pass
// filter, unless it is left out): for R, G, B and Y (in that order), the
// pixels below (0) and above (1) the range, and the extremes, in units of
// the nominal range (0 black, 1 white); and the pixels out of the RGB
// range (any of R, G, B) and out of the luma range.
const int GAMUT_CHANNELS = 4;
struct gamut_stats {
    bool measured;
    int64_t out[GAMUT_CHANNELS][2];
    double low[GAMUT_CHANNELS], high[GAMUT_CHANNELS];
    int64_t rgb_out, luma_out;
};

// What one image held, for the report and the tolerance.
struct image_stats {
    int cols, rows;
    int64_t above, below;
    int64_t knee;  // with --knee: pixels within every limit that the knee moved
    double peak, trough;  // highest Y + S and lowest Y - S, in units of white; set when there are pixels
    gamut_stats gamut;
    // With PQ or HLG: the most light of any pixel's brightest channel and
    // its average over the image, in cd/m² (CTA-861.3's measures).
    bool light_measured;
    double max_light, average_light;
    int64_t light_out;  // with --max-nits: the pixels above it
    // With --gamut-limit: the pixels outside the gamut, and the farthest a
    // component lay outside, as a share of the peak.
    bool target_measured;
    int64_t target_out;
    double target_worst;
};

// Which tests the report and the tolerance speak of.
struct report_tests {
    bool composite, rgb, luma;
    bool light;  // --max-nits
    bool target;  // --gamut-limit
};

// Creates the report, or ends the run; a report that would be one of the
// files apart is refused before it is touched. With the RGB or the luma
// test, each line also has the percentage of the area below and above the
// range for each of R, G, B and Y, and their extremes in percent.
FILE* report_open(const char* path, const side_files& apart, const report_tests& tests);
// Writes the header line, once the input is known: with timecodes, a
// timecode column follows the image's number.
void report_begin(FILE* report, bool timecodes);
// One line for an image, flushed at once; a failed write ends the run.
// timecode is the image's label (null or empty where the rate is not
// known).
void report_image(FILE* report, int64_t image, const char* timecode, const image_stats& stats);
void report_close(FILE* report);

// The tests an image fails: by more of its area than the tolerance allows
// when one is given, else by any pixel out; a test the run does not apply,
// or whose figures the image lacks, does not fail.
struct failed_tests {
    bool composite, rgb, luma, light, target;
};
void tests_failed(const image_stats& stats, const report_tests& tests, bool tolerance_given, int64_t tolerance,
                  failed_tests* failed);
bool any_failed(const failed_tests& failed);

// True when the image's illegal area, by a test the run applies, exceeds
// the tolerance.
bool exceeds_tolerance(const image_stats& stats, const report_tests& tests, int64_t tolerance);

#endif
