// libFuzzer target: the whole per-image path (header, raster, every input
// kind, several images) over arbitrary bytes, output discarded.
// The first byte picks the settings: bit 0 PAL, bits 1-2 the selection,
// bit 3 the image's own scale, bit 4 the mapping report, bit 5 corrections
// made legal once written, bits 6-7 the levels (the system's own, or one of
// three others out to the ends of their ranges). The rest is the input
// stream.
#include <cstdint>
#include <cstdio>

#include "filter.h"
#include "plivan_internal.h"

namespace {

struct fuzz_stop {};

[[noreturn]] void stop_run(const char*) {
    throw fuzz_stop();
}

bool set_up() {
    if (!std::freopen("/dev/null", "wb", stdout)) return false;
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
    if (!ready || size < 2) return 0;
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
    FILE* stream = fmemopen(const_cast<uint8_t*>(data + 1), size - 1, "rb");
    if (!stream) return 0;
    ppm_reader reader;
    ppm_reader_open(&reader, stream, nullptr);
    ppm_writer writer;
    ppm_writer_open(&writer, stdout);
    band_space space = {};
    worker_team* team = nullptr;  // settings.threads is 0: never started
    try {
        int eof = 0;
        for (int64_t image = 1; !eof; ++image) {
            image_stats stats;
            filter_image(&reader, &writer, settings, image, nullptr, &team, &space, &stats);
            ppm_nextimage_r(&reader, &eof);
        }
        band_space_free(&space);
    } catch (const fuzz_stop&) {
        pm_free_live_rows();  // the band space's buffers among them
    }
    ppm_writer_close(&writer);
    ppm_reader_close(&reader);
    pm_close(stream);
    return 0;
}
