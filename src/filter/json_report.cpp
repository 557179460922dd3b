// The report as one JSON document. Its keys, types and units are listed
// in the README; the images' records carry the CSV report's columns under
// the same names, null where the CSV has an empty field.
#include "json_report.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <string>

#include "light.h"
#include "version.h"

namespace {

// The length of the well-formed UTF-8 sequence at text (1 to 4 bytes), or
// 0 when the bytes there are not one.
int utf8_sequence(const unsigned char* text) {
    // Only the lead byte is read before its range is known. 0x80 to 0xbf are continuation bytes
    // and cannot start a sequence, 0xc0 and 0xc1 could only begin overlong forms, and 0xf5 upward
    // would pass U+10FFFF, so they all get length 0.
    const unsigned char b = text[0];
    const int length = b < 0x80 ? 1 : b >= 0xc2 && b <= 0xdf ? 2 : b >= 0xe0 && b <= 0xef ? 3 : b >= 0xf0 && b <= 0xf4 ? 4 : 0;
    // A terminating NUL fails the continuation test (0x00 & 0xc0 is 0, not 0x80), so a sequence
    // cut off by the end of the string returns 0 here before anything past the NUL is read.
    for (int i = 1; i < length; ++i)
        if ((text[i] & 0xc0) != 0x80) return 0;
    if (length == 3 && ((b == 0xe0 && text[1] < 0xa0) || (b == 0xed && text[1] > 0x9f))) return 0;  // overlong, surrogate
    // The same two limits for four bytes: after 0xf0 a second byte below 0x90 would encode a value
    // under U+10000, which has a shorter form, and after 0xf4 one above 0x8f would exceed
    // U+10FFFF.
    if (length == 4 && ((b == 0xf0 && text[1] < 0x90) || (b == 0xf4 && text[1] > 0x8f))) return 0;
    return length;
}

// A JSON string: quotes, backslashes and control bytes escaped, and a byte
// that is not part of well-formed UTF-8 (a file name may hold any) as
// U+FFFD, so that the document is UTF-8 as JSON must be.
std::string json_string(const char* text) {
    std::string out = "\"";
    const unsigned char* c = reinterpret_cast<const unsigned char*>(text);
    while (*c) {
        // At least one byte is consumed on every path below, so the loop reaches the NUL. Length
        // is tested first, so the later branches see only well-formed text.
        const int length = utf8_sequence(c);
        if (length == 0) {
            // One replacement for each bad byte, stepping a single byte so that good text right
            // after a broken sequence is kept: the bytes e2 82 41 give two replacements and then
            // "A".
            out += "\\ufffd";
            ++c;
        } else if (*c == '"' || *c == '\\') {
            out += '\\';
            out += static_cast<char>(*c++);
        } else if (*c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", *c++);
            out += escaped;
        } else {
            // The whole sequence is copied at once, since its later bytes would not pass as
            // sequences of their own.
            out.append(reinterpret_cast<const char*>(c), static_cast<size_t>(length));
            c += length;
        }
    }
    return out + "\"";
}

// Null and the empty string both become null without quotes, which lets callers pass an empty
// timecode for "not known".
std::string json_text_or_null(const char* text) {
    return text && *text ? json_string(text) : "null";
}

// A figure with two decimals (no "-0.00"), as the CSV writes it.
std::string json_figure(double value) {
    char text[64];
    // Two decimals round a small negative such as -0.004 to "-0.00", which the comparison below
    // turns into "0.00".
    std::snprintf(text, sizeof text, "%.2f", value);
    return std::strcmp(text, "-0.00") == 0 ? "0.00" : text;
}

std::string json_bool(bool value) {
    return value ? "true" : "false";
}

// An image's timecode, or empty (null in the document) where the rate is
// not known.
std::string timecode_of(const timecode_rate& rate, int64_t start, int64_t image) {
    // The label itself is made by image_label, but only with a rate: fps of 0 gives the empty
    // string, which json_text_or_null then writes as null.
    return rate.fps ? image_label(rate, start, image) : std::string();
}

// Ends the run through pm_error, so callers carry on without testing a result. A failure that left
// errno at 0 is reported as a general input/output error.
[[noreturn]] void records_failed() {
    std::string text = std::string("error keeping the JSON report's records in a temporary file: ") +
                       std::strerror(errno ? errno : EIO);
    pm_error(text.c_str());
}

// Levels are integers in hundredths of a percent: 10300 is written as 103.00.
std::string level_figure(int32_t level) {
    return json_figure(level / 100.0);
}

}  // namespace

