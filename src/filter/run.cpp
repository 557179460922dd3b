// The run: the command line, the files beside the image stream, every
// image of the input in turn, the summary and the exit status.
#include "run.h"

#include "events.h"
#include "frames.h"
#include "html_report.h"
#include "json_report.h"
#include "light.h"
#include "timecode.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <sys/stat.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// What the run's images held, for the summary and the exit status.
struct run_totals {
    int64_t images, above, below, failed;
    int64_t knee;  // pixels within every limit that the knee moved
    int64_t failing;  // images that fail, over the tolerance or (without one) with any pixel out
    int64_t first_failing, last_failing;  // image numbers, 0 while none has failed
    int64_t out[GAMUT_CHANNELS][2];  // pixels out of the RGB and luma ranges, by channel and side
    int64_t rgb_out, luma_out;
    int64_t pixels_measured;
    int64_t pixels;  // of every image
    double low[GAMUT_CHANNELS], high[GAMUT_CHANNELS];
    bool light_measured;
    int64_t light_out, pixels_light;  // pixels above --max-nits, and those whose light was measured
    int64_t target_out, pixels_target;  // pixels outside --gamut-limit, and those judged by it
    double max_cll, max_fall;  // the most light of a pixel and of an image's average, in cd/m²
    // The highest Y + S and the lowest Y - S of the run, and their images
    // (0 while none had pixels), where the images' extremes are found.
    double peak, trough;
    int64_t peak_image, trough_image;
};

report_tests tests_of(const run_settings& settings) {
    return {settings.gamut.composite_off == 0, settings.gamut.rgb != 0, settings.gamut.luma != 0,
            settings.max_nits > 0, settings.gamut_limit != 0};
}

// The run's timecodes: the rate they count at (fps 0: none), and the
// frames before the first image's label.
struct run_clock {
    timecode_rate rate;
    int64_t start;
};

// --progress: when the run started and last said how far it is, in
// seconds on the monotonic clock.
struct run_progress {
    bool on, terminal;
    double start, last;
};

double seconds_now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void start_progress(const run_settings& settings, run_progress* progress) {
    progress->on = settings.progress != 0;
    progress->terminal = progress->on && isatty(fileno(stderr));
    progress->start = progress->last = progress->on ? seconds_now() : 0.0;
}

// The images written so far and their rate, a second after the last time
// or at the end (last).
void show_progress(run_progress* progress, int64_t written, const char* what, bool last) {
    if (!progress->on) return;
    const double now = seconds_now();
    if (!last && now - progress->last < 1.0) return;
    progress->last = now;
    const double rate = now > progress->start ? static_cast<double>(written) / (now - progress->start) : 0.0;
    char text[128];
    std::snprintf(text, sizeof text, "%" PRId64 " %s written, %.1f a second", written, what, rate);
    if (progress->terminal) {
        pm_status(text);
        if (last) pm_status_end();
    } else {
        pm_message("%s", text);
    }
}

std::string two_digits(int v) {
    return (v < 10 ? "0" : "") + std::to_string(v);
}

// The clock of the stream: the YUV4MPEG2 stream's own rate (0:0 when it
// gives none), else the one --rate gives; and the first label, which must
// be one the rate has.
void start_clock(const run_settings& settings, int64_t num, int64_t den, run_clock* clock) {
    timecode_rate_of(num, den, &clock->rate);
    if (clock->rate.fps == 0 && settings.rate_num > 0)
        timecode_rate_of(settings.rate_num, settings.rate_den, &clock->rate);
    clock->start = 0;
    if (settings.start_timecode && clock->rate.fps > 0 &&
        !timecode_frames_of(clock->rate, settings.start_fields, &clock->start)) {
        const timecode_rate& r = clock->rate;
        std::string text = std::string("option '--start-timecode': value '") + settings.start_timecode +
                           "' is not a timecode at " + std::to_string(r.num) + "/" + std::to_string(r.den) +
                           " frames a second (frames 00 to " + two_digits(r.fps - 1) +
                           (r.drop ? ", and drop frame leaves out frames 00 to " + two_digits(r.drop - 1) +
                                         " of each minute but every tenth)"
                                   : ")");
        pm_error(text.c_str());
    }
}

