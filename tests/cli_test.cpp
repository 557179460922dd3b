// End-to-end runs of the real tvlegal binary on small fixtures.
#include <gtest/gtest.h>

#include <regex.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <random>
#include <string>
#include <vector>

#include "limit.h"

namespace {

struct run_result {
    int status;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

template <size_t N>
std::string bytes_of(const char (&text)[N]) {
    return std::string(text, N - 1);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

std::string& work_dir_name() {
    static std::string dir;
    return dir;
}

void remove_work_dir() {
    if (std::system(("rm -rf " + work_dir_name()).c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", work_dir_name().c_str());
}

// A scratch folder for the runs, removed when the tests end.
const std::string& work_dir() {
    std::string& dir = work_dir_name();
    if (dir.empty()) {
        char name[] = "/tmp/tvlegal-cli-XXXXXX";
        dir = mkdtemp(name);
        std::atexit(remove_work_dir);
    }
    return dir;
}

int shell_status(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return -1;
}

// The command that runs the binary: TVLEGAL_TEST_WRAPPER, when set, goes
// before it (for instance "valgrind -q --error-exitcode=99").
std::string tool_command() {
    const char* wrapper = std::getenv("TVLEGAL_TEST_WRAPPER");
    return (wrapper && *wrapper) ? std::string(wrapper) + " " TVLEGAL_BIN : std::string(TVLEGAL_BIN);
}

// Runs "tvlegal ARGS" in the work folder with the bytes on standard input;
// redirect replaces the capture of standard output when given.
// Runs the tool on the input, given as a file on standard input, or piped.
void run_tool(const std::string& args, const std::string& input, run_result* result,
              const std::string& redirect = "> out", bool piped = false) {
    const std::string& dir = work_dir();
    write_file(dir + "/in", input);
    std::string command = "cd " + dir + " && " + (piped ? "cat in | " : "") + tool_command() + " " + args +
                          (piped ? " " : " < in ") + redirect + " 2> err";
    result->status = shell_status(std::system(command.c_str()));
    result->out = read_file(dir + "/out");
    result->err = read_file(dir + "/err");
    std::remove((dir + "/out").c_str());
}

// White (legal), red (below in NTSC), yellow (above in NTSC).
const std::string THREE = "P3\n3 1\n255\n255 255 255  255 0 0  255 255 0\n";
const std::string HEADER = "P6\n3 1\n255\n";
const std::string CORRECTED = HEADER + bytes_of("\xff\xff\xff\xfd\x0f\x0f\xc9\xc9\x29");
const std::string UNCHANGED = HEADER + bytes_of("\xff\xff\xff\xff\x00\x00\xff\xff\x00");

TEST(Cli, FileDashAndStandardInputGiveTheSameImage) {
    run_result r;
    for (const char* args : {"", "-", "in", "-- in", "--verbose in"}) {
        SCOPED_TRACE(args);
        run_tool(args, THREE, &r);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, CORRECTED);
    }
}

TEST(Cli, EachSelection) {
    struct selection_case {
        const char* args;
        std::string out;
    };
    const selection_case cases[] = {
        {"", CORRECTED},
        {"--legalonly", HEADER + bytes_of("\xff\xff\xff\x00\x00\x00\x00\x00\x00")},
        {"--illegalonly", HEADER + bytes_of("\x00\x00\x00\xff\x00\x00\xff\xff\x00")},
        {"--correctedonly", HEADER + bytes_of("\x00\x00\x00\xfd\x0f\x0f\xc9\xc9\x29")},
        {"-l -l", HEADER + bytes_of("\xff\xff\xff\x00\x00\x00\x00\x00\x00")},
        {"--pal", UNCHANGED},
        {"--pal --illegalonly", HEADER + std::string(9, '\0')},
    };
    run_result r;
    for (const selection_case& c : cases) {
        SCOPED_TRACE(c.args);
        run_tool(c.args, THREE, &r);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
}

TEST(Cli, VerboseTotalsOverSeveralImages) {
    // 3 images: THREE (1 above, 1 below), a 16-bit one (NTSC (0, 1000, 0)
    // above, kept at maxval 1000 and clamped), and one with zero rows.
    std::string input = THREE + "P3 2 1 1000 0 1000 0  10 10 10\n" + "P6 4 0 255\n";
    run_result r;
    run_tool("--verbose", input, &r);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, CORRECTED + bytes_of("P6\n2 1\n1000\n\x00\x00\x00\xd8\x00\x00\x00\x0a\x00\x0a\x00\x0a") +
                         "P6\n4 0\n255\n");
    EXPECT_EQ(r.err,
              "tvlegal: warning: image 2 has maxval 1000, but samples are judged on the fixed scale of 255, so most "
              "colours count as far above the limit; give --scale to judge them on the image's own maxval\n"
              "tvlegal: 3 images processed.\n"
              "tvlegal: 2 pixels were above the saturation limit.\n"
              "tvlegal: 1 pixels were below the saturation limit.\n"
              "tvlegal: That is 40.00 % of the area above and 20.00 % below.\n"
              "tvlegal: Judged by the defaults (--spec=ntsc) and the options given: the composite test "
              "(NTSC, 100 to -25.1 % of white); no tolerance.\n"
              // Images without a rate are named by number; the empty image
              // ends the event above.
              "tvlegal: 2 events:\n"
              "tvlegal: COMPOSITE GAMUT ERROR (HIGH) image 1 to image 2 (2 frames): worst 461.74 IRE (limit 100 IRE) "
              "at image 2; largest area 50.00 %.\n"
              "tvlegal: COMPOSITE GAMUT ERROR (LOW) image 1 (1 frame): worst -33.32 IRE (limit -25.1 IRE); largest "
              "area 33.33 %.\n");
}

TEST(Cli, DebugReportsOnlyTheFirstChangedColour) {
    run_result r;
    run_tool("--debug", "P3 3 1 255 255 0 0  0 0 255  255 0 0\n", &r);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "tvlegal: Mapping 255 0 0 -> 253 15 15\n"
              "tvlegal: Mapping 255 0 0 -> 253 15 15\n");
    // The report follows that colour into later images, and every pixel,
    // whatever the selection.
    run_tool("-V --legalonly", "P3 1 1 255 255 255 0\nP3 2 1 255 0 0 255 255 255 0\n", &r);
    EXPECT_EQ(r.err,
              "tvlegal: Mapping 255 255 0 -> 201 201 41\n"
              "tvlegal: Mapping 255 255 0 -> 201 201 41\n");
    run_tool("-V", "P3 2 1 255 255 255 255 12 34 56\n", &r);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

TEST(Cli, StandardOutputCarriesImageDataOnly) {
    run_result quiet, chatty;
    run_tool("", THREE + THREE, &quiet);
    run_tool("-v -V", THREE + THREE, &chatty);
    EXPECT_EQ(chatty.out, quiet.out);
    EXPECT_NE(chatty.err, "");
}

TEST(Cli, ArgumentErrorsComeBeforeAnyImageIsRead) {
    run_result r;
    run_tool("no-such-a.ppm no-such-b.ppm", THREE, &r);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("tvlegal: too many arguments", 0), 0u) << r.err;
    run_tool("-i -c", THREE, &r);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "tvlegal: --legalonly, --illegalonly, and --correctedonly are conflicting options.  "
              "Specify at most one of these.\n");
    run_tool("--nonsense", THREE, &r);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tvlegal: unrecognized option '--nonsense'\n");
}

TEST(Cli, HelpAndVersionAnswerAtOnce) {
    run_result help, version, r;
    run_tool("--help", "", &help);  // an empty input would fail if it were read
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    for (const char* option : {"--verbose", "--debug", "--pal", "--legalonly", "--illegalonly", "--correctedonly"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    run_tool("-version", "", &version);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("tvlegal ", 0), 0u);
    EXPECT_EQ(version.err, "");
    // Unique abbreviations answer the same, wherever they stand.
    for (const char* args : {"--hel", "-he", "--pal --hel", "in --help"}) {
        run_tool(args, "", &r);
        EXPECT_EQ(r.status, 0) << args;
        EXPECT_EQ(r.out, help.out) << args;
        EXPECT_EQ(r.err, "") << args;
    }
    for (const char* args : {"--vers", "-versi"}) {
        run_tool(args, "", &r);
        EXPECT_EQ(r.status, 0) << args;
        EXPECT_EQ(r.out, version.out) << args;
    }
    run_tool("--ver", "", &r);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "tvlegal: ambiguous option '--ver' (could be --verbose, --version)\n");
}

TEST(Cli, InputFailuresGiveOneLineAndKeepEarlierImages) {
    struct failure_case {
        const char* args;
        std::string input;
        std::string out;  // what standard output holds when the run ends
        std::string err;
    };
    const failure_case cases[] = {
        {"", "", "", "tvlegal: standard input: empty input, no image\n"},
        {"no-such.ppm", THREE, "", "tvlegal: cannot open 'no-such.ppm': No such file or directory\n"},
        {"/", THREE, "", "tvlegal: cannot read '/': Is a directory\n"},
        {"in", THREE + "P6 3 2 255\n" + std::string(10, 'x'), CORRECTED + "P6\n3 2\n255\n" + bytes_of("xxxxxxxxx"),
         "tvlegal: in: image 2, row 2 of 2: raster cut short: unexpected end of input\n"},
        {"", THREE + "\nBM", CORRECTED,
         "tvlegal: standard input: image 2: not a PPM, PGM, PBM or PAM image: bad magic number ('B', 'M'; expected P1 to P7)\n"},
    };
    run_result r;
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.err);
        run_tool(c.args, c.input, &r);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

// True when the extended regular expression matches somewhere in text.
bool matches(const std::string& text, const char* pattern) {
    regex_t compiled;
    if (regcomp(&compiled, pattern, REG_EXTENDED | REG_NOSUB) != 0) return false;
    bool found = regexec(&compiled, text.c_str(), 0, nullptr, 0) == 0;
    regfree(&compiled);
    return found;
}

// Each failure: status 1, exactly one line on standard error saying what and
// where, and every image before the failing one whole on standard output.
TEST(CliFailures, BadInputAfterAGoodImage) {
    struct failure_case {
        const char* why;
        std::string bad;      // follows a good image
        const char* message;  // the one line, as a regular expression
    };
    const failure_case cases[] = {
        {"unknown magic", "BM\x36", "image 2: not a PPM, PGM, PBM or PAM image: bad magic number \\('B', 'M'"},
        {"truncated header", "P6 12 ", "image 2: header cut short: no height$"},
        {"truncated raw raster", "P6 2 2 255\n\x01\x02\x03\x04\x05\x06\x07", "image 2, row 2 of 2: raster cut short"},
        {"truncated plain raster", "P3 2 1 255 1 2 3 4", "image 2, row 1 of 1: raster cut short"},
        {"30-digit width", "P6 123456789012345678901234567890 1 255\n", "image 2: width is too large"},
        {"width 2^31", "P6 2147483648 1 255\n", "image 2: width is too large"},
        {"height 2^31", "P6 1 2147483648 255\n", "image 2: height is too large"},
        // Memory for the row is asked for as far as the input goes, or,
        // for rows of samples, at once: then it is named with its size.
        {"row of 2^31 - 1 pixels", "P6 2147483647 1 65535\n\x01",
         "image 2(: cannot allocate 25769803764 bytes for a row of 2147483647 pixels: out of memory|"
         ", row 1 of 1: raster cut short: unexpected end of input)$"},
        {"width x rows beyond 2^63", "P6 2147483647 2147483647 255\nxyz",
         "image 2, row 1 of 2147483647: raster cut short: unexpected end of input$"},
        {"maxval 0", "P6 1 1 0\n", "image 2: maxval 0 is out of range \\(1 to 65535\\)$"},
        {"maxval 65536", "P6 1 1 65536\n", "image 2: maxval 65536 is out of range"},
        {"maxval 70000", "P3 1 1 70000\n", "image 2: maxval 70000 is out of range"},
        {"raw 8-bit sample above maxval", "P6 1 1 200\n\x01\xc9\x01", "image 2, row 1 of 1: sample 201 exceeds maxval 200$"},
        {"raw 16-bit sample above maxval", std::string("P6 1 1 300\n\x00\x01\x01\x2d\x00\x00", 17),
         "image 2, row 1 of 1: sample 301 exceeds maxval 300$"},
        {"plain sample above maxval", "P3 1 1 7 1 8 1", "image 2, row 1 of 1: sample 8 exceeds maxval 7$"},
        {"negative plain sample", "P3 1 1 255 -1 0 0", "image 2, row 1 of 1: expected a sample, found '-'$"},
        {"non-digit in a plain raster", "P2 1 1 255 q", "image 2, row 1 of 1: expected a sample, found 'q'$"},
        {"comment to end of input", "P6 1 1 #", "image 2: header cut short: no maxval$"},
        {"junk after the last image", "junk\n", "image 2: not a PPM, PGM, PBM or PAM image"},
        {"PAM without ENDHDR", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\n", "image 2: header cut short: no ENDHDR$"},
        {"PAM of depth 6", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 6\nMAXVAL 255\nENDHDR\n", "image 2: depth 6 is not one"},
        {"PAM raster cut short", "P7\nWIDTH 1\nHEIGHT 3\nDEPTH 4\nMAXVAL 255\nENDHDR\n\x01\x02\x03\x04\x05",
         "image 2, row 2 of 3: raster cut short"},
    };
    run_result r;
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.why);
        // --scale: a deep image on the fixed scale would add a warning line.
        run_tool("--scale", THREE + c.bad, &r);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out.substr(0, CORRECTED.size()), CORRECTED);
        ASSERT_FALSE(r.err.empty());
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;  // one line
        EXPECT_EQ(r.err.rfind("tvlegal: standard input: ", 0), 0u) << r.err;
        EXPECT_TRUE(matches(r.err.substr(0, r.err.size() - 1), c.message)) << r.err;
    }
}

// Rows of zero pixels hold no bytes: two billion of them are no work.
TEST(Cli, ZeroWidthImageWithManyRows) {
    run_result r;
    run_tool("-v", "P6 0 2147483647 255\n" + THREE, &r);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "P6\n0 2147483647\n255\n" + CORRECTED);
    EXPECT_EQ(r.err.rfind("tvlegal: 2 images processed.\n", 0), 0u);
}

TEST(CliFailures, ReadErrorOnStandardInput) {
    const std::string& dir = work_dir();
    std::string command = "cd " + dir + " && " + tool_command() + " < / > out 2> err";
    EXPECT_EQ(shell_status(std::system(command.c_str())), 1);
    EXPECT_EQ(read_file(dir + "/out"), "");
    EXPECT_EQ(read_file(dir + "/err"), "tvlegal: standard input: error reading: Is a directory\n");
}

TEST(CliFailures, UnreadableInputFileIsNamed) {
    const std::string path = work_dir() + "/locked.ppm";
    write_file(path, THREE);
    chmod(path.c_str(), 0);
    // The superuser reads any file: run the program as nobody instead.
    std::string as_nobody;
    if (geteuid() == 0) {
        if (std::system("command -v setpriv > /dev/null") != 0)
            GTEST_SKIP() << "running as root without setpriv to run the program as another user";
        chmod(work_dir().c_str(), 0755);
        as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
        // The build may lie in a folder nobody cannot enter (a home of
        // mode 0700, a mktemp -d folder).
        if (std::system((as_nobody + tool_command() + " --version > /dev/null 2>&1").c_str()) != 0)
            GTEST_SKIP() << "nobody cannot run " << tool_command() << " from where it was built";
    }
    run_result r;
    const std::string& dir = work_dir();
    std::string command = "cd " + dir + " && " + as_nobody + tool_command() + " locked.ppm < /dev/null > out 2> err";
    r.status = shell_status(std::system(command.c_str()));
    r.out = read_file(dir + "/out");
    r.err = read_file(dir + "/err");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "tvlegal: cannot open 'locked.ppm': Permission denied\n");
}

// Corrected raw bytes of a picture large enough to pass the output buffer.
std::string big_picture() {
    std::string row;
    for (int i = 0; i < 1024; ++i) row += bytes_of("\xff\x00\x00");
    std::string image = "P6\n1024 1024\n255\n";
    for (int i = 0; i < 1024; ++i) image += row;
    return image;
}

TEST(Cli, LostOutputIsAFailure) {
    run_result r;
    for (const std::string& input : {THREE, big_picture()}) {
        run_tool("", input, &r, "> /dev/full");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "tvlegal: error writing standard output: No space left on device\n");
        run_tool("", input, &r, ">&-");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "tvlegal: standard output is closed: the images would be lost\n");
    }
}

TEST(Cli, ReaderThatGoesAwayEndsTheRunBySigpipe) {
    const std::string& dir = work_dir();
    write_file(dir + "/in", big_picture());
    std::string command =
        "cd " + dir + " && { " + tool_command() + " < in 2> err; echo $? > status; } | head -c 100 > out";
    ASSERT_EQ(shell_status(std::system(command.c_str())), 0);
    // The shell's status for a child killed by SIGPIPE is 128 + 13.
    EXPECT_EQ(read_file(dir + "/status"), "141\n");
    EXPECT_EQ(read_file(dir + "/out").size(), 100u);
}

// Widens raw 8-bit PPM bytes to maxval 65535 by 257: 255 becomes 65535.
std::string widen(const std::string& image, const std::string& header8, const std::string& header16) {
    std::string out = header16;
    for (size_t i = header8.size(); i < image.size(); ++i) out += std::string(2, image[i]);
    return out;
}

TEST(Cli, ScaleLeavesEightBitImagesAlone) {
    std::string bars = read_file(EXAMPLES_DIR "/bars.ppm");
    run_result plain, scaled;
    for (const char* mode : {"-v -V", "-v -V --pal", "-v --illegalonly"}) {
        run_tool(mode, bars + THREE, &plain);
        run_tool(std::string(mode) + " --scale", bars + THREE, &scaled);
        EXPECT_EQ(scaled.status, 0);
        EXPECT_EQ(scaled.out, plain.out) << mode;
        EXPECT_EQ(scaled.err, plain.err) << mode;
    }
}

TEST(Cli, ScaleGivesDeepImagesTheVerdictsOfTheirEightBitOriginals) {
    std::string bars = read_file(EXAMPLES_DIR "/bars.ppm");
    std::string header8 = "P6\n160 90\n255\n", header16 = "P6\n160 90\n65535\n";
    ASSERT_EQ(bars.rfind(header8, 0), 0u);
    run_result eight, deep, fixed;
    run_tool("-v", bars, &eight);
    run_tool("-v --scale", widen(bars, header8, header16), &deep);
    EXPECT_EQ(deep.status, 0);
    EXPECT_EQ(deep.err, eight.err);
    ASSERT_EQ(deep.out.size(), header16.size() + 2 * (bars.size() - header8.size()));
    size_t mismatches = 0;
    for (size_t i = header8.size(), j = header16.size(); i < eight.out.size(); ++i, j += 2) {
        unsigned v16 = (static_cast<unsigned char>(deep.out[j]) << 8) | static_cast<unsigned char>(deep.out[j + 1]);
        if (v16 / 257 != static_cast<unsigned char>(eight.out[i])) mismatches += 1;
    }
    EXPECT_EQ(mismatches, 0u);
    // Without the option the fixed divisor reads the deep bars as far above.
    run_tool("-v", widen(bars, header8, header16), &fixed);
    EXPECT_NE(fixed.err, eight.err);
}

