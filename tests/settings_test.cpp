/*
 * Feeds command lines to read_run_settings and checks the run_settings that come back, or the exit
 * status and stderr line when a command line is refused. Expected results sit in tables, one row
 * for each command line, and a test walks its table with the command line as the trace of a
 * failure. Rows that must succeed are parsed in the test process, while refused ones run in a
 * child process, as the parser ends the process on an error. The last tests call optParseOptions3
 * directly with small option tables of their own. The threads test narrows the processor affinity
 * of its own thread and has to restore it before it returns.
 */
#include <gtest/gtest.h>

#include <sched.h>

#include <cmath>
#include <string>
#include <vector>

#include "plivan.h"
#include "pool.h"
#include "settings.h"

namespace {

// A mutable argument vector, as main receives it.
struct arg_vector {
    // Owns the characters. Once pointers is filled, this vector must not grow, and the struct must
    // not be copied or moved, since the pointers would still lead to the old strings.
    std::vector<std::string> words;
    // One entry for each word and a null after the last, so it is one longer than words.
    std::vector<char*> pointers;
};

// Fills the caller's struct in place instead of returning one: a short string may keep its
// characters inside the string object, so a pointer into it would not survive a move.
void make_args(std::vector<std::string> words, arg_vector* args) {
    args->words = std::move(words);
    // The program name goes in before any pointer is taken, because an insertion at the front
    // shifts the strings after it.
    args->words.insert(args->words.begin(), "tvlegal");
    args->pointers.clear();
    // &w[0] gives a writable char*, as argv has, and is valid for an empty word too, where it
    // points at the terminating zero.
    for (std::string& w : args->words) args->pointers.push_back(&w[0]);
    // argv[argc] is null by the C and C++ standards; the null is not part of the count, which
    // callers take from words.size().
    args->pointers.push_back(nullptr);
}

// The argument vector lives only as long as this call. The tests read settings->input_path
// afterwards and free it, so the path has to be a heap block of its own and not a pointer into
// args.
void parse(std::vector<std::string> words, run_settings* settings) {
    arg_vector args;
    make_args(std::move(words), &args);
    read_run_settings(static_cast<int>(args.words.size()), args.pointers.data(), settings);
}

struct accepted_case {
    std::vector<std::string> args;
    const char* input;  // null: standard input
    unsigned verbose, debug, pal;
    selection_kind selection;
    unsigned scale;
};

// A single dash before several letters is read as a long name, so "-deb" sets debug, and a prefix
// is enough where it fits one option. "-" alone is the operand for standard input, and gives a
// null path. --scale takes no value: in {"--scale", "-p"} the second word is still read as an
// option.
const accepted_case ACCEPTED[] = {
    {{}, nullptr, 0, 0, 0, select_all, 0},
    {{"-"}, nullptr, 0, 0, 0, select_all, 0},
    {{"in.ppm"}, "in.ppm", 0, 0, 0, select_all, 0},
    {{"-v", "-V", "-p"}, nullptr, 1, 1, 1, select_all, 0},
    {{"--verbose", "--debug", "--pal", "x.ppm"}, "x.ppm", 1, 1, 1, select_all, 0},
    {{"-verbose", "-pal"}, nullptr, 1, 0, 1, select_all, 0},
    {{"-l"}, nullptr, 0, 0, 0, select_legal, 0},
    {{"-i"}, nullptr, 0, 0, 0, select_illegal, 0},
    {{"-c"}, nullptr, 0, 0, 0, select_corrected, 0},
    {{"--legalonly"}, nullptr, 0, 0, 0, select_legal, 0},
    {{"--ill"}, nullptr, 0, 0, 0, select_illegal, 0},
    {{"--corr", "-p", "-v"}, nullptr, 1, 0, 1, select_corrected, 0},
    {{"-deb", "--pa"}, nullptr, 0, 1, 1, select_all, 0},
    {{"--legalonly", "-l", "--legal"}, nullptr, 0, 0, 0, select_legal, 0},  // one flag, given three times
    {{"in.ppm", "--pal"}, "in.ppm", 0, 0, 1, select_all, 0},                 // options after the file
    {{"--", "-v"}, "-v", 0, 0, 0, select_all, 0},                            // "--" ends the options
    {{"-v", "--", "-"}, nullptr, 1, 0, 0, select_all, 0},
    {{"--scale", "-p"}, nullptr, 0, 0, 1, select_all, 1},
    {{"-s", "-c", "in.ppm"}, "in.ppm", 0, 0, 0, select_corrected, 1},
    {{"--sc"}, nullptr, 0, 0, 0, select_all, 1},
};

TEST(CommandLine, AcceptedCommandLines) {
    for (const accepted_case& c : ACCEPTED) {
        std::string shown;
        for (const std::string& w : c.args) shown += w + " ";
        SCOPED_TRACE(shown);
        run_settings s;
        parse(c.args, &s);
        if (c.input)
            EXPECT_STREQ(s.input_path, c.input);
        else
            EXPECT_EQ(s.input_path, nullptr);
        // The flags are compared as zero or nonzero only, so a row's 1 does not demand that exact
        // value in the settings.
        EXPECT_EQ(s.verbose != 0, c.verbose != 0);
        EXPECT_EQ(s.debug != 0, c.debug != 0);
        EXPECT_EQ(s.pal != 0, c.pal != 0);
        EXPECT_EQ(s.selection, c.selection);
        EXPECT_EQ(s.scale != 0, c.scale != 0);
        // For rows that read standard input the path is null, and free does nothing with it.
        free(const_cast<char*>(s.input_path));  // the program keeps it to the end
    }
}

struct rejected_case {
    std::vector<std::string> args;
    // It is searched for in the whole of stderr. A row with both "^" and "\n$" therefore allows
    // that one line and nothing else, while a row without the end anchor fixes only how the output
    // begins.
    const char* message;  // a regular expression for the one line on stderr
};

// Shared by several rows, because the text is the same whichever two or three of the options are
// given, and in whatever order.
const char CONFLICT[] =
    "^tvlegal: --legalonly, --illegalonly, and --correctedonly are conflicting options\\.  "
    "Specify at most one of these\\.\n$";

// Single letters are not bundled, so "-vp" is one unknown option. "--ver" fits two names and is
// refused with both listed. In {"-", "-", "c"} the first "-" is the one operand allowed, so the
// second is the one reported, not "c".
const rejected_case REJECTED[] = {
    {{"a.ppm", "b.ppm"},
     "^tvlegal: too many arguments: extra operand 'b.ppm' \\(give at most one input file, or \"-\" for standard "
     "input; try 'tvlegal --help'\\)\n$"},
    {{"-", "-", "c"}, "^tvlegal: too many arguments: extra operand '-'"},
    {{"-l", "-c", "a.ppm", "b.ppm"}, "^tvlegal: too many arguments"},  // the count is tested first
    {{"-l", "-i"}, CONFLICT},
    {{"--correctedonly", "--legalonly"}, CONFLICT},
    {{"-i", "-c"}, CONFLICT},
    {{"-l", "-i", "-c"}, CONFLICT},
    {{"--bogus"}, "^tvlegal: unrecognized option '--bogus'\n$"},
    {{"-x"}, "^tvlegal: unrecognized option '-x'\n$"},
    {{"-vp"}, "^tvlegal: unrecognized option '-vp'\n$"},
    {{"--ver"}, "^tvlegal: ambiguous option '--ver' \\(could be --verbose, --version\\)\n$"},
    {{"--p"}, "^tvlegal: ambiguous option '--p' \\(could be --progress, --pal, --primaries\\)\n$"},
    {{"--pal=1"}, "^tvlegal: option '--pal=1' takes no value\n$"},
    {{"--hel=x"}, "^tvlegal: option '--hel=x' takes no value\n$"},
    {{"-5"}, "^tvlegal: unrecognized option '-5'\n$"},
};

struct value_case {
    std::vector<std::string> args;
    // Integers, so they compare exactly: 135.71 on the command line is 13571 here, and -42.86 is
    // -4286.
    int32_t upper, lower;  // hundredths of a percent of white
    double share;
    unsigned ensure_legal;
    const char* input;  // null: standard input
};

// A limit given outright wins over PAL's, wherever --pal stands: with "--up=135.71", "--low",
// "-42.86" and then "-p", the limits stay 13571 and -4286. With only one limit given, the other is
// still PAL's 13340 or -3390.
const value_case VALUES[] = {
    {{}, 10000, -2510, 0.5, 0, nullptr},
    {{"--pal"}, 13340, -3390, 0.5, 0, nullptr},
    {{"--upper-limit=110", "--lower-limit=-20"}, 11000, -2000, 0.5, 0, nullptr},
    {{"--upper-limit", "110", "--lower-limit", "-20"}, 11000, -2000, 0.5, 0, nullptr},  // a negative next word
    {{"-upper-limit", "120", "-lower-limit=-40"}, 12000, -4000, 0.5, 0, nullptr},
    {{"--up=135.71", "--low", "-42.86", "-p"}, 13571, -4286, 0.5, 0, nullptr},          // abbreviations
    {{"--pal", "--upper-limit=140"}, 14000, -3390, 0.5, 0, nullptr},                     // the other keeps PAL's
    {{"--upper-limit=+50", "--lower-limit=0"}, 5000, 0, 0.5, 0, nullptr},
    {{"--upper-limit=200.00", "--lower-limit=-100"}, 20000, -10000, 0.5, 0, nullptr},
    {{"--upper-limit=099.9", "--lower-limit=-.5"}, 9990, -50, 0.5, 0, nullptr},
    {{"--lower-limit=-0", "--upper-limit=100."}, 10000, 0, 0.5, 0, nullptr},
    {{"--upper-limit=110", "--upper-limit=120"}, 12000, -2510, 0.5, 0, nullptr},        // the last one counts
    {{"--luma-share=0"}, 10000, -2510, 0.0, 0, nullptr},
    {{"--luma-share", "1"}, 10000, -2510, 1.0, 0, nullptr},
    {{"--luma=.25"}, 10000, -2510, 0.25, 0, nullptr},
    {{"--luma-share=0.1"}, 10000, -2510, 0.1, 0, nullptr},                                // as strtod rounds it
    {{"--luma-share=-0"}, 10000, -2510, 0.0, 0, nullptr},
    {{"--ensure-legal", "in.ppm"}, 10000, -2510, 0.5, 1, "in.ppm"},
    {{"in.ppm", "--ens", "--upper-limit", "105"}, 10500, -2510, 0.5, 1, "in.ppm"},
    {{"--", "--upper-limit=110"}, 10000, -2510, 0.5, 0, "--upper-limit=110"},
};

TEST(CommandLine, OptionValues) {
    for (const value_case& c : VALUES) {
        std::string shown;
        for (const std::string& w : c.args) shown += w + " ";
        SCOPED_TRACE(shown);
        run_settings s;
        parse(c.args, &s);
        EXPECT_EQ(s.levels.upper, c.upper);
        EXPECT_EQ(s.levels.lower, c.lower);
        // An exact comparison of doubles: for "0.1" the parser must arrive at the same double as
        // the literal 0.1 in the table.
        EXPECT_EQ(s.levels.luma_share, c.share);
        // -0.0 equals 0.0, so the comparison above would let the row "--luma-share=-0" through
        // with a negative zero; the sign has to be tested by itself.
        EXPECT_FALSE(std::signbit(s.levels.luma_share));
        EXPECT_EQ(s.ensure_legal != 0, c.ensure_legal != 0);
        // PAL is held in two places, the settings and their levels, and the two must agree.
        EXPECT_EQ(s.levels.pal != 0, s.pal != 0);
        if (c.input)
            EXPECT_STREQ(s.input_path, c.input);
        else
            EXPECT_EQ(s.input_path, nullptr);
        free(const_cast<char*>(s.input_path));
    }
}

// Threads: as asked, one for each processor for 0, and never more than
// the processors the run may use (here, with one processor, never more
// than one), nor more than eight.
TEST(CommandLine, ThreadsAreNoMoreThanTheProcessors) {
    // The mask on entry, kept to be put back at the end.
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    const int processors = processors_available();
    const int most = processors < 8 ? processors : 8;
    // The expected counts depend on the machine. With 4 processors the five rows expect 1, 2, 4, 4
    // and 4 threads; with 16 they expect 1, 2, 8, 8 and 8.
    const struct {
        const char* option;
        int threads;
    } cases[] = {{"--threads=1", 1}, {"--threads=2", processors < 2 ? processors : 2}, {"--threads=0", most},
                 {"--threads=9", most}, {"--threads=256", most}};
    for (const auto& c : cases) {
        run_settings s;
        parse({c.option}, &s);
        EXPECT_EQ(s.threads, c.threads) << c.option;
    }
    run_settings s;
    parse({}, &s);
    EXPECT_EQ(s.threads, 1) << "the default";
    // Binds this thread to the processor it is running on, which is sure to be one it may use. The
    // count must then follow the affinity mask, not the number of processors in the machine, and
    // even a request for 7 threads gives 1.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    for (const char* option : {"--threads=0", "--threads=2", "--threads=7"}) {
        parse({option}, &s);
        // EXPECT and not ASSERT: a failure here must not leave the function before the mask is
        // restored.
        EXPECT_EQ(s.threads, 1) << option << " on one processor";
    }
    // Without this, later tests in the same process would run on, and count, a single processor.
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
}

