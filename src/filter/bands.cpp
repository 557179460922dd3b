// An image's rows a band at a time. On one thread each band is read, done
// and written in turn, raw 8-bit rows where they lie in the reader's and
// the writer's buffers. Shared, the thread that runs the image reads each
// band as stored into one of BAND_SLOTS slots and hands its chunks to the
// pool; the chunks decode, correct and encode their rows, and that thread
// writes the done bands in order and joins in on the work.
#include "bands.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include <sys/mman.h>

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
    // is written as it is).
    const unsigned char* stored;
    unsigned char* encoded;
    // The rows read stop short at a fault in the input, to be reported once
    // they are written.
    bool fault;
    double* luma;  // for the plot, or null
    double* amplitude;
    // Shared with the ranges: each row's channels filtered across, for the
    // measure (GAMUT_CHANNELS rows of doubles a row).
    double* filtered;
};

namespace {

// Whether the ranges' measure of a row lies within the chunk of rows from
// first to end (of the picture's rows rows), its rows above and below with
// it: its chunk measures it, the thread that writes measures the others.
bool measured_in_chunk(int row, int first, int end, int rows) {
    return (row == 0 || row - 1 >= first) && (row == rows - 1 || row + 1 < end);
}

// Row row's channels filtered across, in the band's rows or, for the two
// rows before the band, in carry (row mod 2).
const double* filtered_row(const band_job& job, const double* carry, int row) {
    const size_t size = static_cast<size_t>(GAMUT_CHANNELS) * job.pass->cols;
    return row >= job.first ? job.filtered + static_cast<size_t>(row - job.first) * size
                            : carry + static_cast<size_t>(row % 2) * size;
}

// The ranges' measure of row row, its rows above and below (itself at the
// picture's top and bottom) filtered across in the band or in carry.
void measure_at(const band_job& job, const double* carry, int row, gamut_measure* m) {
    const int rows = job.pass->rows;
    const int above = row > 0 ? row - 1 : row, below = row + 1 < rows ? row + 1 : row;
    gamut_measure_filtered(m, filtered_row(job, carry, above), filtered_row(job, carry, row),
                           filtered_row(job, carry, below));
}

// The rows of a chunk, from first to end, that it can measure alone.
void measure_chunk(const band_job& job, int first, int end, pass_part* part) {
    for (int row = first; row < end; ++row)
        if (measured_in_chunk(row, first, end, job.pass->rows)) measure_at(job, nullptr, row, &part->measure);
}

// The rows a done band's chunks could not measure, on the thread that
// writes: the last row of the band before, waiting for this band's first
// (carry holds it and the row before it), each chunk's first and last rows
// but the band's last, which waits for the next band unless it is the
// picture's last. Then the band's last two rows go to carry.
void measure_band_edges(const band_job& job, double* carry, gamut_measure* m) {
    if (job.count == 0) return;
    const image_pass& pass = *job.pass;
    const int end = job.first + job.count;
    if (job.first > 0) measure_at(job, carry, job.first - 1, m);
    for (int row = job.first; row < end; ++row) {
        const int chunk = job.first + (row - job.first) / job.chunk_rows * job.chunk_rows;
        const int chunk_end = chunk + job.chunk_rows < end ? chunk + job.chunk_rows : end;
        if (measured_in_chunk(row, chunk, chunk_end, pass.rows)) continue;
        if (row + 1 < end || row == pass.rows - 1) measure_at(job, carry, row, m);
    }
    const size_t size = static_cast<size_t>(GAMUT_CHANNELS) * pass.cols;
    for (int row = end - 2 > job.first ? end - 2 : job.first; row < end; ++row)
        std::memcpy(carry + static_cast<size_t>(row % 2) * size, filtered_row(job, carry, row), size * sizeof(double));
}

// Chunk number chunk of a band (a job of the pool), on the thread given.
void band_run_chunk(void* arg, int chunk, int thread) {
    const band_job* job = static_cast<const band_job*>(arg);
    const int from = chunk * job->chunk_rows;
    const int rows = job->count - from < job->chunk_rows ? job->count - from : job->chunk_rows;
    const image_pass& pass = *job->pass;
    const int cols = pass.cols;
    const size_t at = static_cast<size_t>(from) * cols;
    const unsigned char* stored = job->stored ? job->stored + from * pass.stored_row : nullptr;
    unsigned char* encoded = job->encoded ? job->encoded + from * pass.encoded_row : nullptr;
    double* luma = job->luma ? job->luma + at : nullptr;
    double* amplitude = job->luma ? job->amplitude + at : nullptr;
    if (job->packed_in) {
        if (stored) pam_splitalpharows(stored, cols, rows, job->split + at, job->alpha_bytes + at);
        packed_rows(*job->settings, pass, job->serial, job->packed_in + at, job->first + from, rows,
                    job->packed_out + at, job->status + at, luma, amplitude, &pass.part[thread]);
        if (encoded) pam_joinalpharows(job->packed_out + at, job->alpha_bytes + at, cols, rows, encoded);
    } else {
        sample* alpha = job->alpha ? job->alpha + at : nullptr;
        pass_part* part = &pass.part[thread];
        part->filtered = job->filtered;
        part->filtered_first = job->first;
        if (stored) pam_decoderawrows_r(job->input, stored, cols, rows, job->samples_in + at, alpha);
        sample_rows(*job->settings, pass, job->samples_in + at, job->first + from, rows, job->corrected + at,
                    job->status + at, luma, amplitude, part);
        if (encoded) pam_encoderows(job->corrected + at, alpha, cols, rows, pass.maxval, encoded);
        if (job->filtered) measure_chunk(*job, job->first + from, job->first + from + rows, part);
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
// wider than that), each taking at most 93 bytes in all its buffers, in a
// band of samples with the ranges: 12 as read, 12 corrected, 4 of alpha, a
// status, 16 for the plot, 8 stored, 8 encoded and 32 filtered (packed
// bytes take far less); with 64 for the alignment of each of eleven
// buffers. Pages of the block not used are not touched.
const size_t BLOCK_BYTES = BAND_SLOTS * (static_cast<size_t>(BAND_PACKED_PIXELS) * 96 + 11 * 64);
static_assert(2 * sizeof(rgb_pixel) + sizeof(sample) + 1 + 2 * sizeof(double) + 8 + 8 +
                      GAMUT_CHANNELS * sizeof(double) <= 96,
              "a band's pixel fits the block");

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
    const size_t band_stored = pass->stored_row * pass->band, band_encoded = pass->encoded_row * pass->band;
    // A fault in the input stops the band short; it is reported once the
    // rows before it are written.
    if (packed && !pass->alpha_bytes && !shared) {
        int got;
        job->packed_in = ppm_readrawrows_r(input, cols, pass->maxval, count, &got);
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
        job->alpha =
            static_cast<sample*>(space_for(block, &buffers->alpha, pass->has_alpha ? pixels : 0, sizeof(sample)));
        job->corrected = pass->in_place ? job->samples_in
                                        : static_cast<rgb_pixel*>(
                                              space_for(block, &buffers->out_rows, pixels, sizeof(rgb_pixel)));
        if (shared && raw) {
            unsigned char* stored = static_cast<unsigned char*>(space_for(block, &buffers->stored, band_stored, 1));
            job->count = pam_readrawbytesupto_r(input, cols, pass->maxval, count, stored);
            job->stored = stored;
        } else {
            job->count = pam_readpamrowsupto_r(input, job->samples_in, job->alpha, cols, pass->maxval, count);
        }
        if (shared) job->encoded = static_cast<unsigned char*>(space_for(block, &buffers->encoded, band_encoded, 1));
        job->filtered = static_cast<double*>(space_for(
            block, &buffers->filtered, pass->banded_measure ? pixels * GAMUT_CHANNELS : 0, sizeof(double)));
    }
    job->fault = job->count < count;
    // Chunks of a band hold a few thousand pixels, whole batches of rows.
    int rows = ((pass->banded_measure ? CHUNK_RANGED_PIXELS : CHUNK_PIXELS) + cols - 1) / cols;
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
        arrowhead_add(plot, job.luma, job.amplitude, job.status,
                      static_cast<int>(static_cast<size_t>(cols) * job.count));
    if (shared && job.encoded) {
        ppm_writerawbytes_r(output, job.encoded, pass.encoded_row, job.count);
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
                ppm_writeppmrow_r(output, job.corrected + at, cols, pass.maxval);
        }
    }
}

}  // namespace