// What the whole program must write for an image, worked out pixel by
// pixel with the per-pixel limiter, the selection and the writer's clamp;
// with levels, the limiter works to them.
std::string expected_output(const std::vector<rgb_pixel>& pixels, int cols, int rows, sample maxval, int pal,
                            bool scale, const std::string& selection, const limit_levels* levels = nullptr,
                            bool ensure_legal = false) {
    std::string out = "P6\n" + std::to_string(cols) + " " + std::to_string(rows) + "\n" + std::to_string(maxval) + "\n";
    limit_params params;
    if (levels) limit_make_params(*levels, &params);
    for (const rgb_pixel& in : pixels) {
        rgb_pixel corrected, shown;
        limit_status status;
        if (levels)
            limit_pixel_with(params, scale ? maxval : 255, in, &corrected, &status);
        else if (scale)
            limit_pixel_scaled(in, pal, maxval, &corrected, &status);
        else
            limit_pixel(in, pal, &corrected, &status);
        if (levels && ensure_legal && status != status_legal)
            limit_make_legal(params, scale ? maxval : 255, maxval, &corrected);
        bool legal = status == status_legal;
        const rgb_pixel black = {0, 0, 0};
        if (selection == "--legalonly")
            shown = legal ? in : black;
        else if (selection == "--illegalonly")
            shown = legal ? black : in;
        else if (selection == "--correctedonly")
            shown = legal ? black : corrected;
        else
            shown = corrected;
        for (sample v : {shown.r, shown.g, shown.b}) {
            v = v < 0 ? 0 : (v > maxval ? maxval : v);
            if (maxval > 255) out += static_cast<char>(v >> 8);
            out += static_cast<char>(v);
        }
    }
    return out;
}

std::string raw_image(const std::vector<rgb_pixel>& pixels, int cols, int rows, sample maxval) {
    std::string out = "P6\n" + std::to_string(cols) + " " + std::to_string(rows) + "\n" + std::to_string(maxval) + "\n";
    for (const rgb_pixel& p : pixels)
        for (sample v : {p.r, p.g, p.b}) {
            if (maxval > 255) out += static_cast<char>(v >> 8);
            out += static_cast<char>(v);
        }
    return out;
}

TEST(Cli, DeepImagesOnTheFixedScaleGetOneWarning) {
    const std::string deep = "P3 2 1 65535 65535 0 0  1000 1000 1000\n";
    const std::string warning =
        "tvlegal: warning: image 2 has maxval 65535, but samples are judged on the fixed scale of 255, so most "
        "colours count as far above the limit; give --scale to judge them on the image's own maxval\n";
    struct warning_case {
        const char* args;
        std::string input;
        std::string err;
    };
    const warning_case cases[] = {
        {"", THREE + deep + deep, warning},                     // the first deep image, once
        {"--illegalonly", THREE + deep + "P3 1 1 1000 1 2 3\n", warning},
        {"", THREE + "P3 1 1 255 1 2 3\n" + THREE, ""},          // never for 8 bits
        {"", "P6 1 1 200\n\x10\x20\x30", ""},
        {"--scale", THREE + deep + deep, ""},                    // never with --scale
        {"--ebu-r103 --tolerance=100", THREE + deep, ""},        // nor where the ranges alone judge, on maxval
        {"--ebu-r103 --with-composite --tolerance=100", THREE + deep, warning},
    };
    run_result r;
    for (const warning_case& c : cases) {
        SCOPED_TRACE(c.args + std::string(" ") + c.input);
        run_tool(c.args, c.input, &r);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.err);
    }
    // Standard output is what the limiter makes of the pixels, nothing more.
    const std::vector<rgb_pixel> pixels = {{65535, 0, 0}, {1000, 1000, 1000}};
    run_tool("", raw_image(pixels, 2, 1, 65535), &r);
    EXPECT_NE(r.err, "");
    EXPECT_EQ(r.out, expected_output(pixels, 2, 1, 65535, 0, false, ""));
    // The warning comes with the image's header, so a deep image that then
    // fails still had it.
    run_tool("", "P6 1 2 1000\n\x00\x01\x00\x02\x00\x03", &r);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("warning: image 1 has maxval 1000"), std::string::npos) << r.err;
}

TEST(CliExact, EveryEightBitColourThroughTheWholeProgram) {
    std::vector<rgb_pixel> pixels;
    pixels.reserve(1 << 24);
    for (int32_t v = 0; v < (1 << 24); ++v) pixels.push_back({v >> 16, (v >> 8) & 255, v & 255});
    std::string input = raw_image(pixels, 4096, 4096, 255);
    struct exact_case {
        const char* args;
        int pal;
        const char* selection;
    };
    const exact_case cases[] = {
        {"", 0, ""},
        {"--pal", 1, ""},
        {"--illegalonly", 0, "--illegalonly"},
        {"--debug --correctedonly", 0, "--correctedonly"},
        {"--legalonly --scale", 0, "--legalonly"},
    };
    run_result r;
    for (const exact_case& c : cases) {
        SCOPED_TRACE(c.args);
        run_tool(c.args, input, &r);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.out == expected_output(pixels, 4096, 4096, 255, c.pal, false, c.selection));
    }
}

TEST(CliExact, RandomDeepColoursThroughTheWholeProgram) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int32_t> any_sample(0, 65535);
    std::vector<rgb_pixel> pixels;
    for (int i = 0; i < 300 * 200; ++i) pixels.push_back({any_sample(random), any_sample(random), any_sample(random)});
    for (int32_t v = 0; v < 600; ++v) pixels[v * 97] = {v * 100, v * 100, v * 100};  // greys among them
    std::string input = raw_image(pixels, 300, 200, 65535);
    run_result r;
    for (int pal = 0; pal <= 1; ++pal)
        for (bool scale : {false, true}) {
            std::string args = std::string(pal ? "--pal" : "") + (scale ? " --scale" : "");
            SCOPED_TRACE(args);
            run_tool(args, input, &r);
            EXPECT_EQ(r.status, 0);
            EXPECT_TRUE(r.out == expected_output(pixels, 300, 200, 65535, pal, scale, ""));
        }
}

// Rows wider than the reader's buffer, and rows that straddle its refills,
// arriving through a pipe in whatever pieces it delivers.
TEST(CliExact, WideRowsThroughAPipe) {
    std::mt19937 random(11);
    std::uniform_int_distribution<int32_t> any_sample(0, 255);
    const int cols = 100003, rows = 3;
    std::vector<rgb_pixel> pixels;
    for (int i = 0; i < cols * rows; ++i) pixels.push_back({any_sample(random), any_sample(random), any_sample(random)});
    std::string image = raw_image(pixels, cols, rows, 255);
    const std::string& dir = work_dir();
    write_file(dir + "/in", image + "\n" + image);
    std::string command = "cd " + dir + " && cat in | " + tool_command() + " --verbose > out 2> err";
    ASSERT_EQ(shell_status(std::system(command.c_str())), 0);
    std::string expected = expected_output(pixels, cols, rows, 255, 0, false, "");
    EXPECT_TRUE(read_file(dir + "/out") == expected + expected);
    EXPECT_EQ(read_file(dir + "/err").rfind("tvlegal: 2 images processed.\n", 0), 0u);
}

TEST(Cli, BundledExample) {
    run_result r;
    run_tool("-v " EXAMPLES_DIR "/bars.ppm", "", &r);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "tvlegal: 1 images processed.\n"
              "tvlegal: 7200 pixels were above the saturation limit.\n"
              "tvlegal: 3600 pixels were below the saturation limit.\n"
              "tvlegal: That is 50.00 % of the area above and 25.00 % below.\n"
              "tvlegal: Judged by the defaults (--spec=ntsc) and the options given: the composite test "
              "(NTSC, 100 to -25.1 % of white); no tolerance.\n"
              "tvlegal: 2 events:\n"
              "tvlegal: COMPOSITE GAMUT ERROR (HIGH) image 1 (1 frame): worst 133.44 IRE (limit 100 IRE); largest "
              "area 50.00 %.\n"
              "tvlegal: COMPOSITE GAMUT ERROR (LOW) image 1 (1 frame): worst -33.44 IRE (limit -25.1 IRE); largest "
              "area 25.00 %.\n");
    EXPECT_EQ(r.out.size(), read_file(EXAMPLES_DIR "/bars.ppm").size());
}

}  // namespace

namespace {

// Every input kind the reader takes, one image each, and a stream of them.
std::string every_kind() {
    std::string bars = read_file(EXAMPLES_DIR "/bars.ppm");
    return bars + THREE + "P6 2 1 65535\n\xff\xff\x00\x00\x00\x00\x01\x00\x02\x00\x03\x00" +
           "P5 3 1 255\n\x00\x80\xff" + "P2 2 1 1000 0 1000\n" + "P4 9 1\n\xa5\x80" + "P1 3 1 0 1 0\n" +
           "P3 2 2 300 300 0 0  0 300 300  0 0 300  150 150 150\n" + "P6 0 3 255\n";
}

TEST(CliLimits, SpelledOutDefaultsChangeNothing) {
    std::vector<rgb_pixel> pixels;
    for (int32_t v = 0; v < (1 << 24); ++v) pixels.push_back({v >> 16, (v >> 8) & 255, v & 255});
    const std::string inputs[] = {every_kind(), raw_image(pixels, 4096, 4096, 255)};
    struct same_case {
        const char* plain;
        const char* spelled;
    };
    const same_case cases[] = {
        {"-v -V", "-v -V --upper-limit=100 --lower-limit=-25.1"},
        {"-v -V", "-v -V --upper-limit 100.00 --lower-limit -25.10 --luma-share=0.5"},
        {"-v -V --pal", "-v -V --pal --upper-limit=133.4 --lower-limit=-33.9"},
        {"-v --pal --scale", "-v --pal --scale --upper-limit=133.40 --lower-limit=-33.9 --luma-share=.5"},
        {"-v --illegalonly --scale", "-v --illegalonly --scale --upper-limit=100 --lower-limit=-25.1"},
        {"-v --correctedonly", "--luma-share=0.50 -v --correctedonly --lower-limit=-25.1"},
    };
    run_result plain, spelled;
    for (const std::string& input : inputs)
        for (const same_case& c : cases) {
            SCOPED_TRACE(c.spelled);
            run_tool(c.plain, input, &plain);
            run_tool(c.spelled, input, &spelled);
            EXPECT_EQ(plain.status, 0);
            EXPECT_EQ(spelled.status, 0);
            EXPECT_TRUE(spelled.out == plain.out);
            EXPECT_EQ(spelled.err, plain.err);
        }
}

// Random limits, shares, systems, depths and selections through the whole
// program, against the per-pixel limiter with the same levels.
TEST(CliLimits, RandomSettingsThroughTheWholeProgram) {
    std::mt19937 random(1216);
    std::uniform_int_distribution<int32_t> upper(5000, 20000), lower(-10000, 0), any_sample(0, 65535);
    const char* const selections[] = {"", "--legalonly", "--illegalonly", "--correctedonly"};
    run_result r;
    for (int k = 0; k < 16; ++k) {
        limit_levels levels = {k & 1, upper(random), lower(random), std::uniform_int_distribution<int>(0, 100)(random) / 100.0};
        sample maxval = (k & 2) ? 65535 : 255;
        bool scale = (k & 4) != 0;
        bool ensure = (k % 3) == 0;
        std::vector<rgb_pixel> pixels;
        for (int i = 0; i < 97 * 31; ++i)
            pixels.push_back({any_sample(random) % (maxval + 1), any_sample(random) % (maxval + 1),
                              any_sample(random) % (maxval + 1)});
        char args[256];
        std::snprintf(args, sizeof args, "%s %s %s --upper-limit=%d.%02d --lower-limit=-%d.%02d --luma-share=%.2f %s",
                      levels.pal ? "--pal" : "", scale ? "--scale" : "", ensure ? "--ensure-legal" : "",
                      levels.upper / 100, levels.upper % 100, -levels.lower / 100, -levels.lower % 100,
                      levels.luma_share, selections[k % 4]);
        SCOPED_TRACE(args);
        run_tool(args, raw_image(pixels, 97, 31, maxval), &r);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.out == expected_output(pixels, 97, 31, maxval, levels.pal, scale, selections[k % 4], &levels, ensure));
    }
}

// A second run with the same settings finds nothing illegal in what
// --ensure-legal wrote.
TEST(CliLimits, EnsureLegalOutputPassesASecondRun) {
    std::vector<rgb_pixel> pixels;
    for (int32_t v = 0; v < (1 << 24); v += 3) pixels.push_back({v >> 16, (v >> 8) & 255, v & 255});
    pixels.resize(2048 * 2730);
    std::string input = raw_image(pixels, 2048, 2730, 255) + every_kind();
    for (const char* settings : {"", "--pal --upper-limit=132.86 --lower-limit=-32.86", "--upper-limit=110 --lower-limit=-20",
                                 "--upper-limit=120 --lower-limit=-40 --luma-share=0", "--luma-share=1 --scale"}) {
        SCOPED_TRACE(settings);
        run_result first, second;
        run_tool(std::string("--ensure-legal ") + settings, input, &first);
        EXPECT_EQ(first.status, 0);
        run_tool(std::string("-v ") + settings, first.out, &second);
        EXPECT_EQ(second.status, 0);
        EXPECT_NE(second.err.find(" 0 pixels were above"), std::string::npos) << second.err;
        EXPECT_NE(second.err.find(" 0 pixels were below"), std::string::npos) << second.err;
        // Without the flag, truncation leaves some just outside.
        run_tool(settings, input, &first);
        run_tool(std::string("-v ") + settings, first.out, &second);
        bool all_legal = second.err.find(" 0 pixels were above") != std::string::npos &&
                         second.err.find(" 0 pixels were below") != std::string::npos;
        EXPECT_FALSE(all_legal) << second.err;
    }
}

// The knee over 8-bit colours and every kind of image: written
// colours pass a second run, colours within the knees come out as read,
// --verbose counts the pixels within the limits that it moved, and the
// views, which judge by the limits, are as without it.
TEST(CliLimits, KneeThroughTheWholeProgram) {
    // One colour in 97 of the cube (every colour goes through the knee in
    // the limiter's own test), small enough for memcheck.
    std::vector<rgb_pixel> pixels;
    for (int32_t v = 0; v < (1 << 24); v += 97) pixels.push_back({v >> 16, (v >> 8) & 255, v & 255});
    pixels.resize(416 * 415);
    const std::string input = raw_image(pixels, 416, 415, 255) + every_kind();
    for (const char* settings : {"", "--pal", "--upper-limit=90 --threads=3", "--ebu-r103 --with-composite --tolerance=100",
                                 "--scale --lower-limit=-20 --luma-share=0"}) {
        SCOPED_TRACE(settings);
        run_result first, second, hard;
        run_tool(std::string("-v --ensure-legal --knee=12.5 ") + settings, input, &first);
        EXPECT_EQ(first.status, 0) << first.err;
        EXPECT_NE(first.err.find("The knee (--knee=12.50) moved "), std::string::npos) << first.err;
        run_tool(std::string("-v ") + settings, first.out, &second);
        EXPECT_NE(second.err.find(" 0 pixels were above"), std::string::npos) << second.err;
        EXPECT_NE(second.err.find(" 0 pixels were below"), std::string::npos) << second.err;
        // The same counts as the hard limit's.
        run_tool(std::string("-v --ensure-legal ") + settings, input, &hard);
        const size_t from = hard.err.find("pixels were above");
        ASSERT_NE(from, std::string::npos);
        EXPECT_EQ(first.err.substr(0, first.err.find("That is")), hard.err.substr(0, hard.err.find("That is")));
        for (const char* view : {"--highlight", "--illegalonly", "--legalonly", "--correctedonly"}) {
            run_result kneed, plain;
            run_tool(std::string(view) + " --knee=10 " + settings, input, &kneed);
            run_tool(std::string(view) + " " + settings, input, &plain);
            EXPECT_EQ(kneed.out, plain.out) << view;
        }
    }
}

TEST(CliLimits, BadValuesWriteNothing) {
    run_result r;
    // A share a hair past its range is refused, though it rounds into it.
    for (const char* args : {"--upper-limit=1e3", "--lower-limit", "--luma-share=2", "--upper-limit=100.001",
                             "--luma-share=1.0000000000000000000001", "--luma-share=-0.0000000000000000000001",
                             "--knee=0", "--knee=50.01", "--knee=-1", "--knee=10.001", "--upper-limit=60 --knee=50",
                             "--rgb-low=20 --rgb-high=80 --knee=30"}) {
        run_tool(args, THREE, &r);
        EXPECT_EQ(r.status, 1) << args;
        EXPECT_EQ(r.out, "") << args;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << args;
    }
}

// Under a lowered upper limit white and pale colours go grey, on every
// road a pixel can take: packed 8-bit rows, rows of samples (16-bit with
// --scale, and a PGM), and the ranges beside the composite test.
TEST(CliLimits, LoweredLimitTurnsNoGreyPink) {
    struct lowered_case {
        const char* args;
        std::string input, out;
    };
    const std::string white_and_pale = "P6 2 1 255\n" + bytes_of("\xff\xff\xff\xff\xff\xe7");
    const lowered_case cases[] = {
        {"--upper-limit=90", white_and_pale, "P6\n2 1\n255\n" + bytes_of("\xf2\xf2\xf2\xeb\xeb\xeb")},
        {"--upper-limit=90 --pal", white_and_pale, "P6\n2 1\n255\n" + bytes_of("\xf2\xf2\xf2\xeb\xeb\xeb")},
        {"--upper-limit=90 --threads=2", white_and_pale, "P6\n2 1\n255\n" + bytes_of("\xf2\xf2\xf2\xeb\xeb\xeb")},
        {"--upper-limit=90 --ebu-r103 --with-composite --tolerance=100", white_and_pale,
         "P6\n2 1\n255\n" + bytes_of("\xf2\xf2\xf2\xeb\xeb\xeb")},
        {"--upper-limit=90 --scale", "P6 1 1 65535\n" + bytes_of("\xff\xff\xff\xff\xff\xff"),
         "P6\n1 1\n65535\n" + bytes_of("\xf3\x32\xf3\x32\xf3\x32")},
        {"--upper-limit=90", "P5 1 1 255\n" + bytes_of("\xff"), "P6\n1 1\n255\n" + bytes_of("\xf2\xf2\xf2")},
    };
    run_result r;
    for (const lowered_case& c : cases) {
        SCOPED_TRACE(c.args);
        run_tool(c.args, c.input, &r);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
}

}  // namespace

