// The debug report: the first colour the limiter changed in the run is
// reported, and after it only that same input colour, each time it recurs
// (in later images too). Changed pixels of other colours are not reported.
#include "rows.h"

namespace {

struct mapping_state {
    bool first_report;
    rgb_pixel last_reported;
};

mapping_state mapping = {true, {0, 0, 0}};

bool same_pixel(rgb_pixel a, rgb_pixel b) {
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

}  // namespace

void note_mapping(rgb_pixel in, rgb_pixel corrected) {
    if (same_pixel(in, corrected)) return;
    if (!mapping.first_report && !same_pixel(in, mapping.last_reported)) return;
    pm_message("Mapping %d %d %d -> %d %d %d\n", in.r, in.g, in.b, corrected.r, corrected.g, corrected.b);
    mapping.last_reported = in;
    mapping.first_report = false;
}