// Messages about a value give the option's full name, even where it was typed as "--lower". Form,
// range and number of decimals are separate complaints: "110x" is no number, 200.01 is just past
// the range, and 110.125 lies within it but has three decimals. A number of 23 digits is out of
// range too, and must not wrap round to something accepted. In the row with "110", "a.ppm" and
// "b.ppm", 110 is taken as the limit's value, so the extra operand is b.ppm.
const rejected_case BAD_VALUES[] = {
    {{"--upper-limit"}, "^tvlegal: option '--upper-limit' needs a value\n$"},
    {{"in.ppm", "--lower"}, "^tvlegal: option '--lower-limit' needs a value\n$"},
    {{"--upper-limit="}, "^tvlegal: option '--upper-limit': value '' is not a decimal number\n$"},
    {{"--upper-limit=110x"}, "^tvlegal: option '--upper-limit': value '110x' is not a decimal number\n$"},
    {{"--upper-limit", "inf"}, "^tvlegal: option '--upper-limit': value 'inf' is not a decimal number\n$"},
    {{"--luma-share=nan"}, "^tvlegal: option '--luma-share': value 'nan' is not a decimal number\n$"},
    {{"--luma-share=0x1"}, "^tvlegal: option '--luma-share': value '0x1' is not a decimal number\n$"},
    {{"--luma-share=1e-1"}, "^tvlegal: option '--luma-share': value '1e-1' is not a decimal number\n$"},
    {{"--luma-share=1e999"}, "^tvlegal: option '--luma-share': value '1e999' is not a decimal number\n$"},
    {{"--luma-share= 0.5"}, "^tvlegal: option '--luma-share': value ' 0.5' is not a decimal number\n$"},
    {{"--luma-share=."}, "^tvlegal: option '--luma-share': value '.' is not a decimal number\n$"},
    {{"--luma-share=--1"}, "^tvlegal: option '--luma-share': value '--1' is not a decimal number\n$"},
    {{"--upper-limit=1,5"}, "^tvlegal: option '--upper-limit': value '1,5' is not a decimal number\n$"},
    {{"--upper-limit=300"}, "^tvlegal: option '--upper-limit': value '300' is out of range \\(50 to 200\\)\n$"},
    {{"--upper-limit=49.99"}, "^tvlegal: option '--upper-limit': value '49.99' is out of range \\(50 to 200\\)\n$"},
    {{"--upper-limit=200.01"}, "out of range \\(50 to 200\\)\n$"},
    {{"--upper-limit=99999999999999999999999"}, "value '99999999999999999999999' is out of range"},
    {{"--lower-limit=20"}, "^tvlegal: option '--lower-limit': value '20' is out of range \\(-100 to 0\\)\n$"},
    {{"--lower-limit", "-100.01"}, "value '-100.01' is out of range \\(-100 to 0\\)\n$"},
    {{"--upper-limit=110.125"}, "^tvlegal: option '--upper-limit': value '110.125' has more than 2 decimals\n$"},
    {{"--luma-share=1.5"}, "^tvlegal: option '--luma-share': value '1.5' is out of range \\(0 to 1\\)\n$"},
    {{"--luma-share=-0.1"}, "value '-0.1' is out of range \\(0 to 1\\)\n$"},
    {{"--ensure-legal=1"}, "^tvlegal: option '--ensure-legal=1' takes no value\n$"},
    {{"--upper-limit", "110", "a.ppm", "b.ppm"}, "^tvlegal: too many arguments: extra operand 'b.ppm'"},
    {{"--spec=r103"}, "^tvlegal: option '--spec': value 'r103' is not a name --spec takes \\(ntsc, pal, us, "
                      "us-graphics, ebu-r103, ebu-r103-v1, dpp; --spec=list says what each sets\\)\n$"},
    {{"--spec"}, "^tvlegal: option '--spec' needs a value\n$"},
    {{"--tests=rgb,chroma"}, "^tvlegal: option '--tests': value 'rgb,chroma' is not a list of tests"},
    {{"--tests="}, "^tvlegal: option '--tests': value '' is empty\n$"},
    {{"--tests=rgb,"}, "^tvlegal: option '--tests': value 'rgb,' is not a list of tests"},
    {{"--spec=us", "--pal"}, "^tvlegal: --pal and --spec=us are conflicting options\\.\n$"},
    {{"--ebu-r103", "--spec=dpp"}, "^tvlegal: --ebu-r103 and --spec=dpp are conflicting options\\.\n$"},
    {{"--tests=composite", "--y-high=100"}, "^tvlegal: --y-high and --tests=composite are conflicting options\\.\n$"},
    {{"--tests=rgb", "--with-composite"}, "^tvlegal: --with-composite and --tests=rgb are conflicting options\\.\n$"},
};