// ---- quality control: the report, the tolerance, highlight, arrowhead ----
namespace {

TEST(CliReport, NumbersOfASmallFixture) {
    // THREE: white, red (below), yellow (above). Worked out by hand: yellow
    // has Y = 0.886 and S = sqrt(0.322^2 + 0.312^2) = 0.44836, so Y + S =
    // 133.44 %; red has Y = 0.299 and S = sqrt(0.596^2 + 0.211^2) = 0.63225,
    // so Y - S = -33.32 %. The 16-bit yellow on the fixed scale reads 257
    // times as high: 34293.09 %. In PAL, yellow's U = -0.436 and V = 0.1
    // give S = 0.44732 and Y + S = 133.33 %; red's U = -0.147 and V = 0.615
    // give S = 0.63232 and Y - S = -33.33 %.
    const std::string input = THREE + "P6 0 3 255\n" + "P3 2 1 65535 65535 65535 0  0 0 0\n";
    run_result r;
    run_tool("--report=r.csv", input, &r);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(work_dir() + "/r.csv"),
              "image,width,height,above,below,illegal_percent,peak,trough\n"
              "1,3,1,1,1,66.67,133.44,-33.32\n"
              "2,0,3,0,0,0.00,,\n"
              "3,2,1,1,0,50.00,34293.09,0.00\n");
    run_tool("--report=r.csv --scale --pal", input, &r);
    EXPECT_EQ(read_file(work_dir() + "/r.csv"),
              "image,width,height,above,below,illegal_percent,peak,trough\n"
              "1,3,1,0,0,0.00,133.33,-33.33\n"
              "2,0,3,0,0,0.00,,\n"
              "3,2,1,0,0,0.00,133.33,0.00\n");
    // The images written are those of a run without the report.
    run_result plain;
    run_tool("", input, &plain);
    run_tool("--report=r.csv", input, &r);
    EXPECT_TRUE(r.out == plain.out);
}

// Each line is in the file as soon as its image is done, while the input
// is still open.
TEST(CliReport, EachLineIsWrittenWhenItsImageIsDone) {
    const std::string& dir = work_dir();
    write_file(dir + "/one.ppm", THREE);
    std::string script = "cd " + dir + " && rm -f fifo live.csv && mkfifo fifo && { " + tool_command() +
                         " --report=live.csv < fifo > /dev/null & pid=$!; exec 3> fifo; cat one.ppm >&3;"
                         " for i in $(seq 600); do [ -f live.csv ] && [ \"$(wc -l < live.csv)\" -ge 2 ] && break;"
                         " sleep 0.1; done;"
                         " wc -l < live.csv > lines-during; cat one.ppm >&3; exec 3>&-; wait $pid; }";
    EXPECT_EQ(shell_status(std::system(("bash -c '" + script + "'").c_str())), 0);
    EXPECT_EQ(read_file(dir + "/lines-during"), "2\n");
    std::string report = read_file(dir + "/live.csv");
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 3);
}

// An image of 200 pixels with n red ones (illegal in NTSC).
std::string with_illegal(int n) {
    std::vector<rgb_pixel> pixels(200, rgb_pixel{100, 100, 100});
    for (int i = 0; i < n; ++i) pixels[(i * 7) % 200] = {255, 0, 0};  // 7 and 200 share no factor
    return raw_image(pixels, 20, 10, 255);
}

TEST(CliTolerance, StatusBelowAtAndAboveTheThreshold) {
    struct tolerance_case {
        const char* args;
        std::string input;
        int status;
    };
    const tolerance_case cases[] = {
        {"--tolerance=1", with_illegal(1), 0},   // 0.5 %
        {"--tolerance=1", with_illegal(2), 0},   // 1 %: at the threshold, not beyond it
        {"--tolerance=1", with_illegal(3), 2},   // 1.5 %
        {"--tolerance=0.999999", with_illegal(2), 2},
        {"--tolerance=1.5", with_illegal(3), 0},
        {"--tolerance=0", with_illegal(0), 0},
        {"--tolerance=0", with_illegal(1), 2},
        {"--tolerance=100", with_illegal(200), 0},
        {"--tolerance=1", with_illegal(0) + with_illegal(5) + with_illegal(0), 2},  // one image of three
        {"--tolerance=1", with_illegal(5) + "P6 1 1 255\n", 1},                   // an error keeps 1
        {"", with_illegal(200), 0},                                               // no option, no verdict
        {"--tolerance=1", "P6 0 0 255\n", 0},                                     // no pixels, no illegal area
    };
    run_result r;
    for (const tolerance_case& c : cases) {
        SCOPED_TRACE(c.args);
        run_tool(std::string(c.args) + " --illegalonly", c.input, &r);
        EXPECT_EQ(r.status, c.status) << r.err;
        // Every image is still written.
        if (c.status != 1) {
            EXPECT_EQ(r.out.size(), c.input.size());
        }
    }
    run_tool("-v --tolerance=1", with_illegal(5) + with_illegal(0) + with_illegal(3), &r);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "tvlegal: 3 images processed.\n"
              "tvlegal: 0 pixels were above the saturation limit.\n"
              "tvlegal: 8 pixels were below the saturation limit.\n"
              "tvlegal: That is 0.00 % of the area above and 1.33 % below.\n"
              "tvlegal: 2 images exceeded the tolerance.\n"
              "tvlegal: Judged by the defaults (--spec=ntsc) and the options given: the composite test "
              "(NTSC, 100 to -25.1 % of white); an image fails with more than 1 % of its area out.\n"
              // The image under the tolerance between them parts the events.
              "tvlegal: 2 events:\n"
              "tvlegal: COMPOSITE GAMUT ERROR (LOW) image 1 (1 frame): worst -33.32 IRE (limit -25.1 IRE); largest "
              "area 2.50 %.\n"
              "tvlegal: COMPOSITE GAMUT ERROR (LOW) image 3 (1 frame): worst -33.32 IRE (limit -25.1 IRE); largest "
              "area 1.50 %.\n");
}

// Each test is judged on its own area: 1 % out of the RGB range and
// another 1 % out of the luma range, on different pixels, pass 1.5 %.
TEST(CliTolerance, EachTestCountsItsOwnPixels) {
    std::vector<rgb_pixel> pixels(100, rgb_pixel{100, 100, 100});
    pixels[0] = {255, 0, 0};      // R, G and B out of 16-235; luma 76 within 0-127
    pixels[1] = {200, 200, 200};  // luma out of 0-127; R, G and B within
    const std::string image = raw_image(pixels, 10, 10, 255);
    const std::string ranges = "--rgb-gamut --y-gamut --rgb-low=6.27 --rgb-high=92.16 --y-high=50 --no-filter ";
    struct tolerance_case {
        std::string args;
        int status;
    };
    const tolerance_case cases[] = {
        {ranges + "--tolerance=1.5", 0},
        {ranges + "--tolerance=0.5", 2},
        {ranges + "--with-composite --tolerance=1.5", 0},  // red is below in NTSC: 1 % there too
    };
    run_result r;
    for (const tolerance_case& c : cases) {
        SCOPED_TRACE(c.args);
        run_tool(c.args, image, &r);
        EXPECT_EQ(r.status, c.status) << r.err;
    }
}

// Pixel i of a raw 8-bit image's raster.
rgb_pixel pixel_at(const std::string& image, size_t header, size_t i) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(image.data()) + header + 3 * i;
    return {p[0], p[1], p[2]};
}

TEST(CliHighlight, LegalUntouchedIllegalMarkedAboveAndBelowApart) {
    std::vector<rgb_pixel> pixels;
    for (int32_t v = 0; v < (1 << 24); v += 97) pixels.push_back({v >> 16, (v >> 8) & 255, v & 255});
    // Marker colours among the illegal ones: magenta is above in NTSC,
    // red below, so each stripe colour meets its own colour somewhere.
    for (int i = 0; i < 64; ++i) pixels.push_back(i % 2 ? rgb_pixel{255, 0, 0} : rgb_pixel{255, 0, 255});
    pixels.resize(256 * 676);
    std::string input = raw_image(pixels, 256, 676, 255);
    run_result r, again;
    run_tool("--highlight", input, &r);
    EXPECT_EQ(r.status, 0);
    run_tool("--highlight", input, &again);
    EXPECT_TRUE(r.out == again.out);  // deterministic
    size_t header = std::string("P6\n256 676\n255\n").size();
    ASSERT_EQ(r.out.size(), input.size());
    long untouched_legal = 0, changed_illegal = 0, bad = 0;
    std::vector<uint32_t> above_markers, below_markers;
    for (size_t i = 0; i < pixels.size(); ++i) {
        rgb_pixel out = pixel_at(r.out, header, i), corrected;
        limit_status status;
        limit_pixel(pixels[i], 0, &corrected, &status);
        bool same = out.r == pixels[i].r && out.g == pixels[i].g && out.b == pixels[i].b;
        uint32_t code = (out.r << 16) | (out.g << 8) | out.b;
        if (status == status_legal) {
            untouched_legal += same;
            bad += !same;
        } else {
            changed_illegal += !same;
            bad += same;
            (status == status_above ? above_markers : below_markers).push_back(code);
        }
    }
    EXPECT_EQ(bad, 0);
    EXPECT_GT(untouched_legal, 1000);
    EXPECT_GT(changed_illegal, 1000);
    for (std::vector<uint32_t>* markers : {&above_markers, &below_markers}) {
        std::sort(markers->begin(), markers->end());
        markers->erase(std::unique(markers->begin(), markers->end()), markers->end());
    }
    std::vector<uint32_t> shared;
    std::set_intersection(above_markers.begin(), above_markers.end(), below_markers.begin(), below_markers.end(),
                          std::back_inserter(shared));
    EXPECT_TRUE(shared.empty());
    EXPECT_EQ(above_markers.size(), 2u);
    EXPECT_EQ(below_markers.size(), 2u);
    // It is one view among the selections.
    run_tool("--highlight --correctedonly", input, &r);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "tvlegal: --highlight and --correctedonly are conflicting options.  Specify at most one of these.\n");
}

// A picture written by the run: its size, and its pixel at (col, row).
struct picture_file {
    int width = 0, height = 0;
    size_t header = 0;
    std::string bytes;
};

picture_file picture_of(const std::string& bytes) {
    picture_file p;
    p.bytes = bytes;
    int maxval = 0, used = 0;
    if (std::sscanf(bytes.c_str(), "P6 %d %d %d%n", &p.width, &p.height, &maxval, &used) == 3) p.header = used + 1;
    return p;
}

rgb_pixel pixel_of(const picture_file& p, int col, int row) {
    return pixel_at(p.bytes, p.header, static_cast<size_t>(row) * p.width + col);
}

bool is_legal_point(rgb_pixel p) {
    return p.r == p.g && p.g == p.b && p.r >= 100;
}

bool is_illegal_point(rgb_pixel p) {
    return p.r >= 100 && std::abs(2 * p.g - p.r) <= 2 && p.b == 0;
}

bool is_limit(rgb_pixel p) {
    return p.r == 0 && p.g == 200 && p.b == 255;
}

// The points of a kind, each counted once (by its top left pixel).
int points_in(const picture_file& p, bool (*kind)(rgb_pixel)) {
    int points = 0;
    for (int row = 0; row < p.height; ++row)
        for (int col = 0; col < p.width; ++col)
            points += kind(pixel_of(p, col, row)) && (col == 0 || !kind(pixel_of(p, col - 1, row))) &&
                      (row == 0 || !kind(pixel_of(p, col, row - 1)));
    return points;
}

TEST(CliArrowhead, GreysLieOnTheAxisAndLimitLinesFollowTheSettings) {
    std::vector<rgb_pixel> greys;
    for (int32_t v = 0; v < 256; ++v) greys.push_back({v, v, v});
    run_result r;
    run_tool("--arrowhead=a.ppm", raw_image(greys, 16, 16, 255), &r);
    EXPECT_EQ(r.status, 0);
    picture_file picture = picture_of(read_file(work_dir() + "/a.ppm"));
    ASSERT_EQ(picture.width, 480);  // the default size
    ASSERT_EQ(picture.height, 720);
    ASSERT_EQ(picture.bytes.size(), picture.header + 480 * 720 * 3);
    // Greys have no chroma: their points make one column, from black's row
    // down below to white's, the axis's 0 % and 100 %.
    int first_col = picture.width, last_col = -1, white_row = picture.height, black_row = -1;
    for (int row = 0; row < picture.height; ++row)
        for (int col = 0; col < picture.width; ++col)
            if (is_legal_point(pixel_of(picture, col, row)) && row < picture.height - 60) {  // above the legend
                first_col = std::min(first_col, col);
                last_col = std::max(last_col, col);
                white_row = std::min(white_row, row);
                black_row = std::max(black_row, row);
            }
    EXPECT_LE(last_col - first_col, 4);
    const int axis = (first_col + last_col) / 2;
    // A point is a square as wide as the column is.
    const double per_percent = (black_row - white_row - (last_col - first_col)) / 100.0;
    EXPECT_GT(per_percent, 2.0);
    // At S = 0 the upper limit lies at its level, 100 % (white's row) by
    // default, and the lower one 125.1 % of luma below it; one column on,
    // each line has moved one row: 45 degrees.
    struct line_case {
        const char* args;
        double upper, lower;
    };
    for (const line_case& c : {line_case{"", 100, -25.1}, line_case{"--upper-limit=110 --lower-limit=-20", 110, -20}}) {
        SCOPED_TRACE(c.args);
        run_tool(std::string("--arrowhead=a.ppm ") + c.args, "P6 1 1 255\n\x80\x80\x80", &r);
        picture = picture_of(read_file(work_dir() + "/a.ppm"));
        const int upper_row = static_cast<int>(std::lround((white_row + black_row) / 2.0 - (c.upper - 50) * per_percent));
        const int lower_row = static_cast<int>(std::lround((white_row + black_row) / 2.0 - (c.lower - 50) * per_percent));
        for (int row : {upper_row, lower_row}) {
            bool near = false;
            for (int d = -1; d <= 1; ++d) near = near || is_limit(pixel_of(picture, axis, row + d));
            EXPECT_TRUE(near) << "row " << row;
        }
        int found = -1;
        for (int d = -1; d <= 1; ++d)
            if (is_limit(pixel_of(picture, axis, upper_row + d))) found = upper_row + d;
        ASSERT_GE(found, 0);
        EXPECT_TRUE(is_limit(pixel_of(picture, axis + 10, found + 10)));
    }
    // Illegal pixels are points of another colour: red and yellow.
    run_tool("--arrowhead=a.ppm", THREE, &r);
    picture = picture_of(read_file(work_dir() + "/a.ppm"));
    EXPECT_EQ(points_in(picture, is_illegal_point), 2 + 1);  // and the legend's swatch
    // Another size, and sizes refused.
    run_tool("--arrowhead=a.ppm --arrowhead-size=300x500", THREE, &r);
    EXPECT_EQ(r.status, 0);
    picture = picture_of(read_file(work_dir() + "/a.ppm"));
    EXPECT_TRUE(picture.width == 300 && picture.height == 500);
    EXPECT_EQ(points_in(picture, is_illegal_point), 3);
    for (const char* size : {"200x500", "300x300", "300", "300x500x1", "x500", "9000x9000", "-300x500", "300X500"}) {
        SCOPED_TRACE(size);
        run_tool(std::string("--arrowhead=a.ppm --arrowhead-size=") + size, THREE, &r);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find("--arrowhead-size"), std::string::npos) << r.err;
    }
}

// Each of the bundled bars is a point of its own, clear of the others: the
// seven colours and black.
TEST(CliArrowhead, LegalPointsStayOnTheirSideOfTheLimit) {
    // Greys up to white, which lies on the upper limit itself: all legal,
    // and no pixel of their marks is drawn past the limit line.
    std::vector<rgb_pixel> greys;
    for (int32_t v = 240; v < 256; ++v) greys.push_back({v, v, v});
    run_result r;
    run_tool("--arrowhead=a.ppm", raw_image(greys, 16, 1, 255), &r);
    ASSERT_EQ(r.status, 0);
    const picture_file picture = picture_of(read_file(work_dir() + "/a.ppm"));
    int first_col = picture.width, last_col = -1, top_row = picture.height;
    for (int row = 0; row < picture.height - 60; ++row)
        for (int col = 0; col < picture.width; ++col)
            if (is_legal_point(pixel_of(picture, col, row))) {
                first_col = std::min(first_col, col);
                last_col = std::max(last_col, col);
                top_row = std::min(top_row, row);
            }
    ASSERT_GE(last_col, first_col);
    // The line where it runs clear of the points, a few columns on: the
    // lowest limit-coloured pixel near the points' top (its label lies
    // above it).
    const int x0 = last_col + 4;
    int y0 = -1;
    for (int row = std::max(0, top_row - 12); row < top_row + 12; ++row)
        if (is_limit(pixel_of(picture, x0, row))) y0 = row;
    ASSERT_GE(y0, 0);
    int past = 0;
    for (int row = 0; row < top_row + 12; ++row)
        for (int col = first_col; col <= last_col; ++col)
            if (is_legal_point(pixel_of(picture, col, row)) && row < y0 - (x0 - col)) past += 1;  // 45 degrees
    EXPECT_EQ(past, 0);
}

TEST(CliArrowhead, EveryBarShows) {
    run_result r;
    run_tool("--arrowhead=a.ppm", read_file(EXAMPLES_DIR "/bars.ppm"), &r);
    ASSERT_EQ(r.status, 0);
    const picture_file picture = picture_of(read_file(work_dir() + "/a.ppm"));
    EXPECT_EQ(points_in(picture, is_illegal_point), 6 + 1);  // and the legend's swatch
    EXPECT_EQ(points_in(picture, is_legal_point), 2 + 1);    // white and black
}