// True when an image fails: over the tolerance when one is given, else
// with any pixel outside an active test.
bool image_fails(const run_settings& settings, const image_stats& stats) {
    failed_tests failed;
    tests_failed(stats, tests_of(settings), settings.tolerance_given != 0, settings.tolerance, &failed);
    return any_failed(failed);
}

// The reports of a run: the CSV, or the JSON document; and the events.
struct run_reports {
    FILE* csv;
    json_report json;
    bool json_on;
    event_log events;
    json_input input;  // for the JSON document
    html_timeline timeline;  // for the report page
};

// An image's figures added to the run's, its line or record of the report,
// and its failures to the events.
void count_image(const run_settings& settings, run_reports* reports, const run_clock& clock,
                 const image_stats& stats, run_totals* totals) {
    totals->images += 1;
    totals->pixels += static_cast<int64_t>(stats.cols) * stats.rows;
    totals->above += stats.above;
    totals->knee += stats.knee;
    totals->below += stats.below;
    const gamut_stats& g = stats.gamut;
    if (g.measured && static_cast<int64_t>(stats.cols) * stats.rows > 0) {
        for (int c = 0; c < GAMUT_CHANNELS; ++c) {
            totals->out[c][0] += g.out[c][0];
            totals->out[c][1] += g.out[c][1];
            const bool first = totals->pixels_measured == 0;
            totals->low[c] = first || g.low[c] < totals->low[c] ? g.low[c] : totals->low[c];
            totals->high[c] = first || g.high[c] > totals->high[c] ? g.high[c] : totals->high[c];
        }
        totals->rgb_out += g.rgb_out;
        totals->luma_out += g.luma_out;
        totals->pixels_measured += static_cast<int64_t>(stats.cols) * stats.rows;
    }
    if (static_cast<int64_t>(stats.cols) * stats.rows > 0 && stats.peak >= stats.trough) {
        if (totals->peak_image == 0 || stats.peak > totals->peak) {
            totals->peak = stats.peak;
            totals->peak_image = totals->images;
        }
        if (totals->trough_image == 0 || stats.trough < totals->trough) {
            totals->trough = stats.trough;
            totals->trough_image = totals->images;
        }
    }
    totals->light_out += stats.light_out;
    totals->target_out += stats.target_out;
    if (stats.target_measured) totals->pixels_target += static_cast<int64_t>(stats.cols) * stats.rows;
    if (stats.light_measured) totals->pixels_light += static_cast<int64_t>(stats.cols) * stats.rows;
    if (stats.light_measured) {
        totals->max_cll = !totals->light_measured || stats.max_light > totals->max_cll ? stats.max_light
                                                                                       : totals->max_cll;
        totals->max_fall = !totals->light_measured || stats.average_light > totals->max_fall ? stats.average_light
                                                                                            : totals->max_fall;
        totals->light_measured = true;
    }
    if (settings.tolerance_given && exceeds_tolerance(stats, tests_of(settings), settings.tolerance))
        totals->failed += 1;
    const bool fails = image_fails(settings, stats);
    if (fails) {
        if (totals->first_failing == 0) totals->first_failing = totals->images;
        totals->last_failing = totals->images;
        totals->failing += 1;
    }
    char timecode[TIMECODE_TEXT] = "";
    if (clock.rate.fps > 0) timecode_label(clock.rate, clock.start + totals->images - 1, timecode);
    if (reports->csv) report_image(reports->csv, totals->images, timecode, stats);
    if (reports->json_on) json_report_image(&reports->json, totals->images, timecode, stats, fails);
    if (settings.events)
        event_log_add(&reports->events, totals->images, stats, tests_of(settings), settings.tolerance_given != 0,
                      settings.tolerance);
    if (settings.report_html_path) html_timeline_add(&reports->timeline, stats, tests_of(settings));
    if (totals->images == 1 && !reports->input.ycbcr) {
        reports->input.width = stats.cols;
        reports->input.height = stats.rows;
    }
}

