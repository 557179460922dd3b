// The driver and the per-image pass. The pass streams: a row (for narrow
// images a few) is in memory at a time with a status byte a pixel, and each
// output row is handed to the writer as soon as its input row is processed.
#include "filter.h"

#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/mman.h>
#include <sys/stat.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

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

// Fixes of corrected 8-bit colours met before: an entry holds the colour as
// stored (red in the low byte) with bit 24 set in its low half, 0 when
// empty, and its fix likewise in its high half.
const int FIX_BITS = 12;

// The fix depends on the corrected colour alone, so a colour met before
// (flat areas, and the few colours of most pictures) takes its fix from
// the table.
void make_row_legal(const limit_params& params, sample scale, sample maxval, const unsigned char* status, int cols,
                    rgb_bytes* corrected, uint64_t* fixes) {
    for (int i = 0; i < cols; ++i)
        if (status[i] != status_legal) {
            const rgb_bytes c = corrected[i];
            const uint32_t key = c.r | (static_cast<uint32_t>(c.g) << 8) | (static_cast<uint32_t>(c.b) << 16) | (1u << 24);
            uint64_t& entry = fixes[(key * 2654435761u) >> (32 - FIX_BITS)];
            if (static_cast<uint32_t>(entry) != key) {
                rgb_pixel px = {c.r, c.g, c.b};
                limit_make_legal(params, scale, maxval, &px);  // stays within 0..maxval
                const uint32_t fixed = static_cast<uint32_t>(px.r) | (static_cast<uint32_t>(px.g) << 8) |
                                       (static_cast<uint32_t>(px.b) << 16);
                entry = key | static_cast<uint64_t>(fixed) << 32;
            }
            const uint32_t fixed = static_cast<uint32_t>(entry >> 32);
            corrected[i] = {static_cast<unsigned char>(fixed), static_cast<unsigned char>(fixed >> 8),
                            static_cast<unsigned char>(fixed >> 16)};
        }
}

// What a part of the work keeps across the rows of an image: each thread
// has its own, so that nothing is shared while the rows are done.
struct pass_part {
    limit_cache* cache;  // results for reuse (raw 8-bit rows)
    uint64_t* fixes;     // and fixes, with --ensure-legal
    int64_t above, below;
    double peak, trough;
    // The last batch of raw rows this part finished, and the band it is
    // in (0: none yet): a batch equal to it takes its output, statuses and
    // counts. A band stays in memory until all of its rows are done.
    uint64_t last_band;
    const rgb_bytes* last_in;
    const rgb_bytes* last_out;
    const unsigned char* last_status;
    int last_pixels;
    uint32_t last_above, last_below;
};

// What one image's pass works with.
struct image_pass {
    int cols, rows, format;
    sample maxval, scale;
    limit_params params;
    bool has_alpha;
    bool alpha_bytes;   // raw 8-bit colour and alpha: packed rows, the alpha bytes beside them
    bool in_place;      // rows of samples corrected where they were read
    int batch;          // rows taken at a time by one call of the limiter
    int band;           // rows read, done and written at a time
    int parts;          // threads
    pass_part* part;    // one for each
};

// Rows narrower than this are taken several at a time, as one long row:
// per-row costs would otherwise outweigh the pixels'.
const int NARROW_ROW = 1024;
const int ROWS_OF_PIXELS = 4096;  // pixels a batch of narrow rows holds at most

// Pixels a band holds at most (a row at least), for raw 8-bit rows and for
// rows of samples, and pixels a chunk holds about. Bands are kept small:
// two are out at a time, and memory touched for the first time costs (about
// 10 microseconds a page on some virtual machines).
const int BAND_PACKED_PIXELS = 1 << 16;
const int BAND_SAMPLE_PIXELS = 1 << 14;
const int CHUNK_PIXELS = 1 << 12;
// The pool is started once the run has reached this many pixels, counting
// the image at hand: starting threads and touching their buffers costs a
// few milliseconds, more than sharing a small picture saves. Images
// smaller than the last bound are done on one thread even then.
const int64_t POOL_PIXELS = 1 << 22;
const int64_t SHARED_PIXELS = 1 << 18;