// The diamond picture: greys on the middle column of both diamonds, a
// colour beyond the cube orange in both, the same picture on every run,
// and none at all from a run that fails.
TEST(CliDiamond, GreysOnTheMiddleColoursBeyondTheCubeOrange) {
    std::vector<rgb_pixel> greys;
    for (int32_t v = 0; v < 256; ++v) greys.push_back({v, v, v});
    run_result r;
    run_tool("--diamond=d.ppm", raw_image(greys, 16, 16, 255), &r);
    ASSERT_EQ(r.status, 0) << r.err;
    picture_file picture = picture_of(read_file(work_dir() + "/d.ppm"));
    ASSERT_TRUE(picture.width == 480 && picture.height == 720);
    int first_col = picture.width, last_col = -1, rows = 0;
    for (int row = 40; row < picture.height - 80; ++row)  // between the title and the legend
        for (int col = 0; col < picture.width; ++col)
            if (is_legal_point(pixel_of(picture, col, row))) {
                first_col = std::min(first_col, col);
                last_col = std::max(last_col, col);
                rows += col == picture.width / 2;
            }
    EXPECT_LE(last_col - first_col, 4);
    EXPECT_GE(rows, 400);  // black to white in each diamond
    EXPECT_EQ(points_in(picture, is_illegal_point), 1);  // the legend's swatch alone
    // A saturated blue far beyond the cube, as YCbCr: B is over the range
    // in the upper diamond, and G under it in both.
    const std::string y4m = "YUV4MPEG2 W2 H1 C444\nFRAME\n" + std::string("\x60\xeb\xfa\x80\x0a\x80", 6);
    run_tool("--diamond=d.ppm", y4m, &r);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string once = read_file(work_dir() + "/d.ppm");
    picture = picture_of(once);
    EXPECT_EQ(points_in(picture, is_illegal_point), 2 + 1);
    EXPECT_EQ(points_in(picture, is_legal_point), 2 + 1);  // white, in both, and the swatch
    run_tool("--diamond=d.ppm", y4m, &r);
    EXPECT_EQ(read_file(work_dir() + "/d.ppm"), once);
    // A run that fails leaves no picture; the names are checked first.
    std::remove((work_dir() + "/gone.ppm").c_str());
    run_tool("--diamond=gone.ppm", THREE + "P6 2 2 255\nxyz", &r);
    EXPECT_EQ(r.status, 1);
    struct stat info;
    EXPECT_NE(stat((work_dir() + "/gone.ppm").c_str(), &info), 0);
    for (const char* args : {"--diamond=-", "--diamond=x.ppm --report=x.ppm", "--diamond=x.ppm --arrowhead=x.ppm"}) {
        SCOPED_TRACE(args);
        run_tool(args, THREE, &r);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

// A frame's rows that repeat its samples, luma and chroma, are counted
// with the first: the diamond is that of the same pixels in rows that do
// not repeat (the second row reversed), and a row that repeats the luma
// alone is counted with its own chroma.
TEST(CliDiamond, RepeatedRowsCountAsTheirPixels) {
    const std::string y = "\x10\x64\xb4\xeb", cb = "\x80\xc8\x3c\x5a", cr = "\x80\x32\xdc\xa0";
    const std::string other_cb = "\x40\x90\xe0\x80", other_cr = "\xf0\x80\x20\x60";
    const auto reversed = [](std::string s) {
        std::reverse(s.begin(), s.end());
        return s;
    };
    // Two rows of four pixels, 4:4:4: each plane's rows one after the other.
    const auto frame = [](const std::string& y0, const std::string& y1, const std::string& cb0, const std::string& cb1,
                          const std::string& cr0, const std::string& cr1) {
        return "YUV4MPEG2 W4 H2 C444\nFRAME\n" + y0 + y1 + cb0 + cb1 + cr0 + cr1;
    };
    const auto diamond_of = [](const std::string& y4m) {
        run_result r;
        run_tool("--diamond=d.ppm", y4m, &r);
        EXPECT_EQ(r.status, 0) << r.err;
        return read_file(work_dir() + "/d.ppm");
    };
    const std::string repeated = diamond_of(frame(y, y, cb, cb, cr, cr));
    EXPECT_EQ(repeated, diamond_of(frame(y, reversed(y), cb, reversed(cb), cr, reversed(cr))));
    const std::string luma_alone = diamond_of(frame(y, y, cb, other_cb, cr, other_cr));
    EXPECT_EQ(luma_alone, diamond_of(frame(y, reversed(y), cb, reversed(other_cb), cr, reversed(other_cr))));
    EXPECT_NE(repeated, luma_alone);
}

TEST(CliArrowhead, TheBundledPicturesAreWhatTheProgramMakes) {
    run_result r;
    // Named as the script names it: the pictures give the input's name.
    run_tool("--arrowhead=bars-arrowhead.ppm --diamond=bars-diamond.ppm " EXAMPLES_DIR "/bars.ppm", "", &r);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(read_file(work_dir() + "/bars-arrowhead.ppm") == read_file(EXAMPLES_DIR "/bars-arrowhead.ppm"));
    EXPECT_TRUE(read_file(work_dir() + "/bars-diamond.ppm") == read_file(EXAMPLES_DIR "/bars-diamond.ppm"));
}

TEST(CliQcFailures, SideFilesThatCannotBeWritten) {
    struct side_case {
        const char* args;
        const char* err;
        bool images_written;
    };
    const side_case cases[] = {
        {"--report=no-such-dir/r.csv", "tvlegal: cannot open 'no-such-dir/r.csv' for writing: No such file or directory\n", false},
        {"--report=.", "tvlegal: cannot open '.' for writing: Is a directory\n", false},
        {"--report=/dev/full", "tvlegal: error writing report '/dev/full': No space left on device\n", false},
        {"--arrowhead=no-such-dir/a.ppm", "tvlegal: cannot open 'no-such-dir/a.ppm' for writing: No such file or directory\n", false},
        {"--arrowhead=.", "tvlegal: cannot open '.' for writing: Is a directory\n", false},
        {"--arrowhead=/dev/full", "tvlegal: error writing '/dev/full': No space left on device\n", true},
        {"--report=-", "tvlegal: option '--report': value '-' would mix into the images on standard output; give a file name\n", false},
    };
    run_result r;
    for (const side_case& c : cases) {
        SCOPED_TRACE(c.args);
        run_tool(c.args, THREE, &r);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, c.images_written ? CORRECTED : "");
    }
    // A run that fails leaves no picture behind.
    std::remove((work_dir() + "/gone.ppm").c_str());
    run_tool("--arrowhead=gone.ppm", THREE + "P6 2 2 255\nxyz", &r);
    EXPECT_EQ(r.status, 1);
    struct stat info;
    EXPECT_NE(stat((work_dir() + "/gone.ppm").c_str(), &info), 0);
}

}  // namespace

// ---- graphics with alpha ----
namespace {

// A PAM RGB_ALPHA image of 8-bit samples.
std::string rgba_image(int cols, int rows, const std::vector<rgb_pixel>& pixels, const std::vector<sample>& alpha,
                       sample maxval = 255) {
    std::string out = "P7\nWIDTH " + std::to_string(cols) + "\nHEIGHT " + std::to_string(rows) +
                      "\nDEPTH 4\nMAXVAL " + std::to_string(maxval) + "\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    for (size_t i = 0; i < pixels.size(); ++i)
        for (sample v : {pixels[i].r, pixels[i].g, pixels[i].b, alpha[i]}) {
            if (maxval > 255) out += static_cast<char>(v >> 8);
            out += static_cast<char>(v);
        }
    return out;
}

// Splits a PAM RGB_ALPHA image (as tvlegal writes it) into a P6 image of its
// colours and its alpha samples.
void split_rgba(const std::string& pam, int cols, int rows, sample maxval, std::string* p6, std::vector<sample>* alpha) {
    std::string header = "P7\nWIDTH " + std::to_string(cols) + "\nHEIGHT " + std::to_string(rows) + "\nDEPTH 4\nMAXVAL " +
                         std::to_string(maxval) + "\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    ASSERT_EQ(pam.rfind(header, 0), 0u);
    size_t width = maxval > 255 ? 2 : 1;
    ASSERT_EQ(pam.size(), header.size() + static_cast<size_t>(cols) * rows * 4 * width);
    *p6 = "P6\n" + std::to_string(cols) + " " + std::to_string(rows) + "\n" + std::to_string(maxval) + "\n";
    alpha->clear();
    for (size_t i = header.size(); i < pam.size(); i += 4 * width) {
        p6->append(pam, i, 3 * width);
        const unsigned char* a = reinterpret_cast<const unsigned char*>(pam.data()) + i + 3 * width;
        alpha->push_back(width == 2 ? (a[0] << 8) | a[1] : a[0]);
    }
}

TEST(CliAlpha, ColourJudgedAloneAlphaKeptInEveryView) {
    std::vector<rgb_pixel> pixels;
    std::vector<sample> alpha;
    for (int32_t v = 0; v < (1 << 24); v += 4099) {
        pixels.push_back({v >> 16, (v >> 8) & 255, v & 255});
        alpha.push_back((v >> 3) & 255);  // transparent, opaque and between
    }
    pixels.resize(64 * 64);
    alpha.resize(64 * 64);
    for (int i = 0; i < 64; ++i) alpha[i * 61] = 0;
    std::string pam = rgba_image(64, 64, pixels, alpha);
    std::string p6 = raw_image(pixels, 64, 64, 255);
    run_result with_alpha, without;
    for (const char* view : {"-v", "-v --legalonly", "-v --illegalonly", "-v --correctedonly", "-v --highlight",
                             "-v --pal --upper-limit=110", "-v --ensure-legal"}) {
        SCOPED_TRACE(view);
        run_tool(view, pam, &with_alpha);
        run_tool(view, p6, &without);
        EXPECT_EQ(with_alpha.status, 0);
        std::string colours;
        std::vector<sample> alpha_out;
        split_rgba(with_alpha.out, 64, 64, 255, &colours, &alpha_out);
        EXPECT_TRUE(colours == without.out);
        EXPECT_TRUE(alpha_out == alpha);
        EXPECT_EQ(with_alpha.err, without.err);  // every pixel counts, transparent ones too
    }
}

TEST(CliAlpha, SixteenBitAlphaAndAStreamMixingPamAndPpm) {
    std::vector<rgb_pixel> pixels = {{65535, 65535, 0}, {0, 0, 0}, {1000, 2000, 3000}};
    std::vector<sample> alpha = {65535, 0, 12345};
    std::string pam16 = rgba_image(3, 1, pixels, alpha, 65535);
    std::string grey_alpha = "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n"
                             "\x80\x01\xff\xfe";
    run_result r;
    run_tool("--scale", THREE + pam16 + grey_alpha + THREE, &r);
    EXPECT_EQ(r.status, 0);
    std::string colours;
    std::vector<sample> alpha_out;
    std::string expected16 = expected_output(pixels, 3, 1, 65535, 0, true, "");
    size_t second = CORRECTED.size();
    ASSERT_EQ(r.out.rfind(CORRECTED, 0), 0u);
    size_t pam16_size = std::string("P7\nWIDTH 3\nHEIGHT 1\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\nENDHDR\n").size() + 24;
    split_rgba(r.out.substr(second, pam16_size), 3, 1, 65535, &colours, &alpha_out);
    EXPECT_TRUE(colours == expected16);
    EXPECT_TRUE(alpha_out == alpha);
    // A grey with alpha comes out as RGB_ALPHA; the PPM after it as PPM.
    std::string rest = r.out.substr(second + pam16_size);
    EXPECT_EQ(rest, "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" +
                        bytes_of("\x80\x80\x80\x01\xff\xff\xff\xfe") + CORRECTED);
}

// 8-bit colour with alpha goes as packed rows with the alpha beside: rows
// narrow enough to be taken in batches, rows wider than the reader's
// buffer, and a maxval below 255 give what the colour alone gives.
TEST(CliAlpha, NarrowWideAndSmallMaxvalAsTheColourAlone) {
    for (int cols : {5, 3000})
        for (sample maxval : {255, 200}) {
            SCOPED_TRACE("width " + std::to_string(cols) + " maxval " + std::to_string(maxval));
            const int rows = 40;
            std::vector<rgb_pixel> pixels;
            std::vector<sample> alpha;
            for (int i = 0; i < cols * rows; ++i) {
                const int v = static_cast<int>((static_cast<int64_t>(i) * 40503) % (1 << 24));
                pixels.push_back({(v >> 16) % (maxval + 1), ((v >> 8) & 255) % (maxval + 1), (v & 255) % (maxval + 1)});
                alpha.push_back((i * 7) % (maxval + 1));
            }
            // Flat stretches and repeated rows, which reuse results.
            std::fill(pixels.begin() + cols * 10, pixels.begin() + cols * 14, rgb_pixel{maxval, maxval, 0});
            run_result with_alpha, without;
            for (const char* view : {"-v", "-v --highlight", "-v --correctedonly --ensure-legal"}) {
                SCOPED_TRACE(view);
                run_tool(view, rgba_image(cols, rows, pixels, alpha, maxval), &with_alpha);
                run_tool(view, raw_image(pixels, cols, rows, maxval), &without);
                EXPECT_EQ(with_alpha.status, 0);
                std::string colours;
                std::vector<sample> alpha_out;
                split_rgba(with_alpha.out, cols, rows, maxval, &colours, &alpha_out);
                EXPECT_TRUE(colours == without.out);
                EXPECT_TRUE(alpha_out == alpha);
                EXPECT_EQ(with_alpha.err, without.err);
            }
        }
}

// A fault in colour and alpha rows names its row, and the rows before it
// are written: an alpha sample above maxval, and a raster cut short.
TEST(CliAlpha, FaultsNameTheirRowAfterTheRowsBefore) {
    const int cols = 3000, rows = 40;
    const std::vector<rgb_pixel> pixels(cols * rows, rgb_pixel{10, 200, 30});
    const std::vector<sample> alpha(cols * rows, 100);
    const std::string image = rgba_image(cols, rows, pixels, alpha, 200);
    const size_t header = image.size() - static_cast<size_t>(cols) * rows * 4;
    std::string too_large = image;
    too_large[header + (static_cast<size_t>(cols) * 22 + 7) * 4 + 3] = static_cast<char>(201);  // row 23's alpha
    std::string cut = image;
    cut.resize(header + static_cast<size_t>(cols) * 30 * 4 + 5);  // row 31 cut short
    struct fault_case {
        const std::string* input;
        const char* message;
        int rows_before;
    };
    const fault_case cases[] = {
        {&too_large, "tvlegal: standard input: image 1, row 23 of 40: sample 201 exceeds maxval 200\n", 22},
        {&cut, "tvlegal: standard input: image 1, row 31 of 40: raster cut short: unexpected end of input\n", 30},
    };
    run_result whole, r;
    run_tool("", image, &whole);
    ASSERT_EQ(whole.status, 0);
    for (const fault_case& c : cases)
        for (bool piped : {false, true}) {
            SCOPED_TRACE(std::string(c.message) + (piped ? " piped" : ""));
            run_tool("", *c.input, &r, "> out", piped);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, c.message);
            EXPECT_TRUE(r.out == whole.out.substr(0, header + static_cast<size_t>(cols) * c.rows_before * 4));
        }
}

}  // namespace

// ---- packed rows and narrow images ----
namespace {

// The same pixels as a plain PPM, which the reader takes row by row as
// samples rather than as packed bytes.
std::string plain_image(const std::vector<rgb_pixel>& pixels, int cols, int rows, sample maxval) {
    std::string out = "P3\n" + std::to_string(cols) + " " + std::to_string(rows) + "\n" + std::to_string(maxval) + "\n";
    for (const rgb_pixel& p : pixels) out += std::to_string(p.r) + " " + std::to_string(p.g) + " " + std::to_string(p.b) + "\n";
    return out;
}

// Two copies of the image, raw and plain, give the same output, messages,
// report and picture in each mode.
void expect_packed_as_samples(const std::vector<rgb_pixel>& pixels, int cols, int rows,
                              const std::vector<const char*>& modes) {
    std::string raw = raw_image(pixels, cols, rows, 255) + raw_image(pixels, cols, rows, 255);
    std::string plain = plain_image(pixels, cols, rows, 255) + plain_image(pixels, cols, rows, 255);
    for (const char* mode : modes) {
        SCOPED_TRACE(std::to_string(cols) + "x" + std::to_string(rows) + " " + mode);
        run_result packed, samples;
        run_tool(mode, raw, &packed);
        std::string report = read_file(work_dir() + "/r.csv"), picture = read_file(work_dir() + "/a.ppm");
        run_tool(mode, plain, &samples);
        EXPECT_EQ(packed.status, samples.status);
        EXPECT_TRUE(packed.out == samples.out);
        EXPECT_EQ(packed.err, samples.err);
        EXPECT_EQ(report, read_file(work_dir() + "/r.csv"));
        EXPECT_TRUE(picture == read_file(work_dir() + "/a.ppm"));
    }
}

TEST(CliPacked, NarrowAndWideRowsGiveWhatRowsOfSamplesGive) {
    std::mt19937 random(5);
    std::uniform_int_distribution<int32_t> any(0, 255), run(0, 3);
    for (int cols : {1, 3, 64, 200, 1500}) {
        int rows = 40;
        std::vector<rgb_pixel> pixels;
        for (int i = 0; i < cols * rows; ++i)
            pixels.push_back(i > 0 && run(random) > 0 ? pixels.back() : rgb_pixel{any(random), any(random), any(random)});
        expect_packed_as_samples(pixels, cols, rows,
                                 {"-v", "-v --highlight", "-v --ensure-legal --upper-limit=110", "--illegalonly --pal",
                                  "-v --tolerance=10 --report=r.csv --arrowhead=a.ppm"});
    }
}

// Rows (and for narrow images, batches of rows) equal to the ones before
// them, as flat graphics have, between rows that differ.
TEST(CliPacked, RepeatedRowsGiveWhatRowsOfSamplesGive) {
    std::mt19937 random(6);
    std::uniform_int_distribution<int32_t> any(0, 255);
    for (int cols : {3, 64, 1500}) {
        const int rows = 4 * 4096 / cols > 60 ? 4 * 4096 / cols : 60;
        std::vector<rgb_pixel> pixels;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < cols; ++x) {
                // A few distinct rows, each repeated for a while.
                int source = (y / 7) % 3 == 2 ? y : y / 7 * 7;
                pixels.push_back(source == y ? rgb_pixel{any(random), x % 5 == 0 ? 255 : any(random), any(random)}
                                             : pixels[static_cast<size_t>(source) * cols + x]);
                if (y % 7 == 5 && x == cols - 1) pixels.back() = {255, 255, 0};  // unlike its neighbours at the end
            }
        // Narrow rows go in batches (of a quarter of these pictures): the
        // second quarter repeats the first, the third too but for its last
        // pixel.
        const size_t quarter = pixels.size() / 4;
        std::copy(pixels.begin(), pixels.begin() + quarter, pixels.begin() + quarter);
        std::copy(pixels.begin(), pixels.begin() + quarter, pixels.begin() + 2 * quarter);
        pixels[3 * quarter - 1] = {0, 255, 255};
        expect_packed_as_samples(pixels, cols, rows,
                                 {"-v", "-v --highlight", "--legalonly", "-v --correctedonly --ensure-legal",
                                  "--illegalonly --pal", "-v --report=r.csv --arrowhead=a.ppm"});
    }
}

TEST(CliPacked, ErrorsInNarrowImagesNameTheirRow) {
    std::vector<rgb_pixel> pixels(4 * 10, rgb_pixel{10, 20, 30});
    pixels[4 * 6 + 2] = {10, 201, 30};  // row 7
    run_result r;
    run_tool("", raw_image(pixels, 4, 10, 200), &r);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tvlegal: standard input: image 1, row 7 of 10: sample 201 exceeds maxval 200\n");
    EXPECT_EQ(r.out.size(), std::string("P6\n4 10\n200\n").size() + 6 * 4 * 3);  // the rows before it
    // Wide rows, taken several at once, likewise.
    std::vector<rgb_pixel> wide(2000 * 10, rgb_pixel{10, 20, 30});
    wide[2000 * 4 + 1999] = {10, 20, 250};  // row 5
    run_tool("", raw_image(wide, 2000, 10, 200), &r);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tvlegal: standard input: image 1, row 5 of 10: sample 250 exceeds maxval 200\n");
    EXPECT_EQ(r.out.size(), std::string("P6\n2000 10\n200\n").size() + 4 * 2000 * 3);
    std::string cut = raw_image(std::vector<rgb_pixel>(4 * 10, rgb_pixel{1, 2, 3}), 4, 10, 255);
    cut.resize(cut.size() - 4 * 3 - 5);  // row 9 cut short, row 10 missing
    run_tool("", cut, &r);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tvlegal: standard input: image 1, row 9 of 10: raster cut short: unexpected end of input\n");
    // The rows before the bad one are written.
    EXPECT_EQ(r.out.size(), std::string("P6\n4 10\n255\n").size() + 8 * 4 * 3);
}

// ---- threads ----

