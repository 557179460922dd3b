// The report as one page a person opens: a self-contained HTML file with
// the verdict, the standard, the events, a timeline of the area out per
// test, and the arrowhead and the diamond, nothing fetched from anywhere.
#ifndef HTML_REPORT_H
#define HTML_REPORT_H

#include <cstdint>
#include <string>

#include "events.h"
#include "picture.h"
#include "report.h"
#include "timecode.h"

// Each image's area out by each test, in percent, for the timeline.
struct html_timeline {
    float* area;  // three an image: composite, RGB, luma (negative where the test was not measured)
    int64_t count, room;
};
void html_timeline_add(html_timeline* timeline, const image_stats& stats, const report_tests& tests);
void html_timeline_free(html_timeline* timeline);

// What the page says.
struct html_page {
    const char* input;       // the input's name, or null for standard input
    std::string judged_by;   // the tests and standard, as --verbose says them
    bool judged, failed;     // the run gives a verdict, and it is a failure
    int64_t images, failing;
    double tolerance;        // percent of an image's area, or -1 without one
    report_tests tests;
    const event_log* events;
    event_wording wording;
    timecode_rate rate;
    int64_t start;
    const html_timeline* timeline;
    const picture* arrowhead;  // or null
    const picture* diamond;    // or null
};

// The page, written whole under its name.
void html_report_write(const html_page& page, pm_whole_file* file);

#endif
