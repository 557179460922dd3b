#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filter.h"

namespace {

// A mutable argument vector, as main receives it.
struct arg_vector {
    std::vector<std::string> words;
    std::vector<char*> pointers;
};

void make_args(std::vector<std::string> words, arg_vector* args) {
    args->words = std::move(words);
    args->words.insert(args->words.begin(), "tvlegal");
    args->pointers.clear();
    for (std::string& w : args->words) args->pointers.push_back(&w[0]);
    args->pointers.push_back(nullptr);
}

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
    {{"-deb", "--p"}, nullptr, 0, 1, 1, select_all, 0},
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
        EXPECT_EQ(s.verbose != 0, c.verbose != 0);
        EXPECT_EQ(s.debug != 0, c.debug != 0);
        EXPECT_EQ(s.pal != 0, c.pal != 0);
        EXPECT_EQ(s.selection, c.selection);
        EXPECT_EQ(s.scale != 0, c.scale != 0);
        free(const_cast<char*>(s.input_path));  // the program keeps it to the end
    }
}

struct rejected_case {
    std::vector<std::string> args;
    const char* message;  // a regular expression for the one line on stderr
};

const char CONFLICT[] =
    "^tvlegal: --legalonly, --illegalonly, and --correctedonly are conflicting options\\.  "
    "Specify at most one of these\\.\n$";

const rejected_case REJECTED[] = {
    {{"a.ppm", "b.ppm"}, "^tvlegal: too many arguments"},
    {{"-", "-"}, "^tvlegal: too many arguments"},
    {{"-l", "-c", "a.ppm", "b.ppm"}, "^tvlegal: too many arguments"},  // the count is tested first
    {{"-l", "-i"}, CONFLICT},
    {{"--correctedonly", "--legalonly"}, CONFLICT},
    {{"-i", "-c"}, CONFLICT},
    {{"-l", "-i", "-c"}, CONFLICT},
    {{"--bogus"}, "^tvlegal: unrecognized option '--bogus'\n$"},
    {{"-x"}, "^tvlegal: unrecognized option '-x'\n$"},
    {{"-vp"}, "^tvlegal: unrecognized option '-vp'\n$"},
    {{"--ver"}, "^tvlegal: ambiguous option '--ver' \\(could be --verbose, --version\\)\n$"},
    {{"--pal=1"}, "^tvlegal: option '--pal=1' takes no value\n$"},
    {{"--hel=x"}, "^tvlegal: option '--hel=x' takes no value\n$"},
    {{"-5"}, "^tvlegal: unrecognized option '-5'\n$"},
};

TEST(CommandLineDeathTest, RejectedCommandLines) {
    pm_setprogram("tvlegal", nullptr, nullptr);
    for (const rejected_case& c : REJECTED) {
        std::string shown;
        for (const std::string& w : c.args) shown += w + " ";
        SCOPED_TRACE(shown);
        run_settings s;
        EXPECT_EXIT(parse(c.args, &s), testing::ExitedWithCode(1), c.message);
    }
}

TEST(OptionParser, RemovesOptionsAndKeepsArgumentsInOrder) {
    unsigned int a = 7, b = 7;
    optentry table[] = {
        {'a', "alpha", OPT_FLAG, nullptr, &a, 0},
        {'b', "beta", OPT_FLAG, nullptr, &b, 0},
        {0, nullptr, OPT_END, nullptr, nullptr, 0},
    };
    arg_vector args;
    make_args({"one", "-a", "two", "-", "--", "--beta"}, &args);
    int argc = static_cast<int>(args.words.size());
    optParseOptions3(&argc, args.pointers.data(), optstruct3{1, 0, table}, sizeof(optstruct3), 0);
    ASSERT_EQ(argc, 5);
    EXPECT_STREQ(args.pointers[0], "tvlegal");
    EXPECT_STREQ(args.pointers[1], "one");
    EXPECT_STREQ(args.pointers[2], "two");
    EXPECT_STREQ(args.pointers[3], "-");
    EXPECT_STREQ(args.pointers[4], "--beta");
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 0u);  // written even when absent
}

}  // namespace