// The rows of an image, a band at a time. On one thread each band is read,
// done and written in turn. Shared, this thread keeps the slots full: it
// reads a band into every free slot and hands its chunks to the pool as a
// batch; then it finishes the oldest band, joining in on its chunks (and
// on those of the bands after it while the last are done elsewhere), and
// writes it, which frees its slot. A band cut short by a fault in the input
// is the last read; the fault is reported once every row before it is
// written.
void pass_bands(ppm_reader* input, ppm_writer* output, const run_settings& settings, arrowhead_plot* plot,
                job_pool* pool, band_space* space, bool packed, image_pass* pass) {
    if (!pool) {
        band_job job;
        uint64_t serial = 0;
        for (int row = 0; row < pass->rows; row += job.count) {
            read_band(input, output, settings, plot != nullptr, packed, nullptr, pass, row, &space->alone, &job);
            job.serial = ++serial;
            job.chunk_rows = job.count;
            band_run_chunk(&job, 0, 0);
            write_band(output, plot, packed, false, job);
            if (job.fault) ppm_readfault_r(input);
        }
        return;
    }
    make_block(&space->block);
    space->block.used = 0;
    for (band_buffers& slot : space->slot) slot = band_buffers{};
    band_job jobs[BAND_SLOTS];
    uint64_t batches[BAND_SLOTS];  // each band's batch in the pool, 0 for a band of no rows
    // The last two rows filtered across of the band last written, for the
    // ranges' measure of the rows at the bands' edges.
    double* carry = pass->banded_measure
                        ? static_cast<double*>(pm_allocrow(pass->cols, 2 * GAMUT_CHANNELS * sizeof(double)))
                        : nullptr;
    int read = 0, written = 0, row = 0;
    bool fault = false;
    while (written < read || (row < pass->rows && !fault)) {
        while (read < written + BAND_SLOTS && row < pass->rows && !fault) {
            const int k = read % BAND_SLOTS;
            read_band(input, output, settings, plot != nullptr, packed, &space->block, pass, row, &space->slot[k],
                      &jobs[k]);
            jobs[k].serial = static_cast<uint64_t>(read) + 1;
            fault = jobs[k].fault;
            row += jobs[k].count;
            // The rows of doubles the diamond and the knee take, for
            // every thread, once a row has come whole: the pool's threads
            // do not allocate.
            if ((pass->diamond || pass->kneed || pass->ranged) && jobs[k].count > 0)
                for (int t = 0; t < pass->parts; ++t) row_doubles(*pass, &pass->part[t]);
            const int chunks = chunks_of(jobs[k]);
            batches[k] = chunks > 0 ? pool_begin(pool, band_run_chunk, &jobs[k], chunks) : 0;
            read += 1;
        }
        const int k = written % BAND_SLOTS;
        if (batches[k] > 0) pool_finish(pool, batches[k]);
        if (carry) measure_band_edges(jobs[k], carry, pass->measure);
        write_band(output, plot, packed, true, jobs[k]);
        written += 1;
    }
    if (carry) pm_freerow(carry);
    if (fault) ppm_readfault_r(input);
}

void band_space_free(band_space* space) {
    band_buffers& b = space->alone;
    for (band_buffer* buffer : {&b.packed_in, &b.packed_out, &b.samples_in, &b.out_rows, &b.alpha, &b.status, &b.luma,
                                &b.amplitude, &b.stored, &b.encoded, &b.filtered})
        pm_freerow(buffer->data);
    if (space->block.mapping) munmap(space->block.mapping, space->block.mapping_size);
    *space = band_space{};
}
