// The limiter alone over rows of pixels: the per-pixel reference against
// the row form, on mostly legal rows (like footage) and on rows of every
// 8-bit colour (one pixel in seven illegal in NTSC); and the packed form
// that raw 8-bit rows take, in each instruction-set copy this processor
// has, so that a machine without AVX-512 can be judged on this one.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "limit.h"

namespace {

// Times the pixel limiter on made-up rows of COLS pixels. Each BM_ function builds its rows and
// hands them to a run_ function, which prepares its buffers and parameters before the timed loop,
// so that setup stays out of the measurement. An iteration limits one row and moves on to the
// next, wrapping at the end, and pixels are reported as items so that the forms compare by rate.
// The set of rows must not be empty, and each row must hold COLS pixels, for the loops take that
// length unchecked.
const int COLS = 3840;

void footage_row(std::vector<rgb_pixel>* row) {
    row->resize(COLS);
    for (int x = 0; x < COLS; ++x) {
        (*row)[x] = {40 + (150 * x) / COLS, 40 + (x % 150), 90 + (x % 97)};
        // x / 480 runs from 0 to 7 here, so blocks 0 and 6 match: columns 0-479 and 2880-3359, a
        // quarter of the row.
        if ((x / 480) % 6 == 0) (*row)[x] = {255, 255, 0};  // a saturated patch
    }
}

void all_colours_row(int index, std::vector<rgb_pixel>* row) {
    row->resize(COLS);
    for (int x = 0; x < COLS; ++x) {
        // The colour number is split into red, green and blue bytes. A row spans 3840 / 256 = 15
        // full cycles of blue, so no colour repeats within it.
        int v = (index * COLS + x) % (1 << 24);
        (*row)[x] = {v >> 16, (v >> 8) & 255, v & 255};
    }
}

void run_scalar(benchmark::State& state, const std::vector<std::vector<rgb_pixel>>& rows, int pal) {
    std::vector<rgb_pixel> out(COLS);
    std::vector<unsigned char> status(COLS);
    size_t k = 0;
    for (auto _ : state) {
        const std::vector<rgb_pixel>& in = rows[k++ % rows.size()];
        for (int i = 0; i < COLS; ++i) {
            limit_status s;
            limit_pixel(in[i], pal, &out[i], &s);
            // Narrowed to a byte so that this form fills the same kind of status array as the row
            // form.
            status[i] = static_cast<unsigned char>(s);
        }
        // The results are never read, so their addresses are passed out to keep the compiler from
        // dropping the work.
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(status.data());
    }
    state.SetItemsProcessed(state.iterations() * COLS);
}

void run_row(benchmark::State& state, const std::vector<std::vector<rgb_pixel>>& rows, int pal,
             int32_t upper = 0, int32_t lower = 0) {
    limit_levels levels;
    limit_default_levels(pal, &levels);
    // Zero means keep the default, so a level of exactly 0 cannot be asked for here. The overrides
    // must come before limit_make_params, which works from the finished levels.
    if (upper) levels.upper = upper;
    if (lower) levels.lower = lower;
    limit_params params;
    limit_make_params(levels, &params);
    std::vector<rgb_pixel> out(COLS);
    std::vector<unsigned char> status(COLS);
    size_t k = 0;
    for (auto _ : state) {
        const std::vector<rgb_pixel>& in = rows[k++ % rows.size()];
        limit_row(params, in.data(), COLS, 255, out.data(), status.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(status.data());
    }
    state.SetItemsProcessed(state.iterations() * COLS);
}

std::vector<std::vector<rgb_pixel>> footage() {
    std::vector<std::vector<rgb_pixel>> rows(1);
    footage_row(&rows[0]);
    return rows;
}

std::vector<std::vector<rgb_pixel>> all_colours() {
    std::vector<std::vector<rgb_pixel>> rows(64);
    // Steps of 68 spread the 64 rows over the colour cube: the last starts at 63 * 68 * 3840 =
    // 16450560, just short of 2^24, so no row wraps round to colours already used.
    for (int i = 0; i < 64; ++i) all_colours_row(i * 68, &rows[i]);
    return rows;
}

// The packed form, in the copy given by the benchmark's argument (0
// portable, 1 AVX2, 2 AVX-512), its table of results kept from row to row
// as the program keeps it.
void run_packed(benchmark::State& state, const std::vector<std::vector<rgb_pixel>>& rows, int pal) {
    const isa_kind isa = state.range(0) == 0 ? isa_portable : state.range(0) == 1 ? isa_avx2 : isa_avx512;
    // Reported as an error and left before anything is allocated, so that no figure appears under
    // a copy that did not run.
    if (!isa_available(isa)) {
        state.SkipWithError("this processor has not that instruction set");
        return;
    }
    limit_levels levels;
    limit_default_levels(pal, &levels);
    limit_params params;
    limit_make_params(levels, &params);
    // Repacked ahead of the timing; the components built here all lie in 0..255, so the casts lose
    // nothing.
    std::vector<std::vector<rgb_bytes>> packed(rows.size(), std::vector<rgb_bytes>(COLS));
    for (size_t r = 0; r < rows.size(); ++r)
        for (int x = 0; x < COLS; ++x)
            packed[r][x] = {static_cast<unsigned char>(rows[r][x].r), static_cast<unsigned char>(rows[r][x].g),
                            static_cast<unsigned char>(rows[r][x].b)};
    std::vector<rgb_bytes> out(COLS);
    std::vector<unsigned char> status(COLS);
    limit_cache* cache = new limit_cache;
    // Set up once, outside the loop: with a single row, iterations after the first meet only
    // colours the table has been offered before.
    limit_cache_init(cache);
    size_t k = 0;
    for (auto _ : state) {
        const std::vector<rgb_bytes>& in = packed[k++ % packed.size()];
        limit_row_packed_isa(isa, params, in.data(), COLS, 255, 255, out.data(), status.data(), cache);
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(status.data());
    }
    delete cache;
    state.SetItemsProcessed(state.iterations() * COLS);
}

// Colour bars at 100 %, as a test card has them: flat, most illegal.
std::vector<std::vector<rgb_pixel>> bars() {
    const rgb_pixel colours[] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                 {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
    std::vector<std::vector<rgb_pixel>> rows(1, std::vector<rgb_pixel>(COLS));
    // Each bar is 3840 / 8 = 480 pixels wide: x = 479 gives 3832 / 3840 = 0, and x = 480 gives 1.
    for (int x = 0; x < COLS; ++x) rows[0][x] = colours[x * 8 / COLS];
    return rows;
}

void BM_ScalarFootageNtsc(benchmark::State& s) { run_scalar(s, footage(), 0); }
void BM_RowFootageNtsc(benchmark::State& s) { run_row(s, footage(), 0); }
void BM_ScalarFootagePal(benchmark::State& s) { run_scalar(s, footage(), 1); }
void BM_RowFootagePal(benchmark::State& s) { run_row(s, footage(), 1); }
void BM_ScalarAllColoursNtsc(benchmark::State& s) { run_scalar(s, all_colours(), 0); }
void BM_RowAllColoursNtsc(benchmark::State& s) { run_row(s, all_colours(), 0); }
void BM_RowFootageNtsc110(benchmark::State& s) { run_row(s, footage(), 0, 11000, -2000); }
void BM_RowAllColoursNtsc110(benchmark::State& s) { run_row(s, all_colours(), 0, 11000, -2000); }

BENCHMARK(BM_ScalarFootageNtsc);
BENCHMARK(BM_RowFootageNtsc);
BENCHMARK(BM_ScalarFootagePal);
BENCHMARK(BM_RowFootagePal);
BENCHMARK(BM_ScalarAllColoursNtsc);
BENCHMARK(BM_RowAllColoursNtsc);
BENCHMARK(BM_RowFootageNtsc110);
BENCHMARK(BM_RowAllColoursNtsc110);

void BM_PackedFootageNtsc(benchmark::State& s) { run_packed(s, footage(), 0); }
void BM_PackedAllColoursNtsc(benchmark::State& s) { run_packed(s, all_colours(), 0); }
void BM_PackedBarsNtsc(benchmark::State& s) { run_packed(s, bars(), 0); }
// Each Arg registers a separate run, whose value run_packed reads through state.range(0).
BENCHMARK(BM_PackedFootageNtsc)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_PackedAllColoursNtsc)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_PackedBarsNtsc)->Arg(0)->Arg(1)->Arg(2);

}  // namespace

// Stands outside the unnamed namespace because it defines main, which the linker must find.
BENCHMARK_MAIN();