// The tests in force: a delivery standard's, the composite test by default; a test
// named, or one of its bounds given, is added; --tests names the set.
struct tests_case {
    std::vector<std::string> args;
    bool composite, rgb, luma, unfiltered;
    // Checked for every row, also for a test that is not in force: its bounds then still hold
    // their defaults or those of the standard.
    int32_t upper, lower, rgb_low, rgb_high, luma_low, luma_high;
    // 0.5 % is 500000. 0 differs from -1: it is a tolerance that was set, and allows nothing.
    int64_t tolerance;  // millionths of a percent; -1: none
};

// Options given beside a standard change only what they name: us-graphics with --upper-limit=95
// gets 9500 and keeps its lower limit of -2000. A bound also switches its test on, so --rgb-low=0
// alone adds the RGB test to the composite one.
const tests_case TESTS[] = {
    {{}, true, false, false, false, 10000, -2510, -500, 10500, -500, 10500, -1},
    {{"--rgb-low=0"}, true, true, false, false, 10000, -2510, 0, 10500, -500, 10500, -1},
    {{"--rgb-gamut", "--y-high=103"}, true, true, true, false, 10000, -2510, -500, 10500, -500, 10300, -1},
    {{"--ebu-r103"}, false, true, true, false, 10000, -2510, -500, 10500, -500, 10500, 1000000},
    {{"--spec=ebu-r103", "--tolerance=0.5"}, false, true, true, false, 10000, -2510, -500, 10500, -500, 10500, 500000},
    {{"--ebu-r103", "--with-composite", "--pal"}, true, true, true, false, 13340, -3390, -500, 10500, -500, 10500,
     1000000},
    {{"--spec=dpp"}, false, true, true, false, 10000, -2510, -500, 10500, -100, 10300, 0},
    {{"--spec=ebu-r103-v1", "--y-low=-2"}, false, true, true, false, 10000, -2510, -500, 10500, -200, 10300, 0},
    {{"--spec=pal"}, true, false, false, false, 13340, -3390, -500, 10500, -500, 10500, -1},
    {{"--spec=us"}, true, false, true, true, 11000, -2000, -500, 10500, -5000, 10000, -1},
    {{"--spec=us-graphics", "--upper-limit=95"}, true, false, true, true, 9500, -2000, -500, 10500, -5000, 9000, -1},
    {{"--tests=rgb"}, false, true, false, false, 10000, -2510, -500, 10500, -500, 10500, -1},
    {{"--tests=luma,composite", "--y-low=1"}, true, false, true, false, 10000, -2510, -500, 10500, 100, 10500, -1},
    {{"--spec=ebu-r103", "--tests=composite,rgb,luma"}, true, true, true, false, 10000, -2510, -500, 10500, -500,
     10500, 1000000},
};

