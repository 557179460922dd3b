// Pools the command line starts only on a machine with more processors
// than this one: more threads than processors, and two threads reading
// from a pipe, which the command line runs only where a processor is left
// for the program before. The command line never starts more threads than
// there are processors, so the pools are made here, where threads are often
// held up and come late to a band that others have done. Every kind of
// input gives what one thread gives.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "run.h"
#include "plivan_internal.h"

namespace {

std::string header(const char* magic, int cols, int rows, int maxval) {
    return std::string(magic) + "\n" + std::to_string(cols) + " " + std::to_string(rows) + "\n" +
           std::to_string(maxval) + "\n";
}

// Images of every kind the bands carry differently, each large enough to
// be shared, after one that takes the run past the pixels a pool waits for.
std::string every_kind_stream() {
    std::mt19937 random(2026);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string out = header("P6", 2048, 2048, 255);
    for (int i = 0; i < 2048 * 2048; ++i) {
        const int run = i % 2048 < 1024 ? 1 : 0;  // flat left halves, as graphics
        const unsigned char r = static_cast<unsigned char>(run ? (i / 2048) % 256 : byte(random));
        out += static_cast<char>(r);
        out += static_cast<char>(run ? 255 - r : byte(random));
        out += static_cast<char>(run ? 0 : byte(random));
    }
    const int cols = 700, rows = 400;
    out += header("P6", cols, rows, 65535);  // rows of samples, two bytes each
    for (int i = 0; i < cols * rows * 6; ++i) out += static_cast<char>(byte(random));
    out += "P7\nWIDTH " + std::to_string(cols) + "\nHEIGHT " + std::to_string(rows) +
           "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";  // colour with alpha bytes beside
    for (int i = 0; i < cols * rows * 4; ++i) out += static_cast<char>(byte(random));
    out += header("P5", cols, rows, 200);  // greys
    for (int i = 0; i < cols * rows; ++i) out += static_cast<char>(byte(random) * 200 / 255);
    out += header("P3", cols, rows, 255);  // plain text
    for (int i = 0; i < cols * rows * 3; ++i) out += std::to_string(byte(random)) + (i % 12 == 11 ? "\n" : " ");
    return out;
}

struct run_output {
    std::string images;
    std::vector<int64_t> above, below;
    std::string fault;  // the message that ended the run, if one did
};

// A fault in the input ends the run through pm_error, which here hands
// back the message instead of ending the process.
struct run_stopped {
    std::string text;
};

[[noreturn]] void stop_run(const char* text) {
    throw run_stopped{text};
}

// Writes the input into a pipe's end until it is all written or the pipe
// is closed at the other end.
void feed_pipe(const std::string& input, int fd) {
    for (size_t at = 0; at < input.size();) {
        const ssize_t wrote = write(fd, input.data() + at, input.size() - at);
        if (wrote <= 0) break;
        at += static_cast<size_t>(wrote);
    }
    close(fd);
}

// The input through a pipe, written into it by a thread of its own.
FILE* piped_input(const std::string& input, std::thread* feeder) {
    int ends[2];
    if (pipe(ends) != 0) return nullptr;
    std::signal(SIGPIPE, SIG_IGN);  // the run may stop reading at a fault
    *feeder = std::thread(feed_pipe, std::cref(input), ends[1]);
    return fdopen(ends[0], "rb");
}

// What was written to the file f.
std::string read_back(FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string bytes;
    char chunk[1 << 16];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.append(chunk, got);
    return bytes;
}

// The run over the input from a file, or piped when piped is set (the
// threads then read in turn).
void run_filter(const std::string& input, run_settings settings, run_output* result, bool piped = false) {
    FILE* in = nullptr;
    FILE* out = std::tmpfile();
    std::thread feeder;
    if (piped) {
        in = piped_input(input, &feeder);
    } else {
        in = std::tmpfile();
        ASSERT_TRUE(in);
        ASSERT_EQ(std::fwrite(input.data(), 1, input.size(), in), input.size());
        ASSERT_EQ(std::fflush(in), 0);
        std::rewind(in);
    }
    ASSERT_TRUE(in && out);
    ppm_reader reader;
    ppm_reader_open(&reader, in, nullptr);
    ppm_writer writer;
    ppm_writer_open(&writer, out);
    filter_run run;
    run_open(&run, settings, &reader, &writer, nullptr);
    *result = run_output{};
    pm_error_trap = stop_run;
    try {
        int eof = 0;
        for (int64_t image = 1; !eof; ++image) {
            image_stats stats;
            filter_image(&run, image, &stats);
            result->above.push_back(stats.above);
            result->below.push_back(stats.below);
            ppm_nextimage_r(&reader, &eof);
        }
    } catch (const run_stopped& stop) {
        result->fault = stop.text;
        pm_flush_output_quietly();  // as the run does on its way out
    }
    pm_error_trap = nullptr;
    if (settings.threads > 1) {
        EXPECT_NE(run.pool, nullptr) << "the pool started";
    }
    run_close(&run);
    pm_free_live_rows();  // those of an image the fault broke off
    ppm_reader_close(&reader);
    ppm_writer_close(&writer);
    result->images = read_back(out);
    std::fclose(in);
    std::fclose(out);
    if (feeder.joinable()) feeder.join();
}

TEST(SharedImages, EveryKindGivesWhatOneThreadGives) {
    pm_setprogram("tvlegal", nullptr, nullptr);
    const std::string input = every_kind_stream();
    struct mode {
        const char* name;
        selection_kind selection;
        unsigned ensure_legal, scale;
    } modes[] = {{"corrected", select_all, 0, 0},
                 {"illegal, made legal once written", select_illegal, 1, 0},
                 {"highlight, own scale", select_highlight, 0, 1}};
    for (const mode& m : modes) {
        run_settings settings = {};
        settings.selection = m.selection;
        settings.ensure_legal = m.ensure_legal;
        settings.scale = m.scale;
        limit_default_levels(0, &settings.levels);
        settings.threads = 1;
        run_output one;
        ASSERT_NO_FATAL_FAILURE(run_filter(input, settings, &one));
        ASSERT_EQ(one.above.size(), 5u) << m.name;
        EXPECT_GT(one.above[0], 0) << m.name;
        // Two threads from a pipe, reading in turn: the command line runs
        // them so only where a processor is left for the program before.
        for (int threads : {-2, 5, 7}) {
            const bool piped = threads < 0;
            SCOPED_TRACE(std::string(m.name) + ", " + std::to_string(piped ? -threads : threads) + " threads" +
                         (piped ? " from a pipe" : ""));
            settings.threads = piped ? -threads : threads;
            run_output many;
            ASSERT_NO_FATAL_FAILURE(run_filter(input, settings, &many, piped));
            EXPECT_TRUE(many.images == one.images);
            EXPECT_EQ(many.above, one.above);
            EXPECT_EQ(many.below, one.below);
        }
    }
}

// Rows cut short, and a sample above maxval, in the image after the one
// that starts the pool.
struct fault_case {
    std::string input;
    const char* fault;
};

std::vector<fault_case> fault_cases() {
    const std::string first = every_kind_stream().substr(0, 17 + 2048 * 2048 * 3);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string raw = header("P6", 2048, 2048, 255), deep = header("P6", 1024, 1024, 65535),
                above = header("P6", 2048, 2048, 254);
    for (int i = 0; i < 2048 * 1748 * 3 + 5; ++i) raw += static_cast<char>(byte(random));
    for (int i = 0; i < 1024 * 725 * 6 + 7; ++i) deep += static_cast<char>(byte(random));
    for (int i = 0; i < 2048 * 2048 * 3; ++i) above += static_cast<char>(byte(random) % 255);
    above[above.size() - 2048 * 99 * 3] = static_cast<char>(255);
    return {{first + raw, "image 2, row 1749 of 2048"},
            {first + deep, "image 2, row 726 of 1024"},
            {first + above, "row 1950 of 2048: sample 255 exceeds maxval 254"}};
}

// A fault in an image the pool shares: every row before it is written, and
// the fault is the one a single thread reports.
TEST(SharedImages, AFaultIsReportedOnceTheRowsBeforeItAreWritten) {
    pm_setprogram("tvlegal", nullptr, nullptr);
    run_settings settings = {};
    limit_default_levels(0, &settings.levels);
    for (const fault_case& c : fault_cases()) {
        settings.threads = 1;
        run_output one;
        ASSERT_NO_FATAL_FAILURE(run_filter(c.input, settings, &one));
        EXPECT_NE(one.fault.find(c.fault), std::string::npos) << one.fault;
        EXPECT_GT(one.images.size(), 2048u * 2048 * 3);
        settings.threads = 7;
        run_output many;
        ASSERT_NO_FATAL_FAILURE(run_filter(c.input, settings, &many));
        EXPECT_EQ(many.fault, one.fault);
        EXPECT_EQ(many.images.size(), one.images.size()) << c.fault;
        EXPECT_TRUE(many.images == one.images) << c.fault;
    }
}

// The run as the program makes it, from a pipe, in a child process: a
// fault ends it through pm_error, which writes what it can and exits with
// status 1.
void run_piped_until_fault(const std::string& input, run_settings settings, FILE* out) {
    std::thread feeder;
    FILE* in = piped_input(input, &feeder);
    if (!in) std::exit(3);
    feeder.detach();
    ppm_reader reader;
    ppm_reader_open(&reader, in, nullptr);
    ppm_writer writer;
    ppm_writer_open(&writer, out);
    filter_run run;
    run_open(&run, settings, &reader, &writer, nullptr);
    int eof = 0;
    for (int64_t image = 1; !eof; ++image) {
        image_stats stats;
        filter_image(&run, image, &stats);
        ppm_nextimage_r(&reader, &eof);
    }
    ppm_writer_close(&writer);
    std::exit(0);
}

std::string written_by_child(const fault_case& c, run_settings settings) {
    FILE* out = std::tmpfile();
    EXPECT_TRUE(out);
    if (!out) return "";
    EXPECT_EXIT(run_piped_until_fault(c.input, settings, out), testing::ExitedWithCode(1), c.fault);
    const std::string images = read_back(out);
    std::fclose(out);
    return images;
}

TEST(SharedImagesDeathTest, AFaultFromAPipeIsReportedOnceTheRowsBeforeItAreWritten) {
    pm_setprogram("tvlegal", nullptr, nullptr);
    run_settings settings = {};
    limit_default_levels(0, &settings.levels);
    for (const fault_case& c : fault_cases()) {
        settings.threads = 1;
        const std::string one = written_by_child(c, settings);
        EXPECT_GT(one.size(), 2048u * 2048 * 3) << c.fault;
        settings.threads = 2;
        const std::string many = written_by_child(c, settings);
        EXPECT_EQ(many.size(), one.size()) << c.fault;
        EXPECT_TRUE(many == one) << c.fault;
    }
}

}  // namespace
