// The driver and the per-image pass. The pass streams: a row (for narrow
// images a few) is in memory at a time with a status byte a pixel, and each
// output row is handed to the writer as soon as its input row is processed.
#include "filter.h"

#include <chrono>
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
    // In a relay read in turn: how long this part waited for its turns to
    // read and read, and how long it worked on its bands, in seconds.
    double read_waits, work;
    int bands;
};

// What one image's pass works with.
struct image_pass {
    int cols, rows, format;
    sample maxval, scale;
    limit_params params;
    bool has_alpha;
    bool alpha_bytes;   // raw 8-bit colour and alpha: packed rows, the alpha bytes beside them
    // Shared as a relay of raw rows other than packed ones (rows of samples,
    // colour and alpha), each thread decoding and encoding its own: bytes
    // of a pixel as read (at most) and as written.
    bool raw_relay;
    size_t raw_in_pixel, raw_out_pixel;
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

// Pixels a band holds at most (a row at least), for raw 8-bit rows and for
// rows of samples, and pixels a chunk holds about. Bands are kept small:
// two are out at a time, and memory touched for the first time costs (about
// 10 microseconds a page on some virtual machines).
const int BAND_PACKED_PIXELS = 1 << 16;
const int BAND_SAMPLE_PIXELS = 1 << 14;
const int CHUNK_PIXELS = 1 << 12;
// The team is started once the run has reached this many pixels, counting
// the image at hand: starting threads and touching their buffers costs a
// few milliseconds, more than sharing a small picture saves. Images
// smaller than the last bound are done on one thread even then.
const int64_t TEAM_PIXELS = 1 << 22;
const int64_t SHARED_PIXELS = 1 << 18;

// Sharing pays when a processor is free, which the program cannot see: in
// a pipeline whose other programs keep every processor busy it costs more
// than it saves. So, in a stream, images the team could share are timed,
// shared and not: after the first TRIAL_AFTER, TRIAL_IMAGES of them, the
// first half shared; the images after go the faster way, shared only when
// that saved a tenth, until the next trial, TRIAL_EVERY images later.
const int64_t TRIAL_AFTER = 2;
const int64_t TRIAL_EVERY = 256;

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

// Where image k (from 0) of those the team could share stands in the
// trials: the step of one (0 to TRIAL_IMAGES - 1), or -1 outside them.
int trial_step(int64_t k) {
    if (k < TRIAL_AFTER) return -1;
    const int64_t at = (k - TRIAL_AFTER) % (TRIAL_IMAGES + TRIAL_EVERY);
    return at < TRIAL_IMAGES ? static_cast<int>(at) : -1;
}

bool trial_shares(const team_trial& trial) {
    const int step = trial_step(trial.images);
    return step < 0 ? !trial.alone : step < TRIAL_IMAGES / 2;
}

static_assert(TRIAL_IMAGES == 6, "a trial is three images shared and three not");

double median_of_three(const double* v) {
    const double low = v[0] < v[1] ? v[0] : v[1], high = v[0] < v[1] ? v[1] : v[0];
    return v[2] < low ? low : v[2] > high ? high : v[2];
}

// Counts an image the team could share, and its time in a trial; the last
// of a trial makes the choice.
void trial_record(team_trial* trial, double ns_per_pixel) {
    const int step = trial_step(trial->images);
    trial->images += 1;
    if (step < 0) return;
    trial->ns_per_pixel[step] = ns_per_pixel;
    if (step == TRIAL_IMAGES - 1)
        trial->alone = !(median_of_three(trial->ns_per_pixel) < 0.9 * median_of_three(trial->ns_per_pixel + 3));
}

// A band: rows of the image in memory, as read, and room for what is
// written of them, done in chunks of rows.
struct band_job {
    const run_settings* settings;
    const image_pass* pass;
    uint64_t serial;   // the band's number in the image, from 1
    int first, count;  // the image's rows in the band
    int chunk_rows;
    const rgb_bytes* packed_in;  // raw 8-bit rows, or
    rgb_pixel* samples_in;       // rows of samples
    rgb_bytes* packed_out;
    rgb_pixel* corrected;
    sample* alpha;
    unsigned char* alpha_bytes;  // beside packed rows
    unsigned char* status;
    // The rows read stop short at a fault in the input, to be reported once
    // they are written.
    bool fault;
    double* luma;  // for the plot, or null
    double* amplitude;
    // A relay's: each chunk a band of rows of its own, band n in slot n %
    // TEAM_SLOTS, which the thread that takes it reads and does; it is
    // written in order by whichever thread finds it next (see workers.cpp).
    worker_team* relay;
    bool placed;  // the rows read where they lie in the input file
    int* relay_got;  // for each slot, its band's rows read whole and sound
    ppm_reader* input;
    ppm_writer* output;
    arrowhead_plot* plot;
    band_space* space;
};

namespace {

// Bands a worker does in a relay read in turn before it may step aside.
const int RELAY_TRIAL_BANDS = 4;

int relay_rows(const band_job* job, int band) {
    const int first = band * job->chunk_rows;
    return job->pass->rows - first < job->chunk_rows ? job->pass->rows - first : job->chunk_rows;
}

// Chunk of a relay, its rows from chunk * chunk_rows on, on the thread
// given. The rows go from the stream into the band's slot and are done
// there, on one processor, whose cache then holds them. From a file, the
// rows are read where they lie, by all threads at once; from a pipe, in
// turn, and a fault keeps the read turn, so that no thread reads past it.
// The slot is taken once the band before in it is written.
bool relay_band(const band_job* job, int chunk, int thread) {
    const image_pass& pass = *job->pass;
    band_buffers* slot = &job->space->slot[chunk % TEAM_SLOTS];
    const int first = chunk * job->chunk_rows;
    const int count = relay_rows(job, chunk);
    if (chunk >= TEAM_SLOTS) team_await_turn(job->relay, TURN_WRITE, chunk - TEAM_SLOTS + 1, thread);
    rgb_bytes* in = static_cast<rgb_bytes*>(slot->packed_in.data);
    unsigned char* bytes = pass.raw_relay ? static_cast<unsigned char*>(slot->raw_in.data)
                                          : reinterpret_cast<unsigned char*>(in);
    double* luma = job->plot ? static_cast<double*>(slot->luma.data) : nullptr;
    double* amplitude = job->plot ? static_cast<double*>(slot->amplitude.data) : nullptr;
    pass_part* part = &pass.part[thread];
    using clock = std::chrono::steady_clock;
    const clock::time_point asked = clock::now();
    clock::time_point read = asked;
    int got;
    if (job->placed) {  // read where they lie, whatever the others are reading
        got = pam_readrawbytesat_r(job->input, first, pass.cols, pass.maxval, count, bytes);
    } else {
        team_await_turn(job->relay, TURN_READ, chunk, thread);
        got = pam_readrawbytesupto_r(job->input, pass.cols, pass.maxval, count, bytes);
        if (got == count) team_pass_turn(job->relay, TURN_READ);
        read = clock::now();
    }
    rgb_bytes* out = static_cast<rgb_bytes*>(slot->packed_out.data);
    unsigned char* status = static_cast<unsigned char*>(slot->status.data);
    unsigned char* written = static_cast<unsigned char*>(slot->raw_out.data);
    const uint64_t serial = static_cast<uint64_t>(chunk) + 1;
    if (!pass.raw_relay) {
        packed_rows(*job->settings, pass, serial, in, first, got, out, status, luma, amplitude, part);
    } else if (pass.alpha_bytes) {
        unsigned char* alpha = static_cast<unsigned char*>(slot->alpha.data);
        pam_splitalpharows(bytes, pass.cols, got, in, alpha);
        packed_rows(*job->settings, pass, serial, in, first, got, out, status, luma, amplitude, part);
        pam_joinalpharows(out, alpha, pass.cols, got, written);
    } else {
        rgb_pixel* samples = static_cast<rgb_pixel*>(slot->samples_in.data);
        sample* alpha = pass.has_alpha ? static_cast<sample*>(slot->alpha.data) : nullptr;
        rgb_pixel* corrected = pass.in_place ? samples : static_cast<rgb_pixel*>(slot->out_rows.data);
        pam_decoderawrows_r(job->input, bytes, pass.cols, got, samples, alpha);
        sample_rows(*job->settings, pass, samples, first, got, corrected, status, luma, amplitude, part);
        pam_encoderows(corrected, alpha, pass.cols, got, pass.maxval, written);
    }
    job->relay_got[chunk % TEAM_SLOTS] = got;
    team_write_in_order(job->relay, job, chunk);
    if (job->placed || thread == 0) return true;
    // A worker whose waits for its turn to read, and reads, take longer
    // than its work on the rows is held up by the input (a pipe that the
    // program before fills no faster), and only takes the processor that
    // program needs: it steps aside for the rest of the image.
    part->read_waits += std::chrono::duration<double>(read - asked).count();
    part->work += std::chrono::duration<double>(clock::now() - read).count();
    part->bands += 1;
    return part->bands < RELAY_TRIAL_BANDS || part->read_waits <= part->work;
}

}  // namespace

void relay_write_band(const band_job* job, int band) {
    const image_pass& pass = *job->pass;
    const band_buffers* slot = &job->space->slot[band % TEAM_SLOTS];
    const int got = job->relay_got[band % TEAM_SLOTS];
    if (job->plot)
        arrowhead_add(job->plot, static_cast<const double*>(slot->luma.data),
                      static_cast<const double*>(slot->amplitude.data), static_cast<const unsigned char*>(slot->status.data),
                      static_cast<int>(static_cast<size_t>(pass.cols) * got));
    if (pass.raw_relay)
        ppm_writerawbytes_r(job->output, static_cast<const unsigned char*>(slot->raw_out.data),
                            pass.raw_out_pixel * pass.cols, got);
    else
        ppm_writerawrows_r(job->output, static_cast<const rgb_bytes*>(slot->packed_out.data), pass.cols, got);
    // A fault is reported once the rows before it are written.
    if (got < relay_rows(job, band)) {
        if (job->placed) ppm_readfaultat_r(job->input, band * job->chunk_rows + got, pass.cols, pass.maxval);
        ppm_readfault_r(job->input);
    }
}

bool band_run_chunk(const band_job* job, int chunk, int thread) {
    if (job->relay) return relay_band(job, chunk, thread);
    const int from = chunk * job->chunk_rows;
    const int to = job->count - from < job->chunk_rows ? job->count : from + job->chunk_rows;
    const image_pass& pass = *job->pass;
    const size_t at = static_cast<size_t>(from) * pass.cols;
    double* luma = job->luma ? job->luma + at : nullptr;
    double* amplitude = job->luma ? job->amplitude + at : nullptr;
    if (job->packed_in)
        packed_rows(*job->settings, pass, job->serial, job->packed_in + at, job->first + from, to - from,
                    job->packed_out + at, job->status + at, luma, amplitude, &pass.part[thread]);
    else
        sample_rows(*job->settings, pass, job->samples_in + at, job->first + from, to - from, job->corrected + at,
                    job->status + at, luma, amplitude, &pass.part[thread]);
    return true;
}

namespace {

// Room for count elements in a buffer of the run's band space.
void* space_for(band_buffer* buffer, size_t count, size_t element) {
    if (count == 0) return nullptr;
    if (count > buffer->count || element != buffer->element) {
        if (!buffer->carved) pm_freerow(buffer->data);
        buffer->data = pm_allocrow(static_cast<int>(count), element);
        buffer->count = count;
        buffer->element = element;
        buffer->carved = false;
    }
    return buffer->data;
}

const size_t LARGE_PAGE = 2 << 20;

// A slot's buffers, in the order the carving gives them their needs.
const int BAND_BUFFERS = 10;
void list_buffers(band_buffers* b, band_buffer* out[BAND_BUFFERS]) {
    band_buffer* all[BAND_BUFFERS] = {&b->packed_in, &b->packed_out, &b->samples_in, &b->out_rows, &b->alpha,
                                      &b->status,    &b->luma,       &b->amplitude,  &b->raw_in,   &b->raw_out};
    for (int k = 0; k < BAND_BUFFERS; ++k) out[k] = all[k];
}

void release_block(band_space* space) {
    if (space->mapping) munmap(space->mapping, space->mapping_size);
    space->mapping = nullptr;
    space->mapping_size = 0;
    space->block = nullptr;
    space->block_size = 0;
}

// Makes the block hold at least bytes, in whole large pages.
void reserve_block(band_space* space, size_t bytes) {
    if (bytes <= space->block_size) return;
    release_block(space);
    const size_t size = (bytes + LARGE_PAGE - 1) / LARGE_PAGE * LARGE_PAGE;
    void* mapping = mmap(nullptr, size + LARGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) pm_nomemory(size, "the bands of rows");
    const uintptr_t at = (reinterpret_cast<uintptr_t>(mapping) + LARGE_PAGE - 1) / LARGE_PAGE * LARGE_PAGE;
    space->mapping = mapping;
    space->mapping_size = size + LARGE_PAGE;
    space->block = reinterpret_cast<unsigned char*>(at);
    space->block_size = size;
#ifdef MADV_HUGEPAGE
    madvise(space->block, size, MADV_HUGEPAGE);  // a request: without it, small pages
#endif
}

// Gives each buffer a band of the team's pass needs a part of the block.
void carve_band_space(band_space* space, const image_pass& pass, bool packed, bool plot) {
    const size_t pixels = static_cast<size_t>(pass.cols) * pass.band;
    struct need {
        bool wanted;
        size_t element;
    };
    const size_t ALIGN = 64;
    // Measured first, then carved.
    for (int round = 0; round < 2; ++round) {
        unsigned char* base = round == 0 ? nullptr : space->block;
        size_t offset = 0;
        for (band_buffers& b : space->slot) {
            band_buffer* buffers[BAND_BUFFERS];
            list_buffers(&b, buffers);
            const need needs[] = {{packed, sizeof(rgb_bytes)},
                                  {packed, sizeof(rgb_bytes)},
                                  {!packed, sizeof(rgb_pixel)},
                                  {!packed && !pass.in_place, sizeof(rgb_pixel)},
                                  {pass.has_alpha, packed ? 1 : sizeof(sample)},
                                  {true, 1},
                                  {plot, sizeof(double)},
                                  {plot, sizeof(double)},
                                  {pass.raw_relay, pass.raw_in_pixel},
                                  {pass.raw_relay, pass.raw_out_pixel}};
            for (size_t k = 0; k < sizeof needs / sizeof needs[0]; ++k) {
                if (!needs[k].wanted) {
                    // Not this pass's: a part of an earlier carving, perhaps
                    // of a block given back since, is forgotten.
                    if (base && buffers[k]->carved) *buffers[k] = band_buffer{};
                    continue;
                }
                const size_t bytes = (pixels * needs[k].element + ALIGN - 1) / ALIGN * ALIGN;
                if (base) {
                    band_buffer* buffer = buffers[k];
                    if (!buffer->carved) pm_freerow(buffer->data);
                    buffer->data = base + offset;
                    buffer->count = pixels;
                    buffer->element = needs[k].element;
                    buffer->carved = true;
                }
                offset += bytes;
            }
        }
        if (!base) reserve_block(space, offset);
    }
}

// Reads the band of rows from row on into the buffers, and makes the job
// for it. With copy, raw 8-bit rows are read into the band's own memory;
// without, they are taken where they lie in the reader's buffer, as many as
// it holds ready, and corrected into the writer's.
void read_band(ppm_reader* input, ppm_writer* output, const run_settings& settings, bool plot, bool packed,
               bool copy, const image_pass* pass, int row, band_buffers* buffers, band_job* job) {
    const int cols = pass->cols;
    const int count = pass->rows - row < pass->band ? pass->rows - row : pass->band;
    const size_t pixels = static_cast<size_t>(cols) * pass->band;
    *job = band_job{};
    job->settings = &settings;
    job->pass = pass;
    job->first = row;
    job->count = count;
    job->status = static_cast<unsigned char*>(space_for(&buffers->status, pixels, 1));
    // Luma and amplitude of each pixel as read, for the plot.
    job->luma = static_cast<double*>(space_for(&buffers->luma, plot ? pixels : 0, sizeof(double)));
    job->amplitude = static_cast<double*>(space_for(&buffers->amplitude, plot ? pixels : 0, sizeof(double)));
    // A fault in the input stops the band short; it is reported once the
    // rows before it are written.
    if (packed && pass->alpha_bytes) {  // the colour as stored, the alpha bytes beside
        rgb_bytes* in = static_cast<rgb_bytes*>(space_for(&buffers->packed_in, pixels, sizeof(rgb_bytes)));
        job->alpha_bytes = static_cast<unsigned char*>(space_for(&buffers->alpha, pixels, 1));
        job->count = pam_readrawalpharowsupto_r(input, cols, pass->maxval, count, in, job->alpha_bytes);
        job->fault = job->count < count;
        job->packed_in = in;
        job->packed_out = static_cast<rgb_bytes*>(space_for(&buffers->packed_out, pixels, sizeof(rgb_bytes)));
    } else if (packed && copy) {
        rgb_bytes* in = static_cast<rgb_bytes*>(space_for(&buffers->packed_in, pixels, sizeof(rgb_bytes)));
        job->count = ppm_readrawrowsupto_r(input, cols, pass->maxval, pass->format, count, in);
        job->fault = job->count < count;
        job->packed_in = in;
        job->packed_out = static_cast<rgb_bytes*>(space_for(&buffers->packed_out, pixels, sizeof(rgb_bytes)));
    } else if (packed) {
        int got;
        job->packed_in = ppm_readrawrows_r(input, cols, pass->maxval, pass->format, count, &got);
        job->count = got;
        job->packed_out = ppm_rawrowspace_r(output, static_cast<int>(static_cast<size_t>(cols) * got));
    } else {
        job->samples_in = static_cast<rgb_pixel*>(space_for(&buffers->samples_in, pixels, sizeof(rgb_pixel)));
        job->alpha = static_cast<sample*>(space_for(&buffers->alpha, pass->has_alpha ? pixels : 0, sizeof(sample)));
        job->corrected = pass->in_place ? job->samples_in
                                        : static_cast<rgb_pixel*>(space_for(&buffers->out_rows, pixels, sizeof(rgb_pixel)));
        job->count = pam_readpamrowsupto_r(input, job->samples_in, job->alpha, cols, pass->maxval, pass->format, count);
        job->fault = job->count < count;
    }
    // Chunks of a band hold a few thousand pixels, whole batches of rows.
    int rows = (CHUNK_PIXELS + cols - 1) / cols;
    rows = (rows + pass->batch - 1) / pass->batch * pass->batch;
    rows = rows < 1 ? 1 : rows;
    if ((count + rows - 1) / rows > TEAM_MOST_CHUNKS) rows = (count + TEAM_MOST_CHUNKS - 1) / TEAM_MOST_CHUNKS;
    job->chunk_rows = rows;
}

int chunks_of(const band_job& job) {
    return (job.count + job.chunk_rows - 1) / job.chunk_rows;
}

// Adds a done band to the plot and hands its rows to the writer.
void write_band(ppm_writer* output, arrowhead_plot* plot, bool packed, bool copy, const band_job& job) {
    const image_pass& pass = *job.pass;
    const int cols = pass.cols;
    if (plot)
        arrowhead_add(plot, job.luma, job.amplitude, job.status, static_cast<int>(static_cast<size_t>(cols) * job.count));
    if (packed && pass.alpha_bytes) {
        pam_writerawalpharows_r(output, job.packed_out, job.alpha_bytes, cols, job.count);
    } else if (packed && copy) {
        ppm_writerawrows_r(output, job.packed_out, cols, job.count);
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
// done and written in turn. With a team of up to TEAM_SLOTS threads, raw
// 8-bit rows go as a relay, each band read and done by the thread that
// takes it and written in order by whichever finds it next. Otherwise
// this thread keeps the others fed first: it reads and hands out a band
// whenever a slot is free, writes the oldest band as soon as it is done,
// and only then joins in on the work.
void pass_bands(ppm_reader* input, ppm_writer* output, const run_settings& settings, arrowhead_plot* plot,
                worker_team* team, band_space* space, bool packed, image_pass* pass) {
    band_job jobs[TEAM_SLOTS];
    if (!team) {
        uint64_t serial = 0;
        for (int row = 0; row < pass->rows; row += jobs[0].count) {
            read_band(input, output, settings, plot != nullptr, packed, false, pass, row, &space->slot[0], &jobs[0]);
            jobs[0].serial = ++serial;
            jobs[0].chunk_rows = jobs[0].count;
            band_run_chunk(&jobs[0], 0, 0);
            write_band(output, plot, packed, false, jobs[0]);
            if (jobs[0].fault) ppm_readfault_r(input);
        }
        return;
    }
    if (pass->rows == 0) return;
    // Raw rows go as a relay: packed ones as they are, others decoded and
    // encoded again by the thread that does them.
    const int bands = (pass->rows + pass->band - 1) / pass->band;
    const bool relay = team_size(team) <= TEAM_SLOTS && bands <= TEAM_MOST_CHUNKS && pm_format_raw(pass->format);
    pass->raw_relay = relay && (!packed || pass->alpha_bytes);
    carve_band_space(space, *pass, packed, plot != nullptr);
    if (relay) {
        band_job& job = jobs[0];
        job = band_job{};
        job.settings = &settings;
        job.pass = pass;
        job.count = pass->rows;
        job.chunk_rows = pass->band;
        job.relay = team;
        job.input = input;
        job.output = output;
        job.plot = plot;
        job.space = space;
        job.placed = ppm_rawrowsplace_r(input);
        int got[TEAM_SLOTS];
        job.relay_got = got;
        team_reset_turns(team);
        const uint64_t band = team_hand_out(team, &job, bands);
        while (team_take_chunk(team, band)) {
        }
        team_wait(team, band);
        team_await_turn(team, TURN_WRITE, bands, 0);  // the last bands may still be being written
        if (job.placed) ppm_skiprawrows_r(input, pass->cols, pass->rows);
        return;
    }
    // Bands of the image are counted from 0 here, band k in slot
    // k % TEAM_SLOTS; the team numbers them on through the run.
    // A band cut short by a fault in the input is the last read; the fault
    // is reported once every band before it, and its own rows, are written.
    int read = 0, written = 0, row = 0;
    bool fault = false;
    uint64_t first_band = 0;
    while ((row < pass->rows && !fault) || written < read) {
        if (row < pass->rows && !fault && read < written + TEAM_SLOTS) {
            const int k = read % TEAM_SLOTS;
            read_band(input, output, settings, plot != nullptr, packed, true, pass, row, &space->slot[k], &jobs[k]);
            fault = jobs[k].fault;
            if (jobs[k].count == 0) continue;
            jobs[k].serial = static_cast<uint64_t>(read) + 1;
            const uint64_t band = team_hand_out(team, &jobs[k], chunks_of(jobs[k]));
            if (read == 0) first_band = band;
            row += jobs[k].count;
            read += 1;
        } else if (team_band_done(team, first_band + written)) {
            write_band(output, plot, packed, true, jobs[written % TEAM_SLOTS]);
            written += 1;
        } else {
            // A chunk of the oldest band that has one left; with none,
            // the oldest band's last chunks are being done elsewhere.
            bool took = false;
            for (int k = written; k < read && !took; ++k) took = team_take_chunk(team, first_band + k);
            if (!took) team_wait(team, first_band + written);
        }
    }
    if (fault) ppm_readfault_r(input);
}

}  // namespace

void filter_image(ppm_reader* input, ppm_writer* output, run_settings settings, int64_t image, arrowhead_plot* plot,
                  worker_team** team_made, band_space* space, image_stats* stats) {
    const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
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
    pass.raw_relay = false;  // decided with the bands
    pass.raw_in_pixel = pass.cols > 0 ? (pam_rawrowbytes_r(input, pass.cols) + pass.cols - 1) / pass.cols : 0;
    pass.raw_out_pixel = pam_encodedrowbytes(1, pass.maxval, pass.has_alpha);
    worker_team* team = nullptr;
    const int64_t image_pixels = static_cast<int64_t>(pass.cols) * pass.rows;
    space->pixels = space->pixels < TEAM_PIXELS ? space->pixels + image_pixels : TEAM_PIXELS;
    // Rows wider than a band of rows of samples go on one thread: the team
    // would hold several of them at once, and a header that claims rows of
    // gigabytes would fail for memory there, where one thread reads what
    // the input holds and says where it ends.
    const bool could_share = settings.threads > 1 && !settings.debug && image_pixels >= SHARED_PIXELS &&
                             pass.cols <= BAND_SAMPLE_PIXELS && (*team_made || space->pixels >= TEAM_PIXELS);
    if (could_share && trial_shares(space->trial)) {
        if (!*team_made) *team_made = team_start(settings.threads);
        team = *team_made;
    }
    // The corrected image alone, unreported, is made in place: the rows as
    // read are not needed again.
    pass.in_place = settings.selection == select_all && !settings.debug;
    pass.batch = (!packed || pass.cols == 0 || pass.cols >= NARROW_ROW) ? 1 : ROWS_OF_PIXELS / pass.cols;
    // Colour and alpha shared goes in the smaller bands of rows of samples:
    // each is held four ways at once (as read, colour, corrected, written).
    const int band_pixels = packed && !(team && pass.alpha_bytes) ? BAND_PACKED_PIXELS : BAND_SAMPLE_PIXELS;
    if (!team && !packed)
        pass.band = pass.batch;  // one thread streams a row at a time
    else if (!team)  // the raw rows the reader holds, in whole batches
        pass.band = pass.cols >= band_pixels || pass.cols == 0 ? pass.batch
                                                               : (band_pixels / pass.cols + pass.batch - 1) / pass.batch * pass.batch;
    else
        pass.band = pass.cols >= band_pixels || pass.cols == 0 ? 1 : band_pixels / pass.cols;
    pass.parts = team ? team_size(team) : 1;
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
        part.read_waits = part.work = 0;
        part.bands = 0;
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
        pm_freerow(part.fixes);
    }
    pm_freerow(pass.part);
    if (could_share) {
        const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - started;
        trial_record(&space->trial, took.count() / static_cast<double>(image_pixels));
    }
}

void band_space_free(band_space* space) {
    for (band_buffers& b : space->slot) {
        band_buffer* buffers[BAND_BUFFERS];
        list_buffers(&b, buffers);
        for (band_buffer* buffer : buffers)
            if (!buffer->carved) pm_freerow(buffer->data);
    }
    release_block(space);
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
    worker_team* team = nullptr;  // started for the first image worth it
    band_space space = {};
    // Read from a pipe, the threads take turns to read, while the program
    // before needs a processor to fill it: there sharing is slower unless
    // that program is faster than one thread and has a processor of its
    // own. So from a pipe images are done on one thread until a trial in
    // the stream shows that sharing pays, and throughout when the threads
    // would take every processor (the trial then only costs: on two
    // processors, 2 to 10 % of a stream piped from cat); from a file they
    // are shared from the first.
    struct stat input_info;
    const bool piped = !(fstat(fileno(stream), &input_info) == 0 && S_ISREG(input_info.st_mode));
    space.trial.alone = piped;
    if (piped && settings.threads >= processors_available()) settings.threads = 1;

    int64_t image_total = 0, above_total = 0, below_total = 0, failed_total = 0;
    int eof = 0;
    while (!eof) {
        image_stats stats;
        filter_image(&reader, &writer, settings, image_total + 1, plot, &team, &space, &stats);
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
    if (plot) arrowhead_finish(plot, settings.levels, &arrowhead);
    // A verdict, not a failure: some image has more illegal area than the
    // tolerance allows.
    std::exit(failed_total > 0 ? 2 : 0);
}