// An image's label: its timecode, or "image N" where the rate is not known.
std::string image_label(const run_clock& clock, int64_t image) {
    return image_label(clock.rate, clock.start, image);
}

event_wording wording_of(const run_settings& settings) {
    const gamut_settings& g = settings.gamut;
    return {settings.pal != 0, settings.levels.upper, settings.levels.lower, g.rgb_low, g.rgb_high,
            g.luma_low, g.luma_high, g.unfiltered != 0, settings.min_duration, settings.max_nits,
            settings.gamut_limit == 0 ? nullptr : settings.gamut_limit == primaries_p3 ? "P3" : "BT.709"};
}

// What the pictures say of the run: the input's name, the span of its
// images, and the worst excursion of the composite signal (the peak or the
// trough, whichever lies further past its limit) and where.
picture_caption caption_of(const run_settings& settings, const run_clock& clock, const run_totals& t) {
    picture_caption c;
    const char* name = settings.input_path ? settings.input_path : "standard input";
    const char* slash = std::strrchr(name, '/');
    c.input = slash && slash[1] ? slash + 1 : name;
    if (t.images > 0) {
        c.span = image_label(clock, 1);
        if (t.images > 1) c.span += " TO " + (clock.rate.fps ? image_label(clock, t.images) : std::to_string(t.images));
    }
    if (t.peak_image > 0 && !settings.gamut.composite_off) {
        const double over = t.peak - settings.levels.upper / 10000.0, under = settings.levels.lower / 10000.0 - t.trough;
        const bool peak = over >= under;
        const double scale = settings.pal ? 700.0 : 100.0;
        char text[64];
        std::snprintf(text, sizeof text, "WORST %.2f %s AT ", (peak ? t.peak : t.trough) * scale,
                      settings.pal ? "MV" : "IRE");
        c.worst = text + image_label(clock, peak ? t.peak_image : t.trough_image);
    }
    return c;
}

// The events, one line each, for --verbose.
void describe_events(const run_settings& settings, const run_clock& clock, const event_log& log) {
    const int64_t failing = event_log_failing(log);
    if (log.count == 0)
        pm_message("No events.");
    else if (failing == log.count)
        pm_message("%" PRId64 " %s:", log.count, log.count == 1 ? "event" : "events");
    else
        pm_message("%" PRId64 " %s, %" PRId64 " ignored (shorter than --min-duration=%" PRId64 "):", log.count,
                   log.count == 1 ? "event" : "events", log.count - failing, settings.min_duration);
    const event_wording wording = wording_of(settings);
    for (int64_t i = 0; i < log.count; ++i) {
        const qc_event& e = log.ended[i];
        const std::string text = event_text(e, wording, image_label(clock, e.first), image_label(clock, e.last),
                                            image_label(clock, e.worst_image));
        pm_message("%s", text.c_str());
    }
}

// The first and last failing images by timecode, for --verbose.
void describe_failing(const run_clock& clock, const run_totals& t) {
    if (t.first_failing == 0) {
        pm_message("No image failed.");
        return;
    }
    char first[TIMECODE_TEXT], last[TIMECODE_TEXT];
    timecode_label(clock.rate, clock.start + t.first_failing - 1, first);
    timecode_label(clock.rate, clock.start + t.last_failing - 1, last);
    pm_message("The first failing image is at %s (image %" PRId64 "), the last at %s (image %" PRId64 ").", first,
               t.first_failing, last, t.last_failing);
}

