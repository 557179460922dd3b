// The command line: flags, the limits and how corrections are split, the
// quality-control outputs, and at most one input file ("-" is standard
// input).
#include "settings.h"

#include "arrowhead.h"
#include "light.h"
#include "picture.h"
#include "plivan.h"
#include "pool.h"
#include "timecode.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include <strings.h>

namespace {

// Rows of the option table, the OPT_END row included. A new option needs room here: the
// initialiser cannot hold more rows than this, and exactly this many are copied into the heap
// table. Slots left over are zeroed and lie after OPT_END.
const int TABLE_SIZE = 48;

// Levels are given in percent of white with at most two decimals and kept
// as whole hundredths.
const int LEVEL_DECIMALS = 2;
// A tolerance is kept in millionths of a percent.
const int TOLERANCE_DECIMALS = 6;
// The largest number --threads takes.
const int MAX_THREADS = 256;
// The most threads. Each keeps tables of its own (about 80 KB with
// --ensure-legal): 16 threads took 11.9 MB at their peak on a stream of
// 1080p frames with --arrowhead and --ensure-legal, 8 threads 11.0 MB. And
// one thread reads and writes for all, no faster than cat, about 2.3
// billion pixels a second (all colours, AMD EPYC): as many as three to six
// threads limit, at 0.8 billion a second each by default and 0.4 with
// --ensure-legal. More threads would wait on that one.
const int MOST_THREADS = 8;

// Standard output carries the images: a side file named "-" would mix into
// them, so it is refused rather than taken as a file of that name.
void refuse_standard_output(const char* option, const char* path) {
    // A null path means the option was not given, and it passes. Only the exact text "-" is
    // refused; "./-" still names a file of that name.
    if (path && std::strcmp(path, "-") == 0) {
        std::string text = std::string("option '--") + option +
                           "': value '-' would mix into the images on standard output; give a file name";
        // pm_error prints the message and ends the program, so callers need no result to check.
        pm_error(text.c_str());
    }
}

// An option whose value is none of its few choices.
[[noreturn]] void bad_choice(const char* option, const char* value, const std::string& choices) {
    // With option "range", value "wide" and choices "limited or full" this reads: option
    // '--range': value 'wide' is not limited or full. The choices therefore have to be worded to
    // follow "is not".
    std::string text = std::string("option '--") + option + "': value '" + value + "' is not " + choices;
    pm_error(text.c_str());
}

// A delivery standard by name: its tests and their bounds, the composite
// test's system and limits, and the tolerance it fails an image at.
struct delivery_standard {
    // Matched exactly, case included, against the value of --spec; it also becomes
    // settings->standard_name.
    const char* name;
    const char* what;  // for --spec=list
    // The tests the standard runs. They are a starting point: --tests replaces them, and a test's
    // own option adds to them.
    bool composite, rgb, luma;
    // 1 switches the run to PAL; 0 leaves --pal as the user gave it.
    int pal;
    int32_t upper, lower;  // the composite limits in hundredths of a percent; 0 and 0: the system's
    // In hundredths of a percent, so -500 is -5 % and 10500 is 105 %. They are filled in even
    // where rgb or luma is false, because --rgb-gamut or --y-gamut can add that test and then
    // takes its bounds from here.
    int32_t rgb_low, rgb_high, luma_low, luma_high;
    bool unfiltered;    // the ranges measured without R 103's low-pass filter
    int64_t tolerance;  // in millionths of a percent; -1: none
};

// One percent in the unit of the tolerance: TOLERANCE_DECIMALS is 6, so 1 % is kept as 1000000.
const int64_t ONE_PERCENT = 1000000;

// The first row is the default when neither --spec nor --ebu-r103 is given, so its place matters.
// Names must be unique, since the lookup stops at the first match, and the row "ebu-r103" must
// keep its name because --ebu-r103 finds it that way.
const delivery_standard STANDARDS[] = {
    {"ntsc", "the composite test, NTSC: 100 to -25.1 IRE (the default)", true, false, false, 0, 0, 0, -500,
     10500, -500, 10500, false, -1},
    {"pal", "the composite test, PAL: 133.4 to -33.9 % of white (as --pal)", true, false, false, 1, 0, 0, -500,
     10500, -500, 10500, false, -1},
    {"us", "US practice: the composite test, NTSC, 110 to -20 IRE; and luma at most 100 %, unfiltered", true,
     false, true, 0, 11000, -2000, -500, 10500, -5000, 10000, true, -1},
    {"us-graphics", "US graphics: the composite test, NTSC, 100 to -20 IRE; and luma at most 90 %, unfiltered",
     true, false, true, 0, 10000, -2000, -500, 10500, -5000, 9000, true, -1},
    {"ebu-r103", "EBU R 103 v3 (2020): R, G, B and Y from -5 % to 105 %, filtered, and an image fails with "
                 "more than 1 % of its area out (as --ebu-r103)",
     false, true, true, 0, 0, 0, -500, 10500, -500, 10500, false, ONE_PERCENT},
    {"ebu-r103-v1", "EBU R 103 v1.1 (2000), the early DPP rule: R, G and B from -5 % to 105 %, Y from -1 % to "
                    "103 %, filtered, and any pixel out fails the image",
     false, true, true, 0, 0, 0, -500, 10500, -100, 10300, false, 0},
    {"dpp", "the same as ebu-r103-v1", false, true, true, 0, 0, 0, -500, 10500, -100, 10300, false, 0},
};

// Returns a pointer into STANDARDS, or null for an unknown name. One name gives the same pointer
// each time, so callers may compare pointers to tell standards apart; "dpp" and "ebu-r103-v1" are
// different rows even though their values agree.
const delivery_standard* standard_named(const char* name) {
    for (const delivery_standard& standard : STANDARDS)
        if (std::strcmp(standard.name, name) == 0) return &standard;
    return nullptr;
}

// Ends the run with status 0 once the list is out. pm_closeout comes before the exit so that a
// failed write to standard output is reported instead of passing for success.
[[noreturn]] void list_standards() {
    for (const delivery_standard& standard : STANDARDS) std::printf("%-12s %s\n", standard.name, standard.what);
    pm_closeout(stdout);
    std::exit(0);
}

// Both arguments are option texts as the user would type them, such as "--pal" and "--spec=us";
// they open the message.
[[noreturn]] void conflicting(const std::string& one, const std::string& other) {
    pm_error((one + " and " + other + " are conflicting options.").c_str());
}

}  // namespace

