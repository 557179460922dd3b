// The driver and the per-image pass. The pass streams: a row (for narrow
// images a few) is in memory at a time with a status byte a pixel, and each
// output row is handed to the writer as soon as its input row is processed.
#include "filter.h"

#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "limit.h"

namespace {

const rgb_pixel BLACK = {0, 0, 0};

// The warning about deep images on the fixed scale is given once a run.
bool deep_warning_given = false;

// Samples above 255 on the fixed divisor of 255 read as far above the limit:
// a 16-bit frame comes out ruined. Said once, for the first such image.
void warn_if_deep(int64_t image, sample maxval, const run_settings& settings) {
    if (settings.scale || maxval <= 255 || deep_warning_given) return;
    deep_warning_given = true;
    pm_message("warning: image %" PRId64 " has maxval %d, but samples are judged on the fixed scale of 255, "
               "so most colours count as far above the limit; give --scale to judge them on the image's own maxval",
               image, static_cast<int>(maxval));
}

PLIVAN_ROW_KERNEL void count_statuses(const unsigned char* status, int cols, int64_t* above, int64_t* below) {
    uint32_t up = 0, down = 0;  // a row has fewer than 2^31 pixels
    for (int i = 0; i < cols; ++i) {
        up += status[i] == status_above;
        down += status[i] == status_below;
    }
    *above += up;
    *below += down;
}

const rgb_bytes BLACK_BYTES = {0, 0, 0};

inline const rgb_pixel& black_of(const rgb_pixel*) {
    return BLACK;
}
inline const rgb_bytes& black_of(const rgb_bytes*) {
    return BLACK_BYTES;
}

// Turns the row of corrected pixels into the output row the selection asks
// for, in place: the input pixel, the corrected pixel or black.
template <typename P>
void apply_selection(selection_kind selection, const P* in, const unsigned char* status, int cols, P* out) {
    const P black = black_of(out);
    switch (selection) {
    case select_all:
        break;
    case select_legal:
        for (int i = 0; i < cols; ++i) out[i] = status[i] == status_legal ? in[i] : black;
        break;
    case select_illegal:
        for (int i = 0; i < cols; ++i) out[i] = status[i] == status_legal ? black : in[i];
        break;
    case select_corrected:
        for (int i = 0; i < cols; ++i) out[i] = status[i] == status_legal ? black : out[i];
        break;
    case select_highlight:
        break;  // drawn by highlight_row
    }
}

inline bool same(const rgb_pixel& a, const rgb_pixel& b) {
    return a.r == b.r && a.g == b.g && a.b == b.b;
}
inline bool same(const rgb_bytes& a, const rgb_bytes& b) {
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

inline void marker_pair(sample maxval, rgb_pixel* above, rgb_pixel* below) {
    above[0] = {maxval, maxval, maxval};
    above[1] = {maxval, 0, 0};
    below[0] = {0, 0, 0};
    below[1] = {0, maxval, maxval};
}
inline void marker_pair(sample maxval, rgb_bytes* above, rgb_bytes* below) {
    unsigned char m = static_cast<unsigned char>(maxval);
    above[0] = {m, m, m};
    above[1] = {m, 0, 0};
    below[0] = {0, 0, 0};
    below[1] = {0, m, m};
}

// Zebra stripes over the illegal pixels, four pixels wide and running
// diagonally with the image's coordinates: white and red above the limit,
// black and cyan below it. Where the stripe's colour is the pixel's own, the
// other colour of its pair is drawn, so that every marked pixel changes.
template <typename P>
void highlight_row(const P* in, const unsigned char* status, int cols, int row, sample maxval, P* out) {
    P above_pair[2], below_pair[2];
    marker_pair(maxval, above_pair, below_pair);
    for (int i = 0; i < cols; ++i) {
        if (status[i] == status_legal) {
            out[i] = in[i];
            continue;
        }
        const P* pair = status[i] == status_above ? above_pair : below_pair;
        int stripe = static_cast<int>(((static_cast<int64_t>(i) + row) / 4) % 2);
        P marker = pair[stripe];
        if (same(marker, in[i])) marker = pair[1 - stripe];
        out[i] = marker;
    }
}

// Moves each corrected pixel that would fail its test once written.
void make_row_legal(const limit_params& params, sample scale, sample maxval, const unsigned char* status, int cols,
                    rgb_pixel* corrected) {
    for (int i = 0; i < cols; ++i)
        if (status[i] != status_legal) limit_make_legal(params, scale, maxval, &corrected[i]);
}

void make_row_legal(const limit_params& params, sample scale, sample maxval, const unsigned char* status, int cols,
                    rgb_bytes* corrected) {
    for (int i = 0; i < cols; ++i)
        if (status[i] != status_legal) {
            rgb_pixel px = {corrected[i].r, corrected[i].g, corrected[i].b};
            limit_make_legal(params, scale, maxval, &px);  // stays within 0..maxval
            corrected[i] = {static_cast<unsigned char>(px.r), static_cast<unsigned char>(px.g),
                            static_cast<unsigned char>(px.b)};
        }
}

// What a part of the work keeps across the rows of an image: each thread
// has its own, so that nothing is shared while the rows are done.
struct pass_part {
    limit_cache* cache;  // results for reuse (raw 8-bit rows)
    int64_t above, below;
    double peak, trough;
};

// What one image's pass works with.
struct image_pass {
    int cols, rows, format;
    sample maxval, scale;
    limit_params params;
    bool has_alpha;
    bool in_place;      // rows of samples corrected where they were read
    int batch;          // rows taken at a time by one call of the limiter
    int band;           // rows handed to the workers at a time
    int parts;          // workers
    pass_part* part;    // one for each
};

// Rows narrower than this are taken several at a time, as one long row:
// per-row costs would otherwise outweigh the pixels'.
const int NARROW_ROW = 1024;
const int ROWS_OF_PIXELS = 4096;  // pixels a batch of narrow rows holds at most

// Pixels a band holds at most (a row at least), and the fewest worth
// sharing among the workers: below it a band is done by one of them, as
// waking the others would cost more than it saves.
const int BAND_PIXELS = 1 << 17;
const int SHARED_PIXELS = 1 << 15;

void take_extremes(double row_peak, double row_trough, pass_part* part) {
    part->peak = row_peak > part->peak ? row_peak : part->peak;
    part->trough = row_trough < part->trough ? row_trough : part->trough;
}

// Raw 8-bit colour rows go from the input to the output as bytes,
// corrected on the way; equal and repeated colours reuse results. Does
// count rows from the image's row first on, in batches, with a status byte
// (and for the plot a luma and an amplitude) for each of their pixels.
void packed_rows(const run_settings& settings, const image_pass& pass, const rgb_bytes* in, int first, int count,
                 rgb_bytes* out, unsigned char* status, double* luma, double* amplitude, pass_part* part) {
    const int cols = pass.cols;
    for (int done = 0; done < count; done += pass.batch) {
        const int got = count - done < pass.batch ? count - done : pass.batch;
        const size_t at = static_cast<size_t>(done) * cols;
        const int n = cols * got;
        if (settings.report_path) {
            double row_peak, row_trough;
            limit_row_extremes_packed(pass.params, in + at, n, pass.scale, &row_peak, &row_trough);
            take_extremes(row_peak, row_trough, part);
        }
        if (luma) limit_row_signal_packed(pass.params, in + at, n, pass.scale, luma + at, amplitude + at);
        limit_row_packed(pass.params, in + at, n, pass.scale, pass.maxval, out + at, status + at, part->cache);
        if (settings.ensure_legal) make_row_legal(pass.params, pass.scale, pass.maxval, status + at, n, out + at);
        if (!part->cache->last_row_legal) count_statuses(status + at, n, &part->above, &part->below);
        if (settings.selection == select_highlight)
            for (int r = 0; r < got; ++r) {  // stripes follow each row's coordinates
                const size_t row_at = at + static_cast<size_t>(r) * cols;
                highlight_row(in + row_at, status + row_at, cols, first + done + r, pass.maxval, out + row_at);
            }
        else
            apply_selection(settings.selection, in + at, status + at, n, out + at);
    }
}

// Rows of samples, one at a time. corrected is in itself when the pass
// corrects in place.
void sample_rows(const run_settings& settings, const image_pass& pass, rgb_pixel* in, int first, int count,
                 rgb_pixel* corrected, unsigned char* status, double* luma, double* amplitude, pass_part* part) {
    const int cols = pass.cols;
    for (int r = 0; r < count; ++r) {
        const size_t at = static_cast<size_t>(r) * cols;
        // The signal as read: the row may be corrected in place.
        if (settings.report_path) {
            double row_peak, row_trough;
            limit_row_extremes(pass.params, in + at, cols, pass.scale, &row_peak, &row_trough);
            take_extremes(row_peak, row_trough, part);
        }
        if (luma) limit_row_signal(pass.params, in + at, cols, pass.scale, luma + at, amplitude + at);
        // The limiter's verdicts and corrections for the whole row.
        limit_row(pass.params, in + at, cols, pass.scale, corrected + at, status + at);
        if (settings.ensure_legal)
            make_row_legal(pass.params, pass.scale, pass.maxval, status + at, cols, corrected + at);
        count_statuses(status + at, cols, &part->above, &part->below);
        if (settings.debug)
            for (int col = 0; col < cols; ++col) note_mapping(in[at + col], corrected[at + col]);
        if (settings.selection == select_highlight)
            highlight_row(in + at, status + at, cols, first + r, pass.maxval, corrected + at);
        else
            apply_selection(settings.selection, in + at, status + at, cols, corrected + at);
    }
}

}  // namespace

// A band: rows of the image in memory, as read, and room for what is
// written of them.
struct band_job {
    const run_settings* settings;
    const image_pass* pass;
    int first, count;  // the image's rows in the band
    const rgb_bytes* packed_in;  // raw 8-bit rows, or
    rgb_pixel* samples_in;       // rows of samples
    rgb_bytes* packed_out;
    rgb_pixel* corrected;
    unsigned char* status;
    double* luma;  // for the plot, or null
    double* amplitude;
};

void band_run_part(const band_job* job, int part, int parts) {
    // Whole rows to each part, in order.
    const int from = static_cast<int>(static_cast<int64_t>(job->count) * part / parts);
    const int to = static_cast<int>(static_cast<int64_t>(job->count) * (part + 1) / parts);
    if (from == to) return;
    const image_pass& pass = *job->pass;
    const size_t at = static_cast<size_t>(from) * pass.cols;
    double* luma = job->luma ? job->luma + at : nullptr;
    double* amplitude = job->luma ? job->amplitude + at : nullptr;
    if (job->packed_in)
        packed_rows(*job->settings, pass, job->packed_in + at, job->first + from, to - from, job->packed_out + at,
                    job->status + at, luma, amplitude, &pass.part[part]);
    else
        sample_rows(*job->settings, pass, job->samples_in + at, job->first + from, to - from, job->corrected + at,
                    job->status + at, luma, amplitude, &pass.part[part]);
}

namespace {

// Room for count elements in a buffer of the run's band space.
void* space_for(band_buffer* buffer, size_t count, size_t element) {
    if (count == 0) return nullptr;
    if (count > buffer->count || element != buffer->element) {
        pm_freerow(buffer->data);
        buffer->data = pm_allocrow(static_cast<int>(count), element);
        buffer->count = count;
        buffer->element = element;
    }
    return buffer->data;
}

// Runs a band on the workers, or on this thread alone when it is small or
// there are none.
void run_band(worker_team* team, const band_job& job) {
    if (team && static_cast<int64_t>(job.count) * job.pass->cols >= SHARED_PIXELS)
        team_run(team, &job);
    else
        band_run_part(&job, 0, 1);
}

// The rows of an image, a band at a time: read, done (on the workers when
// there is a team), added to the plot and written, in order.
void pass_bands(ppm_reader* input, ppm_writer* output, const run_settings& settings, arrowhead_plot* plot,
                worker_team* team, band_space* space, bool packed, image_pass* pass) {
    const int cols = pass->cols;
    const size_t band_pixels = static_cast<size_t>(cols) * pass->band;
    rgb_bytes* packed_in =
        static_cast<rgb_bytes*>(space_for(&space->packed_in, packed && team ? band_pixels : 0, sizeof(rgb_bytes)));
    rgb_pixel* samples_in =
        static_cast<rgb_pixel*>(space_for(&space->samples_in, packed ? 0 : band_pixels, sizeof(rgb_pixel)));
    rgb_pixel* out_rows = static_cast<rgb_pixel*>(
        space_for(&space->out_rows, packed || pass->in_place ? 0 : band_pixels, sizeof(rgb_pixel)));
    sample* alpha = static_cast<sample*>(space_for(&space->alpha, pass->has_alpha ? band_pixels : 0, sizeof(sample)));
    unsigned char* status = static_cast<unsigned char*>(space_for(&space->status, band_pixels, 1));
    // Luma and amplitude of each pixel as read, for the plot.
    double* luma = static_cast<double*>(space_for(&space->luma, plot ? band_pixels : 0, sizeof(double)));
    double* amplitude = static_cast<double*>(space_for(&space->amplitude, plot ? band_pixels : 0, sizeof(double)));
    band_job job = {&settings, pass, 0, 0, nullptr, samples_in, nullptr, pass->in_place ? samples_in : out_rows,
                    status, plot ? luma : nullptr, amplitude};

    for (int row = 0; row < pass->rows; row += job.count) {
        job.first = row;
        job.count = pass->rows - row < pass->band ? pass->rows - row : pass->band;
        if (packed) {
            if (team) {
                // The reader's rows last only until its next read: the band
                // is gathered whole for the workers.
                int have = 0, got = 0;
                for (; have < job.count; have += got) {
                    const rgb_bytes* rows =
                        ppm_readrawrows_r(input, cols, pass->maxval, pass->format, job.count - have, &got);
                    std::memcpy(packed_in + static_cast<size_t>(have) * cols, rows,
                                static_cast<size_t>(got) * cols * sizeof(rgb_bytes));
                }
                job.packed_in = packed_in;
            } else {
                // One thread takes the rows where they lie in the reader's
                // buffer, as many as it holds ready.
                int got;
                job.packed_in = ppm_readrawrows_r(input, cols, pass->maxval, pass->format, job.count, &got);
                job.count = got;
            }
            job.packed_out = ppm_rawrowspace_r(output, static_cast<int>(static_cast<size_t>(cols) * job.count));
        } else {
            for (int r = 0; r < job.count; ++r)
                pam_readpamrow_r(input, samples_in + static_cast<size_t>(r) * cols,
                                 pass->has_alpha ? alpha + static_cast<size_t>(r) * cols : nullptr, cols, pass->maxval,
                                 pass->format);
        }
        run_band(team, job);
        if (plot) arrowhead_add(plot, luma, amplitude, status, static_cast<int>(static_cast<size_t>(cols) * job.count));
        if (packed) {
            ppm_commitrawrows_r(output, cols, job.count);
        } else {
            for (int r = 0; r < job.count; ++r) {
                const size_t at = static_cast<size_t>(r) * cols;
                if (pass->has_alpha)
                    pam_writepamrow_r(output, job.corrected + at, alpha + at, cols, pass->maxval);
                else
                    ppm_writeppmrow_r(output, job.corrected + at, cols, pass->maxval, 0);
            }
        }
    }
}

}  // namespace

void filter_image(ppm_reader* input, ppm_writer* output, run_settings settings, int64_t image, arrowhead_plot* plot,
                  worker_team* team, band_space* space, image_stats* stats) {
    image_pass pass;
    ppm_readppminit_r(input, &pass.cols, &pass.rows, &pass.maxval, &pass.format);
    warn_if_deep(image, pass.maxval, settings);
    // Alpha passes through as read: the limiter judges the colour alone.
    pass.has_alpha = pm_format_has_alpha(pass.format);
    if (pass.has_alpha)
        pam_writepaminit_r(output, pass.cols, pass.rows, pass.maxval);
    else
        ppm_writeppminit_r(output, pass.cols, pass.rows, pass.maxval, 0);

    pass.scale = settings.scale ? pass.maxval : 255;
    limit_make_params(settings.levels, &pass.params);
    // The mapping report shows corrections before the writer's clamp, so it
    // takes the rows of samples; it is made in order, on this thread.
    bool packed = pm_format_packed(pass.format, pass.maxval) && !settings.debug;
    if (settings.debug) team = nullptr;
    // The corrected image alone, unreported, is made in place: the rows as
    // read are not needed again.
    pass.in_place = settings.selection == select_all && !settings.debug;
    pass.batch = (!packed || pass.cols == 0 || pass.cols >= NARROW_ROW) ? 1 : ROWS_OF_PIXELS / pass.cols;
    if (team)
        pass.band = pass.cols == 0 ? 1 : (pass.cols >= BAND_PIXELS ? 1 : BAND_PIXELS / pass.cols);
    else
        pass.band = pass.batch;  // one thread streams a batch at a time
    pass.parts = team ? team_size(team) : 1;
    pass.part = static_cast<pass_part*>(pm_allocrow(pass.parts, sizeof(pass_part)));
    for (int k = 0; k < pass.parts; ++k) {
        pass_part& part = pass.part[k];
        part.cache = static_cast<limit_cache*>(pm_allocrow(packed ? 1 : 0, sizeof(limit_cache)));
        if (packed) limit_cache_init(part.cache);
        part.above = part.below = 0;
        part.peak = -HUGE_VAL;
        part.trough = HUGE_VAL;
    }

    // Rows of no pixels hold no bytes in any format: a header that claims
    // two billion of them is done at once.
    const int header_rows = pass.rows;
    if (pass.cols == 0) pass.rows = 0;
    pass_bands(input, output, settings, plot, team, space, packed, &pass);

    stats->cols = pass.cols;
    stats->rows = header_rows;
    stats->above = stats->below = 0;
    stats->peak = -HUGE_VAL;
    stats->trough = HUGE_VAL;
    for (int k = 0; k < pass.parts; ++k) {
        const pass_part& part = pass.part[k];
        stats->above += part.above;
        stats->below += part.below;
        stats->peak = part.peak > stats->peak ? part.peak : stats->peak;
        stats->trough = part.trough < stats->trough ? part.trough : stats->trough;
        pm_freerow(part.cache);
    }
    pm_freerow(pass.part);
}

void band_space_free(band_space* space) {
    band_buffer* buffers[] = {&space->packed_in, &space->samples_in, &space->out_rows, &space->alpha,
                              &space->status,    &space->luma,       &space->amplitude};
    for (band_buffer* buffer : buffers) pm_freerow(buffer->data);
    *space = band_space{};
}

void filter_stream(int argc, char** argv) {
    ppm_init(&argc, argv);
    run_settings settings;
    read_run_settings(argc, argv, &settings);

    // The files beside the image stream are made before any input is read,
    // so that a bad path fails at once.
    FILE* report = settings.report_path ? report_open(settings.report_path) : nullptr;
    arrowhead_plot plot_counts = {nullptr, nullptr};
    FILE* arrowhead = nullptr;
    if (settings.arrowhead_path) arrowhead_start(settings.arrowhead_path, &plot_counts, &arrowhead);
    arrowhead_plot* plot = arrowhead ? &plot_counts : nullptr;

    FILE* stream = settings.input_path ? pm_openr(settings.input_path) : stdin;
    ppm_reader reader;
    ppm_reader_open(&reader, stream, settings.input_path);
    ppm_writer writer;
    ppm_writer_open(&writer, stdout);
    worker_team* team = settings.threads > 1 ? team_start(settings.threads) : nullptr;
    band_space space = {};

    int64_t image_total = 0, above_total = 0, below_total = 0, failed_total = 0;
    int eof = 0;
    while (!eof) {
        image_stats stats;
        filter_image(&reader, &writer, settings, image_total + 1, plot, team, &space, &stats);
        image_total += 1;
        above_total += stats.above;
        below_total += stats.below;
        if (settings.tolerance_given && exceeds_tolerance(stats, settings.tolerance)) failed_total += 1;
        if (report) report_image(report, image_total, stats);
        ppm_nextimage_r(&reader, &eof);
    }

    if (settings.verbose) {
        pm_message("%" PRId64 " images processed.", image_total);
        pm_message("%" PRId64 " pixels were above the saturation limit.", above_total);
        pm_message("%" PRId64 " pixels were below the saturation limit.", below_total);
        if (settings.tolerance_given) pm_message("%" PRId64 " images exceeded the tolerance.", failed_total);
    }
    if (team) team_stop(team);
    band_space_free(&space);
    ppm_reader_close(&reader);
    pm_close(stream);
    ppm_writer_close(&writer);
    pm_closeout(stdout);
    if (report) report_close(report);
    if (arrowhead) arrowhead_finish(plot, settings.levels, arrowhead);
    // A verdict, not a failure: some image has more illegal area than the
    // tolerance allows.
    std::exit(failed_total > 0 ? 2 : 0);
}