void take_extremes(double row_peak, double row_trough, pass_part* part) {
    part->peak = row_peak > part->peak ? row_peak : part->peak;
    part->trough = row_trough < part->trough ? row_trough : part->trough;
}

// Raw 8-bit colour rows go from the input to the output as bytes,
// corrected on the way; equal and repeated colours reuse results, and a
// batch of rows equal to the last one this part did in the band (as in
// flat graphics and test cards) takes that batch's output and statuses,
// which depend on the samples alone except for highlighting's stripes.
// Does count rows of band band from the image's row first on, in batches,
// with a status byte (and for the plot a luma and an amplitude) for each
// of their pixels.
void packed_rows(const run_settings& settings, const image_pass& pass, uint64_t band, const rgb_bytes* in, int first,
                 int count, rgb_bytes* out, unsigned char* status, double* luma, double* amplitude, pass_part* part) {
    const int cols = pass.cols;
    for (int done = 0; done < count; done += pass.batch) {
        const int got = count - done < pass.batch ? count - done : pass.batch;
        const size_t at = static_cast<size_t>(done) * cols;
        const int n = cols * got;
        const bool again = part->last_band == band && part->last_pixels == n && n > 0 &&
                           settings.selection != select_highlight &&
                           std::memcmp(in + at, part->last_in, static_cast<size_t>(n) * sizeof(rgb_bytes)) == 0;
        if (settings.report_path && !again) {  // a batch done again has the same extremes
            double row_peak, row_trough;
            limit_row_extremes_packed(pass.params, in + at, n, pass.scale, &row_peak, &row_trough);
            take_extremes(row_peak, row_trough, part);
        }
        if (luma) limit_row_signal_packed(pass.params, in + at, n, pass.scale, luma + at, amplitude + at);
        if (again) {
            std::memcpy(out + at, part->last_out, static_cast<size_t>(n) * sizeof(rgb_bytes));
            std::memcpy(status + at, part->last_status, static_cast<size_t>(n));
        } else {
            limit_row_packed(pass.params, in + at, n, pass.scale, pass.maxval, out + at, status + at, part->cache);
            if (settings.ensure_legal)
                make_row_legal(pass.params, pass.scale, pass.maxval, status + at, n, out + at, part->fixes);
            part->last_above = part->cache->above;
            part->last_below = part->cache->below;
            if (settings.selection == select_highlight)
                for (int r = 0; r < got; ++r) {  // stripes follow each row's coordinates
                    const size_t row_at = at + static_cast<size_t>(r) * cols;
                    highlight_row(in + row_at, status + row_at, cols, first + done + r, pass.maxval, out + row_at);
                }
            else
                apply_selection(settings.selection, in + at, status + at, n, out + at);
        }
        part->above += part->last_above;
        part->below += part->last_below;
        part->last_band = band;
        part->last_in = in + at;
        part->last_out = out + at;
        part->last_status = status + at;
        part->last_pixels = n;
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
        uint32_t above = 0, below = 0;
        limit_row_counted(pass.params, in + at, cols, pass.scale, corrected + at, status + at, &above, &below);
        part->above += above;
        part->below += below;
        if (settings.ensure_legal)
            make_row_legal(pass.params, pass.scale, pass.maxval, status + at, cols, corrected + at);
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
// written of them, done in chunks of rows. Shared, the band is read as the
// rows are stored and its chunks decode and encode their own rows, so that
// the thread that reads and writes does nothing else with them.
struct band_job {
    const run_settings* settings;
    const image_pass* pass;
    const ppm_reader* input;  // decodes raw rows, and is not changed by it
    uint64_t serial;   // the band's number in the image, from 1
    int first, count;  // the image's rows in the band
    int chunk_rows;
    const rgb_bytes* packed_in;  // raw 8-bit rows, or
    rgb_pixel* samples_in;       // rows of samples
    rgb_bytes* packed_out;
    rgb_pixel* corrected;
    sample* alpha;
    unsigned char* alpha_bytes;  // beside packed rows
    rgb_bytes* split;            // shared colour and alpha: where the colour is split out to
    unsigned char* status;
    // Shared: the rows as stored, when a chunk decodes or splits them
    // (null when read straight into packed_in or samples_in), and as they
    // are written, when a chunk encodes or joins them (null when packed_out
    // is written as it is); the bytes a row takes in each.
    const unsigned char* stored;
    unsigned char* encoded;
    size_t stored_row, encoded_row;
    // The rows read stop short at a fault in the input, to be reported once
    // they are written.
    bool fault;
    double* luma;  // for the plot, or null
    double* amplitude;
};

namespace {

// Chunk number chunk of a band (a job of the pool), on the thread given.
void band_run_chunk(void* arg, int chunk, int thread) {
    const band_job* job = static_cast<const band_job*>(arg);
    const int from = chunk * job->chunk_rows;
    const int rows = job->count - from < job->chunk_rows ? job->count - from : job->chunk_rows;
    const image_pass& pass = *job->pass;
    const int cols = pass.cols;
    const size_t at = static_cast<size_t>(from) * cols;
    const unsigned char* stored = job->stored ? job->stored + from * job->stored_row : nullptr;
    unsigned char* encoded = job->encoded ? job->encoded + from * job->encoded_row : nullptr;
    double* luma = job->luma ? job->luma + at : nullptr;
    double* amplitude = job->luma ? job->amplitude + at : nullptr;
    if (job->packed_in) {
        if (stored) pam_splitalpharows(stored, cols, rows, job->split + at, job->alpha_bytes + at);
        packed_rows(*job->settings, pass, job->serial, job->packed_in + at, job->first + from, rows, job->packed_out + at,
                    job->status + at, luma, amplitude, &pass.part[thread]);
        if (encoded) pam_joinalpharows(job->packed_out + at, job->alpha_bytes + at, cols, rows, encoded);
    } else {
        sample* alpha = job->alpha ? job->alpha + at : nullptr;
        if (stored) pam_decoderawrows_r(job->input, stored, cols, rows, job->samples_in + at, alpha);
        sample_rows(*job->settings, pass, job->samples_in + at, job->first + from, rows, job->corrected + at,
                    job->status + at, luma, amplitude, &pass.part[thread]);
        if (encoded) pam_encoderows(job->corrected + at, alpha, cols, rows, pass.maxval, encoded);
    }
}

// Room for count elements in a buffer of the run's band space: from the
// block when there is one (a shared image), otherwise from the heap.
void* space_for(band_block* block, band_buffer* buffer, size_t count, size_t element) {
    if (count == 0) return nullptr;
    if (count <= buffer->count && element == buffer->element) return buffer->data;
    if (block) {
        const size_t bytes = (count * element + 63) / 64 * 64;
        if (bytes > block->size - block->used) pm_nomemory(bytes, "a band of rows");  // not reached: see BLOCK_BYTES
        buffer->data = block->base + block->used;
        block->used += bytes;
    } else {
        pm_freerow(buffer->data);
        buffer->data = pm_allocrow(static_cast<int>(count), element);
    }
    buffer->count = count;
    buffer->element = element;
    return buffer->data;
}

const size_t LARGE_PAGE = 2 << 20;
// A shared band holds at most BAND_PACKED_PIXELS pixels (its rows are no
// wider than that), each taking at most 48 bytes in all its buffers: 6 as
// read, 6 corrected, 2 of alpha, a status, 16 for the plot, 8 stored and 8
// encoded; with 64 for the alignment of each of ten buffers.
const size_t BLOCK_BYTES = BAND_SLOTS * (static_cast<size_t>(BAND_PACKED_PIXELS) * 48 + 10 * 64);

// Makes the block, once a run; the memory is asked for in large pages, and
// without them comes in small ones.
void make_block(band_block* block) {
    if (block->base) return;
    const size_t size = (BLOCK_BYTES + LARGE_PAGE - 1) / LARGE_PAGE * LARGE_PAGE;
    void* mapping = mmap(nullptr, size + LARGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) pm_nomemory(size, "the bands of rows");
    const uintptr_t at = (reinterpret_cast<uintptr_t>(mapping) + LARGE_PAGE - 1) / LARGE_PAGE * LARGE_PAGE;
    block->mapping = mapping;
    block->mapping_size = size + LARGE_PAGE;
    block->base = reinterpret_cast<unsigned char*>(at);
    block->size = size;
#ifdef MADV_HUGEPAGE
    madvise(block->base, size, MADV_HUGEPAGE);
#endif
}

// Reads the band of rows from row on into the buffers, and makes the job
// for it. On one thread, raw 8-bit rows are taken where they lie in the
// reader's buffer, as many as it holds ready, and corrected into the
// writer's, and rows of samples are decoded by the reader. Shared, raw rows
// are read as they are stored into the band's own memory.
void read_band(ppm_reader* input, ppm_writer* output, const run_settings& settings, bool plot, bool packed,
               band_block* block, const image_pass* pass, int row, band_buffers* buffers, band_job* job) {
    const bool shared = block != nullptr;
    const int cols = pass->cols;
    const int count = pass->rows - row < pass->band ? pass->rows - row : pass->band;
    const size_t pixels = static_cast<size_t>(cols) * pass->band;
    *job = band_job{};
    job->settings = &settings;
    job->pass = pass;
    job->input = input;
    job->first = row;
    job->count = count;
    job->status = static_cast<unsigned char*>(space_for(block, &buffers->status, pixels, 1));
    // Luma and amplitude of each pixel as read, for the plot.
    job->luma = static_cast<double*>(space_for(block, &buffers->luma, plot ? pixels : 0, sizeof(double)));
    job->amplitude = static_cast<double*>(space_for(block, &buffers->amplitude, plot ? pixels : 0, sizeof(double)));
    const bool raw = pm_format_raw(pass->format);
    job->stored_row = raw ? pam_rawrowbytes_r(input, cols) : 0;
    job->encoded_row = pam_encodedrowbytes(cols, pass->maxval, pass->has_alpha);
    const size_t band_stored = job->stored_row * pass->band, band_encoded = job->encoded_row * pass->band;
    // A fault in the input stops the band short; it is reported once the
    // rows before it are written.
    if (packed && !pass->alpha_bytes && !shared) {
        int got;
        job->packed_in = ppm_readrawrows_r(input, cols, pass->maxval, pass->format, count, &got);
        job->count = got;
        job->packed_out = ppm_rawrowspace_r(output, static_cast<int>(static_cast<size_t>(cols) * got));
        return;  // a band of one batch
    } else if (packed) {
        rgb_bytes* in = static_cast<rgb_bytes*>(space_for(block, &buffers->packed_in, pixels, sizeof(rgb_bytes)));
        job->packed_in = in;
        job->packed_out = static_cast<rgb_bytes*>(space_for(block, &buffers->packed_out, pixels, sizeof(rgb_bytes)));
        if (pass->alpha_bytes) {  // the colour as stored, the alpha bytes beside
            job->alpha_bytes = static_cast<unsigned char*>(space_for(block, &buffers->alpha, pixels, 1));
            if (shared) {
                unsigned char* stored = static_cast<unsigned char*>(space_for(block, &buffers->stored, band_stored, 1));
                job->count = pam_readrawbytesupto_r(input, cols, pass->maxval, count, stored);
                job->stored = stored;
                job->split = in;
                job->encoded = static_cast<unsigned char*>(space_for(block, &buffers->encoded, band_encoded, 1));
            } else {
                job->count = pam_readrawalpharowsupto_r(input, cols, pass->maxval, count, in, job->alpha_bytes);
            }
        } else {
            job->count = pam_readrawbytesupto_r(input, cols, pass->maxval, count, reinterpret_cast<unsigned char*>(in));
        }
    } else {
        job->samples_in = static_cast<rgb_pixel*>(space_for(block, &buffers->samples_in, pixels, sizeof(rgb_pixel)));
        job->alpha = static_cast<sample*>(space_for(block, &buffers->alpha, pass->has_alpha ? pixels : 0, sizeof(sample)));
        job->corrected = pass->in_place ? job->samples_in
                                        : static_cast<rgb_pixel*>(space_for(block, &buffers->out_rows, pixels, sizeof(rgb_pixel)));
        if (shared && raw) {
            unsigned char* stored = static_cast<unsigned char*>(space_for(block, &buffers->stored, band_stored, 1));
            job->count = pam_readrawbytesupto_r(input, cols, pass->maxval, count, stored);
            job->stored = stored;
        } else {
            job->count = pam_readpamrowsupto_r(input, job->samples_in, job->alpha, cols, pass->maxval, pass->format, count);
        }
        if (shared) job->encoded = static_cast<unsigned char*>(space_for(block, &buffers->encoded, band_encoded, 1));
    }
    job->fault = job->count < count;
    // Chunks of a band hold a few thousand pixels, whole batches of rows.
    int rows = (CHUNK_PIXELS + cols - 1) / cols;
    rows = (rows + pass->batch - 1) / pass->batch * pass->batch;
    job->chunk_rows = rows < 1 ? 1 : rows;
}

int chunks_of(const band_job& job) {
    return (job.count + job.chunk_rows - 1) / job.chunk_rows;
}

// Adds a done band to the plot and hands its rows to the writer.
void write_band(ppm_writer* output, arrowhead_plot* plot, bool packed, bool shared, const band_job& job) {
    const image_pass& pass = *job.pass;
    const int cols = pass.cols;
    if (plot)
        arrowhead_add(plot, job.luma, job.amplitude, job.status, static_cast<int>(static_cast<size_t>(cols) * job.count));
    if (shared && job.encoded) {
        ppm_writerawbytes_r(output, job.encoded, job.encoded_row, job.count);
    } else if (shared) {
        ppm_writerawrows_r(output, job.packed_out, cols, job.count);
    } else if (packed && pass.alpha_bytes) {
        pam_writerawalpharows_r(output, job.packed_out, job.alpha_bytes, cols, job.count);
    } else if (packed) {
        ppm_commitrawrows_r(output, cols, job.count);
    } else {
        for (int r = 0; r < job.count; ++r) {
            const size_t at = static_cast<size_t>(r) * cols;
            if (pass.has_alpha)
                pam_writepamrow_r(output, job.corrected + at, job.alpha + at, cols, pass.maxval);
            else
                ppm_writeppmrow_r(output, job.corrected + at, cols, pass.maxval, 0);
        }
    }
}

// The rows of an image, a band at a time. On one thread each band is read,
// done and written in turn. Shared, this thread reads the bands into
// BAND_SLOTS slots and hands each band's chunks to the pool: while the pool
// does band k, this thread writes band k - 1 and reads band k + 1, then
// joins in on band k. A band cut short by a fault in the input is the last
// read; the fault is reported once every row before it is written.
void pass_bands(ppm_reader* input, ppm_writer* output, const run_settings& settings, arrowhead_plot* plot,
                job_pool* pool, band_space* space, bool packed, image_pass* pass) {
    band_job jobs[BAND_SLOTS];
    if (!pool) {
        uint64_t serial = 0;
        for (int row = 0; row < pass->rows; row += jobs[0].count) {
            read_band(input, output, settings, plot != nullptr, packed, nullptr, pass, row, &space->alone, &jobs[0]);
            jobs[0].serial = ++serial;
            jobs[0].chunk_rows = jobs[0].count;
            band_run_chunk(&jobs[0], 0, 0);
            write_band(output, plot, packed, false, jobs[0]);
            if (jobs[0].fault) ppm_readfault_r(input);
        }
        return;
    }
    make_block(&space->block);
    space->block.used = 0;
    for (band_buffers& slot : space->slot) slot = band_buffers{};
    int read = 0, row = 0;
    bool fault = false;
    const auto read_next = [&]() {
        if (row >= pass->rows || fault) return;
        band_job* job = &jobs[read % BAND_SLOTS];
        read_band(input, output, settings, plot != nullptr, packed, &space->block, pass, row,
                  &space->slot[read % BAND_SLOTS], job);
        job->serial = static_cast<uint64_t>(read) + 1;
        fault = job->fault;
        row += job->count;
        read += 1;
    };
    static_assert(BAND_SLOTS >= 3, "a band being written, one being done and one being read");
    read_next();
    for (int k = 0; k < read; ++k) {
        band_job* job = &jobs[k % BAND_SLOTS];
        const int chunks = chunks_of(*job);
        if (chunks > 0) pool_begin(pool, band_run_chunk, job, chunks);
        if (k > 0) write_band(output, plot, packed, true, jobs[(k - 1) % BAND_SLOTS]);
        read_next();  // into the slot of band k - 2, written before
        if (chunks > 0) pool_finish(pool);
    }
    if (read > 0) write_band(output, plot, packed, true, jobs[(read - 1) % BAND_SLOTS]);
    if (fault) ppm_readfault_r(input);
}

}  // namespace

void filter_image(ppm_reader* input, ppm_writer* output, run_settings settings, int64_t image, arrowhead_plot* plot,
                  job_pool** pool_made, band_space* space, image_stats* stats) {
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
    // Raw 8-bit colour goes as packed bytes, and so does 8-bit colour with
    // alpha, its alpha bytes beside. The mapping report shows corrections
    // before the writer's clamp, so it takes the rows of samples; it is
    // made in order, on this thread.
    const bool alpha_bytes = pm_format_packed_alpha(pass.format, pass.maxval);
    bool packed = (pm_format_packed(pass.format, pass.maxval) || alpha_bytes) && !settings.debug;
    pass.alpha_bytes = packed && alpha_bytes;
    job_pool* pool = nullptr;
    const int64_t image_pixels = static_cast<int64_t>(pass.cols) * pass.rows;
    space->pixels = space->pixels < POOL_PIXELS ? space->pixels + image_pixels : POOL_PIXELS;
    // Rows wider than a band of rows of samples go on one thread: shared,
    // several of them would be held at once, and a header that claims rows
    // of gigabytes would fail for memory there, where one thread reads what
    // the input holds and says where it ends.
    const bool shared = settings.threads > 1 && !settings.debug && image_pixels >= SHARED_PIXELS &&
                        pass.cols <= BAND_SAMPLE_PIXELS && (*pool_made || space->pixels >= POOL_PIXELS);
    if (shared) {
        if (!*pool_made) *pool_made = pool_start(settings.threads);
        pool = *pool_made;
    }
    // The corrected image alone, unreported, is made in place: the rows as
    // read are not needed again.
    pass.in_place = settings.selection == select_all && !settings.debug;
    pass.batch = (!packed || pass.cols == 0 || pass.cols >= NARROW_ROW) ? 1 : ROWS_OF_PIXELS / pass.cols;
    const int band_pixels = packed ? BAND_PACKED_PIXELS : BAND_SAMPLE_PIXELS;
    if (!pool && !packed)
        pass.band = pass.batch;  // one thread streams a row at a time
    else if (!pool)  // the raw rows the reader holds, in whole batches
        pass.band = pass.cols >= band_pixels || pass.cols == 0 ? pass.batch
                                                               : (band_pixels / pass.cols + pass.batch - 1) / pass.batch * pass.batch;
    else
        pass.band = pass.cols >= band_pixels || pass.cols == 0 ? 1 : band_pixels / pass.cols;
    pass.parts = pool ? pool_size(pool) : 1;
    pass.part = static_cast<pass_part*>(pm_allocrow(pass.parts, sizeof(pass_part)));
    for (int k = 0; k < pass.parts; ++k) {
        pass_part& part = pass.part[k];
        part.cache = static_cast<limit_cache*>(pm_allocrow(packed ? 1 : 0, sizeof(limit_cache)));
        if (packed) limit_cache_init(part.cache);
        const int fixes = packed && settings.ensure_legal ? 1 << FIX_BITS : 0;
        part.fixes = static_cast<uint64_t*>(pm_allocrow(fixes, sizeof(uint64_t)));
        if (fixes > 0) std::memset(part.fixes, 0, fixes * sizeof(uint64_t));
        part.above = part.below = 0;
        part.last_band = 0;
        part.peak = -HUGE_VAL;
        part.trough = HUGE_VAL;
    }

    // Rows of no pixels hold no bytes in any format: a header that claims
    // two billion of them is done at once.
    const int header_rows = pass.rows;
    if (pass.cols == 0) pass.rows = 0;
    pass_bands(input, output, settings, plot, pool, space, packed, &pass);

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
        pm_freerow(part.fixes);
    }
    pm_freerow(pass.part);
}

void band_space_free(band_space* space) {
    band_buffers& b = space->alone;
    for (band_buffer* buffer : {&b.packed_in, &b.packed_out, &b.samples_in, &b.out_rows, &b.alpha, &b.status, &b.luma,
                                &b.amplitude, &b.stored, &b.encoded})
        pm_freerow(buffer->data);
    if (space->block.mapping) munmap(space->block.mapping, space->block.mapping_size);
    *space = band_space{};
}

void filter_stream(int argc, char** argv) {
#ifdef __GLIBC__
    // The run's buffers (input, output, rows) stay in the heap from image to
    // image and at the end, rather than each going back to the system when
    // freed: memory given back costs a flush of address translations, and
    // taken again a page fault a page, tens of microseconds each on a
    // virtual machine.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the largest glibc takes
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
    ppm_init(&argc, argv);
    run_settings settings;
    read_run_settings(argc, argv, &settings);

    FILE* stream = settings.input_path ? pm_openr(settings.input_path) : stdin;
    // The files beside the image stream are checked, and the report made,
    // once the input is open and before any of it is read, so that a bad
    // path fails at once. Neither may be the images' own output or the
    // input, nor the one the other.
    side_files apart = {};
    apart.count = 2;
    pm_file_id_of(fileno(stdout), &apart.id[0]);
    apart.what[0] = "standard output, where the images go";
    pm_file_id_of(fileno(stream), &apart.id[1]);
    apart.what[1] = "the input";
    arrowhead_plot plot_counts = {nullptr, nullptr};
    pm_whole_file arrowhead;
    if (settings.arrowhead_path) {
        arrowhead_start(settings.arrowhead_path, apart, &plot_counts, &arrowhead);
        side_file_add(settings.arrowhead_path, "the arrowhead picture", &apart);
    }
    arrowhead_plot* plot = settings.arrowhead_path ? &plot_counts : nullptr;
    FILE* report = settings.report_path ? report_open(settings.report_path, apart) : nullptr;
    // A picture not yet made, named as the report is.
    if (report && plot) refuse_same_file("arrowhead", settings.arrowhead_path, settings.report_path, "the report");
    ppm_reader reader;
    ppm_reader_open(&reader, stream, settings.input_path);
    ppm_writer writer;
    ppm_writer_open(&writer, stdout);
    job_pool* pool = nullptr;  // started for the first image worth it
    band_space space = {};
    // Read from a pipe, the program before needs a processor to fill it:
    // when the threads would take every processor, images are done on one
    // thread (sharing them took 1.07 to 1.27 times one thread's time on two
    // processors, a 60-frame 1080p stream piped from cat).
    struct stat input_info;
    const bool piped = !(fstat(fileno(stream), &input_info) == 0 && S_ISREG(input_info.st_mode));
    if (piped && settings.threads >= processors_available()) settings.threads = 1;

    int64_t image_total = 0, above_total = 0, below_total = 0, failed_total = 0;
    int eof = 0;
    while (!eof) {
        image_stats stats;
        filter_image(&reader, &writer, settings, image_total + 1, plot, &pool, &space, &stats);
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
    if (pool) pool_stop(pool);
    band_space_free(&space);
    ppm_reader_close(&reader);
    pm_close(stream);
    ppm_writer_close(&writer);
    pm_closeout(stdout);
    if (report) report_close(report);
    if (plot) arrowhead_finish(plot, settings.levels, &arrowhead);
    // A verdict, not a failure: some image has more illegal area than the
    // tolerance allows.
    std::exit(failed_total > 0 ? 2 : 0);
}
