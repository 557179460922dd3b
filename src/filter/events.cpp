// Events: runs of consecutive failing images, one kind of failure each.
#include "events.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "plivan.h"

namespace {

// The pixels of an image of each kind, and its extreme of that kind; 0
// pixels for a kind whose test the image does not fail.
void kinds_of(const image_stats& stats, const report_tests& tests, bool tolerance_given, int64_t tolerance,
              int64_t count[EVENT_KINDS], double extreme[EVENT_KINDS]) {
    // An event lasts only while its kind's count stays above zero, so a count is zeroed when its
    // test passes even if some pixels lay outside. The extremes are filled in regardless, and
    // event_log_add reads them only where the count is not 0.
    const gamut_stats& g = stats.gamut;
    failed_tests failed;
    tests_failed(stats, tests, tolerance_given, tolerance, &failed);
    count[event_composite_above] = failed.composite ? stats.above : 0;
    count[event_composite_below] = failed.composite ? stats.below : 0;
    extreme[event_composite_above] = stats.peak;
    extreme[event_composite_below] = stats.trough;
    count[event_light_high] = failed.light ? stats.light_out : 0;
    extreme[event_light_high] = stats.max_light;
    count[event_target_out] = failed.target ? stats.target_out : 0;
    extreme[event_target_out] = stats.target_worst;
    // The kinds of the channels lie in pairs from event_red_low, low before high, in the order
    // red, green, blue, luma. Green is c = 1, so its low is event_red_low + 2 and its high
    // event_red_low + 3. Reordering the enumeration would break this, and the same arithmetic in
    // upward and event_kind_names.
    for (int c = 0; c < GAMUT_CHANNELS; ++c) {
        const bool fails = c < 3 ? failed.rgb : failed.luma;
        count[event_red_low + 2 * c] = fails ? g.out[c][0] : 0;
        count[event_red_low + 2 * c + 1] = fails ? g.out[c][1] : 0;
        extreme[event_red_low + 2 * c] = g.low[c];
        extreme[event_red_low + 2 * c + 1] = g.high[c];
    }
}

// The kinds whose worst value is the highest, rather than the lowest.
bool upward(event_kind kind) {
    // An odd distance from event_red_low is a high kind: blue high is 5 away, blue low 4.
    return kind == event_composite_above || kind == event_light_high || kind == event_target_out ||
           (kind >= event_red_low && kind <= event_luma_high && (kind - event_red_low) % 2 == 1);
}

// Moves an open event of this kind to the ended list; does nothing when none is open, so it can be
// called for every passing image.
void end_event(event_log* log, int kind) {
    if (!log->open[kind]) return;
    log->open[kind] = false;
    qc_event& e = log->current[kind];
    // Both ends count: images 10 to 12 are 3 long, ignored with a minimum of 4 but not of 3. An
    // ignored event is still stored, only marked.
    e.ignored = e.last - e.first + 1 < log->min_duration;
    if (log->count == log->room) {
        // Room goes 64, 128, 256 and so on, so that copying stays cheap over a long run. The old
        // list is freed only after its events are copied.
        const int64_t room = log->room ? 2 * log->room : 64;
        qc_event* more = static_cast<qc_event*>(pm_alloc(static_cast<size_t>(room), sizeof(qc_event), "the run's events"));
        if (log->count > 0) std::memcpy(more, log->ended, static_cast<size_t>(log->count) * sizeof(qc_event));
        pm_free(log->ended);
        log->ended = more;
        log->room = room;
    }
    log->ended[log->count++] = e;
}

// Events that start on the same image are ordered by kind, which keeps the report's order fixed.
bool earlier(const qc_event& a, const qc_event& b) {
    return a.first != b.first ? a.first < b.first : a.kind < b.kind;
}

// A value with at most the decimals given, trailing zeros left out.
std::string short_number(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    std::string t = text;
    // Without a decimal point the zeros are part of the number: 100 must not become 1. With one,
    // 75.50 becomes 75.5 and 120.00 becomes 120.
    if (t.find('.') != std::string::npos) {
        while (t.back() == '0') t.pop_back();
        if (t.back() == '.') t.pop_back();
    }
    // A tiny negative value prints as -0.00 and is trimmed to -0, hence this test.
    return t == "-0" ? "0" : t;
}

}  // namespace