// Prepares the report before any image is read: the path is checked against the run's other side
// files, the temporary file for the records is opened, and the tests are noted. It must come
// before json_report_image and json_report_finish, which use both the file and the flags.
void json_report_start(const char* path, const side_files& apart, const report_tests& tests, json_report* report) {
    *report = json_report{};
    int same;
    // same receives the index of the entry in apart that is the same file as path; a negative
    // value means there is no clash.
    pm_whole_file_check(path, apart.id, apart.count, &same, &report->file);
    if (same >= 0) refuse_side_file("report", path, apart.what[same]);
    report->images = std::tmpfile();
    if (!report->images) records_failed();
    // The flags are kept for the whole run so that the records agree on which figures are null.
    report->composite = tests.composite;
    report->rgb = tests.rgb;
    report->luma = tests.luma;
    report->light = tests.light;
    report->target = tests.target;
}

void json_report_image(json_report* report, int64_t image, const char* timecode, const image_stats& stats,
                       bool fails) {
    // Widened before multiplying, since the product of two large ints could overflow. It is 0 for
    // an image with no columns or no rows, and every share below tests for that before dividing.
    const int64_t pixels = static_cast<int64_t>(stats.cols) * stats.rows;
    // The separator goes before each record but the first, so no comma is left after the last one,
    // which JSON forbids.
    std::string r = std::string(report->count ? ",\n" : "") + "    {\"image\": " + std::to_string(image) +
                    ", \"timecode\": " + json_text_or_null(timecode) + ", \"width\": " + std::to_string(stats.cols) +
                    ", \"height\": " + std::to_string(stats.rows);
    if (report->composite) {
        // The share is taken of all the image's pixels: 30 above and 20 below out of 1000 are
        // 5.00.
        r += ", \"above\": " + std::to_string(stats.above) + ", \"below\": " + std::to_string(stats.below) +
             ", \"illegal_percent\": " +
             json_figure(pixels > 0 ? 100.0 * static_cast<double>(stats.above + stats.below) /
                                          static_cast<double>(pixels)
                                    : 0.0);
        // With no pixels the extremes still hold their starting values of minus and plus infinity,
        // which JSON cannot express, so null is written.
        r += ", \"peak\": " + (pixels > 0 ? json_figure(100.0 * stats.peak) : std::string("null"));
        r += ", \"trough\": " + (pixels > 0 ? json_figure(100.0 * stats.trough) : std::string("null"));
    } else {
        // The keys stay in the record when the composite test is off, so a reader finds the same
        // keys for every image.
        r += ", \"above\": null, \"below\": null, \"illegal_percent\": null, \"peak\": null, \"trough\": null";
    }
    {
        // Null without the RGB or luma test, as the CSV leaves them out.
        static const char* const names[GAMUT_CHANNELS] = {"r", "g", "b", "y"};
        const gamut_stats& g = stats.gamut;
        const bool measured = g.measured && pixels > 0;
        // Channels 0 to 2 are R, G and B and follow the RGB test; channel 3 is luma and follows
        // its own, so one group can be null while the other has figures.
        for (int c = 0; c < GAMUT_CHANNELS; ++c) {
            const bool shown = measured && (c < 3 ? report->rgb : report->luma);
            for (int side = 0; side < 2; ++side)
                r += std::string(", \"") + names[c] + (side ? "_high" : "_low") + "\": " +
                     (shown ? json_figure(100.0 * static_cast<double>(g.out[c][side]) / static_cast<double>(pixels))
                            : std::string("null"));
        }
        // A second loop, so that all the areas come before all the extremes. The extremes are
        // fractions of full scale, and 1.03 is written as 103.00.
        for (int c = 0; c < GAMUT_CHANNELS; ++c) {
            const bool shown = measured && (c < 3 ? report->rgb : report->luma);
            r += std::string(", \"") + names[c] + "_min\": " + (shown ? json_figure(100.0 * g.low[c]) : "null");
            r += std::string(", \"") + names[c] + "_max\": " + (shown ? json_figure(100.0 * g.high[c]) : "null");
        }
    }
    // Each test's own area out, as the tolerance counts it, and so the
    // image's verdict; null where the test is not applied or the image has
    // no figures for it.
    const gamut_stats& g = stats.gamut;
    // This array and the two after it are read by one index, so a new test must take the same
    // place in all three.
    const char* const area_names[5] = {"composite_area", "rgb_area", "luma_area", "light_area", "gamut_area"};
    const bool judged[5] = {report->composite, report->rgb && g.measured, report->luma && g.measured,
                            report->light && stats.light_measured, report->target && stats.target_measured};
    const int64_t out[5] = {stats.above + stats.below, g.rgb_out, g.luma_out, stats.light_out, stats.target_out};
    for (int t = 0; t < 5; ++t)
        r += std::string(", \"") + area_names[t] + "\": " +
             (judged[t] && pixels > 0 ? json_figure(100.0 * static_cast<double>(out[t]) / static_cast<double>(pixels))
                                      : std::string("null"));
    // The light figures depend only on having been measured, not on the light test being applied:
    // they appear even where light_area is null.
    r += ", \"max_light\": " + (stats.light_measured ? json_figure(stats.max_light) : std::string("null"));
    r += ", \"average_light\": " + (stats.light_measured ? json_figure(stats.average_light) : std::string("null"));
    r += ", \"fails\": " + json_bool(fails) + "}";
    // The stream is buffered, so a full disk may show only at the flush in json_report_finish,
    // which is checked as well.
    if (std::fputs(r.c_str(), report->images) == EOF) records_failed();
    // Counted after the write; json_report_finish also uses the count to decide how the array is
    // closed.
    report->count += 1;
}

