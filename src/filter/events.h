// Events: the failing images of a run gathered into runs of consecutive
// images, one for each test, channel and direction, as file-based QC tools
// list their errors.
#ifndef EVENTS_H
#define EVENTS_H

#include <cstdint>
#include <string>

#include "report.h"
#include "timecode.h"

// What an event is of: the composite test above or below its limits, one
// of R, G, B (the RGB range) or Y (the luma range) below or above its
// range, or light above --max-nits.
enum event_kind {
    event_composite_above,
    event_composite_below,
    event_red_low,
    event_red_high,
    event_green_low,
    event_green_high,
    event_blue_low,
    event_blue_high,
    event_luma_low,
    event_luma_high,
    event_light_high,   // display light above --max-nits
    event_target_out,   // outside the gamut of --gamut-limit
    EVENT_KINDS
};

// One event: its first and last image (numbered from 1), its worst value
// and where it is, and the largest share of an image it covered.
struct qc_event {
    event_kind kind;
    int64_t first, last;
    // The highest peak (composite above, or a channel's high side) or the
    // lowest trough; in units of white for the composite test, of the
    // nominal range for the ranges (filtered unless the run is not), in
    // cd/m² for light.
    double worst;
    int64_t worst_image;
    double largest_area;  // the pixels of its kind out, as a share of the image's, 0 to 1
    bool ignored;         // shorter than the run's least duration
};

// The run's events: those still open, one a kind, and those that ended,
// in the order they ended.
struct event_log {
    bool open[EVENT_KINDS];
    qc_event current[EVENT_KINDS];
    qc_event* ended;
    int64_t count, room;
    int64_t min_duration;  // 1 when any length fails the run
};

// Starts an empty log; events shorter than min_duration frames (0 or 1:
// none) are ignored.
void event_log_open(event_log* log, int64_t min_duration);
void event_log_close(event_log* log);

// Adds an image: each kind of failure it holds, under a test that fails
// the image (beyond the tolerance when one is given, else by any pixel),
// opens an event or lengthens the open one; each kind it does not hold
// ends the open one.
void event_log_add(event_log* log, int64_t image, const image_stats& stats, const report_tests& tests,
                   bool tolerance_given, int64_t tolerance);
// Ends every open event, after the run's last image; the log is then in
// order of first image, then kind.
void event_log_finish(event_log* log);

// Events not ignored.
int64_t event_log_failing(const event_log& log);

// The test, the channel ("" for the composite test) and the direction of a
// kind, as the JSON report names them.
void event_kind_names(event_kind kind, const char** test, const char** channel, const char** direction);

// An image's label in messages and reports: its timecode where the rate is
// known (labels counting from start), else "image N".
std::string image_label(const timecode_rate& rate, int64_t start, int64_t image);

// An event as one line of text, as QC tools word their errors, for
// --verbose: "RGB GAMUT ERROR (HIGH, RED) 00:00:01:05 to 00:00:01:07 (3
// frames): worst 112.40 % (limit 105 %) at 00:00:01:06; largest area
// 0.52 %." The composite test's values are in IRE (NTSC) or mV (PAL).
// label_of gives an image's label (its timecode, or "image N").
struct event_wording {
    bool pal;
    int32_t upper, lower;           // the composite limits, hundredths of a percent of white
    int32_t rgb_low, rgb_high, luma_low, luma_high;  // the ranges, likewise
    bool unfiltered;
    int64_t min_duration;
    double max_nits;
    const char* gamut_name;  // the gamut of --gamut-limit ("P3"), or null
};
std::string event_text(const qc_event& event, const event_wording& wording, const std::string& first_label,
                       const std::string& last_label, const std::string& worst_label);

// An event's worst value in its unit (IRE, mV or percent), and the limit
// it broke, likewise.
void event_values(const qc_event& event, const event_wording& wording, double* worst, double* limit,
                  const char** unit);

#endif
