// The per-image CSV report and the tolerance of illegal area.
//
// The report's columns: image (1 for the first), width, height, the pixels
// above and below, illegal_percent = 100 * (above + below) / (width *
// height), and peak and trough, the highest Y + S and the lowest Y - S
// before correction, in percent of white; all three with two decimals. An
// image without pixels has empty peak and trough.
#include "report.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <initializer_list>
#include <string>

#include "plivan.h"

namespace {

[[noreturn]] void report_failed(const char* what, const char* path) {
    std::string text = std::string("error writing ") + what + " '" + path + "': " + std::strerror(errno);
    pm_error(text.c_str());
}

// The report's path, for messages.
const char* report_path = nullptr;

void report_write(FILE* report, const char* text) {
    if (std::fputs(text, report) == EOF || std::fflush(report) != 0) report_failed("report", report_path);
}

// "%.2f" of a percentage, without a minus sign on a value that rounds to 0.
void format_percent(double value, char* text, size_t size) {
    std::snprintf(text, size, "%.2f", value);
    if (std::strcmp(text, "-0.00") == 0) std::snprintf(text, size, "0.00");
}

// Whether the report's lines carry the composite test's figures (empty
// without that test) and the RGB and luma columns.
bool composite_columns = true;
bool gamut_columns = false;
bool rgb_columns = false, luma_columns = false;  // filled only for the tests in force
bool timecode_column = false;

}  // namespace

FILE* report_open(const char* path, const side_files& apart, const report_tests& tests) {
    report_path = path;
    composite_columns = tests.composite;
    gamut_columns = tests.rgb || tests.luma;
    rgb_columns = tests.rgb;
    luma_columns = tests.luma;
    int same;
    FILE* report = pm_openw_apart(path, apart.id, apart.count, &same);
    if (!report) refuse_side_file("report", path, apart.what[same]);
    return report;
}

void report_begin(FILE* report, bool timecodes) {
    timecode_column = timecodes;
    report_write(report, timecodes ? "image,timecode," : "image,");
    report_write(report, gamut_columns ? "width,height,above,below,illegal_percent,peak,trough,"
                                         "r_low,r_high,g_low,g_high,b_low,b_high,y_low,y_high,"
                                         "r_min,r_max,g_min,g_max,b_min,b_max,y_min,y_max\n"
                                       : "width,height,above,below,illegal_percent,peak,trough\n");
}

void report_image(FILE* report, int64_t image, const char* timecode, const image_stats& stats) {
    int64_t pixels = static_cast<int64_t>(stats.cols) * stats.rows;
    char percent[64], peak[64] = "", trough[64] = "";
    format_percent(pixels > 0 ? 100.0 * static_cast<double>(stats.above + stats.below) / static_cast<double>(pixels)
                              : 0.0,
                   percent, sizeof percent);
    if (pixels > 0) {
        format_percent(100.0 * stats.peak, peak, sizeof peak);
        format_percent(100.0 * stats.trough, trough, sizeof trough);
    }
    char line[1024];
    std::string text = std::to_string(image) + ",";
    if (timecode_column) text += std::string(timecode ? timecode : "") + ",";
    if (composite_columns)
        std::snprintf(line, sizeof line, "%d,%d,%" PRId64 ",%" PRId64 ",%s,%s,%s", stats.cols, stats.rows,
                      stats.above, stats.below, percent, peak, trough);
    else
        std::snprintf(line, sizeof line, "%d,%d,,,,,", stats.cols, stats.rows);
    text += line;
    if (gamut_columns) {
        // Empty where the image was not measured (or has no pixels), and
        // for a test not in force.
        const gamut_stats& g = stats.gamut;
        const bool measured = g.measured && pixels > 0;
        const bool shown[GAMUT_CHANNELS] = {measured && rgb_columns, measured && rgb_columns, measured && rgb_columns,
                                            measured && luma_columns};
        char value[64];
        for (int c = 0; c < GAMUT_CHANNELS; ++c)
            for (int side = 0; side < 2; ++side) {
                value[0] = '\0';
                if (shown[c])
                    format_percent(100.0 * static_cast<double>(g.out[c][side]) / static_cast<double>(pixels), value,
                                   sizeof value);
                text += std::string(",") + value;
            }
        for (int c = 0; c < GAMUT_CHANNELS; ++c)
            for (double extreme : {g.low[c], g.high[c]}) {
                value[0] = '\0';
                if (shown[c]) format_percent(100.0 * extreme, value, sizeof value);
                text += std::string(",") + value;
            }
    }
    text += "\n";
    report_write(report, text.c_str());
}

void report_close(FILE* report) {
    if (std::fclose(report) != 0) report_failed("report", report_path);
}

namespace {

// 100 * illegal / pixels > tolerance / 10^6, in whole numbers: the products
// reach 2^62 * 10^8, beyond 64 bits.
bool over(int64_t illegal, uint64_t pixels, int64_t tolerance) {
    __extension__ typedef unsigned __int128 wide;
    return static_cast<wide>(static_cast<uint64_t>(illegal)) * 100000000u > static_cast<wide>(tolerance) * pixels;
}

}  // namespace

void tests_failed(const image_stats& stats, const report_tests& tests, bool tolerance_given, int64_t tolerance,
                  failed_tests* failed) {
    const uint64_t pixels = static_cast<uint64_t>(stats.cols) * static_cast<uint64_t>(stats.rows);
    const gamut_stats& g = stats.gamut;
    const int64_t illegal[5] = {stats.above + stats.below, g.rgb_out, g.luma_out, stats.light_out, stats.target_out};
    const bool judged[5] = {tests.composite, tests.rgb && g.measured, tests.luma && g.measured,
                            tests.light && stats.light_measured, tests.target && stats.target_measured};
    bool fails[5];
    for (int t = 0; t < 5; ++t)
        fails[t] = judged[t] && (tolerance_given ? over(illegal[t], pixels, tolerance) : illegal[t] > 0);
    *failed = {fails[0], fails[1], fails[2], fails[3], fails[4]};
}

bool any_failed(const failed_tests& f) {
    return f.composite || f.rgb || f.luma || f.light || f.target;
}

bool exceeds_tolerance(const image_stats& stats, const report_tests& tests, int64_t tolerance) {
    failed_tests failed;
    tests_failed(stats, tests, true, tolerance, &failed);
    return any_failed(failed);
}

