// The pass over one image: its header, the choice of packed rows or rows
// of samples, of one thread or the pool, and of band sizes; then the bands,
// and the image's counts and extremes.
#include "run.h"

#include <cinttypes>
#include <cmath>
#include <cstring>

namespace {

// The warning about deep images on the fixed scale is given once a run.
bool deep_warning_given = false;

// Samples above 255 on the fixed divisor of 255 read as far above the limit:
// a 16-bit frame comes out ruined. Said once, for the first such image,
// when the composite test judges (the RGB and luma ranges take samples on
// the image's own maxval).
void warn_if_deep(int64_t image, sample maxval, const run_settings& settings) {
    if (settings.scale || settings.gamut.composite_off || maxval <= 255 || deep_warning_given) return;
    deep_warning_given = true;
    pm_message("warning: image %" PRId64 " has maxval %d, but samples are judged on the fixed scale of 255, "
               "so most colours count as far above the limit; give --scale to judge them on the image's own maxval",
               image, static_cast<int>(maxval));
}

// The pool is started once the run has reached this many pixels, counting
// the image at hand: starting threads and touching their buffers costs a
// few milliseconds, more than sharing a small picture saves. Images
// smaller than the last bound are done on one thread even then.
const int64_t POOL_PIXELS = 1 << 22;
const int64_t SHARED_PIXELS = 1 << 18;

// The tests of an image judged by every test at once (the ranges among
// them, or the knee). Samples are the levels of the ranges, 0 at black and
// maxval at white, and each bound is the nearest sample.
void open_tests(const run_settings& settings, image_pass* pass) {
    const gamut_settings& g = settings.gamut;
    limit_tests& t = pass->tests;
    t = limit_tests{};
    t.composite = g.composite_off ? nullptr : &pass->params;
    t.weights = &pass->params;
    t.rgb = g.rgb != 0;
    t.luma = g.luma != 0;
    const double maxval = pass->maxval;
    t.rgb_low = std::floor(maxval * (g.rgb_low / 10000.0) + 0.5);
    t.rgb_high = std::floor(maxval * (g.rgb_high / 10000.0) + 0.5);
    t.luma_low = std::floor(maxval * (g.luma_low / 10000.0) + 0.5);
    t.luma_high = std::floor(maxval * (g.luma_high / 10000.0) + 0.5);
}

// The knees of an image's tests: the composite test's largest excursions
// those of the cube of samples 0..maxval on the run's scale, the ranges'
// curves ending at 0 and maxval, where every channel lies.
void open_knee(const run_settings& settings, image_pass* pass) {
    double high, deep;
    limit_most_excursions(pass->params, static_cast<double>(pass->maxval) / pass->scale, &high, &deep);
    limit_make_knee(pass->params, settings.knee, high, deep, &pass->knee);
    limit_make_range_knee(pass->tests, pass->maxval * (settings.knee / 10000.0), 0.0, pass->maxval, 0.0,
                          pass->maxval, &pass->knee);
}

// The tests with the RGB and luma ranges, and the ranges' measure.
void open_ranges(const run_settings& settings, image_pass* pass, gamut_measure* measure) {
    open_tests(settings, pass);
    const limit_tests& t = pass->tests;
    const double low[GAMUT_CHANNELS] = {t.rgb_low, t.rgb_low, t.rgb_low, t.luma_low};
    const double high[GAMUT_CHANNELS] = {t.rgb_high, t.rgb_high, t.rgb_high, t.luma_high};
    gamut_measure_open(pass->cols, pass->rows, false, settings.gamut.unfiltered != 0, low, high, measure);
    pass->measure = measure;
}

}  // namespace