TEST(CommandLine, StandardsAndTestsNameWhatJudges) {
    for (const tests_case& c : TESTS) {
        std::string shown;
        for (const std::string& w : c.args) shown += w + " ";
        SCOPED_TRACE(shown);
        run_settings s;
        parse(c.args, &s);
        const gamut_settings& g = s.gamut;
        // The field is the negative of the table's column: zero means that the composite test is
        // in force.
        EXPECT_EQ(g.composite_off == 0, c.composite);
        EXPECT_EQ(g.rgb != 0, c.rgb);
        EXPECT_EQ(g.luma != 0, c.luma);
        EXPECT_EQ(g.unfiltered != 0, c.unfiltered);
        EXPECT_EQ(s.levels.upper, c.upper);
        EXPECT_EQ(s.levels.lower, c.lower);
        EXPECT_EQ(g.rgb_low, c.rgb_low);
        EXPECT_EQ(g.rgb_high, c.rgb_high);
        EXPECT_EQ(g.luma_low, c.luma_low);
        EXPECT_EQ(g.luma_high, c.luma_high);
        EXPECT_EQ(s.tolerance_given != 0, c.tolerance >= 0);
        // The tolerance is compared only where one is expected; without one, only the flag
        // tolerance_given is checked.
        if (c.tolerance >= 0) {
            EXPECT_EQ(s.tolerance, c.tolerance);
        }
    }
}