// Works in layers, and the order counts. Defaults go in first, the parser overwrites what was
// given, text values are checked and turned into codes, and last the delivery standard fills in
// what no option set. A bad value or a clash ends the program on the spot, so the first problem
// met in this order is the one reported.
void read_run_settings(int argc, char** argv, run_settings* settings) {
    unsigned int legal_only = 0, illegal_only = 0, corrected_only = 0;
    // The "given" marks are kept apart from the values because 0 can be a real value:
    // --lower-limit=0 must replace the standard's limit, while no option at all must leave it
    // alone.
    unsigned int upper_given = 0, lower_given = 0, share_given = 0;
    unsigned int knee_given = 0;
    int64_t knee = 0;
    unsigned int highlight = 0;
    settings->report_path = nullptr;
    settings->report_html_path = nullptr;
    settings->arrowhead_path = nullptr;
    settings->tolerance = 0;
    // The limits' zeros are read only when their options are given, but the 1 for threads is the
    // real default: without --threads the run uses one thread.
    int64_t upper = 0, lower = 0, threads = 1;
    double share = 0.5;
    // Here and for the other text options, null means the option was not given.
    const char* matrix = nullptr;
    const char* range = nullptr;
    const char* rate = nullptr;
    const char* arrowhead_size = nullptr;
    const char* standard_given = nullptr;
    const char* tests_list = nullptr;
    const char* report_format = nullptr;
    const char* active_area = nullptr;
    const char* transfer = nullptr;
    unsigned int peak_given = 0, nits_given = 0, gamut_tolerance_given = 0;
    const char* primaries = nullptr;
    const char* gamut_limit = nullptr;
    // These defaults have to be in place before parsing, which writes a destination only for an
    // option that is present.
    settings->gamut_tolerance = 1e-4;
    settings->max_nits = 0.0;
    settings->display_peak = 1000.0;
    unsigned int min_duration_given = 0;
    settings->min_duration = 0;
    settings->start_timecode = nullptr;
    settings->diamond_path = nullptr;
    unsigned int composite = 0, rgb_gamut = 0, luma_gamut = 0, ebu_r103 = 0;
    unsigned int rgb_low_given = 0, rgb_high_given = 0, luma_low_given = 0, luma_high_given = 0;
    int64_t rgb_low = 0, rgb_high = 0, luma_low = 0, luma_high = 0;

    // Built on the heap once and kept until the process ends, like the copy
    // of the input name; the entries point at this call's destinations.
    static optentry* const table = new optentry[TABLE_SIZE];
    // A row gives the short letter (0 for none), the long name, the type, the destination with its
    // lowest and highest value and its decimals, and where to mark the option as given. The bounds
    // are in the user's units but OPT_FIXED stores scaled whole numbers: --upper-limit=110.5, with
    // two decimals, is checked against 50 to 200 and stored as 11050.
    const optentry entries[TABLE_SIZE] = {
        {'v', "verbose", OPT_FLAG, {}, &settings->verbose, 0},
        {0, "progress", OPT_FLAG, {}, &settings->progress, 0},
        {'V', "debug", OPT_FLAG, {}, &settings->debug, 0},
        {'p', "pal", OPT_FLAG, {}, &settings->pal, 0},
        {'l', "legalonly", OPT_FLAG, {}, &legal_only, 0},
        {'i', "illegalonly", OPT_FLAG, {}, &illegal_only, 0},
        {'c', "correctedonly", OPT_FLAG, {}, &corrected_only, 0},
        {'s', "scale", OPT_FLAG, {}, &settings->scale, 0},
        {0, "upper-limit", OPT_FIXED, {nullptr, &upper, nullptr, 50, 200, LEVEL_DECIMALS}, &upper_given, 0},
        {0, "lower-limit", OPT_FIXED, {nullptr, &lower, nullptr, -100, 0, LEVEL_DECIMALS}, &lower_given, 0},
        {0, "luma-share", OPT_NUMBER, {&share, nullptr, nullptr, 0, 1, 0}, &share_given, 0},
        {0, "ensure-legal", OPT_FLAG, {}, &settings->ensure_legal, 0},
        {0, "knee", OPT_FIXED, {nullptr, &knee, nullptr, 0, 50, LEVEL_DECIMALS}, &knee_given, 0},
        {0, "report", OPT_STRING, {nullptr, nullptr, &settings->report_path, 0, 0, 0}, nullptr, 0},
        {0, "transfer", OPT_STRING, {nullptr, nullptr, &transfer, 0, 0, 0}, nullptr, 0},
        {0, "primaries", OPT_STRING, {nullptr, nullptr, &primaries, 0, 0, 0}, nullptr, 0},
        {0, "gamut-limit", OPT_STRING, {nullptr, nullptr, &gamut_limit, 0, 0, 0}, nullptr, 0},
        {0, "gamut-tolerance", OPT_NUMBER, {&settings->gamut_tolerance, nullptr, nullptr, 0, 1, 0}, &gamut_tolerance_given,
         0},
        {0, "max-nits", OPT_NUMBER, {&settings->max_nits, nullptr, nullptr, 1, 10000, 0}, &nits_given, 0},
        {0, "display-peak", OPT_NUMBER, {&settings->display_peak, nullptr, nullptr, 100, 10000, 0}, &peak_given, 0},
        {0, "active-area", OPT_STRING, {nullptr, nullptr, &active_area, 0, 0, 0}, nullptr, 0},
        {0, "report-html", OPT_STRING, {nullptr, nullptr, &settings->report_html_path, 0, 0, 0}, nullptr, 0},
        {0, "report-format", OPT_STRING, {nullptr, nullptr, &report_format, 0, 0, 0}, nullptr, 0},
        {0, "min-duration", OPT_FIXED, {nullptr, &settings->min_duration, nullptr, 1, 1e9, 0}, &min_duration_given,
         0},
        {0, "tolerance", OPT_FIXED, {nullptr, &settings->tolerance, nullptr, 0, 100, TOLERANCE_DECIMALS},
         &settings->tolerance_given, 0},
        {0, "highlight", OPT_FLAG, {}, &highlight, 0},
        {0, "arrowhead", OPT_STRING, {nullptr, nullptr, &settings->arrowhead_path, 0, 0, 0}, nullptr, 0},
        {0, "threads", OPT_FIXED, {nullptr, &threads, nullptr, 0, MAX_THREADS, 0}, nullptr, 0},
        {0, "matrix", OPT_STRING, {nullptr, nullptr, &matrix, 0, 0, 0}, nullptr, 0},
        {0, "range", OPT_STRING, {nullptr, nullptr, &range, 0, 0, 0}, nullptr, 0},
        {0, "safe-upsampling", OPT_FLAG, {}, &settings->safe_upsampling, 0},
        {0, "with-composite", OPT_FLAG, {}, &composite, 0},
        {0, "rgb-gamut", OPT_FLAG, {}, &rgb_gamut, 0},
        {0, "y-gamut", OPT_FLAG, {}, &luma_gamut, 0},
        {0, "rgb-low", OPT_FIXED, {nullptr, &rgb_low, nullptr, -50, 50, LEVEL_DECIMALS}, &rgb_low_given, 0},
        {0, "rgb-high", OPT_FIXED, {nullptr, &rgb_high, nullptr, 50, 150, LEVEL_DECIMALS}, &rgb_high_given, 0},
        {0, "y-low", OPT_FIXED, {nullptr, &luma_low, nullptr, -50, 50, LEVEL_DECIMALS}, &luma_low_given, 0},
        {0, "y-high", OPT_FIXED, {nullptr, &luma_high, nullptr, 50, 150, LEVEL_DECIMALS}, &luma_high_given, 0},
        {0, "ebu-r103", OPT_FLAG, {}, &ebu_r103, 0},
        {0, "spec", OPT_STRING, {nullptr, nullptr, &standard_given, 0, 0, 0}, nullptr, 0},
        {0, "tests", OPT_STRING, {nullptr, nullptr, &tests_list, 0, 0, 0}, nullptr, 0},
        {0, "no-filter", OPT_FLAG, {}, &settings->gamut.unfiltered, 0},
        {0, "rate", OPT_STRING, {nullptr, nullptr, &rate, 0, 0, 0}, nullptr, 0},
        {0, "start-timecode", OPT_STRING, {nullptr, nullptr, &settings->start_timecode, 0, 0, 0}, nullptr, 0},
        {0, "arrowhead-size", OPT_STRING, {nullptr, nullptr, &arrowhead_size, 0, 0, 0}, nullptr, 0},
        {0, "diamond", OPT_STRING, {nullptr, nullptr, &settings->diamond_path, 0, 0, 0}, nullptr, 0},
        {0, nullptr, OPT_END, {}, nullptr, 0},
    };
    // Done on every call, while the allocation above happens once. Without the copy a second call
    // would parse into the locals of the first, which no longer exist.
    std::copy(entries, entries + TABLE_SIZE, table);
    optstruct3 options = {1, 0, table};
    // Takes the options out of argc and argv, leaving the program's name and the operands. That is
    // why argc == 1 below means no input file was named.
    optParseOptions3(&argc, argv, options, sizeof options, 0);

    // No operand and a lone "-" both give a null input_path, which stands for standard input.
    if (argc == 1 || (argc == 2 && std::strcmp(argv[1], "-") == 0)) {
        settings->input_path = nullptr;
    } else if (argc == 2) {
        settings->input_path = strdup(argv[1]);
    } else {
        // argv[2] exists here, since argc is at least 3; it is the first operand beyond the one
        // allowed.
        std::string text = std::string("too many arguments: extra operand '") + argv[2] +
                           "' (give at most one input file, or \"-\" for standard input; "
                           "try 'tvlegal --help')";
        pm_error(text.c_str());
    }

    if (legal_only + illegal_only + corrected_only > 1)
        pm_error("--legalonly, --illegalonly, and --correctedonly are conflicting options.  "
                 "Specify at most one of these.");

    // At most one of the three can be set by now, as the check above has ended the run otherwise,
    // so the chain below names exactly the one that clashes.
    if (highlight && legal_only + illegal_only + corrected_only > 0) {
        const char* other = legal_only ? "--legalonly" : (illegal_only ? "--illegalonly" : "--correctedonly");
        std::string text = std::string("--highlight and ") + other +
                           " are conflicting options.  Specify at most one of these.";
        pm_error(text.c_str());
    }
    // 0 means no matrix was named. It also shows that the loop found no match, which is why 0 must
    // not become a valid choice.
    settings->matrix = 0;
    if (matrix) {
        // The comparison is on text, so "0709" and "709 " are refused although they would read as
        // the number 709.
        for (int m : {601, 709, 2020})
            if (std::strcmp(matrix, std::to_string(m).c_str()) == 0) settings->matrix = m;
        if (settings->matrix == 0) bad_choice("matrix", matrix, "601, 709 or 2020");
    }
    // 0: not given, 1: limited, 2: full.
    settings->range = 0;
    if (range) {
        if (std::strcmp(range, "limited") == 0)
            settings->range = 1;
        else if (std::strcmp(range, "full") == 0)
            settings->range = 2;
        else
            bad_choice("range", range, "limited or full");
    }
    refuse_standard_output("report", settings->report_path);
    refuse_standard_output("report-html", settings->report_html_path);
    // The report's format: by --report-format, else by the name's ending.
    settings->report_json = 0;
    // An explicit format wins over the name: --report=out.json --report-format=csv writes CSV.
    if (report_format) {
        if (std::strcmp(report_format, "json") == 0)
            settings->report_json = 1;
        else if (std::strcmp(report_format, "csv") != 0)
            bad_choice("report-format", report_format, "csv or json");
        // Only --report satisfies this; --report-html alone does not, as its format is not a
        // choice.
        if (!settings->report_path) pm_error("option '--report-format' needs --report=FILE to say where it goes");
    } else if (settings->report_path) {
        const size_t length = std::strlen(settings->report_path);
        // The length test keeps the subtraction from pointing before the start of a short name.
        // For "levels.JSON", 11 characters, the comparison starts at offset 6 and ignores case, so
        // the report is JSON; any other ending gives CSV.
        settings->report_json = length >= 5 && strcasecmp(settings->report_path + length - 5, ".json") == 0;
    }
    settings->transfer = transfer_bt1886;
    if (transfer) {
        if (std::strcmp(transfer, "pq") == 0)
            settings->transfer = transfer_pq;
        else if (std::strcmp(transfer, "hlg") == 0)
            settings->transfer = transfer_hlg;
        else if (std::strcmp(transfer, "bt1886") != 0)
            bad_choice("transfer", transfer, "bt1886, pq or hlg");
    }
    // Has to follow the choice of transfer. It also catches --max-nits with no --transfer at all,
    // because the default is bt1886.
    if (nits_given && settings->transfer == transfer_bt1886)
        pm_error("option '--max-nits' judges light, which PQ and HLG signals give: give --transfer=pq or --transfer=hlg");
    // 0 stands for no limit on light. The option itself starts at 1, so a user's value cannot be
    // mistaken for it.
    if (!nits_given) settings->max_nits = 0.0;
    // 0 means no primaries were named.
    settings->primaries = 0;
    if (primaries) {
        if (std::strcmp(primaries, "709") == 0)
            settings->primaries = primaries_709;
        else if (std::strcmp(primaries, "p3") == 0)
            settings->primaries = primaries_p3;
        else if (std::strcmp(primaries, "2020") == 0)
            settings->primaries = primaries_2020;
        else
            bad_choice("primaries", primaries, "709, p3 or 2020");
    }
    // 0 means no gamut limit. 2020 is a choice for --primaries but not here.
    settings->gamut_limit = 0;
    if (gamut_limit) {
        if (std::strcmp(gamut_limit, "709") == 0)
            settings->gamut_limit = primaries_709;
        else if (std::strcmp(gamut_limit, "p3") == 0)
            settings->gamut_limit = primaries_p3;
        else
            bad_choice("gamut-limit", gamut_limit, "709 or p3");
    }
    if (gamut_tolerance_given && !gamut_limit)
        pm_error("option '--gamut-tolerance' is for --gamut-limit: give --gamut-limit=709 or --gamut-limit=p3");
    // Without HLG the default peak of 1000 simply stays in the settings; only a peak the user gave
    // is refused.
    if (peak_given && settings->transfer != transfer_hlg)
        pm_error("option '--display-peak' is for HLG, whose light depends on the display: give --transfer=hlg");
    // 0: no area given, 1: the rectangle in the area fields, 2: auto. The rectangle stays all zero
    // unless the value is 1.
    settings->active_area = 0;
    settings->area_x = settings->area_y = settings->area_cols = settings->area_rows = 0;
    if (active_area && std::strcmp(active_area, "auto") == 0) {
        settings->active_area = 2;
    } else if (active_area) {
        // Four whole numbers of at most six digits, parted by 'x', '+' and '+'.
        int fields[4] = {0, 0, 0, 0};
        const char* c = active_area;
        bool good = true;
        // For "1920x800+0+140" the passes read 1920 up to 'x', 800 up to '+', 0 up to '+', and 140
        // up to the end of the text. The first bad field stops the loop.
        for (int f = 0; f < 4 && good; ++f) {
            int digits = 0;
            // Takes up to seven digits so that a seventh can be seen and refused below. The cap
            // also keeps the number at 9999999 or less, well inside an int however long the input
            // is.
            for (; std::isdigit(static_cast<unsigned char>(*c)) && digits < 7; ++c, ++digits)
                fields[f] = fields[f] * 10 + (*c - '0');
            // A field needs one to six digits and then its own separator. The last field has none:
            // index 0 only keeps the lookup within the string, and the next line replaces the
            // result with a test for the end of the text.
            good = digits >= 1 && digits <= 6 && *c == "x++"[f < 3 ? f : 0];
            if (f == 3) good = digits >= 1 && digits <= 6 && *c == '\0';
            else if (good) ++c;
        }
        // Width and height must be at least 1, while the offsets may be 0. Nothing can be
        // negative, since the digits admit no sign. Whether the area fits the image is not checked
        // here.
        const int w = fields[0], h = fields[1], x = fields[2], y = fields[3];
        if (!good || w < 1 || h < 1)
            bad_choice("active-area", active_area, "an area WxH+X+Y (such as 1920x800+0+140) or auto");
        settings->active_area = 1;
        settings->area_cols = w;
        settings->area_rows = h;
        settings->area_x = x;
        settings->area_y = y;
    }
    // The option starts at 1, so 0 can stand for no shortest duration.
    if (!min_duration_given) settings->min_duration = 0;
    // Any one of these turns events on. A CSV report by itself does not.
    settings->events = settings->verbose || settings->report_json || min_duration_given || settings->report_html_path;
    settings->extremes = settings->report_path != nullptr;
    refuse_standard_output("arrowhead", settings->arrowhead_path);
    refuse_standard_output("diamond", settings->diamond_path);
    for (const char* path : {settings->arrowhead_path, settings->diamond_path}) {
        const size_t length = path ? std::strlen(path) : 0;
        // A path not given has length 0 and is passed over. The test runs before any image is
        // read, so a build without zlib refuses the name at once and not at the end of a long run.
        if (length >= 4 && strcasecmp(path + length - 4, ".png") == 0 && !picture_png_built())
            pm_error((std::string("option '--") + (path == settings->arrowhead_path ? "arrowhead" : "diamond") +
                      "': PNG pictures need zlib, and this tvlegal was built without it: give a name that does not "
                      "end in .png for a PPM picture")
                         .c_str());
    }
    // 0/0 means no rate was given; the parser's message below asks for numbers above 0.
    settings->rate_num = settings->rate_den = 0;
    if (rate && !timecode_parse_rate(rate, &settings->rate_num, &settings->rate_den))
        bad_choice("rate", rate, "a frame rate N or N/D in whole numbers above 0, such as 25 or 30000/1001");
    // start_fields is filled here only when --start-timecode was given, so test start_timecode for
    // null before relying on it.
    if (settings->start_timecode && !timecode_parse(settings->start_timecode, settings->start_fields))
        bad_choice("start-timecode", settings->start_timecode, "a timecode HH:MM:SS:FF (or HH:MM:SS;FF)");
    // The arrowhead picture's size: room for its labels and no more than
    // 8192 pixels a side.
    settings->arrowhead_width = ARROWHEAD_WIDTH;
    settings->arrowhead_height = ARROWHEAD_HEIGHT;
    if (arrowhead_size) {
        int w = 0, h = 0, used = 0;
        // sscanf does not count %n, so 2 means both numbers were read, and used is then where
        // reading stopped: "480x720p" stops at the 'p' and is refused. Five characters per number
        // rule out overflow, and the test of the first character refuses a leading space or sign,
        // which %d would accept.
        if (std::sscanf(arrowhead_size, "%5dx%5d%n", &w, &h, &used) != 2 || arrowhead_size[used] != '\0' ||
            !std::isdigit(static_cast<unsigned char>(arrowhead_size[0])) || w < ARROWHEAD_SMALLEST_WIDTH ||
            h < ARROWHEAD_SMALLEST_HEIGHT || w > 8192 || h > 8192)
            bad_choice("arrowhead-size", arrowhead_size,
                       "a size WxH from " + std::to_string(ARROWHEAD_SMALLEST_WIDTH) + "x" +
                           std::to_string(ARROWHEAD_SMALLEST_HEIGHT) + " to 8192x8192, such as 480x720");
        settings->arrowhead_width = w;
        settings->arrowhead_height = h;
    }

    // The checks above let at most one of these four be set, so the order of this chain decides
    // nothing.
    if (highlight)
        settings->selection = select_highlight;
    else if (legal_only)
        settings->selection = select_legal;
    else if (illegal_only)
        settings->selection = select_illegal;
    else if (corrected_only)
        settings->selection = select_corrected;
    else
        settings->selection = select_all;

    // 0 asks for one thread for each processor the run may use. More than
    // that would only take turns on the processors: a worker that waits
    // keeps the one it waits for from running, and the run is slower than
    // on one thread (eight threads on two processors, nearly three times as
    // slow).
    const int processors = processors_available();
    // On 4 processors --threads=6 gives 4. On 16, --threads=0 gives 16, which MOST_THREADS then
    // lowers to 8.
    settings->threads = threads == 0 || threads > processors ? processors : static_cast<int>(threads);
    if (settings->threads > MOST_THREADS) settings->threads = MOST_THREADS;

    // The tests: a delivery standard's (the composite NTSC one by
    // default), or those --tests names; a test asked for by name or by one
    // of its bounds is added to them. The standard's bounds, limits and
    // tolerance hold where no option gives them.
    if (standard_given && std::strcmp(standard_given, "list") == 0) list_standards();
    const delivery_standard* standard = &STANDARDS[0];
    if (standard_given) {
        standard = standard_named(standard_given);
        if (!standard) {
            std::string names;
            // The names come from the table itself, so a standard added there appears in this
            // message too.
            for (const delivery_standard& one : STANDARDS)
                names += std::string(names.empty() ? "" : ", ") + one.name;
            bad_choice("spec", standard_given, "a name --spec takes (" + names + "; --spec=list says what each sets)");
        }
    }
    if (ebu_r103) {
        // --ebu-r103 together with --spec=ebu-r103 is accepted, as both mean the same row. With
        // any other name, ebu-r103-v1 included, it is a conflict.
        if (standard_given && standard != standard_named("ebu-r103"))
            conflicting("--ebu-r103", std::string("--spec=") + standard_given);
        standard = standard_named("ebu-r103");
    }
    // Null when the default applies, so a standard the user asked for can be told from one merely
    // assumed, even if that is --spec=ntsc.
    settings->standard_name = standard_given || ebu_r103 ? standard->name : nullptr;
    // Only a standard with an NTSC composite test contradicts --pal: --pal --spec=us is refused,
    // while --pal --spec=ebu-r103 passes because that standard has no composite test.
    if (settings->pal && standard_given && standard->composite && !standard->pal)
        conflicting("--pal", std::string("--spec=") + standard_given);
    if (standard->pal) settings->pal = 1;
    gamut_settings& g = settings->gamut;
    bool with_composite = standard->composite, with_rgb = standard->rgb, with_luma = standard->luma;
    settings->tests_named = tests_list != nullptr;
    if (tests_list) {
        // The list replaces the standard's choice of tests but not its bounds or tolerance:
        // --spec=ebu-r103 --tests=rgb still judges from -5 % to 105 % and allows 1 % of the area.
        with_composite = with_rgb = with_luma = false;
        std::string list = tests_list;
        size_t from = 0;
        // For "composite,rgb" the comma is at 9, so the first name is "composite" and the next
        // search starts at 10, finds no comma and takes "rgb". An empty name, as in "rgb,",
        // matches no test and is refused; there from equals the length, which substr accepts.
        for (;;) {
            const size_t comma = list.find(',', from);
            const std::string test = list.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
            if (test == "composite")
                with_composite = true;
            else if (test == "rgb")
                with_rgb = true;
            else if (test == "luma")
                with_luma = true;
            else
                bad_choice("tests", tests_list, "a list of tests from composite, rgb and luma, such as composite,rgb");
            if (comma == std::string::npos) break;
            from = comma + 1;
        }
        // A test's own option beside a list that leaves the test out.
        const char* rgb_option = rgb_gamut       ? "--rgb-gamut"
                                 : rgb_low_given ? "--rgb-low"
                                 : rgb_high_given ? "--rgb-high"
                                                  : nullptr;
        const char* luma_option = luma_gamut       ? "--y-gamut"
                                  : luma_low_given ? "--y-low"
                                  : luma_high_given ? "--y-high"
                                                    : nullptr;
        // Without --tests these options would add their test to the standard's. A list is taken as
        // complete, so leaving the test out of it contradicts the option.
        if (rgb_option && !with_rgb) conflicting(rgb_option, std::string("--tests=") + tests_list);
        if (luma_option && !with_luma) conflicting(luma_option, std::string("--tests=") + tests_list);
        if (composite && !with_composite) conflicting("--with-composite", std::string("--tests=") + tests_list);
    }
    // The tests of light and of the gamut judge alone unless a standard, a list or the
    // composite limits name the others.
    if ((nits_given || gamut_limit) && !standard_given && !ebu_r103 && !tests_list && !upper_given && !lower_given &&
        !settings->pal)
        with_composite = false;
    // Giving a bound is enough to turn its test on. With the default standard, --rgb-low=-3 adds
    // the RGB test from -300 to 10500, and the composite test stays on.
    g.rgb = with_rgb || rgb_gamut || rgb_low_given || rgb_high_given;
    g.luma = with_luma || luma_gamut || luma_low_given || luma_high_given;
    // Stored the other way round from rgb and luma. --with-composite is joined in here, after the
    // light and gamut rule above, so it brings the composite test back even when that rule dropped
    // it.
    g.composite_off = !(with_composite || composite);
    g.rgb_low = rgb_low_given ? static_cast<int32_t>(rgb_low) : standard->rgb_low;
    g.rgb_high = rgb_high_given ? static_cast<int32_t>(rgb_high) : standard->rgb_high;
    g.luma_low = luma_low_given ? static_cast<int32_t>(luma_low) : standard->luma_low;
    g.luma_high = luma_high_given ? static_cast<int32_t>(luma_high) : standard->luma_high;
    // Sets the flag and does not clear it, so --no-filter still holds with a standard that
    // measures filtered.
    if (standard->unfiltered) g.unfiltered = 1;
    settings->standard_tolerance = false;
    // 0 is a real tolerance, under which any pixel out fails the image, hence >= and the -1 for
    // none. The standard's value is marked as given, just like an option's, and standard_tolerance
    // records where it came from. With --spec=dpp --tolerance=2 the user's 2000000 stays and
    // standard_tolerance is false.
    if (standard->tolerance >= 0 && !settings->tolerance_given) {
        settings->tolerance_given = 1;
        settings->tolerance = standard->tolerance;
        settings->standard_tolerance = true;
    }

    // Limits not given are the system's own.
    limit_default_levels(static_cast<int>(settings->pal != 0), &settings->levels);
    // The three layers go from weakest to strongest: the system's levels, the standard's, the
    // user's. --spec=us --upper-limit=105 ends with 10500 above and the standard's -2000 below.
    if (standard->upper != 0 || standard->lower != 0) {
        settings->levels.upper = standard->upper;
        settings->levels.lower = standard->lower;
    }
    if (upper_given) settings->levels.upper = static_cast<int32_t>(upper);
    if (lower_given) settings->levels.lower = static_cast<int32_t>(lower);
    // Otherwise the share stays as limit_default_levels left it.
    if (share_given) settings->levels.luma_share = share;

    settings->knee = 0;
    if (knee_given) {
        // The option's range starts at 0 and includes it, so --knee=0 gets through the parser and
        // is refused here. In the settings 0 means no knee.
        if (knee <= 0) pm_error("option '--knee' takes a width greater than 0 and at most 50 (percent inside each limit)");
        settings->knee = static_cast<int32_t>(knee);
        // The knees of each test must leave room between them.
        const char* crossed = nullptr;
        // Needs the final limits and the final choice of tests, so it comes last; tests that are
        // off are skipped. Each knee lies its width inside its limit, and meeting counts as
        // crossing: an RGB range of 2000 to 9000 with --kneewidth 3500 puts both knees at 5500 and
        // is refused. Only the first crossing found is named.
        if (!g.composite_off && settings->levels.upper - knee <= settings->levels.lower + knee)
            crossed = "the composite test's upper and lower limits";
        else if (g.rgb && g.rgb_high - knee <= g.rgb_low + knee)
            crossed = "the RGB range";
        else if (g.luma && g.luma_high - knee <= g.luma_low + knee)
            crossed = "the luma range";
        if (crossed) {
            char text[256];
            // The width goes back from hundredths to percent for the message: 3500 prints as
            // 35.00.
            std::snprintf(text, sizeof text, "option '--knee=%.2f' puts the knees of %s past each other: give a smaller width",
                          static_cast<double>(knee) / 100.0, crossed);
            pm_error(text);
        }
    }
}
