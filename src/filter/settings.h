// The run's settings, as the command line gives them.
#ifndef SETTINGS_H
#define SETTINGS_H

#include <cstdint>

#include "limit.h"

enum selection_kind {
    select_all = 0,        // the corrected image
    select_legal = 1,      // legal pixels as read, others black
    select_illegal = 2,    // illegal pixels as read, others black
    select_corrected = 3,  // illegal pixels as corrected, others black
    select_highlight = 4,  // legal pixels as read, illegal ones striped
};

// What a view writes for a pixel (in YCbCr, a block) by whether it is
// illegal: as corrected (for a legal one, that is as read), as read,
// black, or marked with the highlight's stripes. Every road's views follow
// it.
enum view_output { view_corrected, view_as_read, view_black, view_marked };
inline view_output view_of(selection_kind view, bool illegal) {
    switch (view) {
    case select_legal:
        return illegal ? view_black : view_as_read;
    case select_illegal:
        return illegal ? view_as_read : view_black;
    case select_corrected:
        return illegal ? view_corrected : view_black;
    case select_highlight:
        return illegal ? view_marked : view_as_read;
    case select_all:
        break;
    }
    return view_corrected;
}

// The highlight's stripes run diagonally with the picture's coordinates,
// four pixels wide: the stripe (0 or 1) of the pixel at column x of row y.
// A marked pixel takes its pair's colour for that stripe, or the pair's
// other colour where that one is the pixel's own, so that it changes.
inline int stripe_of(int64_t x, int64_t y) {
    return static_cast<int>(((x + y) / 4) % 2);
}

// The tests a run applies: the composite one (the default), and the RGB
// and luma ranges of European delivery standards (EBU R 103), each a range of
// levels in hundredths of a percent of the nominal range (0 is black, 10000
// white).
struct gamut_settings {
    unsigned int composite_off;  // the composite test left out (the RGB or luma test alone)
    unsigned int rgb, luma;  // the RGB and the luma test
    int32_t rgb_low, rgb_high, luma_low, luma_high;
    unsigned int unfiltered;  // measured without the low-pass filter
};

struct run_settings {
    const char* input_path;  // null for standard input
    unsigned int verbose;    // print the run summary
    unsigned int progress;   // the images written and their rate, once a second
    unsigned int debug;      // report colour mappings
    unsigned int pal;        // PAL limits instead of NTSC
    unsigned int scale;      // take samples on the image's maxval, not 255
    selection_kind selection;
    limit_levels levels;        // the system's limits, or the ones given
    unsigned int ensure_legal;  // corrections pass the test once written
    // --knee: the soft knee's width inside each limit, in hundredths of a
    // percent (of white for the composite test, of the nominal range for
    // the ranges); 0 for the hard limit.
    int32_t knee;
    const char* report_path;    // the per-image report, or null
    const char* report_html_path;  // the report page, or null
    unsigned int report_json;   // the report is one JSON document (a name ending in .json, or --report-format)
    const char* arrowhead_path; // the gamut picture of the run, or null
    unsigned int tolerance_given;
    int64_t tolerance;          // illegal area an image may have, in millionths of a percent
    // Events, the failing images in runs: gathered for --verbose, the JSON
    // report and --min-duration, which gives the run a verdict (exit
    // status 2) and lets events shorter than it pass; 0 when not given.
    bool events;
    int64_t min_duration;
    // Each image's peak and trough are found, for a report.
    bool extremes;
    // YUV4MPEG2: the active area judged, counted and corrected, the rest
    // passed through as read: 0 the whole frame; 1 the area given; 2 each
    // frame's own, inside its black bars (auto).
    int active_area;
    int area_x, area_y, area_cols, area_rows;
    // YUV4MPEG2: the transfer of the signal (a transfer_kind: SDR unless
    // --transfer says PQ or HLG), and the display peak HLG is shown at, in
    // cd/m²; with PQ or HLG each frame's light is measured.
    int transfer;
    double display_peak;
    // A test of light (PQ and HLG): a pixel whose brightest channel shows
    // more than max_nits cd/m² is out, and dimmed to it in linear light; 0
    // when not given.
    double max_nits;
    // The container's primaries (a primaries_kind; 0: those of the
    // matrix), and the gamut a pixel must lie in, in linear light, once
    // converted (0: none); a component out by more than gamut_tolerance of
    // the peak is out.
    int primaries;
    int gamut_limit;
    double gamut_tolerance;
    int threads;                // threads the rows are shared among (1 or more)
    // YCbCr input: the matrix (601, 709 or 2020; 0: by the frame's height)
    // and the range that a stream without an XCOLORRANGE tag is taken in.
    int matrix;
    int range;  // 0: not given; 1: limited; 2: full
    // A block's chroma is also legal with the luma around it, so that a
    // decoder's chroma interpolation keeps the picture legal.
    unsigned int safe_upsampling;
    gamut_settings gamut;
    // The delivery standard named (--spec, --ebu-r103), or null; whether
    // --tests named the tests; whether the tolerance is the standard's.
    const char* standard_name;
    bool tests_named;
    bool standard_tolerance;
    // Timecodes: the frame rate of PPM-family streams (--rate; 0/0 when
    // not given) and the label of the first image (--start-timecode).
    int64_t rate_num, rate_den;
    const char* start_timecode;  // as given, or null
    int start_fields[4];         // its hours, minutes, seconds and frames
    // The pictures: the arrowhead's size, and the diamond's file or null.
    int arrowhead_width, arrowhead_height;
    const char* diamond_path;
};

// Parses the command line into settings, or ends the run with an error.
void read_run_settings(int argc, char** argv, run_settings* settings);

#endif