// Each command line ends the run with status 1 and its one line.
template <size_t N>
void expect_rejected(const rejected_case (&cases)[N]) {
    // Sets the name that the expected messages begin with.
    pm_setprogram("tvlegal", nullptr, nullptr);
    for (const rejected_case& c : cases) {
        std::string shown;
        for (const std::string& w : c.args) shown += w + " ";
        SCOPED_TRACE(shown);
        run_settings s;
        // The statement runs in a child process, so its exit leaves the loop free to go on with
        // the next row. A command line that is wrongly accepted fails the row, since parse then
        // returns instead of exiting.
        EXPECT_EXIT(parse(c.args, &s), testing::ExitedWithCode(1), c.message);
    }
}

// GoogleTest runs suites whose names end in DeathTest ahead of the others, so the child processes
// are started before other tests can have left threads behind.
TEST(CommandLineDeathTest, BadValuesGiveOneLine) {
    expect_rejected(BAD_VALUES);
}

TEST(CommandLineDeathTest, RejectedCommandLines) {
    expect_rejected(REJECTED);
}

TEST(OptionParser, RemovesOptionsAndKeepsArgumentsInOrder) {
    // Both start at 7, a value no flag is expected to hold, so that the 0 found in b at the end
    // can only have been written by the parser.
    unsigned int a = 7, b = 7;
    optentry table[] = {
        {'a', "alpha", OPT_FLAG, {}, &a, 0},
        {'b', "beta", OPT_FLAG, {}, &b, 0},
        {0, nullptr, OPT_END, {}, nullptr, 0},
    };
    arg_vector args;
    make_args({"one", "-a", "two", "-", "--", "--beta"}, &args);
    int argc = static_cast<int>(args.words.size());
    optParseOptions3(&argc, args.pointers.data(), optstruct3{1, 0, table}, sizeof(optstruct3), 0);
    // Seven words went in, the program name among them. "-a" and "--" are removed, which leaves
    // five; "--beta" comes after "--" and stays as an operand, so it does not set b.
    ASSERT_EQ(argc, 5);
    EXPECT_STREQ(args.pointers[0], "tvlegal");
    EXPECT_STREQ(args.pointers[1], "one");
    EXPECT_STREQ(args.pointers[2], "two");
    EXPECT_STREQ(args.pointers[3], "-");
    EXPECT_STREQ(args.pointers[4], "--beta");
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 0u);  // written even when absent
}

