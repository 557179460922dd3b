// The report as one JSON document: the run, a record for each image, the
// events and the verdict. It is written whole at the end of the run, or not
// at all; the images' records wait in an unnamed temporary file meanwhile.
#ifndef JSON_REPORT_H
#define JSON_REPORT_H

#include <cstdint>
#include <cstdio>

#include "events.h"
#include "plivan.h"
#include "report.h"
#include "settings.h"
#include "side_files.h"
#include "timecode.h"

// What the document says of the input, once its first image is known.
struct json_input {
    bool ycbcr;         // a YUV4MPEG2 stream, else PPM-family images
    int width, height;  // the first image's
    const char* colour_space;  // YUV4MPEG2: the C tag's value ("420jpeg"), else null
    int matrix;                // YUV4MPEG2: 601, 709 or 2020; else 0
    bool full_range;
};

struct json_report {
    pm_whole_file file;
    FILE* images;  // the images' records so far
    int64_t count;
    bool composite, rgb, luma, light, target;  // the tests whose figures the records carry
};

// Checks that the report can be written, before the run; ends the run when
// not.
void json_report_start(const char* path, const side_files& apart, const report_tests& tests, json_report* report);

// An image's record. timecode is its label, or empty.
void json_report_image(json_report* report, int64_t image, const char* timecode, const image_stats& stats,
                       bool fails);

// The whole document, under its name: the run's settings and input, the
// images, the events (finished), and the verdict: status is the run's exit
// status (0 or 2), judged whether the run gives a verdict at all.
struct json_verdict {
    int64_t images, failing, over_tolerance;
    bool judged;
    int status;
    bool light;  // measured (PQ or HLG): the run's MaxCLL and MaxFALL in cd/m²
    double max_cll, max_fall;
};
void json_report_finish(json_report* report, const run_settings& settings, const json_input& input,
                        const timecode_rate& rate, int64_t start, const event_log& events,
                        const event_wording& wording, const json_verdict& verdict);

#endif