void filter_image(filter_run* run, int64_t image, image_stats* stats) {
    ppm_reader* input = run->input;
    ppm_writer* output = run->output;
    const run_settings& settings = run->settings;
    band_space* space = &run->space;
    image_pass pass;
    ppm_readppminit_r(input, &pass.cols, &pass.rows, &pass.maxval, &pass.format);
    warn_if_deep(image, pass.maxval, settings);
    // Alpha passes through as read: the limiter judges the colour alone.
    pass.has_alpha = pm_format_has_alpha(pass.format);
    if (pass.has_alpha)
        pam_writepaminit_r(output, pass.cols, pass.rows, pass.maxval);
    else
        ppm_writeppminit_r(output, pass.cols, pass.rows, pass.maxval);

    pass.scale = settings.scale ? pass.maxval : 255;
    limit_make_params(settings.levels, &pass.params);
    // Raw 8-bit colour goes as packed bytes, and so does 8-bit colour with
    // alpha, its alpha bytes beside. The mapping report shows corrections
    // before the writer's clamp, so it takes the rows of samples; it is
    // made in order, on this thread.
    const bool alpha_bytes = pm_format_packed_alpha(pass.format, pass.maxval);
    // The RGB and luma ranges take rows of samples, on one thread.
    pass.ranged = settings.gamut.rgb || settings.gamut.luma;
    // The knee changes the corrected image alone: the views mark pixels by
    // the limits. It takes rows of samples.
    pass.kneed = settings.knee > 0 && settings.selection == select_all;
    pass.diamond = run->diamond;
    bool packed = (pm_format_packed(pass.format, pass.maxval) || alpha_bytes) && !settings.debug && !pass.ranged &&
                  !pass.kneed;
    pass.alpha_bytes = packed && alpha_bytes;
    pass.stored_row = pm_format_raw(pass.format) ? pam_rawrowbytes_r(input, pass.cols) : 0;
    pass.encoded_row = pam_encodedrowbytes(pass.cols, pass.maxval, pass.has_alpha);
    job_pool* pool = nullptr;
    const int64_t image_pixels = static_cast<int64_t>(pass.cols) * pass.rows;
    space->pixels = space->pixels < POOL_PIXELS ? space->pixels + image_pixels : POOL_PIXELS;
    // Rows wider than a band of rows of samples go on one thread: shared,
    // several of them would be held at once, and a header that claims rows
    // of gigabytes would fail for memory there, where one thread reads what
    // the input holds and says where it ends.
    const bool shared = settings.threads > 1 && !settings.debug && image_pixels >= SHARED_PIXELS &&
                        pass.cols <= BAND_SAMPLE_PIXELS && (run->pool || space->pixels >= POOL_PIXELS);
    if (shared) {
        if (!run->pool) run->pool = pool_start(settings.threads);
        pool = run->pool;
    }
    // The corrected image alone, unreported, is made in place: the rows as
    // read are not needed again.
    pass.in_place = settings.selection == select_all && !settings.debug;
    pass.batch = (!packed || pass.cols == 0 || pass.cols >= NARROW_ROW) ? 1 : ROWS_OF_PIXELS / pass.cols;
    pass.banded_measure = pool && pass.ranged;
    const int band_pixels = packed ? BAND_PACKED_PIXELS : pass.banded_measure ? BAND_RANGED_PIXELS : BAND_SAMPLE_PIXELS;
    if (!pool && !packed)
        pass.band = pass.batch;  // one thread streams a row at a time
    else if (!pool)  // the raw rows the reader holds, in whole batches
        pass.band = pass.cols >= band_pixels || pass.cols == 0 ? pass.batch
                                                               : (band_pixels / pass.cols + pass.batch - 1) / pass.batch * pass.batch;
    else
        pass.band = pass.cols >= band_pixels || pass.cols == 0 ? 1 : band_pixels / pass.cols;
    pass.parts = pool ? pool_size(pool) : 1;
    // Each of the pool's own threads counts the diamond's pixels apart
    // (the caller into the run's), for the whole run.
    if (pass.diamond && pass.parts > 1 && !run->thread_diamonds) {
        run->thread_diamonds =
            static_cast<diamond_plot*>(pm_alloc(pass.parts - 1, sizeof(diamond_plot), "the diamond picture"));
        for (int t = 0; t < pass.parts - 1; ++t) {
            run->thread_diamonds[t] = diamond_plot{};
            diamond_layout(settings.gamut.rgb_low, settings.gamut.rgb_high, &run->thread_diamonds[t]);
            run->thread_diamond_count = t + 1;
        }
    }
    pass.part = static_cast<pass_part*>(pm_alloc(pass.parts, sizeof(pass_part), "the threads' counts"));
    for (int k = 0; k < pass.parts; ++k) {
        pass_part& part = pass.part[k];
        const bool results = packed || ((pass.kneed || pass.ranged) && pass.maxval <= 255);
        part.cache = static_cast<limit_cache*>(pm_alloc(results ? 1 : 0, sizeof(limit_cache), "a table of results"));
        if (results) limit_cache_init(part.cache);
        const bool fixes = packed && settings.ensure_legal;
        part.fixes = static_cast<limit_fixes*>(pm_alloc(fixes ? 1 : 0, sizeof(limit_fixes), "a table of fixes"));
        if (fixes) limit_fixes_init(part.fixes);
        part.above = part.below = 0;
        part.knee = 0;
        part.last_band = 0;
        part.peak = -HUGE_VAL;
        part.trough = HUGE_VAL;
        part.row_doubles = nullptr;
        part.diamond = k > 0 && pass.diamond ? &run->thread_diamonds[k - 1] : pass.diamond;
        part.filtered = nullptr;
        part.filtered_first = 0;
        part.measure = gamut_measure{};
    }

    // Rows of no pixels hold no bytes in any format: a header that claims
    // two billion of them is done at once.
    const int header_rows = pass.rows;
    if (pass.cols == 0) pass.rows = 0;
    gamut_measure measure;
    if (pass.ranged) open_ranges(settings, &pass, &measure);
    // Shared rows are no wider than a band: the measures' rows are taken
    // now, as the pool's threads do not allocate.
    if (pass.banded_measure) {
        gamut_measure_take_rows(&measure);
        for (int k = 0; k < pass.parts; ++k) {
            gamut_measure_open(pass.cols, pass.rows, false, measure.unfiltered, measure.low, measure.high,
                               &pass.part[k].measure);
            gamut_measure_take_rows(&pass.part[k].measure);
        }
    }
    if (pass.kneed) {
        if (!pass.ranged) open_tests(settings, &pass);
        open_knee(settings, &pass);
    }
    pass_bands(input, output, settings, run->plot, pool, space, packed, &pass);

    stats->cols = pass.cols;
    stats->rows = header_rows;
    stats->above = stats->below = 0;
    stats->knee = 0;
    stats->peak = -HUGE_VAL;
    stats->trough = HUGE_VAL;
    for (int k = 0; k < pass.parts; ++k) {
        const pass_part& part = pass.part[k];
        stats->above += part.above;
        stats->below += part.below;
        stats->knee += part.knee;
        stats->peak = part.peak > stats->peak ? part.peak : stats->peak;
        stats->trough = part.trough < stats->trough ? part.trough : stats->trough;
        if (pass.banded_measure) {
            gamut_measure_add(part.measure, &measure);
            gamut_measure_close(&pass.part[k].measure);
        }
        pm_free(part.cache);
        pm_free(part.fixes);
        if (part.row_doubles) pm_freerow(part.row_doubles);
    }
    pm_free(pass.part);
    stats->gamut = gamut_stats{};
    if (pass.ranged) {
        gamut_measure_finish(&measure, 0.0, pass.maxval, &stats->gamut);
        gamut_measure_close(&measure);
    }
}