// The kinds the program does not use yet: a string, a whole number with a
// short letter.
void parse_typed(std::vector<std::string> words, const char** name, int64_t* count, double* ratio, int* argc_left) {
    unsigned int name_given = 0, count_given = 0, ratio_given = 0;
    // A row fills just the one pointer that suits its kind, out of those for a double, an int64_t
    // and a string; the two numbers after them are the least and greatest value, 0 to 8 for count
    // and -2 to 2 for ratio.
    optentry table[] = {
        {0, "name", OPT_STRING, {nullptr, nullptr, name, 0, 0, 0}, &name_given, 0},
        {'n', "count", OPT_FIXED, {nullptr, count, nullptr, 0, 8, 0}, &count_given, 0},
        {0, "ratio", OPT_NUMBER, {ratio, nullptr, nullptr, -2, 2, 0}, &ratio_given, 0},
        {0, nullptr, OPT_END, {}, nullptr, 0},
    };
    static arg_vector args;  // the string value points into it
    // This replaces the words of the call before, so a name that call returned must be read before
    // the next call.
    make_args(std::move(words), &args);
    int argc = static_cast<int>(args.words.size());
    optParseOptions3(&argc, args.pointers.data(), optstruct3{1, 0, table}, sizeof(optstruct3), 0);
    *argc_left = argc;
}

