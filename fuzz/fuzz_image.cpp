// libFuzzer target: the whole per-image path (header, raster, every input
// kind, several images) over arbitrary bytes, output discarded.
// The first two bytes pick the settings. The first: bit 0 PAL, bits 1-2
// the selection, bit 3 the image's own scale, bit 4 the mapping report,
// bit 5 corrections made legal once written, bits 6-7 the levels (the
// system's own, or one of three others out to the ends of their ranges).
// The second: bit 0 highlighting instead of the selection, bit 1 the
// report's extremes (a line for each image), bit 2 the arrowhead plot,
// bit 3 two threads for large images, bit 4 full range for YCbCr streams
// without a range tag, bits 5-6 the matrix (by the height, 601, 709,
// 2020), bit 7 the RGB and luma ranges of EBU R 103 measured (with the
// composite test too when bit 6 of the first byte is set). The rest is the
// input stream, of images or a YUV4MPEG2 stream.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "frames.h"
#include "run.h"
#include "plivan_internal.h"

namespace {

struct fuzz_stop {};

[[noreturn]] void stop_run(const char*) {
    throw fuzz_stop();
}

// Kept from input to input.
FILE* report = nullptr;
arrowhead_plot plot = {};
diamond_plot diamond = {};
job_pool* pool = nullptr;

bool set_up() {
    if (!std::freopen("/dev/null", "wb", stdout)) return false;
    report = std::fopen("/dev/null", "wb");
    arrowhead_layout(ARROWHEAD_WIDTH, ARROWHEAD_HEIGHT, &plot);
    diamond_layout(-500, 10500, &diamond);
    if (!report) return false;
    pm_setprogram("tvlegal", nullptr, nullptr);
    pm_error_trap = stop_run;
    // Headers may ask for rows of gigabytes; under the sanitizer merely
    // allocating them takes seconds. Refusing them takes the same path as
    // running out of memory.
    pm_row_bytes_limit = 64 << 20;
    return true;
}

}  // namespace

// Should a huge allocation get past the limit, malloc must fail rather than
// the sanitizer end the process.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = set_up();
    if (!ready || size < 3) return 0;
    run_settings settings = {};
    settings.pal = data[0] & 1;
    settings.selection = static_cast<selection_kind>((data[0] >> 1) & 3);
    settings.scale = (data[0] >> 3) & 1;
    settings.debug = (data[0] >> 4) & 1;
    settings.ensure_legal = (data[0] >> 5) & 1;
    const limit_levels other_levels[3] = {{0, 11000, -2000, 0.0}, {0, 5000, 0, 1.0}, {0, 20000, -10000, 0.25}};
    int levels_choice = (data[0] >> 6) & 3;
    if (levels_choice == 0)
        limit_default_levels(static_cast<int>(settings.pal), &settings.levels);
    else
        settings.levels = other_levels[levels_choice - 1];
    settings.levels.pal = static_cast<int>(settings.pal);
    if (data[1] & 1) settings.selection = select_highlight;
    settings.report_path = (data[1] & 2) ? "report" : nullptr;
    settings.extremes = settings.report_path != nullptr;
    arrowhead_plot* plotted = (data[1] & 4) ? &plot : nullptr;
    settings.arrowhead_path = plotted ? "arrowhead" : nullptr;  // the frame pass plots every pixel then
    settings.diamond_path = plotted ? "diamond" : nullptr;
    settings.threads = (data[1] & 8) ? 2 : 1;
    settings.range = (data[1] & 16) ? 2 : 0;
    const int matrices[4] = {0, 601, 709, 2020};
    settings.matrix = matrices[(data[1] >> 5) & 3];
    if (data[1] & 128) {
        settings.gamut.rgb = settings.gamut.luma = 1;
        settings.gamut.rgb_low = settings.gamut.luma_low = -500;
        settings.gamut.rgb_high = settings.gamut.luma_high = 10500;
        settings.gamut.composite_off = (data[0] & 64) == 0;
        settings.gamut.unfiltered = (data[0] & 8) != 0;
    }
    FILE* stream = fmemopen(const_cast<uint8_t*>(data + 2), size - 2, "rb");
    if (!stream) return 0;
    ppm_reader reader;
    ppm_reader_open(&reader, stream, nullptr);
    ppm_writer writer;
    ppm_writer_open(&writer, stdout);
    // The pool is started for the first large image of a run that asks for
    // it, and kept; a run of one thread leaves it be.
    filter_run run;
    run_open(&run, settings, &reader, &writer, plotted);
    run.diamond = plotted ? &diamond : nullptr;
    run.pool = settings.threads > 1 ? pool : nullptr;
    frame_pass* pass = nullptr;
    y4m_frame frame = {};
    try {
        if (y4m_next_is_stream(&reader)) {
            // The program measures the RGB and luma ranges on YCbCr frames only.
            y4m_header header;
            y4m_readheader_r(&reader, &header);
            y4m_writeheader_r(&writer, header);
            for (int64_t image = 1; y4m_readframe_r(&reader, header, &frame); ++image) {
                if (image == 1) frame_pass_open(settings, header, &pass);
                image_stats stats;
                filter_frame(settings, pass, &frame, plotted, plotted ? &diamond : nullptr, &stats);
                y4m_writeframe_r(&writer, header, frame);
                if (settings.report_path) report_image(report, image, "00:00:00:00", stats);
            }
        } else {
            int eof = 0;
            for (int64_t image = 1; !eof; ++image) {
                image_stats stats;
                filter_image(&run, image, &stats);
                if (settings.report_path) report_image(report, image, nullptr, stats);
                ppm_nextimage_r(&reader, &eof);
            }
        }
    } catch (const fuzz_stop&) {
    }
    frame_pass_close(pass);
    y4m_frame_free(&frame);
    if (run.pool) pool = run.pool;
    run.pool = nullptr;
    run_close(&run);      // the band space's buffers
    pm_free_live_rows();  // and those of an image a fault broke off
    ppm_writer_close(&writer);
    ppm_reader_close(&reader);
    pm_close(stream);
    return 0;
}