// Images count from 1, so image 1 carries the start timecode itself. A rate of 0 means there is no
// timecode, and the image's number is used.
std::string image_label(const timecode_rate& rate, int64_t start, int64_t image) {
    if (rate.fps == 0) return "image " + std::to_string(image);
    char text[TIMECODE_TEXT];
    timecode_label(rate, start + image - 1, text);
    return text;
}

// Clears the log without freeing anything, so a log that holds events goes through event_log_close
// first.
void event_log_open(event_log* log, int64_t min_duration) {
    *log = event_log{};
    log->min_duration = min_duration > 1 ? min_duration : 1;
}

void event_log_close(event_log* log) {
    pm_free(log->ended);
    *log = event_log{};
}

// Takes every image in order, passing ones too, since a passing image is what ends an event. Kinds
// are followed independently, so one image can extend several events at once.
void event_log_add(event_log* log, int64_t image, const image_stats& stats, const report_tests& tests,
                   bool tolerance_given, int64_t tolerance) {
    int64_t count[EVENT_KINDS];
    double extreme[EVENT_KINDS];
    kinds_of(stats, tests, tolerance_given, tolerance, count, extreme);
    const double pixels = static_cast<double>(static_cast<int64_t>(stats.cols) * stats.rows);
    for (int k = 0; k < EVENT_KINDS; ++k) {
        if (count[k] == 0) {
            end_event(log, k);
            continue;
        }
        // A fraction of the image, 0 to 1; event_text turns it into percent.
        const double area = static_cast<double>(count[k]) / pixels;
        qc_event& e = log->current[k];
        if (!log->open[k]) {
            log->open[k] = true;
            e = qc_event{};
            e.kind = static_cast<event_kind>(k);
            e.first = image;
            e.worst = extreme[k];
            e.worst_image = image;
            e.largest_area = area;
        }
        e.last = image;
        // The comparison is strict, so among equal extremes the earliest image stays the worst
        // one.
        if (upward(e.kind) ? extreme[k] > e.worst : extreme[k] < e.worst) {
            e.worst = extreme[k];
            e.worst_image = image;
        }
        e.largest_area = area > e.largest_area ? area : e.largest_area;
    }
}

// Ends the events still open at the last image, so it comes before the ended list is read. Events
// are appended as they end, hence the sort: one over images 5 to 20 is stored after one over 8 to
// 9, but belongs before it.
void event_log_finish(event_log* log) {
    for (int k = 0; k < EVENT_KINDS; ++k) end_event(log, k);
    std::stable_sort(log->ended, log->ended + log->count, earlier);
}

int64_t event_log_failing(const event_log& log) {
    int64_t failing = 0;
    for (int64_t i = 0; i < log.count; ++i) failing += log.ended[i].ignored ? 0 : 1;
    return failing;
}

void event_kind_names(event_kind kind, const char** test, const char** channel, const char** direction) {
    static const char* const channels[] = {"red", "green", "blue", "luma"};
    // This kind and the light one are taken first, so that the comparisons below meet only
    // composite and channel kinds.
    if (kind == event_target_out) {
        *test = "gamut";
        *channel = "";
        *direction = "outside";
        return;
    }
    if (kind == event_light_high) {
        *test = "light";
        *channel = "";
        *direction = "high";
        return;
    }
    if (kind <= event_composite_below) {
        *test = "composite";
        *channel = "";
        *direction = kind == event_composite_above ? "above" : "below";
        return;
    }
    // Luma low is 6 past event_red_low, giving c = 3, the last name in channels.
    const int c = (kind - event_red_low) / 2;
    *test = c < 3 ? "rgb" : "luma";
    *channel = channels[c];
    *direction = upward(kind) ? "high" : "low";
}