// A stream that starts the pool at once (every fourth 8-bit colour, over
// four million pixels), then images of each kind large enough to be shared:
// deep samples, alpha, greys, a bitmap, narrow rows taken in batches, one
// very wide row; then
// the small kinds, done on one thread.
std::string threads_stream() {
    std::vector<rgb_pixel> all;
    for (int32_t v = 0; v < (1 << 24); v += 4) all.push_back({v >> 16, (v >> 8) & 255, v & 255});
    std::string out = raw_image(all, 2048, 2048, 255);
    std::mt19937 random(1217);
    std::uniform_int_distribution<int32_t> deep(0, 65535), byte(0, 255);
    std::vector<rgb_pixel> pixels;
    for (int i = 0; i < 1024 * 512; ++i) pixels.push_back({deep(random), deep(random), deep(random)});
    out += raw_image(pixels, 1024, 512, 65535);
    out += "P7\nWIDTH 600\nHEIGHT 500\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    for (int i = 0; i < 600 * 500 * 4; ++i) out += static_cast<char>(byte(random));
    // Greys with alpha of two bytes a sample, and a bitmap.
    out += "P7\nWIDTH 600\nHEIGHT 500\nDEPTH 2\nMAXVAL 65535\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n";
    for (int i = 0; i < 600 * 500 * 4; ++i) out += static_cast<char>(byte(random));
    out += "P4\n1024 512\n";
    for (int i = 0; i < 1024 / 8 * 512; ++i) out += static_cast<char>(byte(random));
    pixels.clear();
    for (int i = 0; i < 64 * 8192; ++i) pixels.push_back({byte(random), byte(random) / 2, byte(random)});
    out += raw_image(pixels, 64, 8192, 255);
    // Rows so wide that the ranges' bands hold a few rows and their chunks
    // one or two, most rows measured across the chunks' edges: runs of
    // black, white or a level, that stay out of the ranges once filtered.
    for (int cols : {16384, 12000}) {
        pixels.clear();
        rgb_pixel level = {0, 0, 0};
        for (int i = 0; i < cols * 23; ++i) {
            if (i % 8 == 0)
                for (int32_t* c : {&level.r, &level.g, &level.b}) *c = byte(random) < 96 ? 0 : byte(random) < 128 ? 255 : byte(random);
            pixels.push_back(level);
        }
        out += raw_image(pixels, cols, 23, 255);
    }
    pixels.clear();
    for (int i = 0; i < 300000; ++i) pixels.push_back({byte(random), 255, byte(random) / 4});
    out += raw_image(pixels, 300000, 1, 200 + 55);
    // Flat graphics: runs of equal rows (and of equal batches of narrow
    // rows), a row now and then unlike the one before in its last pixel
    // alone, across the chunks that the threads take.
    for (int cols : {1024, 64}) {
        const int rows = 512 * 1024 / cols, run = cols == 64 ? 64 * 3 : 5;
        pixels.clear();
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < cols; ++x)
                pixels.push_back(y % run == 0 ? rgb_pixel{byte(random), x % 3 == 0 ? 255 : byte(random), byte(random)}
                                              : pixels[pixels.size() - cols]);
        for (int y = 13; y < rows; y += 37) pixels[static_cast<size_t>(y) * cols + cols - 1] = {0, 255, 255};
        out += raw_image(pixels, cols, rows, 255);
    }
    return out + every_kind();
}

// The work shared among threads gives what one thread gives: images,
// messages, status, report and picture, for every selection and setting.
TEST(CliThreads, EveryKindAndOptionGivesWhatOneThreadGives) {
    const std::string input = threads_stream();
    const char* const modes[] = {
        "--verbose",
        "--legalonly",
        "--illegalonly",
        "--correctedonly",
        "--highlight",
        "--ensure-legal --pal",
        "--scale --upper-limit=110 --lower-limit=-20 --luma-share=0.25",
        "--verbose --tolerance=1 --report=r.csv --arrowhead=a.ppm",
        "--ensure-legal --diamond=d.ppm --arrowhead=a.ppm",
        "--knee=10 --ensure-legal --verbose",
        "--ebu-r103 --verbose --report=r.csv --diamond=d.ppm",
        "--rgb-low=6.27 --rgb-high=92.16 --y-gamut --knee=5 --ensure-legal --scale --report=r.csv",
        "--ebu-r103 --no-filter --highlight --scale --report=r.csv",
        "--ebu-r103 --highlight --arrowhead=a.ppm",  // every buffer of a band of samples
    };
    run_result one, many;
    for (const char* mode : modes) {
        run_tool(std::string(mode) + " --threads=1", input, &one);
        EXPECT_TRUE(one.status == 0 || one.status == 2) << mode << ": " << one.err;
        EXPECT_GT(one.out.size(), input.size() / 2) << mode;
        const std::string report = read_file(work_dir() + "/r.csv"), picture = read_file(work_dir() + "/a.ppm"),
                          diamond = read_file(work_dir() + "/d.ppm");
        // Seven threads, or one for each processor where there are fewer
        // (pools larger than the processors are tried in
        // shared_images_test.cpp); and through a pipe, shared where the
        // machine has a processor left for the program before
        // (shared_images_test.cpp tries a pipe on any machine).
        for (const char* threads : {"--threads=2", "--threads 3", "--threads=7", "--threads=0", "piped --threads=2"}) {
            SCOPED_TRACE(std::string(mode) + " " + threads);
            const bool piped = std::strncmp(threads, "piped ", 6) == 0;
            run_tool(std::string(mode) + " " + (piped ? threads + 6 : threads), input, &many, "> out", piped);
            EXPECT_EQ(many.status, one.status);
            EXPECT_TRUE(many.out == one.out);
            EXPECT_EQ(many.err, one.err);
            EXPECT_EQ(read_file(work_dir() + "/r.csv"), report);
            EXPECT_TRUE(read_file(work_dir() + "/a.ppm") == picture);
            EXPECT_TRUE(read_file(work_dir() + "/d.ppm") == diamond);
        }
    }
}

// --progress says how far the run is on standard error, and changes
// nothing else: the last line counts every frame or image written.
TEST(CliProgress, CountsOnStandardErrorAlone) {
    std::mt19937 random(77);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string frames = "YUV4MPEG2 W32 H16 F25:1 Ip C420jpeg\n";
    for (int f = 0; f < 7; ++f) {
        frames += "FRAME\n";
        for (int n = 0; n < 32 * 16 * 3 / 2; ++n) frames += static_cast<char>(byte(random));
    }
    std::string images;
    for (int i = 0; i < 3; ++i) {
        images += "P6\n8 4\n255\n";
        for (int n = 0; n < 8 * 4 * 3; ++n) images += static_cast<char>(byte(random));
    }
    const struct {
        const std::string* input;
        const char* options;
        const char* last;
    } cases[] = {
        {&frames, "--ensure-legal", "tvlegal: 7 frames written, "},
        {&frames, "--threads=3 --verbose", "tvlegal: 7 frames written, "},
        {&images, "--highlight", "tvlegal: 3 images written, "},
    };
    run_result plain, shown;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        run_tool(c.options, *c.input, &plain);
        run_tool(std::string(c.options) + " --progress", *c.input, &shown);
        EXPECT_EQ(shown.status, plain.status);
        EXPECT_TRUE(shown.out == plain.out);
        // The progress lines set apart, standard error is what it is
        // without them; the last of them counts every frame or image.
        std::string rest, last;
        size_t from = 0;
        for (size_t end; (end = shown.err.find('\n', from)) != std::string::npos; from = end + 1) {
            const std::string one = shown.err.substr(from, end - from);
            if (matches(one, "^tvlegal: [0-9]+ (frames|images) written, [0-9]+\\.[0-9] a second$"))
                last = one;
            else
                rest += one + "\n";
        }
        EXPECT_EQ(rest, plain.err);
        EXPECT_EQ(last.substr(0, std::strlen(c.last)), c.last) << shown.err;
    }
}

// YUV4MPEG2 frames done on several threads give what one thread gives:
// frames, messages, status, report and pictures; and a fault in the input
// is named as on one thread, after every frame before it.
TEST(CliThreads, FramesOnThreadsGiveWhatOneThreadGives) {
    std::mt19937 random(3535);
    std::uniform_int_distribution<int> byte(0, 255), deep(0, 1023);
    std::string eight = "YUV4MPEG2 W96 H64 F25:1 It C420jpeg XCOLORRANGE=LIMITED\n";
    for (int f = 0; f < 13; ++f) {
        eight += "FRAME\n";
        for (int n = 0; n < 96 * 64 + 2 * 48 * 32; ++n) eight += static_cast<char>(byte(random));
    }
    std::string ten = "YUV4MPEG2 W64 H32 F30000:1001 Ip C422p10 XCOLORRANGE=LIMITED\n";
    for (int f = 0; f < 11; ++f) {
        ten += "FRAME\n";
        for (int n = 0; n < 64 * 32 + 2 * 32 * 32; ++n) {
            const int v = deep(random);
            ten += static_cast<char>(v & 255);
            ten += static_cast<char>(v >> 8);
        }
    }
    const char* const modes[] = {
        "--verbose",
        "--ensure-legal --pal",
        "--safe-upsampling --ensure-legal",
        "--highlight",
        "--ebu-r103 --with-composite -v --report=r.csv --arrowhead=a.ppm --diamond=d.ppm",
        "--knee=10 --safe-upsampling --ensure-legal -v",
    };
    run_result one, many;
    for (const std::string* input : {&eight, &ten})
        for (const char* mode : modes) {
            run_tool(std::string(mode) + " --threads=1", *input, &one);
            EXPECT_TRUE(one.status == 0 || one.status == 2) << mode << ": " << one.err;
            EXPECT_EQ(one.out.size(), input->size()) << mode;
            const std::string report = read_file(work_dir() + "/r.csv"), arrowhead = read_file(work_dir() + "/a.ppm"),
                              diamond = read_file(work_dir() + "/d.ppm");
            for (const char* threads : {"--threads=2", "--threads=3", "--threads=8", "--threads=0", "piped --threads=2"}) {
                SCOPED_TRACE(std::string(mode) + " " + threads + " " + input->substr(0, 16));
                const bool piped = std::strncmp(threads, "piped ", 6) == 0;
                run_tool(std::string(mode) + " " + (piped ? threads + 6 : threads), *input, &many, "> out", piped);
                EXPECT_EQ(many.status, one.status);
                EXPECT_TRUE(many.out == one.out);
                EXPECT_EQ(many.err, one.err);
                EXPECT_EQ(read_file(work_dir() + "/r.csv"), report);
                EXPECT_TRUE(read_file(work_dir() + "/a.ppm") == arrowhead);
                EXPECT_TRUE(read_file(work_dir() + "/d.ppm") == diamond);
            }
        }
    // Frame 9 cut short; frame 6 of the 10-bit stream with a word past its
    // depth.
    std::string cut = eight.substr(0, eight.size() - 5 * (6 + 96 * 64 + 2 * 48 * 32) + 3000);
    std::string beyond = ten;
    beyond[ten.find("FRAME") + 5 * (6 + 2 * (64 * 32 + 2 * 32 * 32)) + 6 + 101] = static_cast<char>(0x7f);
    for (const std::string* input : {&cut, &beyond}) {
        run_tool("--threads=1", *input, &one);
        ASSERT_EQ(one.status, 1);
        EXPECT_EQ(std::count(one.err.begin(), one.err.end(), '\n'), 1) << one.err;
        EXPECT_NE(one.err.find(input == &cut ? "frame 9: frame cut short" : "frame 6: sample"), std::string::npos)
            << one.err;
        for (const char* threads : {"--threads=2", "--threads=8"}) {
            SCOPED_TRACE(threads);
            run_tool(threads, *input, &many);
            EXPECT_EQ(many.status, 1);
            EXPECT_TRUE(many.out == one.out);
            EXPECT_EQ(many.err, one.err);
        }
    }
}

// A longer stream of images large enough to share, after one that starts
// the pool: the images, counts and report are those of one thread
// throughout.
TEST(CliThreads, LongerStreamsGiveWhatOneThreadGives) {
    std::vector<rgb_pixel> all;
    for (int32_t v = 0; v < (1 << 24); v += 4) all.push_back({v >> 16, (v >> 8) & 255, v & 255});
    std::string input = raw_image(all, 2048, 2048, 255);
    std::mt19937 random(5113);
    std::uniform_int_distribution<int32_t> byte(0, 255);
    for (int image = 0; image < 11; ++image) {
        std::vector<rgb_pixel> pixels;
        for (int i = 0; i < 512 * 512; ++i) pixels.push_back({byte(random), byte(random), byte(random) / 2});
        input += raw_image(pixels, 512, 512, 255);
    }
    run_result one, many;
    run_tool("--verbose --report=r.csv", input, &one);
    ASSERT_EQ(one.status, 0) << one.err;
    const std::string report = read_file(work_dir() + "/r.csv");
    run_tool("--verbose --report=r.csv --threads=2", input, &many);
    EXPECT_EQ(many.status, 0);
    EXPECT_TRUE(many.out == one.out);
    EXPECT_EQ(many.err, one.err);
    EXPECT_EQ(read_file(work_dir() + "/r.csv"), report);
}

// The bands' buffers are taken for packed rows, then for rows of samples,
// then larger for one wide raw row, and then a small image done on one
// thread takes rows of samples again: none of it may land where an earlier
// image's buffers were.
TEST(CliThreads, ImagesAfterTheBandsGrewGiveWhatOneThreadGives) {
    std::mt19937 random(41);
    std::uniform_int_distribution<int32_t> byte(0, 255), deep(0, 65535);
    std::vector<rgb_pixel> large, samples, wide;
    for (int i = 0; i < 2048 * 2048; ++i) large.push_back({byte(random), byte(random), byte(random)});
    for (int i = 0; i < 1024 * 512; ++i) samples.push_back({deep(random), deep(random), deep(random)});
    for (int i = 0; i < 300000; ++i) wide.push_back({byte(random), 255, byte(random)});
    const std::vector<rgb_pixel> small = {{255, 255, 0}, {0, 0, 255}, {10, 20, 30}};
    const std::string input = raw_image(large, 2048, 2048, 255) + raw_image(samples, 1024, 512, 65535) +
                              raw_image(wide, 300000, 1, 255) + plain_image(small, 3, 1, 255);
    run_result one, many;
    run_tool("--verbose --threads=1", input, &one);
    ASSERT_EQ(one.status, 0) << one.err;
    run_tool("--verbose --threads=2", input, &many);
    EXPECT_EQ(many.status, 0);
    EXPECT_TRUE(many.out == one.out);
    EXPECT_EQ(many.err, one.err);
}

// A fault in a large image read while the pool works names the same row as
// on one thread, and the images before it are written whole.
TEST(CliThreads, FaultsWhileSharedNameTheirRow) {
    std::vector<rgb_pixel> pixels(2048 * 2048, rgb_pixel{255, 255, 0});
    const std::string first = raw_image(pixels, 2048, 2048, 255);
    std::string cut = first;
    cut.resize(cut.size() - 2048 * 3 * 700 - 17);  // row 1348 cut short
    std::string too_large = raw_image(std::vector<rgb_pixel>(2048 * 2048, rgb_pixel{254, 254, 0}), 2048, 2048, 254);
    too_large[too_large.size() - 2048 * 3 * 100 + 5] = static_cast<char>(255);  // in row 1949
    // In a row that the reader's buffer held with the header.
    std::string too_large_early = raw_image(std::vector<rgb_pixel>(2048 * 2048, rgb_pixel{254, 254, 0}), 2048, 2048, 254);
    too_large_early[too_large_early.size() - 2048 * 3 * (2048 - 5) + 7] = static_cast<char>(255);  // in row 6
    struct fault_case {
        std::string input;
        const char* message;
    };
    // Rows of the other kinds: colour and alpha, 16-bit samples, and a plain
    // raster with a byte that is not a sample.
    std::string alpha_cut = rgba_image(2048, 2048, pixels, std::vector<sample>(2048 * 2048, 77));
    alpha_cut.resize(alpha_cut.size() - 2048 * 4 * 300 - 9);  // row 1748 cut short
    std::string deep_cut = raw_image(std::vector<rgb_pixel>(1024 * 1024, rgb_pixel{1000, 60000, 3}), 1024, 1024, 65535);
    deep_cut.resize(deep_cut.size() - 1024 * 6 * 100 - 3);  // row 924 cut short
    std::string deep_large = raw_image(std::vector<rgb_pixel>(1024 * 1024, rgb_pixel{1000, 600, 3}), 1024, 1024, 1000);
    deep_large[deep_large.size() - 1024 * 6 * 300 + 7] = static_cast<char>(0xe9);  // red 1001 in row 725
    std::string plain = "P3\n600 500\n255\n";
    for (int y = 0; y < 500; ++y)
        for (int x = 0; x < 600; ++x) plain += y == 299 && x == 33 ? "12x 0 0\n" : "255 255 0\n";
    const fault_case cases[] = {
        {first + cut, "tvlegal: standard input: image 2, row 1348 of 2048: raster cut short: unexpected end of input\n"},
        {first + alpha_cut, "tvlegal: standard input: image 2, row 1748 of 2048: raster cut short: unexpected end of input\n"},
        {first + deep_cut,
         "tvlegal: warning: image 2 has maxval 65535, but samples are judged on the fixed scale of 255, so most colours "
         "count as far above the limit; give --scale to judge them on the image's own maxval\n"
         "tvlegal: standard input: image 2, row 924 of 1024: raster cut short: unexpected end of input\n"},
        {first + plain, "tvlegal: standard input: image 2, row 300 of 500: expected a sample, found 'x'\n"},
        {first + deep_large,
         "tvlegal: warning: image 2 has maxval 1000, but samples are judged on the fixed scale of 255, so most colours "
         "count as far above the limit; give --scale to judge them on the image's own maxval\n"
         "tvlegal: standard input: image 2, row 725 of 1024: sample 1001 exceeds maxval 1000\n"},
        {first + too_large, "tvlegal: standard input: image 2, row 1949 of 2048: sample 255 exceeds maxval 254\n"},
        {first + too_large_early, "tvlegal: standard input: image 2, row 6 of 2048: sample 255 exceeds maxval 254\n"},
    };
    run_result one, many;
    run_tool("", first, &one);
    const std::string first_out = one.out;
    for (const fault_case& c : cases) {
        for (const char* threads : {"--threads=1", "--threads=2", "--threads=3", "--threads=7", "piped --threads=2"}) {
            SCOPED_TRACE(threads);
            // Piped, one more image comes first, so that the pool has
            // started and shared an image before the faulty one comes.
            const bool piped = std::strncmp(threads, "piped ", 6) == 0;
            run_tool(piped ? threads + 6 : threads, piped ? first + c.input : c.input, &many, "> out", piped);
            EXPECT_EQ(many.status, 1);
            std::string message = c.message;  // the faulty image is the third then
            for (size_t at = message.find("image 2"); piped && at != std::string::npos; at = message.find("image 2", at))
                message.replace(at, 7, "image 3");
            EXPECT_EQ(many.err, message);
            EXPECT_TRUE(many.out.compare(0, first_out.size(), first_out) == 0);
            // Every row before the faulty one is written, as on one thread.
            if (std::string(threads) == "--threads=1")
                one = many;
            else
                EXPECT_TRUE(many.out == (piped ? first_out + one.out : one.out))
                    << many.out.size() << " bytes written, " << one.out.size() << " on one thread";
        }
    }
}