// The run's RGB and luma figures, for --verbose.
void describe_gamut(const run_settings& settings, const run_totals& t) {
    const gamut_settings& g = settings.gamut;
    const char* how = g.unfiltered ? "unfiltered" : "filtered";
    const double pixels = t.pixels_measured > 0 ? static_cast<double>(t.pixels_measured) : 1.0;
    if (g.rgb)
        pm_message("%" PRId64 " pixels (%.2f %%) were outside the RGB range %.2f %% to %.2f %% (%s): "
                   "R %" PRId64 " low, %" PRId64 " high; G %" PRId64 " low, %" PRId64 " high; B %" PRId64
                   " low, %" PRId64 " high; extremes R %.2f to %.2f %%, G %.2f to %.2f %%, B %.2f to %.2f %%.",
                   t.rgb_out, 100.0 * static_cast<double>(t.rgb_out) / pixels, g.rgb_low / 100.0, g.rgb_high / 100.0,
                   how, t.out[0][0], t.out[0][1], t.out[1][0], t.out[1][1], t.out[2][0], t.out[2][1],
                   100.0 * t.low[0], 100.0 * t.high[0], 100.0 * t.low[1], 100.0 * t.high[1], 100.0 * t.low[2],
                   100.0 * t.high[2]);
    if (g.luma)
        pm_message("%" PRId64 " pixels (%.2f %%) were outside the luma range %.2f %% to %.2f %% (%s): %" PRId64
                   " low, %" PRId64 " high; extremes %.2f to %.2f %%.",
                   t.luma_out, 100.0 * static_cast<double>(t.luma_out) / pixels, g.luma_low / 100.0,
                   g.luma_high / 100.0, how, t.out[3][0], t.out[3][1], 100.0 * t.low[3], 100.0 * t.high[3]);
}

// A level in hundredths of a percent, as the options write it.
std::string level_text(int32_t level) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", level / 100.0);
    std::string t = text;
    while (t.back() == '0') t.pop_back();
    if (t.back() == '.') t.pop_back();
    return t;
}

// BT.2408's reference white and grey card, 203 and 26 cd/m² as greys,
// for the arrowhead of a PQ or HLG run (HLG's at its nominal 1,000 cd/m²
// display, where its reference white is 75 % of the signal).
void mark_references(const run_settings& settings, arrowhead_plot* plot) {
    if (settings.transfer == transfer_bt1886) return;
    const transfer_kind transfer = static_cast<transfer_kind>(settings.transfer);
    const double white[3] = {203.0, 203.0, 203.0}, grey[3] = {26.0, 26.0, 26.0};
    double signal[3];
    signal_of_light(transfer, 1000.0, white, signal);
    plot->reference_white = signal[1];
    signal_of_light(transfer, 1000.0, grey, signal);
    plot->reference_grey = signal[1];
}

// The delivery standard and tests that judge the run, for --verbose and
// the report page.
std::string tests_text(const run_settings& settings) {
    const gamut_settings& g = settings.gamut;
    std::string tests;
    if (!g.composite_off)
        tests += std::string("the composite test (") + (settings.pal ? "PAL" : "NTSC") + ", " +
                 level_text(settings.levels.upper) + " to " + level_text(settings.levels.lower) + " % of white)";
    if (g.rgb)
        tests += std::string(tests.empty() ? "" : ", ") + "the RGB range (" + level_text(g.rgb_low) + " to " +
                 level_text(g.rgb_high) + " %)";
    if (g.luma)
        tests += std::string(tests.empty() ? "" : ", ") + "the luma range (" + level_text(g.luma_low) + " to " +
                 level_text(g.luma_high) + " %)";
    if (g.rgb || g.luma) tests += g.unfiltered ? ", unfiltered" : ", filtered";
    if (settings.gamut_limit)
        tests += std::string(tests.empty() ? "" : ", ") + "the gamut test (inside " +
                 (settings.gamut_limit == primaries_p3 ? "P3" : "BT.709") + ", in linear light)";
    if (settings.max_nits > 0) {
        char text[96];
        std::snprintf(text, sizeof text, "the light test (at most %g cd/m2, in display light)", settings.max_nits);
        tests += std::string(tests.empty() ? "" : ", ") + text;
    }
    const std::string by = settings.standard_name ? std::string("--spec=") + settings.standard_name
                           : settings.tests_named ? std::string("the tests --tests names")
                           : g.composite_off      ? std::string("the options given")
                                                  : std::string("the defaults (--spec=ntsc) and the options given");
    std::string tolerance = "no tolerance";
    if (settings.tolerance_given) {
        char text[64];
        std::snprintf(text, sizeof text, "%.6g", static_cast<double>(settings.tolerance) / 1e6);
        tolerance = std::string("an image fails with more than ") + text + " % of its area out";
        if (settings.standard_tolerance && settings.standard_name)
            tolerance += std::string(" (the tolerance of --spec=") + settings.standard_name + ")";
    }
    return "Judged by " + by + ": " + tests + "; " + tolerance + ".";
}