// Signal values are stored as fractions of white and limits in hundredths of a percent, and both
// come out in the unit shown. A composite peak of 1.2 against a limit of 12000 gives 120 and 120
// IRE, or 840 and 840 mV for PAL.
void event_values(const qc_event& event, const event_wording& wording, double* worst, double* limit,
                  const char** unit) {
    const bool up = upward(event.kind);
    if (event.kind == event_target_out) {  // the farthest a component lay outside, in percent of the peak
        *worst = 100.0 * event.worst;
        *limit = 0.0;
        *unit = "%";
        return;
    }
    // Light levels are already in cd/m2 and pass through unscaled.
    if (event.kind == event_light_high) {
        *worst = event.worst;
        *limit = wording.max_nits;
        *unit = "cd/m2";
        return;
    }
    if (event.kind <= event_composite_below) {
        // Percent of white is IRE; PAL's white is 700 mV.
        const double scale = wording.pal ? 7.0 : 1.0;
        *worst = 100.0 * event.worst * scale;
        *limit = (up ? wording.upper : wording.lower) / 100.0 * scale;
        *unit = wording.pal ? "mV" : "IRE";
        return;
    }
    const bool luma = event.kind >= event_luma_low;
    *worst = 100.0 * event.worst;
    *limit = (luma ? (up ? wording.luma_high : wording.luma_low) : (up ? wording.rgb_high : wording.rgb_low)) / 100.0;
    *unit = "%";
}

std::string event_text(const qc_event& event, const event_wording& wording, const std::string& first_label,
                       const std::string& last_label, const std::string& worst_label) {
    static const char* const channels[] = {"RED", "GREEN", "BLUE"};
    const bool up = upward(event.kind);
    std::string text;
    if (event.kind == event_target_out)
        text = std::string(wording.gamut_name ? wording.gamut_name : "") + " GAMUT ERROR (OUTSIDE)";
    else if (event.kind == event_light_high)
        text = "LIGHT LEVEL ERROR (HIGH)";
    else if (event.kind <= event_composite_below)
        text = std::string("COMPOSITE GAMUT ERROR (") + (up ? "HIGH)" : "LOW)");
    else if (event.kind >= event_luma_low)
        text = std::string("LUMA LEVEL ERROR (") + (up ? "HIGH)" : "LOW)");
    else
        text = std::string("RGB GAMUT ERROR (") + (up ? "HIGH, " : "LOW, ") + channels[(event.kind - event_red_low) / 2] +
               ")";
    const int64_t frames = event.last - event.first + 1;
    text += " " + first_label;
    if (frames > 1) text += " to " + last_label;
    text += " (" + std::to_string(frames) + (frames == 1 ? " frame)" : " frames)");
    double worst, limit;
    const char* unit;
    event_values(event, wording, &worst, &limit, &unit);
    const bool composite = event.kind <= event_composite_below;
    // A millivolt is a seventh of a percent of PAL white, so one decimal is enough there.
    const int decimals = composite && wording.pal ? 1 : 2;
    char value[64];
    std::snprintf(value, sizeof value, "%.*f", decimals, worst);
    // The limit of this kind is always 0, so it is left out of the text.
    if (event.kind == event_target_out) {
        text += std::string(": worst ") + value + " % of the peak outside";
    } else {
        // The worst value keeps its trailing zeros while the limit drops them, as in "worst 840.0
        // mV (limit 840 mV".
        text += std::string(": worst ") + value + " " + unit + " (limit " + short_number(limit, decimals) + " " + unit;
        if (!composite && event.kind != event_light_high) text += wording.unfiltered ? ", unfiltered" : ", filtered";
        text += ")";
    }
    // With a single frame the worst image is the one already named.
    if (frames > 1) text += " at " + worst_label;
    std::snprintf(value, sizeof value, "%.2f", 100.0 * event.largest_area);
    text += std::string("; largest area ") + value + " %.";
    if (event.ignored)
        text += " Ignored: shorter than --min-duration=" + std::to_string(wording.min_duration) + ".";
    return text;
}