TEST(CliThreads, BadCountsWriteNothing) {
    const char* const bad[][2] = {
        {"--threads=-1", "tvlegal: option '--threads': value '-1' is out of range (0 to 256)\n"},
        {"--threads=257", "tvlegal: option '--threads': value '257' is out of range (0 to 256)\n"},
        {"--threads=1.5", "tvlegal: option '--threads': value '1.5' is not a whole number\n"},
        {"--threads=two", "tvlegal: option '--threads': value 'two' is not a decimal number\n"},
    };
    run_result r;
    for (const auto& c : bad) {
        SCOPED_TRACE(c[0]);
        run_tool(c[0], THREE, &r);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c[1]);
    }
}

}  // namespace

// ---- side files, standard descriptors, hostile headers, quoting ----
namespace {

// Runs a shell command in the work folder; its status.
int run_in_work_dir(const std::string& command) {
    return shell_status(std::system(("cd " + work_dir() + " && " + command).c_str()));
}

std::string base_name_of(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

// The names in the work folder that begin with prefix.
std::vector<std::string> names_beginning(const std::string& prefix) {
    std::vector<std::string> found;
    std::string listing = work_dir() + "/listing";
    run_in_work_dir("ls -a > listing");
    std::istringstream names(read_file(listing));
    for (std::string name; std::getline(names, name);)
        if (name.rfind(prefix, 0) == 0) found.push_back(name);
    return found;
}

TEST(CliSideFiles, NeverStandardOutputNorTheInput) {
    const std::string& dir = work_dir();
    struct refused_case {
        const char* args;
        std::string err;
    };
    const refused_case cases[] = {
        {"--arrowhead=/dev/stdout in", "option '--arrowhead': '/dev/stdout' is standard output, where the images go"},
        {"--arrowhead=/dev/fd/1 in", "option '--arrowhead': '/dev/fd/1' is standard output, where the images go"},
        {"--report=/dev/stdout in", "option '--report': '/dev/stdout' is standard output, where the images go"},
        {"--report=/proc/self/fd/1 in", "option '--report': '/proc/self/fd/1' is standard output, where the images go"},
        {"--arrowhead=in in", "option '--arrowhead': 'in' is the input"},
        {"--report=in in", "option '--report': 'in' is the input"},
        {"--report=in", "option '--report': 'in' is the input"},  // read from standard input
        {"--report=./in -", "option '--report': './in' is the input"},
        {"--arrowhead=pic.ppm --report=pic.ppm in", "option '--report': 'pic.ppm' is the arrowhead picture"},
        // Names not yet taken are compared by their folder and last
        // component, and a refused run makes none of them.
        {"--report=fresh.csv --arrowhead=fresh.csv in", "option '--report': 'fresh.csv' is the arrowhead picture"},
        {"--arrowhead=fresh.csv --diamond=./fresh.csv in", "option '--diamond': './fresh.csv' is the arrowhead picture"},
        {"--diamond=fresh.csv --diamond=fresh.csv --arrowhead=fresh.csv in",
         "option '--diamond': 'fresh.csv' is the arrowhead picture"},
        {"--diamond=fresh.csv --report=../$(basename $PWD)/fresh.csv in",
         "option '--report': '../" + base_name_of(dir) + "/fresh.csv' is the diamond picture"},
        {"--arrowhead=fresh.csv --report=to-fresh in", "option '--report': 'to-fresh' is the arrowhead picture"},
    };
    struct stat info;
    std::remove((dir + "/to-fresh").c_str());
    ASSERT_EQ(symlink("fresh.csv", (dir + "/to-fresh").c_str()), 0);  // dangling
    run_result r;
    for (const refused_case& c : cases) {
        SCOPED_TRACE(c.args);
        write_file(dir + "/pic.ppm", "an older picture");
        std::remove((dir + "/fresh.csv").c_str());
        run_tool(c.args, THREE, &r);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("tvlegal: ") + c.err + "; give another file\n");
        EXPECT_EQ(read_file(dir + "/in"), THREE);  // untouched
        EXPECT_EQ(read_file(dir + "/pic.ppm"), "an older picture");
        EXPECT_NE(stat((dir + "/fresh.csv").c_str(), &info), 0);
    }
    std::remove((dir + "/to-fresh").c_str());
    // A device of characters holds no stream to break: /dev/null may take
    // both.
    run_tool("--report=/dev/null --arrowhead=/dev/null in", THREE, &r, "> /dev/null");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Through a pipe, as in a pipeline: nothing reaches the reader.
    EXPECT_EQ(run_in_work_dir(tool_command() + " --arrowhead=/dev/stdout in 2> err | cat > out; cat out | wc -c > count"), 0);
    EXPECT_EQ(read_file(dir + "/count"), "0\n");
    EXPECT_EQ(read_file(dir + "/err"), "tvlegal: option '--arrowhead': '/dev/stdout' is standard output, where the images go; "
                                       "give another file\n");
}

TEST(CliSideFiles, StandardOutputIsNeverTheInputFile) {
    const std::string& dir = work_dir();
    const std::string stream = "YUV4MPEG2 W2 H2 F25:1 C444\nFRAME\n" + std::string(12, '\x80');
    struct same_case {
        const char* redirect;  // of the run, reading the file "in"
        const char* input;     // as the message names it
    };
    const same_case cases[] = {
        {"in >> in", "in"},
        {"< in >> in", "standard input"},
        {"in 1<> in", "in"},
        {"- < in 1<> in", "standard input"},
        {"--report=r.csv --arrowhead=a.ppm in >> in", "in"},
    };
    for (const std::string& input : {THREE + THREE, stream}) {
        for (const same_case& c : cases) {
            SCOPED_TRACE(std::string(c.redirect) + " " + input.substr(0, 2));
            write_file(dir + "/in", input);
            std::remove((dir + "/r.csv").c_str());
            EXPECT_EQ(run_in_work_dir("timeout 20 " + tool_command() + " " + c.redirect + " 2> err"), 1);
            EXPECT_EQ(read_file(dir + "/err"), std::string("tvlegal: ") + c.input + ": input file is output file\n");
            EXPECT_EQ(read_file(dir + "/in"), input);
            struct stat info;
            EXPECT_NE(stat((dir + "/r.csv").c_str(), &info), 0);
        }
    }
    // Another file, or a link's own name beside it, is fine.
    write_file(dir + "/in", THREE);
    EXPECT_EQ(run_in_work_dir(tool_command() + " in > out 2> err"), 0);
    EXPECT_EQ(read_file(dir + "/out"), CORRECTED);
}

TEST(CliSideFiles, ClosedStandardDescriptorsTakeNoFile) {
    const std::string& dir = work_dir();
    write_file(dir + "/in", THREE);
    // The program itself, without TVLEGAL_TEST_WRAPPER: a wrapper such as
    // valgrind needs the standard descriptors for itself.
    const std::string tool = TVLEGAL_BIN;
    std::remove((dir + "/r.csv").c_str());
    // Closed standard output: the images would be lost, and no report is made.
    EXPECT_EQ(run_in_work_dir(tool + " --report=r.csv in >&- 2> err"), 1);
    EXPECT_EQ(read_file(dir + "/err"), "tvlegal: standard output is closed: the images would be lost\n");
    struct stat info;
    EXPECT_NE(stat((dir + "/r.csv").c_str(), &info), 0);
    // Closed standard error and input: the report holds the report alone.
    const std::string report = "image,width,height,above,below,illegal_percent,peak,trough\n"
                               "1,3,1,1,1,66.67,133.44,-33.32\n";
    for (const char* closed : {"2>&-", "<&-", "<&- 2>&-"}) {
        SCOPED_TRACE(closed);
        const std::string messages = std::strstr(closed, "2>&-") ? "" : " 2> err";
        EXPECT_EQ(run_in_work_dir(tool + " --verbose --report=r.csv in > out " + closed + messages), 0);
        EXPECT_EQ(read_file(dir + "/r.csv"), report);
        EXPECT_EQ(read_file(dir + "/out"), CORRECTED);
    }
}

TEST(CliSideFiles, APictureIsWholeOrNotThere) {
    const std::string& dir = work_dir();
    run_result r;
    run_tool("--arrowhead=good.ppm", THREE, &r);
    ASSERT_EQ(r.status, 0);
    const std::string good = read_file(dir + "/good.ppm");
    ASSERT_EQ(good.rfind("P6\n480 720\n255\n", 0), 0u);
    // A run that fails leaves the old picture as it was.
    run_tool("--arrowhead=good.ppm", THREE + THREE + "P6 2 2 255\nxyz", &r);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir + "/good.ppm"), good);
    // A reader that goes away ends the run by SIGPIPE: no picture at all.
    std::remove((dir + "/cut.ppm").c_str());
    write_file(dir + "/in", big_picture() + big_picture());
    EXPECT_EQ(run_in_work_dir(tool_command() + " --arrowhead=cut.ppm in 2> err | head -c 1000 > /dev/null"), 0);
    struct stat info;
    EXPECT_NE(stat((dir + "/cut.ppm").c_str(), &info), 0);
    // Nor anything half-written under another name.
    EXPECT_EQ(names_beginning(".good.ppm").size() + names_beginning(".cut.ppm").size(), 0u);
    // Through a link the picture replaces the file it points to.
    std::remove((dir + "/link.ppm").c_str());
    ASSERT_EQ(symlink("good.ppm", (dir + "/link.ppm").c_str()), 0);
    write_file(dir + "/good.ppm", "old");
    run_tool("--arrowhead=link.ppm", THREE, &r);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir + "/good.ppm"), good);
    ASSERT_EQ(lstat((dir + "/link.ppm").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    // A dangling link: the picture is made where it points, the link kept;
    // pointing into a folder that is not there, the run fails at once.
    for (const char* name : {"made.ppm", "dangling", "deep"}) std::remove((dir + "/" + name).c_str());
    ASSERT_EQ(symlink("made.ppm", (dir + "/dangling").c_str()), 0);
    run_tool("--arrowhead=dangling", THREE, &r);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir + "/made.ppm"), good);
    ASSERT_EQ(lstat((dir + "/dangling").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    ASSERT_EQ(symlink("no-such-folder/pic.ppm", (dir + "/deep").c_str()), 0);
    for (const char* option : {"--arrowhead=deep", "--diamond=deep"}) {
        SCOPED_TRACE(option);
        run_tool(option, THREE, &r);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "tvlegal: cannot open 'deep' for writing: No such file or directory\n");
        ASSERT_EQ(lstat((dir + "/deep").c_str(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode));
    }
    // A report is made once its input opens.
    std::remove((dir + "/r.csv").c_str());
    EXPECT_EQ(run_in_work_dir(tool_command() + " --report=r.csv no-such.ppm > out 2> err"), 1);
    EXPECT_NE(stat((dir + "/r.csv").c_str(), &info), 0);
}

// Large enough, and from a file, for two threads to share it.
std::string shared_image() {
    return raw_image(std::vector<rgb_pixel>(2048 * 2048, rgb_pixel{255, 255, 0}), 2048, 2048, 255);
}

TEST(CliHostile, HeadersGiveTheSameVerdictOnOneThreadAndTwo) {
    const std::string first = shared_image();
    struct hostile_case {
        const char* why;
        std::string bad;      // follows the shared image
        const char* message;  // the last line of standard error, as a regular expression
    };
    // With the address space limited, rows that must be allocated whole
    // fail for memory; a sanitizer or valgrind needs the space for itself.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const bool limited = false;
#else
    const char* wrapper = std::getenv("TVLEGAL_TEST_WRAPPER");
    const bool limited = !(wrapper && *wrapper);
#endif
    const char* no_memory = "standard input: image 2: cannot allocate [0-9]+ bytes for a row of 2147483647 pixels: "
                            "out of memory$";
    const char* cut = "standard input: image 2, row 1 of [0-9]+: raster cut short: unexpected end of input$";
    const hostile_case cases[] = {
        {"raw colour rows of 2^31 - 1", "P6\n2147483647 2147483647\n255\n" + std::string(12, 'x'), cut},
        {"raw bitmap", "P4\n2147483647 3\n" + std::string(12, 'x'), limited ? no_memory : ""},
        {"plain bitmap", "P1\n2147483647 3\n0 1 0 1", limited ? no_memory : ""},
        {"plain colour", "P3\n2147483647 3\n255\n1 2 3\n", limited ? no_memory : ""},
        {"colour and alpha", "P7\nWIDTH 2147483647\nHEIGHT 3\nDEPTH 4\nMAXVAL 255\nENDHDR\n" + std::string(12, 'x'),
         limited ? no_memory : ""},
        {"rows wider than a band", "P6\n100000 300\n255\n" + std::string(100000 * 3 * 20, 'x'),
         "standard input: image 2, row 21 of 300: raster cut short"},
        {"rows a band holds, cut short", "P6\n16384 3000\n255\n" + std::string(16384 * 3 * 200 + 5, 'x'),
         "standard input: image 2, row 201 of 3000: raster cut short"},
    };
    const std::string limit = limited ? "ulimit -v 4000000; " : "";
    const std::string& dir = work_dir();
    run_result alone;
    run_tool("", first, &alone);
    ASSERT_EQ(alone.status, 0);
    const std::string first_out = alone.out;
    for (const hostile_case& c : cases) {
        SCOPED_TRACE(c.why);
        write_file(dir + "/in", first + c.bad);
        run_result one, two;
        for (run_result* r : {&one, &two}) {
            const char* threads = r == &one ? "--threads=1" : "--threads=2";
            r->status = run_in_work_dir("(" + limit + tool_command() + " " + threads + " < in > out 2> err)");
            r->out = read_file(dir + "/out");
            r->err = read_file(dir + "/err");
        }
        EXPECT_EQ(one.status, 1);
        EXPECT_EQ(two.status, one.status);
        EXPECT_EQ(two.err, one.err);
        EXPECT_TRUE(two.out == one.out) << two.out.size() << " bytes on two threads, " << one.out.size() << " on one";
        EXPECT_EQ(one.out.compare(0, first_out.size(), first_out), 0) << "the shared image comes whole first";
        ASSERT_FALSE(one.err.empty());
        const std::string last = one.err.substr(one.err.rfind('\n', one.err.size() - 2) + 1);
        EXPECT_TRUE(matches(last.substr(0, last.size() - 1), c.message)) << one.err;
    }
}

// Every line of a PAM header may end in CR LF, the magic number's too.
TEST(CliHostile, PamHeaderLinesMayEndInCrLf) {
    const std::string lf = "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nENDHDR\n" + bytes_of("\xff\x00\x00\x10\x20\x30");
    run_result plain, crlf;
    run_tool("", lf, &plain);
    ASSERT_EQ(plain.status, 0);
    for (const char* magic_line : {"P7\r\n", "P7 \r\n"}) {
        SCOPED_TRACE(magic_line);
        std::string input = std::string(magic_line) + "WIDTH 2\r\nHEIGHT 1\r\nDEPTH 3\r\nMAXVAL 255\r\nENDHDR\r\n" +
                            lf.substr(lf.size() - 6);
        run_tool("", input, &crlf);
        EXPECT_EQ(crlf.status, 0);
        EXPECT_EQ(crlf.err, "");
        EXPECT_EQ(crlf.out, plain.out);
    }
    run_tool("", "P7\rWIDTH 2\n", &crlf);  // a CR alone ends no line
    EXPECT_EQ(crlf.err, "tvlegal: standard input: image 1: PAM header: the magic number P7 must stand alone on its line\n");
}

TEST(CliHostile, BytesFromTheInputAreQuotedInMessages) {
    struct quoted_case {
        const char* args;  // printf makes the bytes
        std::string input;
        std::string err;
    };
    const quoted_case cases[] = {
        {"", "P7\nWIDTH 1\n\x1b]0;pwned\x07\x1b[2J\n",
         "tvlegal: standard input: image 1: PAM header: unknown line '\\x1b]0;pwned\\x07\\x1b[2J'\n"},
        // A NUL is shown, and the text after it too.
        {"", bytes_of("P7\nWIDTH 1\nHE\0IGHT 1\n"), "tvlegal: standard input: image 1: PAM header: unknown line 'HE\\x00IGHT'\n"},
        {"--threads=\"$(printf '5\\nx')\"", THREE, "tvlegal: option '--threads': value '5\\nx' is not a decimal number\n"},
        // Printable UTF-8 stays; a C1 control, alone or encoded, does not.
        {"\"$(printf 'caf\\303\\251\\233\\t.ppm')\"", THREE,
         "tvlegal: cannot open 'caf\xc3\xa9\\x9b\\t.ppm': No such file or directory\n"},
        {"\"$(printf '\\302\\233.ppm')\"", THREE, "tvlegal: cannot open '\\xc2\\x9b.ppm': No such file or directory\n"},
        // An overlong form, a surrogate, and a sequence cut short.
        {"\"$(printf '\\340\\200\\256\\355\\240\\200\\303')\"", THREE,
         "tvlegal: cannot open '\\xe0\\x80\\xae\\xed\\xa0\\x80\\xc3': No such file or directory\n"},
    };
    run_result r;
    for (const quoted_case& c : cases) {
        SCOPED_TRACE(c.args);
        run_tool(c.args, c.input, &r);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
    }
}

}  // namespace

namespace {

// A 2 x 2 4:4:4 stream: one frame of a legal mid grey.
const std::string Y4M_HEADER = "YUV4MPEG2 W2 H2 F25:1 Ip A1:1 C444 XYSCSS=444\n";
const std::string GREY_FRAME = "FRAME\n" + std::string(12, '\x80');

TEST(CliY4m, LegalFramesComeBackByteForByteWithTheirHeaders) {
    const std::string input = Y4M_HEADER + GREY_FRAME + "FRAME Ixyz XTAG=1\n" + std::string(12, '\x80');
    run_result r;
    for (const char* args : {"", "--ensure-legal", "--pal", "--legalonly", "--highlight", "--matrix=2020"}) {
        SCOPED_TRACE(args);
        run_tool(args, input, &r, "> out", true);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, input);
        EXPECT_EQ(r.err, "");
    }
    run_tool("--illegalonly", input, &r);
    EXPECT_EQ(r.out, Y4M_HEADER + "FRAME\n" + std::string(4, '\x10') + std::string(8, '\x80') +
                         "FRAME Ixyz XTAG=1\n" + std::string(4, '\x10') + std::string(8, '\x80'));
}