// The run's summary, for --verbose: the counts, the light and the other
// tests' figures, the failing images, what judged the run, and the events.
void describe_run(const run_settings& settings, const run_clock& clock, const run_totals& totals,
                  const event_log& events) {
    pm_message("%" PRId64 " images processed.", totals.images);
    if (!settings.gamut.composite_off) {
        pm_message("%" PRId64 " pixels were above the saturation limit.", totals.above);
        pm_message("%" PRId64 " pixels were below the saturation limit.", totals.below);
        // The same as shares of the area, as the ranges give theirs.
        const double pixels = totals.pixels > 0 ? static_cast<double>(totals.pixels) : 1.0;
        pm_message("That is %.2f %% of the area above and %.2f %% below.",
                   100.0 * static_cast<double>(totals.above) / pixels,
                   100.0 * static_cast<double>(totals.below) / pixels);
    }
    describe_gamut(settings, totals);
    const bool judged = !settings.gamut.composite_off || settings.gamut.rgb || settings.gamut.luma;
    if (settings.knee > 0 && settings.selection == select_all && judged) {
        const double pixels = totals.pixels > 0 ? static_cast<double>(totals.pixels) : 1.0;
        pm_message("The knee (--knee=%.2f) moved %" PRId64 " pixels (%.2f %%) that were within every limit.",
                   settings.knee / 100.0, totals.knee, 100.0 * static_cast<double>(totals.knee) / pixels);
    }
    if (totals.light_measured)
        pm_message("Light (--transfer=%s): MaxCLL %.1f cd/m2, MaxFALL %.1f cd/m2 (for x265: --max-cll=%.0f,%.0f).",
                   settings.transfer == transfer_pq ? "pq" : "hlg", totals.max_cll, totals.max_fall,
                   totals.max_cll, totals.max_fall);
    if (settings.gamut_limit) {
        const int64_t pixels = totals.pixels_target;
        pm_message("%" PRId64 " pixels (%.2f %%) were outside the %s gamut (--gamut-limit).", totals.target_out,
                   pixels > 0 ? 100.0 * static_cast<double>(totals.target_out) / static_cast<double>(pixels) : 0.0,
                   settings.gamut_limit == primaries_p3 ? "P3" : "BT.709");
    }
    if (settings.max_nits > 0) {
        const int64_t pixels = totals.pixels_light;
        pm_message("%" PRId64 " pixels (%.2f %%) showed more than %g cd/m2 (--max-nits).", totals.light_out,
                   pixels > 0 ? 100.0 * static_cast<double>(totals.light_out) / static_cast<double>(pixels) : 0.0,
                   settings.max_nits);
    }
    if (settings.tolerance_given) pm_message("%" PRId64 " images exceeded the tolerance.", totals.failed);
    if (clock.rate.fps > 0) describe_failing(clock, totals);
    pm_message("%s", tests_text(settings).c_str());
    describe_events(settings, clock, events);
}

}  // namespace

void run_open(filter_run* run, const run_settings& settings, ppm_reader* input, ppm_writer* output,
              arrowhead_plot* plot) {
    *run = filter_run{};
    run->settings = settings;
    run->input = input;
    run->output = output;
    run->plot = plot;
}

void run_close(filter_run* run) {
    if (run->pool) pool_stop(run->pool);
    run->pool = nullptr;
    for (int t = 0; t < run->thread_diamond_count; ++t) {
        diamond_plot& d = run->thread_diamonds[t];
        picture_counts_add(d.counts, &run->diamond->counts);
        run->diamond->inside += d.inside;
        run->diamond->outside += d.outside;
        picture_counts_free(&d.counts);
    }
    pm_free(run->thread_diamonds);
    run->thread_diamonds = nullptr;
    run->thread_diamond_count = 0;
    band_space_free(&run->space);
}