TEST(OptionParser, StringsWholeNumbersAndShortLettersWithValues) {
    const char* name = nullptr;
    int64_t count = -1;
    double ratio = 0;
    int argc = 0;
    // "-x" looks like an option but is taken as the value of --name, because a value is due there.
    // Only the program name and "file" are left, hence a count of 2.
    parse_typed({"--name", "-x", "file", "-n", "7", "--ratio=-1.25"}, &name, &count, &ratio, &argc);
    EXPECT_STREQ(name, "-x");
    EXPECT_EQ(count, 7);
    EXPECT_EQ(ratio, -1.25);
    EXPECT_EQ(argc, 2);
    // The word is split at its first "=", so the rest, "a=b", is the value. "008" is read as
    // decimal; leading zeros do not make it octal.
    parse_typed({"--na=a=b", "--count=008"}, &name, &count, &ratio, &argc);
    EXPECT_STREQ(name, "a=b");
    EXPECT_EQ(count, 8);
}

TEST(OptionParserDeathTest, BadValuesOfEachKind) {
    pm_setprogram("tvlegal", nullptr, nullptr);
    // These can stay unset: the calls that would fill them run in child processes, and the test
    // never reads them.
    const char* name;
    int64_t count;
    double ratio;
    int argc;
    EXPECT_EXIT(parse_typed({"--name="}, &name, &count, &ratio, &argc), testing::ExitedWithCode(1),
                "^tvlegal: option '--name': value '' is empty\n$");
    // Given by its short letter, the option is still reported by its long name. 2.5 lies within 0
    // to 8, so it is refused for its form and not its range.
    EXPECT_EXIT(parse_typed({"-n", "2.5"}, &name, &count, &ratio, &argc), testing::ExitedWithCode(1),
                "^tvlegal: option '--count': value '2.5' is not a whole number\n$");
    EXPECT_EXIT(parse_typed({"--count", "9"}, &name, &count, &ratio, &argc), testing::ExitedWithCode(1),
                "^tvlegal: option '--count': value '9' is out of range \\(0 to 8\\)\n$");
    EXPECT_EXIT(parse_typed({"-n"}, &name, &count, &ratio, &argc), testing::ExitedWithCode(1),
                "^tvlegal: option '--count' needs a value\n$");
}

}  // namespace