// Writes the document in order: the run's settings, the stored records copied from the temporary
// file, the events, and the verdict. It is called once, after the last json_report_image, as it
// closes the temporary file.
void json_report_finish(json_report* report, const run_settings& settings, const json_input& input,
                        const timecode_rate& rate, int64_t start, const event_log& events,
                        const event_wording& wording, const json_verdict& verdict) {
    const gamut_settings& g = settings.gamut;
    std::string d = "{\n  \"tvlegal\": " + json_string(TVLEGAL_VERSION) + ",\n  \"run\": {\n";
    d += "    \"input\": " + json_text_or_null(settings.input_path) + ",\n";
    d += std::string("    \"kind\": ") + (input.ycbcr ? "\"yuv4mpeg2\"" : "\"ppm\"") + ",\n";
    // A run without images has no first image to take a size from, so width and height are null.
    const bool any = verdict.images > 0;
    d += "    \"width\": " + (any ? std::to_string(input.width) : std::string("null")) + ",\n";
    d += "    \"height\": " + (any ? std::to_string(input.height) : std::string("null")) + ",\n";
    const bool ycbcr = input.ycbcr && any;  // the matrix and range are known once a frame has come
    d += "    \"colour_space\": " + (input.ycbcr ? json_text_or_null(input.colour_space) : std::string("null")) +
         ",\n";
    d += "    \"matrix\": " + (ycbcr ? "\"" + std::to_string(input.matrix) + "\"" : std::string("null")) + ",\n";
    d += std::string("    \"range\": ") + (ycbcr ? (input.full_range ? "\"full\"" : "\"limited\"") : "null") + ",\n";
    // A given area is written as width x height + x + y, such as "1920x800+0+140"; any mode other
    // than 1 and 2 leaves null.
    std::string area = "null";
    if (settings.active_area == 1)
        area = "\"" + std::to_string(settings.area_cols) + "x" + std::to_string(settings.area_rows) + "+" +
               std::to_string(settings.area_x) + "+" + std::to_string(settings.area_y) + "\"";
    else if (settings.active_area == 2)
        area = "\"auto\"";
    d += "    \"active_area\": " + (input.ycbcr ? area : std::string("null")) + ",\n";
    d += "    \"rate\": " +
         (rate.fps ? "\"" + std::to_string(rate.num) + "/" + std::to_string(rate.den) + "\"" : std::string("null")) +
         ",\n";
    d += "    \"drop_frame\": " + json_bool(rate.drop != 0) + ",\n";
    // Image numbers start at 1, so the label of image 1 is the start of the run.
    d += "    \"start_timecode\": " + json_text_or_null(timecode_of(rate, start, 1).c_str()) + ",\n";
    d += "    \"standard\": " + json_text_or_null(settings.standard_name) + ",\n";
    // Each name after the first brings its own separator, so any combination of tests gives a
    // valid list, and none gives an empty one.
    std::string tests;
    if (!g.composite_off) tests += "\"composite\"";
    if (g.rgb) tests += std::string(tests.empty() ? "" : ", ") + "\"rgb\"";
    if (g.luma) tests += std::string(tests.empty() ? "" : ", ") + "\"luma\"";
    if (settings.max_nits > 0) tests += std::string(tests.empty() ? "" : ", ") + "\"light\"";
    if (settings.gamut_limit) tests += std::string(tests.empty() ? "" : ", ") + "\"gamut\"";
    d += "    \"tests\": [" + tests + "],\n";
    d += "    \"composite\": " +
         (g.composite_off ? std::string("null")
                          : std::string("{\"system\": ") + (settings.pal ? "\"PAL\"" : "\"NTSC\"") +
                                ", \"upper\": " + level_figure(settings.levels.upper) +
                                ", \"lower\": " + level_figure(settings.levels.lower) + "}") +
         ",\n";
    d += "    \"rgb_range\": " +
         (g.rgb ? "{\"low\": " + level_figure(g.rgb_low) + ", \"high\": " + level_figure(g.rgb_high) + "}"
                : std::string("null")) +
         ",\n";
    d += "    \"luma_range\": " +
         (g.luma ? "{\"low\": " + level_figure(g.luma_low) + ", \"high\": " + level_figure(g.luma_high) + "}"
                 : std::string("null")) +
         ",\n";
    // The setting is stored in the negative, hence the inversion.
    d += "    \"filtered\": " + json_bool(!g.unfiltered) + ",\n";
    char number[64];
    // The tolerance is held as an integer in millionths: 100000 is written as 0.100000. Six
    // decimals keep every digit of it.
    std::snprintf(number, sizeof number, "%.6f", static_cast<double>(settings.tolerance) / 1e6);
    d += std::string("    \"tolerance\": ") + (settings.tolerance_given ? number : "null") + ",\n";
    // Without YUV4MPEG2 input there is no transfer to report; values other than 1 and 2 count as
    // bt1886.
    d += std::string("    \"transfer\": ") +
         (!input.ycbcr ? "null" : settings.transfer == 1 ? "\"pq\"" : settings.transfer == 2 ? "\"hlg\"" : "\"bt1886\"") +
         ",\n";
    d += "    \"display_peak\": " + (input.ycbcr && settings.transfer == 2 ? json_figure(settings.display_peak)
                                                                          : std::string("null")) +
         ",\n";
    d += std::string("    \"gamut_limit\": ") +
         (settings.gamut_limit == 0 ? "null" : settings.gamut_limit == primaries_p3 ? "\"p3\"" : "\"709\"") + ",\n";
    d += "    \"max_nits\": " + (settings.max_nits > 0 ? json_figure(settings.max_nits) : std::string("null")) + ",\n";
    // Closes the run object and opens the images array, ending on a newline so that the first
    // record starts on its own line.
    d += "    \"min_duration\": " + std::to_string(events.min_duration) + "\n  },\n  \"images\": [\n";

    FILE* out = pm_whole_file_open(&report->file);
    std::fputs(d.c_str(), out);
    // The flush brings out write errors still held in the buffer, and the seek both rewinds and
    // satisfies the C rule that a stream be repositioned between writing and reading.
    if (std::fflush(report->images) != 0 || std::fseek(report->images, 0, SEEK_SET) != 0) records_failed();
    char buffer[1 << 16];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, report->images)) > 0) std::fwrite(buffer, 1, got, out);
    // fread returns 0 at the end and on an error alike; only ferror tells a complete copy from a
    // short one.
    if (std::ferror(report->images)) records_failed();
    // A file from tmpfile is removed when it is closed.
    std::fclose(report->images);
    report->images = nullptr;

    // The last record carries no newline, so one is added here; with no records the header's own
    // newline already ended the line.
    d = std::string(report->count ? "\n" : "") + "  ],\n  \"events\": [";
    for (int64_t i = 0; i < events.count; ++i) {
        const qc_event& e = events.ended[i];
        const char *test, *channel, *direction, *unit;
        event_kind_names(e.kind, &test, &channel, &direction);
        double worst, limit;
        event_values(e, wording, &worst, &limit, &unit);
        // These are empty, and so null, without a rate, whereas the sentence in text takes its
        // labels from image_label directly and has them in either case.
        const std::string first = timecode_of(rate, start, e.first), last = timecode_of(rate, start, e.last),
                          at = timecode_of(rate, start, e.worst_image);
        const std::string text = event_text(e, wording, image_label(rate, start, e.first),
                                            image_label(rate, start, e.last), image_label(rate, start, e.worst_image));
        // Both ends of an event are included, so images 10 to 12 are 3 frames.
        d += std::string(i ? ",\n" : "\n") + "    {\"test\": \"" + test + "\", \"channel\": " +
             json_text_or_null(channel) + ", \"direction\": \"" + direction + "\", \"first_image\": " +
             std::to_string(e.first) + ", \"last_image\": " + std::to_string(e.last) +
             ", \"frames\": " + std::to_string(e.last - e.first + 1) +
             ", \"first_timecode\": " + json_text_or_null(first.c_str()) +
             ", \"last_timecode\": " + json_text_or_null(last.c_str()) + ", \"worst\": " + json_figure(worst) +
             ", \"limit\": " + json_figure(limit) + ", \"unit\": \"" + unit +
             "\", \"worst_image\": " + std::to_string(e.worst_image) +
             ", \"worst_timecode\": " + json_text_or_null(at.c_str()) +
             ", \"largest_area_percent\": " + json_figure(100.0 * e.largest_area) +
             ", \"ignored\": " + json_bool(e.ignored) + ", \"text\": " + json_string(text.c_str()) + "}";
    }
    d += std::string(events.count ? "\n  " : "") + "],\n  \"verdict\": {";
    // Ignored events are those left after the failing ones: 5 events with 3 failing give 2
    // ignored.
    const int64_t failing = event_log_failing(events);
    // failed follows from exit status 2 alone, while judged is passed in separately, so a run
    // without a verdict can be told from one that passed.
    d += "\"images\": " + std::to_string(verdict.images) + ", \"failing_images\": " + std::to_string(verdict.failing) +
         ", \"images_over_tolerance\": " +
         (settings.tolerance_given ? std::to_string(verdict.over_tolerance) : std::string("null")) +
         ", \"events\": " + std::to_string(events.count) + ", \"ignored_events\": " +
         std::to_string(events.count - failing) + ", \"judged\": " + json_bool(verdict.judged) +
         ", \"failed\": " + json_bool(verdict.status == 2) + ", \"exit_status\": " + std::to_string(verdict.status) +
         ", \"max_cll\": " + (verdict.light ? json_figure(verdict.max_cll) : std::string("null")) +
         ", \"max_fall\": " + (verdict.light ? json_figure(verdict.max_fall) : std::string("null")) + "}\n}\n";
    std::fputs(d.c_str(), out);
    // Closed last, once the verdict and the final brace have been handed to out.
    pm_whole_file_close(&report->file);
}