TEST(CliY4m, VerboseNamesTheMatrixAndTheRangeAndWhy) {
    struct verbose_case {
        const char* args;
        std::string header;
        const char* said;
    };
    const verbose_case cases[] = {
        {"-v", "YUV4MPEG2 W2 H2 C444\n",
         "YUV4MPEG2 2x2 444: judged with the BT.601 matrix (the frames are under 720 rows; --matrix sets another), "
         "in limited range (the stream has no XCOLORRANGE tag; --range sets it)."},
        {"-v --matrix=709 --range=full", "YUV4MPEG2 W2 H2 C444\n",
         "BT.709 matrix (given by --matrix), in full range (given by --range)."},
        {"-v --range=limited", "YUV4MPEG2 W2 H2 C444 XCOLORRANGE=FULL\n",
         "in full range (the stream's XCOLORRANGE tag, which --range does not override)."},
    };
    run_result r;
    for (const verbose_case& c : cases) {
        SCOPED_TRACE(c.args);
        run_tool(c.args, c.header + GREY_FRAME, &r);
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("tvlegal: 1 images processed.\n"), std::string::npos) << r.err;
    }
    // 720 rows and more are taken as HD.
    const std::string tall = "YUV4MPEG2 W1 H720 Cmono\nFRAME\n" + std::string(720, '\x80');
    run_tool("-v", tall, &r);
    EXPECT_NE(r.err.find("BT.709 matrix (the frames are 720 rows or more"), std::string::npos) << r.err;
}

// Each failure: one line naming the frame and what is wrong, status 1, and
// every frame before it written whole (the stream header too, once read).
TEST(CliY4m, BadHeadersAndShortFramesGiveOneLineAfterTheFramesBefore) {
    const std::string stream = "tvlegal: standard input: YUV4MPEG2 stream header: ";
    const std::string h = "YUV4MPEG2 W2 H2 C444\n";
    const std::string frame = "FRAME\n" + std::string(12, '\x80');
    std::string deep_grey = "FRAME\n";  // 2 x 1 at 10 bits: Y, Cb and Cr 512
    for (int i = 0; i < 6; ++i) deep_grey += bytes_of("\x00\x02");
    struct failure_case {
        std::string input;
        std::string out;
        std::string err;
    };
    const failure_case cases[] = {
        {"YUV4MPEG2 W2 H2 Q1\n", "", stream + "bad tag 'Q1' (tags are W, H, C, I, F, A and X)\n"},
        {"YUV4MPEG2 W2 H2 Im\n", "", stream + "bad tag 'Im' (frames of mixed interlacing are not read)\n"},
        {"YUV4MPEG2 W2 C444\n", "", stream + "no H tag (the height)\n"},
        {"YUV4MPEG2 W0 H2\n", "", stream + "bad tag 'W0' (the width is a whole number from 1)\n"},
        {"YUV4MPEG2 W2 H2 F30:0\n", "", stream + "bad tag 'F30:0' (a frame rate is N:D, or 0:0)\n"},
        {"YUV4MPEG2 W2 H2 XCOLORRANGE=TV\n", "", stream + "bad tag 'XCOLORRANGE=TV' (the colour range is LIMITED or FULL)\n"},
        {"YUV4MPEG2 W2147483647 H2147483647 C444p16\n", "",
         stream + "a frame of 2147483647 x 2147483647 444p16 is too large to hold in memory (its size overflows)\n"},
        {"YUV4MPEG2 W2 H2 " + std::string(5000, 'X') + "\n", "", stream + "longer than 4096 bytes\n"},
        {"YUV4MPEG2 W2 H2", "", stream + "cut short: the input ends before its newline\n"},
        {h + frame + "FRAME\n12345", h + frame,
         "tvlegal: standard input: frame 2: frame cut short in the Cb plane, row 1 of 2: unexpected end of input "
         "(5 of its 12 bytes)\n"},
        {h + frame + "FRAMX\n", h + frame,
         "tvlegal: standard input: frame 2: frame header is not FRAME (the input is not a whole YUV4MPEG2 frame "
         "here)\n"},
        {h + "FRAME " + std::string(5000, 'X') + "\n", h, "tvlegal: standard input: frame 1: frame header longer than 4096 bytes\n"},
        {h + "FRAME", h, "tvlegal: standard input: frame 1: frame header cut short: the input ends before its newline\n"},
        // A tag said twice must say the same; a NUL is shown, not the end.
        {"YUV4MPEG2 W2 W4 H2\n", "", stream + "bad tag 'W4' (given before as 'W2')\n"},
        {"YUV4MPEG2 W2 H2 C444 C420\n", "", stream + "bad tag 'C420' (given before as 'C444')\n"},
        {"YUV4MPEG2 W2 H2 XCOLORRANGE=FULL XCOLORRANGE=LIMITED\n", "",
         stream + "bad tag 'XCOLORRANGE=LIMITED' (given before as 'XCOLORRANGE=FULL')\n"},
        {bytes_of("YUV4MPEG2 W2 H2\0 C444\n"), "", stream + "bad tag 'H2\\x00' (the height is a whole number from 1)\n"},
        // Words of 10 bits hold 0..1023: 0xFFFF is no sample of them.
        {"YUV4MPEG2 W2 H1 C444p10\n" + deep_grey + "FRAME\n" + std::string(10, '\0') + bytes_of("\xff\xff"),
         "YUV4MPEG2 W2 H1 C444p10\n" + deep_grey,
         "tvlegal: standard input: frame 2: sample 65535 in the Cr plane, row 1 of 1, is above 1023, the largest of "
         "10 bits\n"},
        {"YUV4MPEG2 W1 H1 C444p12\nFRAME\n" + bytes_of("\x00\x10\x00\x00\x00\x00"), "YUV4MPEG2 W1 H1 C444p12\n",
         "tvlegal: standard input: frame 1: sample 4096 in the Y plane, row 1 of 1, is above 4095, the largest of 12 "
         "bits\n"},
    };
    run_result r;
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.err);
        run_tool("", c.input, &r);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
    for (const char* args : {"--matrix=700", "--range=tv", "--matrix", "--range="}) {
        SCOPED_TRACE(args);
        run_tool(args, h + frame, &r);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(std::string("--") + (args[2] == 'm' ? "matrix" : "range")), std::string::npos) << r.err;
    }
}

// The report, the tolerance and the counts on a stream of 100 % bars:
// yellow, cyan, green and magenta above the NTSC limit, red and blue below
// (BT.601, 4:4:4 so that each bar is its own).
TEST(CliY4m, ReportAndToleranceOnBars) {
    // White, yellow, cyan, green, magenta, red, blue, black, as BT.601
    // limited-range codes.
    const unsigned char bars[8][3] = {{235, 128, 128}, {210, 16, 146}, {170, 166, 16}, {145, 54, 34},
                                      {106, 202, 222}, {81, 90, 240},  {41, 240, 110}, {16, 128, 128}};
    std::string planes;
    for (int p = 0; p < 3; ++p)
        for (const auto& bar : bars) planes += static_cast<char>(bar[p]);
    const std::string input = "YUV4MPEG2 W8 H1 C444\nFRAME\n" + planes + "FRAME\n" + planes;
    run_result r;
    run_tool("-v --report=r.csv --tolerance=30", input, &r);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("2 images exceeded the tolerance."), std::string::npos) << r.err;
    const std::string report = read_file(work_dir() + "/r.csv");
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 3) << report;
    // Without an F tag the timecode column stays empty.
    EXPECT_TRUE(matches(report, "^image,timecode,width,.*\n1,,8,1,4,2,75.00,133.56,-33.56\n2,,8,1,4,2,75.00,133.56,-33.56\n$"))
        << report;
}

// A 4:2:0 frame as planes of samples, rows top first.
struct frame_planes {
    int cols, rows, depth;
    std::vector<int> y, cb, cr;  // chroma: ceil(cols / 2) x ceil(rows / 2)
};

int chroma_cols_of(const frame_planes& f) {
    return (f.cols + 1) / 2;
}

std::string stream_of(const frame_planes& f, const char* interlace) {
    std::string out = "YUV4MPEG2 W" + std::to_string(f.cols) + " H" + std::to_string(f.rows) + " F25:1 " + interlace +
                      (f.depth > 8 ? " C420p10" : " C420jpeg") + " XCOLORRANGE=LIMITED\nFRAME\n";
    for (const std::vector<int>* plane : {&f.y, &f.cb, &f.cr})
        for (int v : *plane) {
            out += static_cast<char>(v & 255);
            if (f.depth > 8) out += static_cast<char>(v >> 8);
        }
    return out;
}

// The frame's samples back from a stream of one frame.
void planes_of_stream(const std::string& stream, frame_planes* f) {
    const size_t start = stream.find("FRAME\n") + 6;
    const int bytes = f->depth > 8 ? 2 : 1;
    size_t at = start;
    for (std::vector<int>* plane : {&f->y, &f->cb, &f->cr})
        for (int& v : *plane) {
            v = static_cast<unsigned char>(stream[at]) | (bytes == 2 ? static_cast<unsigned char>(stream[at + 1]) << 8 : 0);
            at += bytes;
        }
}

// Rows count from first, step apart, of luma and of chroma: a picture of
// its own.
frame_planes rows_of(const frame_planes& f, int first, int step, int count, int cfirst, int cstep, int ccount) {
    frame_planes part = {f.cols, count, f.depth, {}, {}, {}};
    const int cc = chroma_cols_of(f);
    for (int j = 0; j < count; ++j)
        for (int i = 0; i < f.cols; ++i) part.y.push_back(f.y[static_cast<size_t>(first + j * step) * f.cols + i]);
    for (std::vector<int> frame_planes::*plane : {&frame_planes::cb, &frame_planes::cr})
        for (int j = 0; j < ccount; ++j)
            for (int i = 0; i < cc; ++i) (part.*plane).push_back((f.*plane)[static_cast<size_t>(cfirst + j * cstep) * cc + i]);
    return part;
}

void put_rows(const frame_planes& part, int first, int step, int cfirst, int cstep, frame_planes* f) {
    const int cc = chroma_cols_of(*f);
    for (int j = 0; j < part.rows; ++j)
        for (int i = 0; i < f->cols; ++i)
            f->y[static_cast<size_t>(first + j * step) * f->cols + i] = part.y[static_cast<size_t>(j) * f->cols + i];
    const int crows = static_cast<int>(part.cb.size()) / cc;
    for (std::vector<int> frame_planes::*plane : {&frame_planes::cb, &frame_planes::cr})
        for (int j = 0; j < crows; ++j)
            for (int i = 0; i < cc; ++i)
                (f->*plane)[static_cast<size_t>(cfirst + j * cstep) * cc + i] = (part.*plane)[static_cast<size_t>(j) * cc + i];
}

// The program on one picture, progressive: its samples as written.
frame_planes run_progressive(const std::string& args, const frame_planes& part) {
    run_result r;
    run_tool(args, stream_of(part, "Ip"), &r);
    EXPECT_EQ(r.status, 0) << r.err;
    frame_planes out = part;
    planes_of_stream(r.out, &out);
    return out;
}

// Interlaced 4:2:0 pairs each chroma row with the luma rows of its own
// field: the model takes each field (its luma rows and its chroma rows) as
// a progressive picture of its own, and a height 2 more than a multiple of
// 4 ends in two rows and one chroma row paired as a progressive frame
// pairs them. 4:2:2 is paired alike in either interlacing.
TEST(CliY4m, InterlacedFourTwoZeroPairsChromaWithItsField) {
    std::mt19937 random(420);
    int differs_from_frame_pairing = 0;
    for (int depth : {8, 10})
        for (int rows : {16, 15, 13, 14}) {
            if (depth > 8 && rows % 2) continue;  // the odd heights once are enough
            frame_planes f = {10, rows, depth, {}, {}, {}};
            const int top = (1 << depth) - 1;
            std::uniform_int_distribution<int> any(0, top);
            for (int n = 0; n < f.cols * rows; ++n) f.y.push_back(any(random));
            const int chroma = chroma_cols_of(f) * ((rows + 1) / 2);
            for (int n = 0; n < chroma; ++n) f.cb.push_back(any(random)), f.cr.push_back(any(random));
            const bool tail = rows % 4 == 2;  // the last two rows share a chroma row
            const int fielded = tail ? rows - 2 : rows;
            for (const char* options : {"", "--ensure-legal", "--safe-upsampling", "--safe-upsampling --ensure-legal",
                                        "--ebu-r103 --tolerance=100", "--illegalonly"}) {
                const bool guard = std::strstr(options, "safe") != nullptr;
                if (tail && guard) continue;  // the guard looks across the tail's rows into the fields
                const std::string args = std::string("--matrix=709 ") + options;
                frame_planes model = f;
                for (int field = 0; field < 2; ++field) {
                    const int count = (fielded - field + 1) / 2, ccount = ((fielded + 1) / 2 - field + 1) / 2;
                    const frame_planes part = rows_of(f, field, 2, count, field, 2, ccount);
                    put_rows(run_progressive(args, part), field, 2, field, 2, &model);
                }
                if (tail) {
                    const frame_planes part = rows_of(f, rows - 2, 1, 2, rows / 2 - 1, 1, 1);
                    put_rows(run_progressive(args, part), rows - 2, 1, rows / 2 - 1, 1, &model);
                }
                for (const char* interlace : {"It", "Ib"}) {
                    SCOPED_TRACE(std::to_string(depth) + " bits, " + std::to_string(rows) + " rows, " + interlace + " " +
                                 options);
                    run_result r;
                    run_tool(args, stream_of(f, interlace), &r);
                    EXPECT_EQ(r.status, 0) << r.err;
                    EXPECT_EQ(r.out, stream_of(model, interlace));
                }
                run_result progressive;
                run_tool(args, stream_of(f, "Ip"), &progressive);
                differs_from_frame_pairing += progressive.out != stream_of(model, "Ip");
            }
        }
    EXPECT_GT(differs_from_frame_pairing, 20);
    // 4:2:2: one chroma row to each luma row, whatever the interlacing.
    std::string planes;
    for (int n = 0; n < 8 * 6 * 2; ++n) planes += static_cast<char>(random() & 255);
    for (const char* options : {"", "--safe-upsampling --ensure-legal", "--ebu-r103 --tolerance=100", "--highlight"}) {
        SCOPED_TRACE(options);
        run_result p, t;
        run_tool(options, "YUV4MPEG2 W8 H6 Ip C422\nFRAME\n" + planes, &p);
        run_tool(options, "YUV4MPEG2 W8 H6 It C422\nFRAME\n" + planes, &t);
        EXPECT_EQ(p.out.substr(p.out.find("FRAME")), t.out.substr(t.out.find("FRAME")));
    }
}

// Timecodes in the report and the summary: the stream's rate (drop frame
// at 30000/1001), --rate for PPM streams, --start-timecode, and bad values.
TEST(CliY4m, TimecodesFollowTheRate) {
    const std::string frame = "FRAME\n" + std::string(2, '\xeb') + std::string(4, '\x80');
    std::string frames;
    for (int i = 0; i < 3; ++i) frames += frame;
    run_result r;
    run_tool("-v --report=r.csv --start-timecode='00:00:59;29'", "YUV4MPEG2 W2 H1 C444 F30000:1001\n" + frames, &r);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string report = read_file(work_dir() + "/r.csv");
    EXPECT_TRUE(matches(report, "\n1,00:00:59;29,2,1,.*\n2,00:01:00;02,.*\n3,00:01:00;03,.*\n$")) << report;
    EXPECT_NE(r.err.find("No image failed."), std::string::npos) << r.err;
    // F0:0 says no rate: the column stays empty, and --rate stands in.
    run_tool("--report=r.csv", "YUV4MPEG2 W2 H1 C444 F0:0\n" + frame, &r);
    EXPECT_TRUE(matches(read_file(work_dir() + "/r.csv"), "\n1,,2,1,")) << read_file(work_dir() + "/r.csv");
    run_tool("--report=r.csv --rate=24", "YUV4MPEG2 W2 H1 C444 F0:0\n" + frame, &r);
    EXPECT_TRUE(matches(read_file(work_dir() + "/r.csv"), "\n1,00:00:00:00,2,1,")) << read_file(work_dir() + "/r.csv");
    // A rate no timecode counts at is said once, and --rate stands in.
    for (const char* tag : {"F2147483647:1", "F1:2147483647", "F2:1001"}) {
        SCOPED_TRACE(tag);
        const std::string stream = std::string("YUV4MPEG2 W2 H1 C444 ") + tag + "\n" + frame + frame;
        run_tool("--report=r.csv", stream, &r);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(matches(read_file(work_dir() + "/r.csv"), "\n1,,2,1,.*\n2,,2,1,")) << read_file(work_dir() + "/r.csv");
        const std::string rate = std::string(tag + 1).replace(std::string(tag).find(':') - 1, 1, ":");
        EXPECT_EQ(r.err, "tvlegal: standard input: the stream's frame rate " + rate +
                             " is not one of 1 to 999 frames a second: its images get no timecodes (--rate gives the "
                             "rate to count them at)\n");
        run_tool("--report=r.csv --rate=25", stream, &r);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(matches(read_file(work_dir() + "/r.csv"), "\n2,00:00:00:01,2,1,")) << read_file(work_dir() + "/r.csv");
        run_tool("", stream, &r);  // no timecodes asked for: nothing to say
        EXPECT_EQ(r.err, "");
    }
    // A PPM stream has timecodes with --rate alone; the summary names the
    // first and last failing images.
    run_tool("-v --report=r.csv", THREE + THREE, &r);
    EXPECT_TRUE(matches(read_file(work_dir() + "/r.csv"), "^image,width,")) << read_file(work_dir() + "/r.csv");
    EXPECT_EQ(r.err.find("failing"), std::string::npos) << r.err;
    run_tool("-v --report=r.csv --rate=25 --start-timecode=01:13:23:24", THREE + THREE + THREE, &r);
    report = read_file(work_dir() + "/r.csv");
    EXPECT_TRUE(matches(report, "^image,timecode,width,.*\n1,01:13:23:24,3,1,.*\n2,01:13:24:00,.*\n3,01:13:24:01,"))
        << report;
    EXPECT_NE(r.err.find("The first failing image is at 01:13:23:24 (image 1), the last at 01:13:24:01 (image 3)."),
              std::string::npos)
        << r.err;
    for (const char* args : {"--rate=0", "--rate=25/0", "--rate=x", "--start-timecode=1:00:00:00",
                             "--start-timecode=00:00:00:25 --rate=25", "--start-timecode='00:01:00;00' --rate=30000/1001"}) {
        SCOPED_TRACE(args);
        run_tool(args, THREE, &r);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        const std::string option = std::string(args).substr(0, std::string(args).find('='));
        EXPECT_NE(r.err.find("'" + option + "'"), std::string::npos) << r.err;
    }
}

}  // namespace