void filter_stream(int argc, char** argv) {
#ifdef __GLIBC__
    // The run's buffers (input, output, rows) stay in the heap from image to
    // image and at the end, rather than each going back to the system when
    // freed: memory given back costs a flush of address translations, and
    // taken again a page fault a page, tens of microseconds each on a
    // virtual machine.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the largest glibc takes
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
    ppm_init(&argc, argv);
    run_settings settings;
    read_run_settings(argc, argv, &settings);

    FILE* stream = settings.input_path ? pm_openr(settings.input_path) : stdin;
    // Standard output appended to the input file (">>", "1<>") would have
    // the run read its own output, and grow the file without end or
    // overtake its reading: refused before anything is written.
    struct stat in_info, out_info;
    if (fstat(fileno(stream), &in_info) == 0 && fstat(fileno(stdout), &out_info) == 0 && S_ISREG(in_info.st_mode) &&
        S_ISREG(out_info.st_mode) && in_info.st_dev == out_info.st_dev && in_info.st_ino == out_info.st_ino)
        pm_error((std::string(settings.input_path ? settings.input_path : "standard input") +
                  ": input file is output file")
                     .c_str());
    // The files beside the image stream are checked, and the report made,
    // once the input is open and before any of it is read, so that a bad
    // path fails at once. Neither may be the images' own output or the
    // input, nor the one the other: names are compared before any file is
    // made, so that a refused run leaves none behind.
    side_files apart = {};
    apart.count = 2;
    pm_file_id_of(fileno(stdout), &apart.id[0]);
    apart.what[0] = "standard output, where the images go";
    pm_file_id_of(fileno(stream), &apart.id[1]);
    apart.what[1] = "the input";
    arrowhead_plot plot_counts = {};
    pm_whole_file arrowhead;
    if (settings.arrowhead_path)
        arrowhead_start(settings.arrowhead_path, settings.arrowhead_width, settings.arrowhead_height, apart,
                        &plot_counts, &arrowhead);
    arrowhead_plot* plot = settings.arrowhead_path ? &plot_counts : nullptr;
    mark_references(settings, &plot_counts);
    plot_counts.knee = settings.knee;
    diamond_plot diamond_counts = {};
    pm_whole_file diamond_file;
    if (settings.diamond_path) {
        if (plot) refuse_same_file("diamond", settings.diamond_path, settings.arrowhead_path, "the arrowhead picture");
        diamond_start(settings.diamond_path, apart, settings.gamut.rgb_low, settings.gamut.rgb_high, &diamond_counts,
                      &diamond_file);
        diamond_counts.knee = settings.knee;
    }
    diamond_plot* diamond = settings.diamond_path ? &diamond_counts : nullptr;
    // The report page shows both pictures, made without their files when
    // they are not asked for.
    pm_whole_file html_file;
    if (settings.report_html_path) {
        for (const char* other : {settings.report_path, settings.arrowhead_path, settings.diamond_path})
            if (other) refuse_same_file("report-html", settings.report_html_path, other, "another report or picture");
        picture_check_file(settings.report_html_path, "report-html", apart, &html_file);
        if (!plot) {
            arrowhead_layout(settings.arrowhead_width, settings.arrowhead_height, &plot_counts);
            mark_references(settings, &plot_counts);
            plot_counts.knee = settings.knee;
            plot = &plot_counts;
        }
        if (!diamond) {
            diamond_layout(settings.gamut.rgb_low, settings.gamut.rgb_high, &diamond_counts);
            diamond_counts.knee = settings.knee;
            diamond = &diamond_counts;
        }
    }
    // The report page's own pictures have no file to share.
    if (settings.report_path && settings.arrowhead_path)
        refuse_same_file("report", settings.report_path, settings.arrowhead_path, "the arrowhead picture");
    if (settings.report_path && settings.diamond_path)
        refuse_same_file("report", settings.report_path, settings.diamond_path, "the diamond picture");
    run_reports reports = {};
    if (settings.report_path && settings.report_json) {
        json_report_start(settings.report_path, apart, tests_of(settings), &reports.json);
        reports.json_on = true;
    } else if (settings.report_path) {
        reports.csv = report_open(settings.report_path, apart, tests_of(settings));
    }
    FILE* report = reports.csv;
    if (settings.events) event_log_open(&reports.events, settings.min_duration);
    ppm_reader reader;
    ppm_reader_open(&reader, stream, settings.input_path);
    ppm_writer writer;
    ppm_writer_open(&writer, stdout);
    // Read from a pipe, the program before needs a processor to fill it:
    // when the threads would take every processor, one is left to it, and
    // on two processors or one the images are done on one thread (sharing
    // them took 1.07 to 1.27 times one thread's time on two processors, a
    // 60-frame 1080p stream piped from cat; from a ProRes decode on eight,
    // seven threads took 0.62 of one thread's time, and on four three 0.81).
    struct stat input_info;
    const bool piped = !(fstat(fileno(stream), &input_info) == 0 && S_ISREG(input_info.st_mode));
    const int processors = processors_available();
    if (piped && settings.threads >= processors) settings.threads = processors > 2 ? processors - 1 : 1;
    run_totals totals = {};
    run_clock clock = {};
    run_progress progress;
    start_progress(settings, &progress);
    const char* written_what = "images";
    if (y4m_next_is_stream(&reader)) {
        // YCbCr frames, judged and corrected in their own samples, one whole
        // frame at a time, on this thread.
        // Its report always has the timecode column, filled where the
        // stream's rate (or --rate) is known.
        if (report) report_begin(report, true);
        written_what = "frames";
        y4m_header header;
        y4m_readheader_r(&reader, &header);
        reports.input.ycbcr = true;
        reports.input.colour_space = header.space;
        start_clock(settings, header.rate_num, header.rate_den, &clock);
        if (clock.rate.fps == 0 && header.rate_num != 0 && (settings.report_path || settings.verbose))
            pm_message("%s: the stream's frame rate %d:%d is not one of 1 to 999 frames a second: its images "
                       "get no timecodes (--rate gives the rate to count them at)",
                       settings.input_path ? settings.input_path : "standard input", header.rate_num,
                       header.rate_den);
        if (settings.debug) pm_message("--debug follows RGB colours: it reports nothing on a YUV4MPEG2 stream.");
        if (settings.scale)
            pm_message("warning: --scale has no effect on a YUV4MPEG2 stream: its samples are judged at their own "
                       "depth");
        frame_area_check(settings, header);
        y4m_writeheader_r(&writer, header);
        // The passes' rows are taken once a first frame has come whole: a
        // header may claim frames far larger than the input holds. Frames
        // are read ahead into slots while the threads judge those before,
        // and written in order; a fault in the input is reported once every
        // frame before it is written.
        frame_threads threads;
        frame_threads_start(settings, settings.threads, plot, diamond, &threads);
        const int slots = frame_slots_for(threads.threads);
        frame_slot* slot = static_cast<frame_slot*>(pm_alloc(slots, sizeof(frame_slot), "the frames in flight"));
        for (int k = 0; k < slots; ++k) slot[k] = frame_slot{};
        long read = 0, written = 0;
        bool end = false, faulty = false;
        int container = 0;  // the primaries of the frames, once the first is read
        for (;;) {
            while (!end && read - written < slots) {
                frame_slot& next = slot[read % slots];
                next.frame.number = read;
                if (!y4m_readframe_held_r(&reader, header, &next.frame, &faulty)) {
                    end = true;
                    break;
                }
                if (read++ == 0) {
                    frame_threads_open(&threads, header);
                    if (settings.verbose) frame_pass_describe(settings, *threads.passes[0]);
                    reports.input.width = header.cols;
                    reports.input.height = header.rows;
                    frame_pass_input(*threads.passes[0], &reports.input.matrix, &reports.input.full_range,
                                     &container);
                }
                frame_threads_begin(&threads, &next);
            }
            if (written == read) break;
            frame_slot& done = slot[written++ % slots];
            frame_threads_finish(&threads, &done);
            if (done.faulty) pm_error(done.frame.fault);
            y4m_writeframe_r(&writer, header, done.frame);
            count_image(settings, &reports, clock, done.stats, &totals);
            show_progress(&progress, totals.images, "frames", false);
        }
        if (faulty) pm_error(slot[read % slots].frame.fault);
        frame_threads_stop(&threads);
        if (diamond && settings.gamut_limit && container)
            diamond_set_gamut(diamond, settings.gamut_limit, container, settings.transfer, settings.display_peak);
        for (int k = 0; k < slots; ++k) y4m_frame_free(&slot[k].frame);
        pm_free(slot);
    } else {
        start_clock(settings, 0, 0, &clock);
        if (report) report_begin(report, clock.rate.fps > 0);
        // The YCbCr options, on RGB images.
        const char* ycbcr_only[] = {settings.matrix ? "--matrix" : nullptr, settings.range ? "--range" : nullptr,
                                    settings.safe_upsampling ? "--safe-upsampling" : nullptr,
                                    settings.active_area ? "--active-area" : nullptr,
                                    settings.transfer != transfer_bt1886 ? "--transfer" : nullptr,
                                    settings.primaries ? "--primaries" : nullptr,
                                    settings.gamut_limit ? "--gamut-limit" : nullptr};
        for (const char* option : ycbcr_only)
            if (option)
                pm_message("warning: %s has no effect on PPM-family images: it is for YUV4MPEG2 streams", option);
        filter_run run;
        run_open(&run, settings, &reader, &writer, plot);
        run.diamond = diamond;
        int eof = 0;
        while (!eof) {
            image_stats stats = {};
            filter_image(&run, totals.images + 1, &stats);
            count_image(settings, &reports, clock, stats, &totals);
            show_progress(&progress, totals.images, "images", false);
            ppm_nextimage_r(&reader, &eof);
        }
        run_close(&run);
    }
    show_progress(&progress, totals.images, written_what, true);
    if (settings.events) event_log_finish(&reports.events);
    // A verdict, not a failure: some image has more illegal area than the
    // tolerance allows, or with --min-duration, some event is long enough.
    const bool judged = settings.tolerance_given || settings.min_duration > 0;
    const int status = settings.min_duration > 0 ? (event_log_failing(reports.events) > 0 ? 2 : 0)
                                                 : (totals.failed > 0 ? 2 : 0);

    if (settings.verbose) describe_run(settings, clock, totals, reports.events);
    ppm_reader_close(&reader);
    pm_close(stream);
    ppm_writer_close(&writer);
    pm_closeout(stdout);
    if (report) report_close(report);
    if (reports.json_on)
        json_report_finish(&reports.json, settings, reports.input, clock.rate, clock.start, reports.events,
                           wording_of(settings),
                           {totals.images, totals.failing, totals.failed, judged, status, totals.light_measured,
                            totals.max_cll, totals.max_fall});
    picture arrowhead_picture = {}, diamond_picture = {};
    const picture_caption caption = caption_of(settings, clock, totals);
    if (plot) {
        arrowhead_draw(*plot, settings.levels, caption, &arrowhead_picture);
        if (settings.arrowhead_path) picture_write(arrowhead_picture, &arrowhead);
        picture_counts_free(&plot->counts);
    }
    if (diamond) {
        diamond_draw(*diamond, caption, &diamond_picture);
        if (settings.diamond_path) picture_write(diamond_picture, &diamond_file);
        picture_counts_free(&diamond->counts);
    }
    if (settings.report_html_path) {
        html_page page = {};
        page.input = settings.input_path;
        page.judged_by = tests_text(settings);
        page.judged = judged;
        page.failed = status == 2;
        page.images = totals.images;
        page.failing = totals.failing;
        page.tolerance = settings.tolerance_given ? static_cast<double>(settings.tolerance) / 1e6 : -1.0;
        page.tests = tests_of(settings);
        page.events = &reports.events;
        page.wording = wording_of(settings);
        page.rate = clock.rate;
        page.start = clock.start;
        page.timeline = &reports.timeline;
        page.arrowhead = &arrowhead_picture;
        page.diamond = &diamond_picture;
        html_report_write(page, &html_file);
        html_timeline_free(&reports.timeline);
    }
    picture_free(&arrowhead_picture);
    picture_free(&diamond_picture);
    if (settings.events) event_log_close(&reports.events);
    std::exit(status);
}