namespace {

// No option drops a test that was not named: a bound given alone adds its
// range beside the composite test, which still corrects saturated yellow;
// --tests names the set. --spec=list prints the standards on standard output,
// and an option with no effect on the input's kind gets one warning line.
TEST(CliStandards, TestsAreNamedNotImplied) {
    const std::string yellow = "P6\n1 1\n255\n" + bytes_of("\xff\xff\x00");
    run_result plain, ranged, alone;
    run_tool("", yellow, &plain);
    run_tool("--rgb-low=0", yellow, &ranged);
    run_tool("--tests=rgb --rgb-low=0", yellow, &alone);
    EXPECT_NE(plain.out, yellow);
    EXPECT_EQ(ranged.out, plain.out);  // within 0..105 %, the composite test's correction alone
    EXPECT_EQ(alone.out, yellow);      // the RGB range alone passes yellow
    run_result r;
    run_tool("-v --spec=us", yellow, &r);
    EXPECT_NE(r.err.find("tvlegal: Judged by --spec=us: the composite test (NTSC, 110 to -20 % of white), the luma "
                         "range (-50 to 100 %), unfiltered; no tolerance.\n"),
              std::string::npos)
        << r.err;
    run_tool("-v --ebu-r103", yellow, &r);
    EXPECT_NE(r.err.find("an image fails with more than 1 % of its area out (the tolerance of --spec=ebu-r103).\n"),
              std::string::npos)
        << r.err;
    run_tool("--spec=list", "", &r);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    for (const char* name : {"ntsc", "pal", "us", "us-graphics", "ebu-r103", "ebu-r103-v1", "dpp"})
        EXPECT_TRUE(matches(r.out, (std::string("(^|\n)") + name + " +[A-Za-z]").c_str())) << name << "\n" << r.out;
    const std::string frame = "YUV4MPEG2 W2 H2 F25:1 Ip C444\nFRAME\n" + std::string(12, '\x80');
    const struct {
        const char* args;
        const std::string* input;
        const char* warning;
    } kinds[] = {
        {"--matrix=709 --range=full", &yellow, "tvlegal: warning: --matrix has no effect on PPM-family images: it is "
                                                "for YUV4MPEG2 streams\ntvlegal: warning: --range has no effect"},
        {"--safe-upsampling", &yellow, "tvlegal: warning: --safe-upsampling has no effect on PPM-family images"},
        {"--scale", &frame, "tvlegal: warning: --scale has no effect on a YUV4MPEG2 stream"},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.args);
        run_result with, without;
        run_tool(k.args, *k.input, &with);
        run_tool("", *k.input, &without);
        EXPECT_EQ(with.status, 0);
        EXPECT_TRUE(with.out == without.out);
        EXPECT_EQ(with.err.rfind(k.warning, 0), 0u) << with.err;
        EXPECT_EQ(std::count(with.err.begin(), with.err.end(), '\n'), std::strstr(k.args, "--range") ? 2 : 1)
            << with.err;
    }
}

// The EBU R 103 check of a delivered file: its exit status says pass or
// fail, the report has the RGB and luma columns, and frames pass through.
TEST(CliGamut, R103CheckPassesAndFailsAndReports) {
    // 4:4:4, 8 x 1: a grey ramp within 5..246 (legal; filtered, its ends
    // read 35.625 and 179.375, 8.96 % and 74.60 %), and the same with a
    // saturated blue far outside the RGB cube (B beyond 105 %).
    std::string legal, blue;
    for (int p = 0; p < 3; ++p)
        for (int i = 0; i < 8; ++i) legal += static_cast<char>(p == 0 ? 20 + 25 * i : 128);
    blue = legal;
    for (int i = 0; i < 8; ++i) blue[8 + i] = static_cast<char>(250), blue[16 + i] = static_cast<char>(10);
    const std::string head = "YUV4MPEG2 W8 H1 C444 XCOLORRANGE=LIMITED\n";
    run_result r;
    run_tool("--ebu-r103 --report=qc.csv", head + "FRAME\n" + legal, &r);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, head + "FRAME\n" + legal);  // nothing out: written as read
    std::string report = read_file(work_dir() + "/qc.csv");
    EXPECT_EQ(report,
              "image,timecode,width,height,above,below,illegal_percent,peak,trough,r_low,r_high,g_low,g_high,b_low,b_high,"
              "y_low,y_high,r_min,r_max,g_min,g_max,b_min,b_max,y_min,y_max\n"
              "1,,8,1,,,,,,0.00,0.00,0.00,0.00,0.00,0.00,0.00,0.00,8.96,74.60,8.96,74.60,8.96,74.60,8.96,74.60\n")
        << report;
    // The columns of a test not in force stay empty, on video and on RGB.
    run_tool("--tests=luma --report=qc.csv", head + "FRAME\n" + legal, &r);
    EXPECT_TRUE(matches(read_file(work_dir() + "/qc.csv"), "\n1,,8,1,,,,,,,,,,,,0.00,0.00,,,,,,,8.96,74.60\n$"))
        << read_file(work_dir() + "/qc.csv");
    run_tool("--tests=rgb --report=qc.csv", "P6 1 1 255\n" + bytes_of("\xff\x00\x00"), &r);
    EXPECT_TRUE(matches(read_file(work_dir() + "/qc.csv"),
                        "\n1,1,1,,,,,,0.00,0.00,0.00,0.00,0.00,0.00,,,100.00,100.00,0.00,0.00,0.00,0.00,,\n$"))
        << read_file(work_dir() + "/qc.csv");
    run_tool("--ebu-r103 -v", head + "FRAME\n" + legal + "FRAME\n" + blue, &r);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("1 images exceeded the tolerance."), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("were outside the RGB range -5.00 % to 105.00 % (filtered)"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("saturation limit"), std::string::npos) << r.err;  // no composite test
    // The views count a pixel illegal by the active tests: the legal ramp
    // is black, the blue frame kept.
    run_tool("--ebu-r103 --illegalonly", head + "FRAME\n" + legal + "FRAME\n" + blue, &r);
    EXPECT_EQ(r.out, head + "FRAME\n" + std::string(8, '\x10') + std::string(16, '\x80') + "FRAME\n" + blue);
    // With the composite test too, its figures come back.
    run_tool("--ebu-r103 --with-composite -v", head + "FRAME\n" + blue, &r);
    EXPECT_NE(r.err.find("saturation limit"), std::string::npos) << r.err;
    // A tolerance given wins over the preset's 1 %.
    run_tool("--ebu-r103 --tolerance=100", head + "FRAME\n" + blue, &r);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* args : {"--rgb-low=60", "--rgb-high=40", "--y-low=x", "--y-high=100.001", "--rgb-gamut=1"}) {
        SCOPED_TRACE(args);
        run_tool(args, head + "FRAME\n" + legal, &r);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

// ---- the RGB and luma ranges on RGB images ------------------------------

// The pixels of a raw P6 image of one image (maxval up to 65535).
std::vector<rgb_pixel> pixels_of(const std::string& image, int* cols, int* rows, int* maxval) {
    std::istringstream head(image);
    std::string magic;
    head >> magic >> *cols >> *rows >> *maxval;
    size_t at = static_cast<size_t>(head.tellg()) + 1;
    const int bytes = *maxval > 255 ? 2 : 1;
    std::vector<rgb_pixel> out;
    for (int i = 0; i < *cols * *rows; ++i) {
        sample v[3];
        for (int c = 0; c < 3; ++c, at += bytes) {
            const unsigned char* s = reinterpret_cast<const unsigned char*>(image.data() + at);
            v[c] = bytes == 2 ? s[0] << 8 | s[1] : s[0];
        }
        out.push_back({v[0], v[1], v[2]});
    }
    return out;
}

// The counts of the verbose summary: R, G, B and Y low and high, and the
// pixels out of the RGB and of the luma range.
void gamut_counts_of(const std::string& err, int64_t out[4][2], int64_t* rgb_out, int64_t* luma_out) {
    const size_t rgb = err.find("were outside the RGB range"), luma = err.find("were outside the luma range");
    ASSERT_NE(rgb, std::string::npos) << err;
    ASSERT_NE(luma, std::string::npos) << err;
    long long n[8], rgb_n, luma_n;
    const size_t rgb_line = err.rfind('\n', rgb) + 1, luma_line = err.rfind('\n', luma) + 1;
    ASSERT_EQ(std::sscanf(err.c_str() + rgb_line, "tvlegal: %lld", &rgb_n), 1);
    ASSERT_EQ(std::sscanf(err.c_str() + luma_line, "tvlegal: %lld", &luma_n), 1);
    ASSERT_EQ(std::sscanf(err.c_str() + err.find("): R ", rgb) + 5, "%lld low, %lld high; G %lld low, %lld high; B %lld low, %lld high",
                          &n[0], &n[1], &n[2], &n[3], &n[4], &n[5]),
              6);
    ASSERT_EQ(std::sscanf(err.c_str() + err.find("): ", luma) + 3, "%lld low, %lld high", &n[6], &n[7]), 2);
    for (int i = 0; i < 8; ++i) out[i / 2][i % 2] = n[i];
    *rgb_out = rgb_n;
    *luma_out = luma_n;
}

// The measure by the rules on RGB samples: R, G and B are the samples and
// Y their BT.601 luma, each filtered 7 x 3 as one sum over the window with
// the edges repeated, against bounds rounded to the nearest sample.
void model_rgb_gamut(const std::vector<rgb_pixel>& px, int cols, int rows, int maxval, bool unfiltered,
                     const double levels[4], int64_t out[4][2], int64_t* rgb_out, int64_t* luma_out) {
    const auto channel = [&](int c, int i, int j) {
        const rgb_pixel& p = px[static_cast<size_t>(j) * cols + i];
        return c == 0 ? p.r : c == 1 ? p.g : c == 2 ? p.b : 0.299 * p.r + 0.587 * p.g + 0.114 * p.b;
    };
    const auto bound = [&](double percent) { return std::floor(maxval * percent / 100 + 0.5); };
    const int htaps[7] = {1, 2, 3, 4, 3, 2, 1}, vtaps[3] = {1, 2, 1};
    for (int c = 0; c < 4; ++c) out[c][0] = out[c][1] = 0;
    *rgb_out = *luma_out = 0;
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < cols; ++i) {
            bool rgb = false;
            for (int c = 0; c < 4; ++c) {
                double v = 0;
                if (unfiltered)
                    v = channel(c, i, j);
                else {
                    for (int dj = -1; dj <= 1; ++dj)
                        for (int di = -3; di <= 3; ++di)
                            v += vtaps[dj + 1] * htaps[di + 3] *
                                 channel(c, std::min(std::max(i + di, 0), cols - 1), std::min(std::max(j + dj, 0), rows - 1));
                    v /= 64;
                }
                const double lo = bound(levels[c < 3 ? 0 : 2]), hi = bound(levels[c < 3 ? 1 : 3]);
                out[c][0] += v < lo;
                out[c][1] += v > hi;
                if (c < 3) rgb = rgb || v < lo || v > hi;
                if (c == 3) *luma_out += v < lo || v > hi;
            }
            *rgb_out += rgb;
        }
}

// RGB images measured, filtered and not, as the rules say, on 8 and 16
// bits; corrected, they come within the ranges (exactly with
// --ensure-legal), keeping their hue.
// A row is measured as read: here the row after a super-white one holds
// what that one is corrected to, and a row repeating its samples as
// written must not take their measure as read. Rows 0 and 1 are out once
// filtered down (250 and 246 over one another), rows 2 to 4 at 246 (105 %
// of the range, rounded to the sample) are within it.
TEST(CliGamut, RowsAreMeasuredAsReadNotAsCorrected) {
    std::string y4m = "YUV4MPEG2 W4 H5 C444\nFRAME\n" + std::string(4, '\xfa') + std::string(16, '\xf6');
    y4m += std::string(40, '\x80');
    run_result r;
    run_tool("--ebu-r103 --report=rows.csv", y4m, &r);
    ASSERT_EQ(r.status, 2) << r.err;
    const std::string csv = read_file(work_dir() + "/rows.csv");
    const std::string last = csv.substr(csv.rfind('\n', csv.size() - 2) + 1);
    EXPECT_EQ(last.substr(0, 9), "1,,4,5,,,");
    EXPECT_NE(last.find(",0.00,40.00,0.00,40.00,0.00,40.00,0.00,40.00,"), std::string::npos) << last;
}

TEST(CliGamut, RgbImagesMeasuredAndCorrectedByTheRanges) {
    std::mt19937 rng(235);
    // R, G and B within 16..235 of 255 (6.27 % to 92.16 %), luma within
    // 10 % to 90 %.
    const double levels[4] = {6.27, 92.16, 10.0, 90.0};
    const std::string ranges = "--rgb-low=6.27 --rgb-high=92.16 --y-low=10 --y-high=90";
    for (int maxval : {255, 1023}) {
        const int cols = 19, rows = 11;
        // Patches of 5 x 3 pixels of one colour, most samples near black or
        // white, so that the filter leaves some pixels out; and single
        // pixels of their own here and there, that it smooths.
        std::vector<rgb_pixel> patches(4 * 4), px;
        const auto any_sample = [&]() {
            const int kind = static_cast<int>(rng() % 3), part = static_cast<int>(rng() % (maxval / 8));
            return static_cast<sample>(kind == 0 ? part : kind == 1 ? maxval - part : rng() % (maxval + 1));
        };
        for (rgb_pixel& p : patches) p = {any_sample(), any_sample(), any_sample()};
        for (int j = 0; j < rows; ++j)
            for (int i = 0; i < cols; ++i)
                px.push_back(rng() % 7 == 0 ? rgb_pixel{any_sample(), any_sample(), any_sample()}
                                            : patches[(j / 3) * 4 + i / 5]);
        const std::string image = raw_image(px, cols, rows, maxval);
        run_result r;
        for (bool unfiltered : {false, true}) {
            SCOPED_TRACE(std::to_string(maxval) + (unfiltered ? " unfiltered" : " filtered"));
            int64_t got[4][2], model[4][2], got_rgb, got_luma, model_rgb, model_luma;
            run_tool(ranges + " -v" + (unfiltered ? " --no-filter" : ""), image, &r);
            ASSERT_EQ(r.status, 0) << r.err;
            gamut_counts_of(r.err, got, &got_rgb, &got_luma);
            model_rgb_gamut(px, cols, rows, maxval, unfiltered, levels, model, &model_rgb, &model_luma);
            for (int c = 0; c < 4; ++c) {
                EXPECT_EQ(got[c][0], model[c][0]) << c;
                EXPECT_EQ(got[c][1], model[c][1]) << c;
            }
            EXPECT_EQ(got_rgb, model_rgb);
            EXPECT_EQ(got_luma, model_luma);
            EXPECT_GT(model_rgb, 20);
        }
        // The ranges alone, and beside the composite test (which a bound
        // given alone keeps).
        for (const char* extra : {" --tests=rgb,luma", " --tests=rgb,luma --ensure-legal", "", " --ensure-legal"}) {
            SCOPED_TRACE(std::to_string(maxval) + extra);
            run_tool(ranges + extra + (maxval > 255 ? " --scale" : ""), image, &r);
            ASSERT_EQ(r.status, 0) << r.err;
            int c2, r2, m2;
            const std::vector<rgb_pixel> out = pixels_of(r.out, &c2, &r2, &m2);
            ASSERT_EQ(out.size(), px.size());
            const bool ensure = std::strstr(extra, "ensure") != nullptr;
            const double step = maxval / 255.0;  // of an 8-bit sample
            for (size_t i = 0; i < px.size(); ++i) {
                const rgb_pixel& a = px[i];
                const rgb_pixel& b = out[i];
                // R, G and B come within their bounds (rounded to the
                // nearest sample, so exactly), luma within a step.
                for (sample v : {b.r, b.g, b.b}) {
                    EXPECT_GE(v, std::floor(maxval * 0.0627 + 0.5)) << i;
                    EXPECT_LE(v, std::floor(maxval * 0.9216 + 0.5)) << i;
                }
                const double y = 0.299 * b.r + 0.587 * b.g + 0.114 * b.b;
                const double slack = ensure ? 1e-9 : 1.0;
                EXPECT_GE(y, std::floor(maxval * 0.10 + 0.5) - slack) << i;
                EXPECT_LE(y, std::floor(maxval * 0.90 + 0.5) + slack) << i;
                // The hue: R - Y and B - Y keep their direction.
                const double ya = 0.299 * a.r + 0.587 * a.g + 0.114 * a.b;
                const double u0 = a.b - ya, v0 = a.r - ya, u1 = b.b - y, v1 = b.r - y;
                if (std::hypot(u0, v0) < 4 * step) continue;
                EXPECT_GE(u0 * u1 + v0 * v1, -1e-6) << i;  // a grey: about 0
                EXPECT_LE(std::fabs(u0 * v1 - v0 * u1) / std::hypot(u0, v0), (ensure ? 8 : 2) * step) << i;
            }
            // Judged again, unfiltered, nothing is out after --ensure-legal,
            // by the composite test either when it was on.
            const bool composite = std::strstr(extra, "--tests") == nullptr;
            run_tool(ranges + " --no-filter -v" + (composite ? "" : " --tests=rgb,luma") +
                         (maxval > 255 ? " --scale" : ""),
                     r.out, &r);
            if (ensure) {
                EXPECT_NE(r.err.find("0 pixels (0.00 %) were outside the RGB range"), std::string::npos) << r.err;
                EXPECT_NE(r.err.find("0 pixels (0.00 %) were outside the luma range"), std::string::npos) << r.err;
                if (composite) {
                    EXPECT_NE(r.err.find("0 pixels were above"), std::string::npos) << r.err;
                    EXPECT_NE(r.err.find("0 pixels were below"), std::string::npos) << r.err;
                }
            }
        }
    }
    // White and black within 16..235, greys by their luma alone; alpha
    // passes through; a legal colour is kept.
    run_result r;
    run_tool("--rgb-low=6.27 --rgb-high=92.16",
             "P7\nWIDTH 3\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" +
                 bytes_of("\xff\xff\xff\x10\x00\x00\x00\x20\x40\x80\xc0\x30"),
             &r);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "P7\nWIDTH 3\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" +
                         bytes_of("\xeb\xeb\xeb\x10\x10\x10\x10\x20\x40\x80\xc0\x30"));
}

// A header that claims rows wider than the input holds, with the ranges
// or the diamond, whose rows of samples are taken whole: with the address
// space limited, one line that the input ends or that memory is short, and
// nothing taken before the row has come. A sanitizer or valgrind needs the
// space for itself.
TEST(CliHostile, WideRowsWithTheRangesAndTheDiamond) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "rows allocated whole take the sanitizer's memory";
#else
    const char* wrapper = std::getenv("TVLEGAL_TEST_WRAPPER");
    if (wrapper && *wrapper) GTEST_SKIP() << "rows allocated whole take the wrapper's memory";
    write_file(work_dir() + "/in", "P6 2000000000 1 255\nabcdef");
    for (const char* args : {"--diamond=wide.ppm", "--rgb-gamut", "--y-gamut --no-filter"}) {
        SCOPED_TRACE(args);
        const int status =
            run_in_work_dir("ulimit -v 4000000; " + tool_command() + " " + args + " < in > out 2> err");
        EXPECT_EQ(status, 1);
        const std::string err = read_file(work_dir() + "/err");
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_TRUE(matches(err, "image 1(, row 1 of 1: raster cut short|: cannot allocate .*out of memory)")) << err;
        struct stat info;
        EXPECT_NE(stat((work_dir() + "/wide.ppm").c_str(), &info), 0);
    }
    // A YUV4MPEG2 frame's memory is taken as its bytes come: short of it,
    // the message names the input and the frame.
    const int status = run_in_work_dir("(printf 'YUV4MPEG2 W30000 H30000 Cmono\\nFRAME\\n'; head -c 300000000 /dev/zero) | "
                                       "(ulimit -v 300000; " + tool_command() + " > out 2> err)");
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(matches(read_file(work_dir() + "/err"),
                        "^tvlegal: standard input: frame 1: cannot allocate [0-9]+ bytes for the frame: out of memory\n$"))
        << read_file(work_dir() + "/err");
#endif
}

}  // namespace
