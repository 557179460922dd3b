// The pass over YCbCr frames, a row of blocks at a time.
//
// A block is the pixels that share a chroma sample: 2 x 2 in 4:2:0, 2 x 1
// in 4:2:2, one pixel in 4:4:4 and mono (smaller at an odd right or bottom
// edge). In interlaced 4:2:0 each chroma row belongs to one field, and its
// block's two rows are that field's: chroma row j goes with luma rows
// 4 (j / 2) + j % 2 and the one two below (see block_rows_of). The block's
// chroma is decoded once, and with it the range of luma
// samples that is surely legal at that chroma; only the pixels outside it
// are judged in full. A block with an illegal pixel has its chroma scaled
// by the smallest k of its illegal pixels, and their luma set to match.
#include "frames.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "gamut.h"
#include "light.h"
#include "ycbcr.h"

// The doubtful pixels of a row, judged together: their places, levels
// and what the limiter makes of them. Its levels hold a whole row's, too,
// for the diamond and the ranges' channels.
struct judge_batch {
    int32_t* x;
    double *y, *cb, *cr;
    unsigned char* status;
    double *luma, *amplitude, *y_new, *k;
};

struct block_memo;
struct neighbour_memo;
struct block_miss;
struct linear_memo;
struct block_outcome;

// What the frames of a stream are judged with, and room for one row of
// blocks.
struct frame_pass {
    y4m_header header;
    // The limits' parameters (the tests' composite test), and those pixels
    // are judged by first: the same, or with --knee on the corrected
    // output, the knees'; a pixel past a knee is then judged again by the
    // limits, and corrected by the knee's curve.
    limit_params limit, params;
    bool kneed;
    limit_knee knee;
    // With --knee and --max-nits: the light's knee, its top (the signal of
    // a grey showing --max-nits) and the curve's c, as grey signals; a
    // pixel whose brightest channel shows the light of a grey past the
    // knee is dimmed to the light of the grey the curve makes of it.
    bool light_kneed;
    double light_knee, light_top, light_c;
    int matrix;        // 601, 709 or 2020
    bool full_range;
    ycbcr_matrix weights;
    ycbcr_coding coding;
    int block_shift_x, block_shift_y;  // a block is 2^x by 2^y pixels
    bool field_chroma;                 // interlaced 4:2:0: a block's rows are of one field
    int blocks;                        // blocks across
    bool every_pixel;  // every pixel judged in full, for the plot
    // The report's peak and trough found without every pixel judged: the
    // pixels surely legal are judged in full only where their bounds let
    // them reach past the extremes found so far. A row whose samples (luma
    // and chroma) are the row's before it, as read, adds nothing to them:
    // test patterns repeat their rows.
    bool extremes;
    // For the events alone (--verbose without a report): the highest Y + S
    // and the lowest Y - S of the illegal pixels, which are judged in full
    // anyway. Where any pixel is above the upper limit, their peak is the
    // frame's (every legal pixel's Y + S is within it); likewise the
    // trough.
    bool illegal_extremes;
    // The blocks met before, by their samples, or null: a block whose
    // samples repeat an earlier one's is written and counted as that one
    // was, without being judged again. Kept where a block's result follows
    // from its samples alone, and they fit in a key.
    block_memo* memo;
    double* memo_extremes;  // with either extremes: each entry's highest Y + S and lowest Y - S (of those counted)
    block_miss* misses;  // the blocks of the row at hand not found in it
    int miss_count;
    // Luma samples strictly between lo and hi of a block are surely legal
    // at the block's chroma: only the others are judged in full.
    int32_t *block_lo, *block_hi;
    int32_t *pixel_lo, *pixel_hi;  // the same for each pixel of a row
    // The bounds for every pair of chroma samples, or null: lo in the low
    // half of an entry, hi in the high one. The threads' passes share one
    // table (shared_table: this pass's is another's): an entry is written
    // whole, always with the same value, so any thread may fill it.
    std::atomic<uint32_t>* table;
    bool shared_table;
    double margin;        // of rounding and of the weights, in units of white
    double* k;                     // the smallest k of each block's illegal pixels
    unsigned char* illegal;        // each block: has an illegal pixel
    unsigned char* status;         // each pixel of the row of blocks, row after row
    double *y_new, *luma_offset;   // each illegal pixel's corrected luma, and Y - y
    double *luma, *amplitude;      // each pixel's Y and S, for the plot
    judge_batch batch;
    double *luma_level, *chroma_level;  // of every sample 0..2^d - 1
    // With --safe-upsampling, each block's chroma is written once the whole
    // frame's luma is: the scale its own pixels ask for, and whether it has
    // an illegal pixel, for every block of the frame.
    bool guard;
    double* frame_k;
    unsigned char* frame_illegal;
    // The scales the neighbours allowed, kept by a neighbour's luma sample,
    // its block's chroma samples and the block's scale so far.
    neighbour_memo* neighbours;
    double* range_channels;  // a row's channels, for the measure and the corrections
    gamut_measure measure;   // of the frame at hand
    // The tests pixels are judged and corrected by, the levels a corrected
    // luma is kept within, and the composite test's figures where they are
    // found for the plot alone.
    limit_tests tests;
    double low_level, high_level;
    image_stats set_aside;
    // With an active area: the frames' own header (header is then the
    // area's, all else being sized for the whole frame), where the area
    // lies, whether it is less than the frame, and its samples while they
    // are judged.
    // With --gamut-limit: the container's primaries, and the matrix to the
    // gamut's from them, in linear light.
    int container;
    double to_target[9];
    // With --gamut-limit and a view: the frame as read, and which blocks
    // the other tests found illegal (each block of the frame), for the
    // view of the gamut's blocks once the others' is made.
    unsigned char* as_read;
    unsigned char* block_marks;
    // With PQ, HLG or --gamut-limit: the measure's last results by the
    // pixel's three samples (neighbours often repeat them), each entry its
    // key, the brightest channel's light and how far outside the gamut.
    linear_memo* linear;
    // With --gamut-limit or --max-nits, correcting: the last corrections of
    // blocks, by their samples as read.
    block_outcome* outcomes;
    bool areas;
    y4m_header source;
    int area_x, area_y;
    bool cropped;
    unsigned char* area_planes;
};

// The header of the frames as the pass judges them: the stream's.
inline const y4m_header& frame_pass_source(const frame_pass& pass) {
    return pass.areas ? pass.source : pass.header;
}

namespace {

// A row of blocks in the planes: its first luma row, the luma samples
// from one of its rows to the next (two rows of the frame apart in a field
// of interlaced 4:2:0), and its chroma rows.
template <typename T>
struct planes_of {
    T* y;
    size_t stride;
    T* cb;
    T* cr;
};

// The luma rows of a row of blocks: count rows (1 or 2) from first, step
// rows apart. In interlaced 4:2:0 a group of four rows holds a block row
// of each field; a frame whose height is 2 more than a multiple of 4 ends
// in two rows with one chroma row, paired as a progressive frame pairs
// them (a field's last chroma row would otherwise have no luma row).
void block_rows_of(const frame_pass& pass, int block_row, int* first, int* step, int* count) {
    const int rows = pass.header.rows;
    if (!pass.field_chroma) {
        *first = block_row << pass.block_shift_y;
        *step = 1;
        *count = std::min(1 << pass.block_shift_y, rows - *first);
        return;
    }
    const int base = 4 * (block_row / 2);
    if (rows - base == 2) {
        *first = base;
        *step = 1;
        *count = 2;
        return;
    }
    *first = base + block_row % 2;
    *step = 2;
    *count = *first + 2 < rows ? 2 : 1;
}

// The chroma row of a luma row: the inverse of block_rows_of.
int chroma_row_of(const frame_pass& pass, int row) {
    if (!pass.field_chroma) return row >> pass.block_shift_y;
    const int base = 4 * (row / 4);
    return 2 * (row / 4) + (pass.header.rows - base == 2 ? 0 : row % 2);
}

// The luma samples surely legal at a block's chroma levels: a sample is
// legal for sure when lo < sample < hi. With luma y, r g b are y + r0,
// y + g0, y + b0, and the limiter's Y and S lie within the margin of y + d
// and of the amplitude s0 at y = 0. The bounds are taken toward the
// doubtful side. Below -1, lo is kept as it is (down to LOW_MOST, that a
// table's entry holds it in 16 bits): the report's extremes read Y - S
// off v - lo.
const int32_t LOW_MOST = -32767;
void chroma_bounds(const frame_pass& pass, double cb, double cr, int32_t* lo, int32_t* hi) {
    const limit_params& p = pass.params;
    const ycbcr_coding& c = pass.coding;
    double r0, g0, b0;
    ycbcr_to_rgb(pass.weights, 0.0, cb, cr, &r0, &g0, &b0);
    double d, c1, c2;
    limit_signal(p, r0, g0, b0, &d, &c1, &c2);
    const double s0 = std::sqrt(c1 * c1 + c2 * c2);
    const double top = c.top + 1.0;
    double high = std::ceil(c.black + c.span * (((p.upper - d) - s0) - pass.margin));
    double low = std::floor(c.black + c.span * (((-p.lower - d) + s0) + pass.margin));
    *hi = static_cast<int32_t>(high < -1.0 ? -1.0 : high > top ? top : high);
    *lo = static_cast<int32_t>(low < LOW_MOST ? LOW_MOST : low > top ? top : low);
}

// Samples of up to this many bits keep their blocks' bounds in a table
// of every pair of chroma samples (4 MB at 10 bits), each worked out when
// the pair is first met: a stream meets far fewer pairs than there are.
// Deeper ones work them out block by block.
const int TABLE_DEPTH_MOST = 10;
const int16_t NOT_YET = -2;  // below any bound: an entry not worked out

uint32_t bound_entry(int32_t lo, int32_t hi) {
    return static_cast<uint16_t>(lo) | static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16;
}

void make_bounds_table(frame_pass* pass) {
    const size_t count = static_cast<size_t>(1) << (2 * pass->header.depth);
    pass->table = static_cast<std::atomic<uint32_t>*>(
        pm_alloc(count, sizeof(std::atomic<uint32_t>), "the table of chroma bounds"));
    for (size_t i = 0; i < count; ++i) new (&pass->table[i]) std::atomic<uint32_t>(bound_entry(NOT_YET, NOT_YET));
}

// The bounds of a pair of chroma samples worked out, and kept in the
// table when it has their entry.
void work_out_bounds(const frame_pass& pass, int32_t cb, int32_t cr, int32_t* lo, int32_t* hi) {
    const ycbcr_coding& c = pass.coding;
    chroma_bounds(pass, ycbcr_chroma(c, cb), ycbcr_chroma(c, cr), lo, hi);
    if (pass.table && cb <= c.top && cr <= c.top)
        pass.table[(cb << pass.header.depth) | cr].store(bound_entry(*lo, *hi), std::memory_order_relaxed);
}

// The bounds of a pair of chroma samples: the table's entry once worked
// out (words above the depth's range are not in the table).
inline void bounds_of(const frame_pass& pass, int32_t cb, int32_t cr, int32_t* lo, int32_t* hi) {
    if (pass.table && cb <= pass.coding.top && cr <= pass.coding.top) {
        const uint32_t entry = pass.table[(cb << pass.header.depth) | cr].load(std::memory_order_relaxed);
        const int16_t entry_hi = static_cast<int16_t>(entry >> 16);
        if (entry_hi != NOT_YET) {
            *lo = static_cast<int16_t>(entry & 0xffff);
            *hi = entry_hi;
            return;
        }
    }
    work_out_bounds(pass, cb, cr, lo, hi);
}

// Each block's bounds, spread over its pixels' columns.
template <typename T>
void block_bounds(frame_pass* pass, const T* cb, const T* cr) {
    const int blocks = pass->blocks;
    int32_t* __restrict lo = pass->block_lo;
    int32_t* __restrict hi = pass->block_hi;
    if (pass->header.sampling == y4m_mono) return;  // the same for every pixel, made once
    for (int b = 0; b < blocks; ++b) bounds_of(*pass, cb[b], cr[b], &lo[b], &hi[b]);
    if (pass->block_shift_x == 0) {
        std::memcpy(pass->pixel_lo, lo, sizeof(int32_t) * blocks);
        std::memcpy(pass->pixel_hi, hi, sizeof(int32_t) * blocks);
        return;
    }
    int32_t* __restrict pixel_lo = pass->pixel_lo;
    int32_t* __restrict pixel_hi = pass->pixel_hi;
    for (int b = 0; b < blocks; ++b) {  // the room has a column more at an odd width
        pixel_lo[2 * b] = lo[b];
        pixel_lo[2 * b + 1] = lo[b];
        pixel_hi[2 * b] = hi[b];
        pixel_hi[2 * b + 1] = hi[b];
    }
}

// The levels of a pixel's luma sample and of its block's chroma samples
// (mono: none), looked up where the words lie within the depth.
inline void levels_of(const frame_pass& pass, int32_t v, int32_t u, int32_t w, bool mono, double* y, double* cb,
                      double* cr) {
    const ycbcr_coding& c = pass.coding;
    if (v <= c.top && u <= c.top && w <= c.top) {
        *y = pass.luma_level[v];
        *cb = mono ? 0.0 : pass.chroma_level[u];
        *cr = mono ? 0.0 : pass.chroma_level[w];
    } else {
        *y = ycbcr_luma(c, v);
        *cb = mono ? 0.0 : ycbcr_chroma(c, u);
        *cr = mono ? 0.0 : ycbcr_chroma(c, w);
    }
}

// The levels of a row of pixels as levels_of gives them: each luma sample's,
// and each block's chroma spread over its pixels (0 for mono).
template <typename T>
void row_levels(const frame_pass& pass, const T* luma, const T* cb, const T* cr, double* y, double* u, double* w) {
    const ycbcr_coding& c = pass.coding;
    const int cols = pass.header.cols, shift = pass.block_shift_x;
    ycbcr_levels_row(isa_chosen(), c, false, luma, 0, cols, y);
    if (pass.header.sampling == y4m_mono) {
        std::fill(u, u + cols, 0.0);
        std::fill(w, w + cols, 0.0);
        return;
    }
    ycbcr_levels_row(isa_chosen(), c, true, cb, shift, cols, u);
    ycbcr_levels_row(isa_chosen(), c, true, cr, shift, cols, w);
}

// The pixels of a row of blocks that are legal for sure get that status,
// the others a doubtful one; true when there is a doubtful one.
template <typename T>
bool sure_pixels(const frame_pass& pass, const T* luma, size_t stride, int rows) {
    const int cols = pass.header.cols;
    bool any = false;
    for (int j = 0; j < rows; ++j)
        any |= ycbcr_sure_row(isa_chosen(), luma + j * stride, pass.pixel_lo, pass.pixel_hi, cols,
                              pass.status + static_cast<size_t>(j) * cols);
    return any;
}

// True when none of the eight statuses from s on is doubtful: of the
// statuses, only the doubtful one has its high bit set.
static_assert(status_legal < 0x80 && status_above < 0x80 && status_below < 0x80 && (status_doubtful & 0x80),
              "the doubtful status apart");
inline bool none_doubtful(const unsigned char* s) {
    uint64_t w;
    std::memcpy(&w, s, sizeof w);
    return (w & 0x8080808080808080ull) == 0;
}

// True when two rows hold the same samples, their luma and their blocks'
// chroma (none in mono).
template <typename T>
bool same_samples(const frame_pass& pass, const T* luma, const T* cb, const T* cr, const T* other_luma,
                  const T* other_cb, const T* other_cr) {
    const y4m_header& h = pass.header;
    if (std::memcmp(luma, other_luma, sizeof(T) * h.cols) != 0) return false;
    if (h.sampling == y4m_mono) return true;
    const size_t bytes = sizeof(T) * h.chroma_cols;
    return (cb == other_cb || std::memcmp(cb, other_cb, bytes) == 0) &&
           (cr == other_cr || std::memcmp(cr, other_cr, bytes) == 0);
}

// The doubtful pixels of a row judged in full (every pixel, with
// every_pixel), and for an illegal one what its correction needs. rowi is
// the row's place in its row of blocks.
// A pixel the knees' judgement flagged (the batch's i): judged by the
// limits, its status their verdict, or status_knee where the knee's curve
// moves it within them (status_legal where it does not: on a knee); its
// corrected luma and chroma scale the knee's, and the pixels within the
// limits it moves counted.
void knee_pixel(frame_pass* pass, int i, unsigned char* status, image_stats* stats) {
    judge_batch& j = pass->batch;
    const limit_params& p = pass->limit;
    const double y = j.luma[i], s = j.amplitude[i];
    int above, below;
    double y_new, room;
    limit_verdict(p, y, s, &above, &below, &y_new, &room);
    const limit_status verdict = above ? status_above : below ? status_below : status_legal;
    limit_status side;
    limit_knee_correction(p, pass->knee, verdict, y, s, &side, &j.y_new[i], &j.k[i]);
    const bool moved = verdict == status_legal && side != status_legal;
    *status = static_cast<unsigned char>(verdict != status_legal ? verdict : moved ? status_knee : status_legal);
    stats->knee += moved;
}

template <typename T>
void judge_row(frame_pass* pass, const T* luma, const T* cb, const T* cr, int rowi, image_stats* stats) {
    const int cols = pass->header.cols;
    const bool mono = pass->header.sampling == y4m_mono;
    const int shift = pass->block_shift_x;
    const size_t at = static_cast<size_t>(rowi) * cols;
    unsigned char* status = pass->status + at;
    judge_batch& j = pass->batch;
    // With every pixel judged, all of them in order; otherwise the doubtful
    // pixels' places first, without a branch on each pixel: they lie
    // scattered.
    int n = 0, x = 0;
    if (pass->every_pixel) {
        n = cols;
        for (int i = 0; i < cols; ++i) j.x[i] = i;
        row_levels(*pass, luma, cb, cr, j.y, j.cb, j.cr);
    } else {
        for (; x + 8 <= cols; x += 8) {
            if (none_doubtful(status + x)) continue;
            for (int i = x; i < x + 8; ++i) {
                j.x[n] = i;
                n += status[i] == status_doubtful;
            }
        }
        for (; x < cols; ++x) {
            j.x[n] = x;
            n += status[x] == status_doubtful;
        }
        for (int i = 0; i < n; ++i) {
            const int x = j.x[i], b = x >> shift;
            levels_of(*pass, luma[x], mono ? 0 : cb[b], mono ? 0 : cr[b], mono, &j.y[i], &j.cb[i], &j.cr[i]);
        }
    }
    ycbcr_judge_pixels(isa_chosen(), pass->params, pass->weights, n, j.y, j.cb, j.cr, j.status, j.luma, j.amplitude,
                       j.y_new, j.k);
    // What the loop reads of the pass, and the extremes and counts it
    // keeps, held apart from the pass it writes into.
    const bool kneed = pass->kneed, illegal_extremes = pass->illegal_extremes;
    const bool all_extremes = pass->every_pixel || pass->extremes;
    const bool keep_levels = all_extremes || illegal_extremes;
    double* __restrict luma_out = keep_levels ? pass->luma + at : nullptr;
    double* __restrict amplitude_out = keep_levels ? pass->amplitude + at : nullptr;
    double peak = stats->peak, trough = stats->trough;
    int64_t above = 0, below = 0;
    for (int i = 0; i < n; ++i) {
        const int x = j.x[i], b = x >> shift;
        unsigned char verdict = j.status[i];
        if (kneed && verdict != status_legal) knee_pixel(pass, i, &verdict, stats);
        status[x] = verdict;
        const double high = j.luma[i] + j.amplitude[i], low = j.luma[i] - j.amplitude[i];
        if (all_extremes) {
            peak = high > peak ? high : peak;
            trough = low < trough ? low : trough;
        }
        if (keep_levels) {
            luma_out[x] = j.luma[i];
            amplitude_out[x] = j.amplitude[i];
        }
        if (verdict == status_legal) continue;
        if (illegal_extremes) {  // a pixel above may reach below the lower limit too
            peak = high > peak ? high : peak;
            trough = low < trough ? low : trough;
        }
        above += verdict == status_above;
        below += verdict == status_below;
        // A luma beyond the target on its own (a super-white or super-black)
        // gives a negative k: chroma reversed, and for a grey whose amplitude
        // is rounding alone, scaled by as much as 10^15. No chroma scale
        // below 0 is taken; such a pixel's luma moves as the limiter says.
        const double k = j.k[i] < 0.0 ? 0.0 : j.k[i];
        if (!pass->illegal[b] || k < pass->k[b]) pass->k[b] = k;
        pass->illegal[b] = 1;
        pass->y_new[at + x] = j.y_new[i];
        pass->luma_offset[at + x] = j.luma[i] - j.y[i];
    }
    stats->peak = peak;
    stats->trough = trough;
    stats->above += above;
    stats->below += below;
}

// The report's extremes among the pixels surely legal. A pixel of luma
// sample v surely legal at its block's bounds lo and hi has Y + S at most
// the upper limit plus v - hi + 1 luma steps, and Y - S at least the lower
// limit plus v - lo - 1 steps (chroma_bounds allows the margin), so only
// the pixels near enough to reach past the extremes found so far are
// judged in full, with a step more allowed for rounding. The doubtful
// pixels are judged in full anyway (judge_row).
// again says which rows repeat the row before them.
template <typename T>
void sure_extremes(frame_pass* pass, const T* luma, size_t stride, const T* cb, const T* cr, int rows,
                   const bool* again, image_stats* stats) {
    const int cols = pass->header.cols;
    const bool mono = pass->header.sampling == y4m_mono;
    const int shift = pass->block_shift_x;
    const double span = pass->coding.span;
    const limit_params& p = pass->params;
    const double far = 1 << 30;
    // The steps by which a pixel's v - hi may fall short of another's and
    // its Y + S still pass it: less than one for the bounds' rounding up
    // (each by less than a step), the margins (Y + S within two of
    // y + d + s0, and one in each bound), and a step to spare.
    const int32_t witness_steps = 2 + static_cast<int32_t>(std::ceil(5.0 * span * pass->margin));
    const int32_t top = pass->coding.top;
    judge_batch& jb = pass->batch;
    for (int j = 0; j < rows; ++j) {
        if (again[j]) continue;
        const T* __restrict row = luma + j * stride;
        double up = stats->peak == -HUGE_VAL ? -far : std::floor(span * (stats->peak - p.upper)) - 2.0;
        double down = stats->trough == HUGE_VAL ? far : std::ceil(span * (stats->trough + p.lower)) + 2.0;
        up = up < -far ? -far : up > far ? far : up;
        down = down < -far ? -far : down > far ? far : down;
        const int32_t reach_up = static_cast<int32_t>(up), reach_down = static_cast<int32_t>(down);
        const unsigned char* __restrict status = pass->status + static_cast<size_t>(j) * cols;
        const int32_t* __restrict lo = pass->pixel_lo;
        const int32_t* __restrict hi = pass->pixel_hi;
        // Y + S of a pixel lies within a step (and the margins) of the upper
        // limit plus v - hi steps, where hi is its bound as worked out and
        // not held at the top: the legal pixel of the row with the most
        // v - hi has Y + S above that of every pixel more than a few steps
        // short of it, which cannot be the peak. Likewise v - lo for the
        // trough, where lo is not held at LOW_MOST. The pixels that may
        // reach past either, flagged without branches (into the batch's
        // statuses, free until the judgement), are few, and are then taken
        // eight flags at a time.
        unsigned char* __restrict near = jb.status;
        const bool any = ycbcr_near_row(isa_chosen(), row, status, lo, hi, cols, top, LOW_MOST, witness_steps,
                                        reach_up, reach_down, near);
        if (!any) continue;
        int n = 0;
        for (int x = 0; x < cols; ++x) {
            if ((x & 7) == 0 && x + 8 <= cols) {
                uint64_t flags;
                std::memcpy(&flags, near + x, sizeof flags);
                if (!flags) {
                    x += 7;
                    continue;
                }
            }
            if (!near[x]) continue;
            const int b = x >> shift;
            levels_of(*pass, row[x], mono ? 0 : cb[b], mono ? 0 : cr[b], mono, &jb.y[n], &jb.cb[n], &jb.cr[n]);
            n += 1;
        }
        ycbcr_judge_pixels(isa_chosen(), pass->params, pass->weights, n, jb.y, jb.cb, jb.cr, jb.status, jb.luma,
                           jb.amplitude, jb.y_new, jb.k);
        for (int i = 0; i < n; ++i) {
            const double high = jb.luma[i] + jb.amplitude[i], low = jb.luma[i] - jb.amplitude[i];
            stats->peak = high > stats->peak ? high : stats->peak;
            stats->trough = low < stats->trough ? low : stats->trough;
        }
    }
}

// The memo of blocks: each entry a block's samples as a key (its chroma,
// then its luma row after row, depth bits each), what its samples were
// written as, its pixels above and below, and the extremes of the pixels
// of it that were judged in full. A key lands in one slot, and a newer
// block takes the slot of an older one.
const int MEMO_BITS = 16;
// And of neighbours' scales (1.5 MB).
const int NEIGHBOUR_MEMO_BITS = 16;

}  // namespace

struct block_memo {
    uint64_t key;
    uint16_t luma[YCBCR_BLOCK_MOST], cb, cr;
    unsigned char above, below, knee, used;
};

// A neighbour's scale: its luma sample in the low 16 bits of the key, then
// the block's Cb and Cr, and the top bit set (0: empty); the block's scale
// so far, and the scale the neighbour allows with it.
struct neighbour_memo {
    uint64_t key;
    double k, scaled;
};

struct block_miss {
    int b;
    unsigned doubtful;  // a bit for each of its pixels judged in full
    uint64_t key;
};

namespace {

// The slot of a key in a memo of 2^bits entries.
inline size_t memo_slot(uint64_t key, int bits = MEMO_BITS) {
    return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

// The blocks of a row of blocks with a doubtful pixel, looked up in the
// memo: one found is written and counted as it was, and its pixels become
// legal to the rest of the pass, which leaves it alone; the others are
// listed, to be kept once written. Blocks at an odd right or bottom edge
// are judged as usual. True when one was found.
template <typename T>
bool recall_blocks(frame_pass* pass, planes_of<T>* row, int rows, image_stats* stats) {
    const int cols = pass->header.cols;
    const int width = 1 << pass->block_shift_x;
    const int depth = pass->header.depth;
    const bool mono = pass->header.sampling == y4m_mono;
    pass->miss_count = 0;
    if (rows != 1 << pass->block_shift_y) return false;
    const int whole = cols >> pass->block_shift_x;
    // The blocks with a doubtful pixel and their keys first.
    int candidates = 0;
    for (int b = 0; b < whole; ++b) {
        const int x0 = b * width;
        if ((x0 & 7) == 0 && x0 + 8 <= cols) {  // eight pixels across at a time where none is doubtful
            bool quiet = true;
            for (int j = 0; j < rows; ++j) quiet &= none_doubtful(pass->status + static_cast<size_t>(j) * cols + x0);
            if (quiet) {
                b += 8 / width - 1;
                continue;
            }
        }
        unsigned doubtful = 0;
        for (int j = 0, i = 0; j < rows; ++j)
            for (int x = x0; x < x0 + width; ++x, ++i)
                doubtful |= static_cast<unsigned>(pass->status[static_cast<size_t>(j) * cols + x] == status_doubtful)
                            << i;
        if (!doubtful) continue;
        uint64_t key = mono ? 0 : static_cast<uint64_t>(row->cb[b]) << depth | row->cr[b];
        for (int j = 0; j < rows; ++j)
            for (int x = x0; x < x0 + width; ++x) key = key << depth | row->y[j * row->stride + x];
        __builtin_prefetch(&pass->memo[memo_slot(key)]);
        pass->misses[candidates++] = {b, doubtful, key};
    }
    // Then each looked up, its slot on its way by now.
    for (int n = 0; n < candidates; ++n) {
        const block_miss c = pass->misses[n];
        const size_t slot = memo_slot(c.key);
        const block_memo& m = pass->memo[slot];
        if (!m.used || m.key != c.key) {
            pass->misses[pass->miss_count++] = c;
            continue;
        }
        const int x0 = c.b * width;
        const unsigned doubtful = c.doubtful;
        const int b = c.b;
        for (int j = 0, i = 0; j < rows; ++j)
            for (int x = x0; x < x0 + width; ++x, ++i) {
                row->y[j * row->stride + x] = static_cast<T>(m.luma[i]);
                if (doubtful >> i & 1) pass->status[static_cast<size_t>(j) * cols + x] = status_legal;
            }
        if (!mono) {
            row->cb[b] = static_cast<T>(m.cb);
            row->cr[b] = static_cast<T>(m.cr);
        }
        stats->above += m.above;
        stats->below += m.below;
        stats->knee += m.knee;
        if (pass->memo_extremes) {
            const double high = pass->memo_extremes[2 * slot], low = pass->memo_extremes[2 * slot + 1];
            stats->peak = high > stats->peak ? high : stats->peak;
            stats->trough = low < stats->trough ? low : stats->trough;
        }
    }
    return pass->miss_count < candidates;
}

// The blocks recall_blocks did not find, kept in the memo as written.
template <typename T>
void remember_blocks(frame_pass* pass, const planes_of<T>& row, int rows) {
    const int cols = pass->header.cols;
    const int width = 1 << pass->block_shift_x;
    const bool mono = pass->header.sampling == y4m_mono;
    for (int n = 0; n < pass->miss_count; ++n) {
        const block_miss& miss = pass->misses[n];
        const size_t slot = memo_slot(miss.key);
        block_memo& m = pass->memo[slot];
        m.key = miss.key;
        m.used = 1;
        m.above = 0;
        m.below = 0;
        m.knee = 0;
        double top = -HUGE_VAL, bottom = HUGE_VAL;
        const int x0 = miss.b * width;
        for (int j = 0, i = 0; j < rows; ++j)
            for (int x = x0; x < x0 + width; ++x, ++i) {
                const size_t at = static_cast<size_t>(j) * cols + x;
                m.luma[i] = static_cast<uint16_t>(row.y[j * row.stride + x]);
                m.above += pass->status[at] == status_above;
                m.below += pass->status[at] == status_below;
                m.knee += pass->status[at] == status_knee;
                const bool counted = pass->extremes || (pass->illegal_extremes && pass->status[at] != status_legal);
                if (pass->memo_extremes && counted && (miss.doubtful >> i & 1)) {
                    const double high = pass->luma[at] + pass->amplitude[at];
                    const double low = pass->luma[at] - pass->amplitude[at];
                    top = high > top ? high : top;
                    bottom = low < bottom ? low : bottom;
                }
            }
        if (pass->memo_extremes) {
            pass->memo_extremes[2 * slot] = top;
            pass->memo_extremes[2 * slot + 1] = bottom;
        }
        m.cb = mono ? 0 : static_cast<uint16_t>(row.cb[miss.b]);
        m.cr = mono ? 0 : static_cast<uint16_t>(row.cr[miss.b]);
    }
}

// A row's four channels for the RGB and luma ranges, in luma samples (0 %
// at black's sample, 100 % at white's): R = Y + span (r - y) and so on, so
// that a grey's channels are its luma sample exactly.
template <typename T>
void channel_row(const frame_pass& pass, const T* luma, const T* cb, const T* cr, double* rgby[GAMUT_CHANNELS]) {
    const judge_batch& j = pass.batch;
    row_levels(pass, luma, cb, cr, j.y, j.cb, j.cr);
    for (int x = 0; x < pass.header.cols; ++x) rgby[3][x] = luma[x];
    ycbcr_channels_row(isa_chosen(), pass.weights, pass.coding.span, pass.header.cols, j.y, j.cb, j.cr, rgby[0],
                       rgby[1], rgby[2], rgby[3]);
}

// The ranges' verdict on each pixel of a row of blocks, as read (not
// filtered: a pixel within the ranges cannot fail them once filtered), and
// the rows' channels, as read, to the frame's measure. A
// pixel that fails gets its status (where the composite test found it
// legal) and what its correction needs: its luma kept within the bounds
// (or the composite test's corrected luma, so kept) and the chroma scale
// that brings R, G and B into their range there, the smaller of the two
// tests' where both fail it.
// The ranges' part for a pixel with the knee: the luma aimed at (its own,
// or the composite test's) and its channels through the ranges' curves; a
// pixel within every limit that the knee moves is status_knee, and
// counted.
void knee_range_pixel(frame_pass* pass, size_t at, int b, int32_t v, const double channels[4],
                      limit_status verdict, image_stats* stats) {
    const ycbcr_coding& c = pass->coding;
    const unsigned char was = pass->status[at];
    const bool composite = was != status_legal;
    const double aimed = composite ? c.black + c.span * pass->y_new[at] : v;
    bool moved;
    double target, k;
    limit_range_knee(pass->tests, pass->knee, channels, aimed, &moved, &target, &k);
    if (verdict == status_legal && !composite && !moved) return;
    if (!composite) {
        pass->status[at] = static_cast<unsigned char>(verdict != status_legal ? verdict : status_knee);
        pass->luma_offset[at] = 0.0;
        stats->knee += verdict == status_legal;
    } else if (was == status_knee && verdict != status_legal) {
        pass->status[at] = static_cast<unsigned char>(verdict);
        stats->knee -= 1;
    }
    if (!composite || target != aimed) pass->y_new[at] = (target - c.black) / c.span;
    if (!pass->illegal[b] || k < pass->k[b]) pass->k[b] = k;
    pass->illegal[b] = 1;
}

// again says which rows repeat the row before them.
template <typename T>
void range_rows(frame_pass* pass, const T* luma, size_t stride, const T* cb, const T* cr, int rows,
                const bool* again, image_stats* stats) {
    const y4m_header& h = pass->header;
    const ycbcr_coding& c = pass->coding;
    const bool mono = h.sampling == y4m_mono;
    const int shift = pass->block_shift_x;
    double low, high;
    limit_luma_bounds(pass->tests, &low, &high);
    double* row_channels[GAMUT_CHANNELS];
    for (int ch = 0; ch < GAMUT_CHANNELS; ++ch)
        row_channels[ch] = pass->range_channels + static_cast<size_t>(ch) * h.cols;
    const limit_tests tests = pass->tests;
    const bool kneed = pass->kneed;
    unsigned char* verdicts = pass->batch.status;
    for (int j = 0; j < rows; ++j) {
        // A row that repeats the row before it (a test pattern's) has its
        // channels, still in the rows of the measure.
        const T* row = luma + j * stride;
        if (!again[j]) channel_row(*pass, row, mono ? nullptr : cb, mono ? nullptr : cr, row_channels);
        // Rows of a field's blocks come out of the frame's order: those
        // are measured apart (measure_frame).
        if (!pass->field_chroma && again[j])
            gamut_measure_row_again(&pass->measure);
        else if (!pass->field_chroma)
            gamut_measure_row(&pass->measure, row_channels);
        limit_range_verdicts(isa_chosen(), tests, h.cols, row_channels[0], row_channels[1], row_channels[2],
                             row_channels[3], verdicts);
        const unsigned char* status = pass->status + static_cast<size_t>(j) * h.cols;
        for (int x = 0; x < h.cols; ++x) {
            const limit_status verdict = static_cast<limit_status>(verdicts[x]);
            if (!kneed && verdict == status_legal && status[x] == status_legal) continue;
            const double channels[4] = {row_channels[0][x], row_channels[1][x], row_channels[2][x], row_channels[3][x]};
            const size_t at = static_cast<size_t>(j) * h.cols + x;
            const int b = x >> shift;
            const int32_t v = luma[j * stride + x];
            if (kneed) {
                knee_range_pixel(pass, at, b, v, channels, verdict, stats);
                continue;
            }
            const bool composite = pass->status[at] != status_legal;
            // The luma the correction will aim at, in samples.
            double target = composite ? c.black + c.span * pass->y_new[at] : v;
            target = target < low ? low : target > high ? high : target;
            // The block's k is the smallest of its pixels', the composite
            // test's among them.
            const double k = limit_range_scale(pass->tests, channels, target);
            if (!composite) {
                pass->status[at] = static_cast<unsigned char>(verdict);
                pass->y_new[at] = (target - c.black) / c.span;
                pass->luma_offset[at] = 0.0;
            }
            if (!pass->illegal[b] || k < pass->k[b]) pass->k[b] = k;
            pass->illegal[b] = 1;
        }
    }
}

// The block's samples: its pixels' luma (rows of the block one after
// another) and its chroma.
template <typename T>
void take_block(const frame_pass& pass, const planes_of<T>& row, int b, int x0, int x1, int rows,
                ycbcr_block* block) {
    const int cols = pass.header.cols;
    const bool mono = pass.header.sampling == y4m_mono;
    block->cb = mono ? pass.coding.neutral_sample : row.cb[b];
    block->cr = mono ? pass.coding.neutral_sample : row.cr[b];
    block->k = pass.k[b];
    block->low_level = pass.low_level;
    block->high_level = pass.high_level;
    if (pass.tests.rgb) {
        double channels[4];
        ycbcr_channels(pass.weights, pass.coding, pass.coding.black_sample,
                       mono ? 0.0 : ycbcr_chroma(pass.coding, block->cb),
                       mono ? 0.0 : ycbcr_chroma(pass.coding, block->cr),
                       channels);
        for (int i = 0; i < 3; ++i) block->deviation[i] = channels[i] - channels[3];
    }
    block->pixels = 0;
    for (int j = 0; j < rows; ++j)
        for (int x = x0; x < x1; ++x) {
            const size_t at = static_cast<size_t>(j) * cols + x;
            int i = block->pixels++;
            block->luma[i] = row.y[j * row.stride + x];
            block->status[i] = pass.status[at];
            block->y_new[i] = pass.y_new[at];
            block->luma_offset[i] = pass.luma_offset[at];
        }
}

template <typename T>
void put_block(const frame_pass& pass, const ycbcr_block& block, int b, int x0, int x1, int rows,
               planes_of<T>* row) {
    if (pass.header.sampling != y4m_mono) {
        row->cb[b] = static_cast<T>(block.cb);
        row->cr[b] = static_cast<T>(block.cr);
    }
    int i = 0;
    for (int j = 0; j < rows; ++j)
        for (int x = x0; x < x1; ++x) row->y[j * row->stride + x] = static_cast<T>(block.luma[i++]);
}

// The highlight of a block with an illegal pixel: its chroma neutral, and
// zebra stripes (stripe_of) over the illegal pixels, white and grey above
// the limits, black and grey below them. The block's rows lie step rows
// apart from row0.
void highlight_block(const ycbcr_coding& c, int x0, int x1, int row0, int step, ycbcr_block* block) {
    const int32_t white = ycbcr_round(c, c.black + c.span);
    const int32_t grey = ycbcr_round(c, c.black + c.span * 0.5);
    const int32_t above[2] = {white, grey}, below[2] = {c.black_sample, grey};
    block->cb = c.neutral_sample;
    block->cr = c.neutral_sample;
    const int width = x1 - x0;
    for (int i = 0; i < block->pixels; ++i) {
        if (block->status[i] == status_legal) continue;
        const int x = x0 + i % width, y = row0 + (i / width) * step;
        const int stripe = stripe_of(x, y);
        const int32_t* pair = block->status[i] == status_above ? above : below;
        block->luma[i] = pair[stripe] == block->luma[i] ? pair[1 - stripe] : pair[stripe];
    }
}

void black_block(const ycbcr_coding& c, ycbcr_block* block) {
    block->cb = c.neutral_sample;
    block->cr = c.neutral_sample;
    for (int i = 0; i < block->pixels; ++i) block->luma[i] = c.black_sample;
}

template <typename T>
void write_blocks(const run_settings& settings, const frame_pass& pass, planes_of<T>* row, int row0, int step,
                  int rows, int block_row) {
    const int cols = pass.header.cols;
    const int width = 1 << pass.block_shift_x;
    const bool chroma = pass.header.sampling != y4m_mono;
    const view_output legal = view_of(settings.selection, false), illegal_view = view_of(settings.selection, true);
    // Views that leave legal blocks as read visit the illegal ones alone.
    const bool illegal_only = legal != view_black;
    const unsigned char* flags = pass.illegal;
    for (int b = 0; b < pass.blocks; ++b) {
        if (illegal_only) {
            const void* next = std::memchr(flags + b, 1, pass.blocks - b);
            if (!next) break;
            b = static_cast<int>(static_cast<const unsigned char*>(next) - flags);
        }
        const bool illegal = pass.illegal[b] != 0;
        if (pass.block_marks) pass.block_marks[static_cast<size_t>(block_row) * pass.blocks + b] = illegal;
        const view_output v = illegal ? illegal_view : legal;
        if (v == view_as_read || (!illegal && v == view_corrected)) continue;
        const int x0 = b * width;
        const int x1 = cols - x0 > width ? x0 + width : cols;
        ycbcr_block block;
        take_block(pass, *row, b, x0, x1, rows, &block);
        if (v == view_black) {
            black_block(pass.coding, &block);
        } else if (v == view_marked) {
            highlight_block(pass.coding, x0, x1, row0, step, &block);
        } else if (pass.guard) {
            // The luma now; the chroma once the luma around the block is
            // written too.
            const int32_t cb = block.cb, cr = block.cr;
            ycbcr_correct_block(pass.coding, &pass.tests, &block);
            block.cb = cb;
            block.cr = cr;
            const size_t at = static_cast<size_t>(block_row) * pass.header.chroma_cols + b;
            pass.frame_k[at] = block.k;
            pass.frame_illegal[at] = 1;
        } else {
            ycbcr_correct_block(pass.coding, &pass.tests, &block);
            if (settings.ensure_legal)
                ycbcr_make_block_legal(pass.tests, pass.weights, pass.coding, chroma, &block);
        }
        put_block(pass, block, b, x0, x1, rows, row);
    }
}

// Each column's least and greatest luma sample over rows given one at a
// time, the first one setting them.
template <typename T>
void column_extremes(const T* __restrict row, int64_t cols, bool first, int32_t* __restrict least,
                     int32_t* __restrict most) {
    if (first) {
        for (int64_t i = 0; i < cols; ++i) least[i] = most[i] = row[i];
        return;
    }
    for (int64_t i = 0; i < cols; ++i) {
        least[i] = row[i] < least[i] ? row[i] : least[i];
        most[i] = row[i] > most[i] ? row[i] : most[i];
    }
}

// Each block's chroma scaled so that it is legal with every luma sample
// within one pixel of the block (its own among them), as written: a
// decoder that rebuilds chroma between samples mixes this block's chroma
// into those pixels, and Y + S and Y - S are convex in the chroma, so a mix
// with non-negative weights of chroma legal at a pixel's luma is legal
// there too. Where even no chroma leaves a pixel illegal, chroma cannot
// help it and it sets no bound.
template <typename T>
void guard_blocks(const run_settings& settings, frame_pass& pass, unsigned char* planes) {
    const y4m_header& h = pass.header;
    const ycbcr_coding& c = pass.coding;
    T* y = reinterpret_cast<T*>(planes);
    T* cbp = reinterpret_cast<T*>(planes + h.luma_bytes);
    T* crp = reinterpret_cast<T*>(planes + h.luma_bytes + h.chroma_bytes);
    const int width = 1 << pass.block_shift_x;
    // A decoder mixes chroma rows of one field: a block's neighbours are
    // the rows above and below each of its rows in its field.
    const int field_step = pass.field_chroma ? 2 : 1;
    // The bounds are the composite test's: with the ranges, every neighbour
    // is judged in full.
    const bool bounded = pass.tests.composite && !pass.tests.rgb && !pass.tests.luma;
    std::vector<int32_t> least_of(h.cols), most_of(h.cols);
    int32_t* least = least_of.data();
    int32_t* most = most_of.data();
    for (int by = 0; by < h.chroma_rows; ++by) {
        int first, step, count;
        block_rows_of(pass, by, &first, &step, &count);
        // The rows around the block, each once, top first.
        int near[6], nears = 0;
        for (int n = 0; n < count; ++n)
            for (int d = -field_step; d <= field_step; d += field_step) {
                const int r = first + n * step + d;
                if (r < 0 || r >= h.rows) continue;
                int at = nears;
                while (at > 0 && near[at - 1] > r) --at;
                if (at > 0 && near[at - 1] == r) continue;
                for (int m = nears; m > at; --m) near[m] = near[m - 1];
                near[at] = r;
                nears += 1;
            }
        // Each column's least and greatest luma over those rows, so that a
        // block whose neighbours all lie within its bounds is passed at once.
        for (int m = 0; m < nears; ++m)
            column_extremes(y + static_cast<int64_t>(near[m]) * h.cols, h.cols, m == 0, least, most);
        for (int bx = 0; bx < h.chroma_cols; ++bx) {
            const size_t at = static_cast<size_t>(by) * h.chroma_cols + bx;
            const int64_t x0 = static_cast<int64_t>(bx) * width;
            const int64_t x1 = std::min<int64_t>(x0 + width, h.cols);
            const int64_t n0 = std::max<int64_t>(x0 - 1, 0), n1 = std::min<int64_t>(x1 + 1, h.cols);
            const double cb = ycbcr_chroma(c, cbp[at]), cr = ycbcr_chroma(c, crp[at]);
            double k = pass.frame_k[at];
            // Luma within the bounds of the chroma as scaled so far is legal
            // for sure.
            int32_t lo = 0, hi = 0;
            if (bounded && k == 1.0)
                bounds_of(pass, cbp[at], crp[at], &lo, &hi);
            else if (bounded)
                chroma_bounds(pass, k * cb, k * cr, &lo, &hi);
            int32_t low = least[n0], high = most[n0];
            for (int64_t i = n0 + 1; i < n1; ++i) {
                low = least[i] < low ? least[i] : low;
                high = most[i] > high ? most[i] : high;
            }
            for (int m = 0; m < nears && !(low > lo && high < hi); ++m) {
                const int64_t j = near[m];
                for (int64_t i = n0; i < n1; ++i) {
                    const int32_t v = y[j * h.cols + i];
                    if (v > lo && v < hi) continue;
                    // A photograph's blocks meet the same neighbours again
                    // and again, each scale a search of 24 halvings.
                    const uint64_t key = static_cast<uint64_t>(v) | static_cast<uint64_t>(cbp[at]) << 16 |
                                         static_cast<uint64_t>(crp[at]) << 32 | 1ull << 63;
                    uint64_t k_bits;
                    std::memcpy(&k_bits, &k, sizeof k_bits);
                    neighbour_memo& memo = pass.neighbours[memo_slot(key ^ k_bits, NEIGHBOUR_MEMO_BITS)];
                    if (memo.key != key || memo.k != k) {
                        memo.key = key;
                        memo.k = k;
                        memo.scaled = ycbcr_neighbour_scale(pass.tests, pass.weights, c, v, cb, cr, k);
                    }
                    const double scaled = memo.scaled;
                    if (scaled == k) continue;
                    k = scaled;
                    if (bounded) chroma_bounds(pass, k * cb, k * cr, &lo, &hi);
                }
            }
            if (!pass.frame_illegal[at] && k == 1.0) continue;
            ycbcr_block block;
            block.k = k;
            block.low_level = pass.low_level;
            block.high_level = pass.high_level;
            block.pixels = 0;
            block.cb = cbp[at];
            block.cr = crp[at];
            ycbcr_correct_block(c, nullptr, &block);  // no pixels: the chroma alone
            if (settings.ensure_legal) {
                for (int n = 0; n < count; ++n)
                    for (int64_t i = x0; i < x1; ++i)
                        block.luma[block.pixels++] = y[static_cast<int64_t>(first + n * step) * h.cols + i];
                ycbcr_make_block_legal(pass.tests, pass.weights, c, true, &block);
                int p = 0;
                for (int n = 0; n < count; ++n)
                    for (int64_t i = x0; i < x1; ++i)
                        y[static_cast<int64_t>(first + n * step) * h.cols + i] = static_cast<T>(block.luma[p++]);
            }
            cbp[at] = static_cast<T>(block.cb);
            crp[at] = static_cast<T>(block.cr);
        }
    }
}

template <typename T>
void frame_rows(const run_settings& settings, frame_pass* pass, unsigned char* planes, arrowhead_plot* plot,
                image_stats* stats) {
    const y4m_header& h = pass->header;
    T* y = reinterpret_cast<T*>(planes);
    T* cb = reinterpret_cast<T*>(planes + h.luma_bytes);
    T* cr = reinterpret_cast<T*>(planes + h.luma_bytes + h.chroma_bytes);
    if (pass->guard) {
        const size_t blocks = static_cast<size_t>(h.chroma_cols) * h.chroma_rows;
        std::fill(pass->frame_k, pass->frame_k + blocks, 1.0);
        std::memset(pass->frame_illegal, 0, blocks);
    }
    // The last row as read, for the rows that repeat it (the report's
    // extremes and the ranges take a repeated row as the one before).
    const bool repeats = pass->extremes || pass->tests.rgb || pass->tests.luma;
    const T *last_y = nullptr, *last_cb = nullptr, *last_cr = nullptr;
    bool again[2];  // a block's rows: two at most (4:2:0)
    const view_output legal_view = view_of(settings.selection, false);
    const int block_rows = (h.rows + (1 << pass->block_shift_y) - 1) >> pass->block_shift_y;
    for (int block_row = 0; block_row < block_rows; ++block_row) {
        int row0, step, rows;
        block_rows_of(*pass, block_row, &row0, &step, &rows);
        planes_of<T> row = {y + static_cast<size_t>(row0) * h.cols, static_cast<size_t>(step) * h.cols, nullptr,
                            nullptr};
        if (h.sampling != y4m_mono) {
            row.cb = cb + static_cast<size_t>(block_row) * h.chroma_cols;
            row.cr = cr + static_cast<size_t>(block_row) * h.chroma_cols;
        }
        std::memset(pass->illegal, 0, pass->blocks);
        for (int j = 0; j < rows; ++j) {
            const T* luma = row.y + j * row.stride;
            again[j] = repeats && last_y && same_samples(*pass, luma, row.cb, row.cr, last_y, last_cb, last_cr);
            last_y = luma;
            last_cb = row.cb;
            last_cr = row.cr;
        }
        bool doubtful = true, recalled = false;
        if (pass->every_pixel) {
            std::memset(pass->status, status_doubtful, static_cast<size_t>(rows) * h.cols);
        } else if (pass->tests.composite) {
            block_bounds(pass, row.cb, row.cr);
            doubtful = sure_pixels(*pass, row.y, row.stride, rows);
            if (pass->extremes) sure_extremes(pass, row.y, row.stride, row.cb, row.cr, rows, again, stats);
            if (doubtful && pass->memo) recalled = recall_blocks(pass, &row, rows, stats);
        } else {
            std::memset(pass->status, status_legal, static_cast<size_t>(rows) * h.cols);
            doubtful = false;
        }
        if (doubtful) {
            // Without the composite test, its Y and S are still found for
            // the plot, and its verdicts then set aside.
            image_stats* counted = pass->tests.composite ? stats : &pass->set_aside;
            for (int j = 0; j < rows; ++j)
                judge_row(pass, row.y + j * row.stride, row.cb, row.cr, j, counted);
            if (!pass->tests.composite) {
                std::memset(pass->status, status_legal, static_cast<size_t>(rows) * h.cols);
                std::memset(pass->illegal, 0, pass->blocks);
            }
        }
        if (pass->tests.rgb || pass->tests.luma)
            range_rows(pass, row.y, row.stride, row.cb, row.cr, rows, again, stats);
        if (plot && pass->every_pixel)
            for (int j = 0; j < rows; ++j) {
                const size_t at = static_cast<size_t>(j) * h.cols;
                arrowhead_add(plot, pass->luma + at, pass->amplitude + at, pass->status + at, h.cols);
            }
        // The rows' samples as written stand for them as read no more
        // where a block was recalled or is written: the next row is not
        // compared with them.
        if (recalled || std::memchr(pass->illegal, 1, pass->blocks) || legal_view == view_black) last_y = nullptr;
        write_blocks(settings, *pass, &row, row0, step, rows, block_row);
        if (pass->miss_count) remember_blocks(pass, row, rows);
        pass->miss_count = 0;
    }
    if (pass->guard) guard_blocks<T>(settings, *pass, planes);
}

// A range's bound, in hundredths of a percent, as the nearest luma sample.
double bound_sample_of(const ycbcr_coding& c, int32_t level) {
    return std::floor(c.black + c.span * (level / 10000.0) + 0.5);
}

// Every pixel of a frame as read, decoded to r, g and b, added to the
// diamond (the rows of the RGB measure hold them a row at a time).
template <typename T>
void add_to_diamond(const frame_pass& pass, const unsigned char* planes, diamond_plot* diamond) {
    const y4m_header& h = pass.header;
    const T* y = reinterpret_cast<const T*>(planes);
    const T* cb = reinterpret_cast<const T*>(planes + h.luma_bytes);
    const T* cr = reinterpret_cast<const T*>(planes + h.luma_bytes + h.chroma_bytes);
    const judge_batch& j = pass.batch;
    double* r = pass.range_channels;
    double* g = r + h.cols;
    double* b = g + h.cols;
    for (int row = 0; row < h.rows;) {
        const T* luma = y + static_cast<size_t>(row) * h.cols;
        const size_t block_row = static_cast<size_t>(chroma_row_of(pass, row)) * h.chroma_cols;
        // The rows after it with the same samples, luma and chroma (a test
        // pattern's), added with it.
        int next = row + 1;
        for (; next < h.rows; ++next) {
            const size_t other = static_cast<size_t>(chroma_row_of(pass, next)) * h.chroma_cols;
            if (!same_samples(pass, luma, cb + block_row, cr + block_row, y + static_cast<size_t>(next) * h.cols,
                              cb + other, cr + other))
                break;
        }
        row_levels(pass, luma, cb + block_row, cr + block_row, j.y, j.cb, j.cr);
        ycbcr_rgb_row(isa_chosen(), pass.weights, h.cols, j.y, j.cb, j.cr, r, g, b);
        diamond_add(diamond, r, g, b, h.cols, static_cast<uint64_t>(next - row));
        row = next;
    }
}

// The rows of a frame as read, in order, to its RGB and luma measure, for
// streams whose rows of blocks do not come in the frame's order.
template <typename T>
void measure_frame(frame_pass* pass, const unsigned char* planes) {
    const y4m_header& h = pass->header;
    const T* y = reinterpret_cast<const T*>(planes);
    const T* cb = reinterpret_cast<const T*>(planes + h.luma_bytes);
    const T* cr = reinterpret_cast<const T*>(planes + h.luma_bytes + h.chroma_bytes);
    double* row_channels[GAMUT_CHANNELS];
    for (int ch = 0; ch < GAMUT_CHANNELS; ++ch)
        row_channels[ch] = pass->range_channels + static_cast<size_t>(ch) * h.cols;
    for (int row = 0; row < h.rows; ++row) {
        const size_t chroma = static_cast<size_t>(chroma_row_of(*pass, row)) * h.chroma_cols;
        channel_row(*pass, y + static_cast<size_t>(row) * h.cols, cb + chroma, cr + chroma, row_channels);
        gamut_measure_row(&pass->measure, row_channels);
    }
}

template <typename V>
V* take(size_t count, const char* what) {
    return static_cast<V*>(pm_alloc(count, sizeof(V), what));
}

}  // namespace

namespace {

// The header of an area of cols by rows pixels of the frames of source,
// as a stream of such frames would have it (without the alpha plane, which
// no test reads).
void area_header(const y4m_header& source, int cols, int rows, y4m_header* h) {
    *h = source;
    h->cols = cols;
    h->rows = rows;
    h->alpha = false;
    h->chroma_cols = h->sampling == y4m_444 ? cols : h->sampling == y4m_mono ? 0 : cols / 2 + (cols & 1);
    h->chroma_rows = h->sampling == y4m_444 || h->sampling == y4m_422 ? rows
                     : h->sampling == y4m_mono                        ? 0
                                                                      : rows / 2 + (rows & 1);
    h->luma_bytes = static_cast<size_t>(cols) * static_cast<size_t>(rows) * h->sample_bytes;
    h->chroma_bytes = static_cast<size_t>(h->chroma_cols) * static_cast<size_t>(h->chroma_rows) * h->sample_bytes;
    h->frame_bytes = h->luma_bytes + 2 * h->chroma_bytes;
}

// The pass judges the area at (x, y) of cols by rows pixels from now on:
// its buffers, sized for the whole frame, hold any area.
void set_area(frame_pass* pass, int x, int y, int cols, int rows) {
    const y4m_header& s = pass->source;
    pass->area_x = x;
    pass->area_y = y;
    area_header(s, cols, rows, &pass->header);
    pass->blocks = s.sampling == y4m_mono ? cols : pass->header.chroma_cols;
    pass->cropped = !(x == 0 && y == 0 && cols == s.cols && rows == s.rows);
    if (pass->tests.rgb || pass->tests.luma) {
        pass->measure.cols = cols;
        pass->measure.rows = rows;
    }
}

// Rows of luma (and of block) a frame's area is made of: 4 for interlaced
// 4:2:0, whose blocks pair rows of a field, 2 for progressive 4:2:0, else
// 1; and columns, 2 where two pixels share their chroma.
int area_unit_rows(const frame_pass& pass) {
    return pass.field_chroma ? 4 : 1 << pass.block_shift_y;
}

// The area's samples taken from the frame (in), or put back.
void copy_area(const frame_pass& pass, unsigned char* frame, unsigned char* area, bool in) {
    const y4m_header& s = pass.source;
    const y4m_header& a = pass.header;
    const size_t sample = static_cast<size_t>(s.sample_bytes);
    const int cx = pass.area_x >> pass.block_shift_x, cy = pass.area_y >> pass.block_shift_y;
    for (int plane = 0; plane < (s.sampling == y4m_mono ? 1 : 3); ++plane) {
        const bool luma = plane == 0;
        const size_t s_cols = static_cast<size_t>(luma ? s.cols : s.chroma_cols);
        const size_t a_cols = static_cast<size_t>(luma ? a.cols : a.chroma_cols);
        const int rows = luma ? a.rows : a.chroma_rows;
        const size_t x0 = static_cast<size_t>(luma ? pass.area_x : cx), y0 = static_cast<size_t>(luma ? pass.area_y : cy);
        unsigned char* s_base = frame + (luma ? 0 : s.luma_bytes + (plane - 1) * s.chroma_bytes);
        unsigned char* a_base = area + (luma ? 0 : a.luma_bytes + (plane - 1) * a.chroma_bytes);
        for (int r = 0; r < rows; ++r) {
            unsigned char* from_frame = s_base + ((y0 + r) * s_cols + x0) * sample;
            unsigned char* of_area = a_base + static_cast<size_t>(r) * a_cols * sample;
            if (in)
                std::memcpy(of_area, from_frame, a_cols * sample);
            else
                std::memcpy(from_frame, of_area, a_cols * sample);
        }
    }
}

// Whether lines of samples of a plane all lie within lo..hi: lines of n
// samples, step apart, from first on, each line line_step after the last
// (rows: step 1, line_step the width; columns: the other way round).
template <typename T>
bool lines_within(const T* plane, size_t first, int lines, size_t line_step, size_t n, size_t step, int32_t lo,
                  int32_t hi) {
    for (int l = 0; l < lines; ++l)
        for (size_t i = 0; i < n; ++i) {
            const int32_t v = plane[first + static_cast<size_t>(l) * line_step + i * step];
            if (v < lo || v > hi) return false;
        }
    return true;
}

// The black bars of a frame (letterbox and pillarbox): the rows, then the
// columns, at its edges whose luma is all within a few codes above black
// (4 at 8 bits) and whose chroma is all within as many of neutral, in
// whole units of the area (so that no block is split); what is left is
// the frame's active area. A frame that is all bars is judged whole.
template <typename T>
void find_area(const frame_pass& pass, const unsigned char* planes, int* x, int* y, int* cols, int* rows) {
    const y4m_header& s = pass.source;
    const T* luma = reinterpret_cast<const T*>(planes);
    const T* cb = reinterpret_cast<const T*>(planes + s.luma_bytes);
    const T* cr = reinterpret_cast<const T*>(planes + s.luma_bytes + s.chroma_bytes);
    const bool mono = s.sampling == y4m_mono;
    const int32_t near = 4 << (s.depth - 8);
    const int32_t black = pass.coding.black_sample, neutral = pass.coding.neutral_sample;
    const int unit[2] = {area_unit_rows(pass), 1 << pass.block_shift_x};  // rows, then columns
    const int shift[2] = {pass.block_shift_y, pass.block_shift_x};
    const size_t lc = static_cast<size_t>(s.cols), cc = static_cast<size_t>(s.chroma_cols);
    // Units of rows from the top, then from the bottom, while they are
    // bars; then units of columns, over the rows left, from the left and
    // from the right.
    int from[2] = {0, 0}, to[2] = {(s.rows + unit[0] - 1) / unit[0], (s.cols + unit[1] - 1) / unit[1]};
    const int size[2] = {s.rows, s.cols}, chroma_size[2] = {s.chroma_rows, s.chroma_cols};
    for (int across = 0; across < 2; ++across) {
        // The rows the columns are looked at over, in luma and in chroma.
        const int y0 = from[0] * unit[0], y1 = std::min(to[0] * unit[0], s.rows);
        const int cy0 = y0 >> shift[0], cy1 = std::min((y1 + (1 << shift[0]) - 1) >> shift[0], s.chroma_rows);
        for (int side = 0; side < 2; ++side)
            while (from[across] < to[across]) {
                const int u = side == 0 ? from[across] : to[across] - 1;
                const int a = u * unit[across], b = std::min(a + unit[across], size[across]);
                const int ca = a >> shift[across],
                          cb_end = std::min((b + (1 << shift[across]) - 1) >> shift[across], chroma_size[across]);
                bool bars;
                if (across == 0) {
                    bars = lines_within(luma, a * lc, b - a, lc, lc, 1, black, black + near) &&
                           (mono || (lines_within(cb, ca * cc, cb_end - ca, cc, cc, 1, neutral - near, neutral + near) &&
                                     lines_within(cr, ca * cc, cb_end - ca, cc, cc, 1, neutral - near, neutral + near)));
                } else {
                    const size_t rows_left = static_cast<size_t>(y1 - y0), chroma_left = static_cast<size_t>(cy1 - cy0);
                    bars = lines_within(luma, y0 * lc + a, b - a, 1, rows_left, lc, black, black + near) &&
                           (mono || (lines_within(cb, cy0 * cc + ca, cb_end - ca, 1, chroma_left, cc, neutral - near,
                                                  neutral + near) &&
                                     lines_within(cr, cy0 * cc + ca, cb_end - ca, 1, chroma_left, cc, neutral - near,
                                                  neutral + near)));
                }
                if (!bars) break;
                if (side == 0)
                    ++from[across];
                else
                    --to[across];
            }
        if (across == 0 && from[0] >= to[0]) {  // all bars
            *x = *y = 0;
            *cols = s.cols;
            *rows = s.rows;
            return;
        }
    }
    *y = from[0] * unit[0];
    *rows = std::min(to[0] * unit[0], s.rows) - *y;
    *x = from[1] * unit[1];
    *cols = std::min(to[1] * unit[1], s.cols) - *x;
}

// How far a colour's display light c (peak: a channel's light at 1),
// converted to the gamut of --gamut-limit, lies outside it: the farthest a component lies below 0 or
// above the peak, as a share of the peak (0 inside).
double target_excursion_of(const frame_pass& pass, const double c[3], double peak) {
    const double* m = pass.to_target;
    double worst = 0.0;
    for (int k = 0; k < 3; ++k) {
        const double in = (m[3 * k] * c[0] + m[3 * k + 1] * c[1]) + m[3 * k + 2] * c[2];
        const double past = in < 0.0 ? -in / peak : in > peak ? in / peak - 1.0 : 0.0;
        worst = past > worst ? past : worst;
    }
    return worst;
}

// The same from a colour's R', G', B'.
double target_excursion(const run_settings& settings, const frame_pass& pass, double r, double g, double b) {
    double c[3], peak;
    display_light(static_cast<transfer_kind>(settings.transfer), settings.display_peak, r, g, b, c, &peak);
    return target_excursion_of(pass, c, peak);
}

// Whether every pixel of a block lies inside the gamut with the block's
// chroma samples cb and cr: its luma samples are luma[0..count) (count of
// them, each its own row's).
bool block_inside(const run_settings& settings, const frame_pass& pass, const int32_t* luma, int count, int32_t cb,
                  int32_t cr) {
    for (int i = 0; i < count; ++i) {
        double y, u, v, r, g, b;
        levels_of(pass, luma[i], cb, cr, false, &y, &u, &v);
        ycbcr_to_rgb(pass.weights, y, u, v, &r, &g, &b);
        if (target_excursion(settings, pass, r, g, b) > settings.gamut_tolerance) return false;
    }
    return true;
}

// Whether the pixels that passed the other tests (passed: a bit each) still
// pass them with chroma samples cb and cr.
bool others_still_pass(const frame_pass& pass, const int32_t* luma, int count, unsigned passed, int32_t cb,
                       int32_t cr) {
    for (int i = 0; i < count; ++i)
        if ((passed >> i & 1) && !ycbcr_pixel_passes(pass.tests, pass.weights, pass.coding, luma[i],
                                                       ycbcr_chroma(pass.coding, cb), ycbcr_chroma(pass.coding, cr)))
            return false;
    return true;
}

// A block's chroma cb and cr (with its luma samples) scaled toward neutral
// by the largest factor found by halving (24 steps) that brings every
// pixel inside the gamut, rounded toward neutral, and moved a step further
// while rounding leaves a pixel outside, or makes a pixel fail another test
// that it passed (a mix of the two chroma samples, as green or the
// composite signal are, can grow when each is rounded apart). Neutral, a
// grey, is inside every gamut, and passes every test a pixel of that luma
// passed with chroma.
void scale_into_target(const run_settings& settings, const frame_pass& pass, const int32_t* luma, int count,
                       int32_t* cb, int32_t* cr) {
    const int32_t neutral = pass.coding.neutral_sample, u = *cb, v = *cr;
    const limit_tests& t = pass.tests;
    unsigned passed = 0;
    if (t.composite || t.rgb || t.luma)
        for (int i = 0; i < count; ++i)
            passed |= static_cast<unsigned>(ycbcr_pixel_passes(t, pass.weights, pass.coding, luma[i],
                                                                ycbcr_chroma(pass.coding, u),
                                                                ycbcr_chroma(pass.coding, v)))
                      << i;
    double in = 0.0, out = 1.0;  // k = in is inside, k = out is not
    for (int i = 0; i < 24; ++i) {
        // Blocks are judged, and kept, at the offsets truncated, which move
        // a step at a time as k rises. Once a single step lies between in
        // and out, every halving keeps in's offsets: a k below the step has
        // them (inside), one above has out's (outside).
        const int32_t steps = std::abs(static_cast<int32_t>(out * (u - neutral)) - static_cast<int32_t>(in * (u - neutral))) +
                              std::abs(static_cast<int32_t>(out * (v - neutral)) - static_cast<int32_t>(in * (v - neutral)));
        if (steps <= 1) break;
        const double k = 0.5 * (in + out);
        const double du = k * (u - neutral), dv = k * (v - neutral);
        if (block_inside(settings, pass, luma, count, neutral + static_cast<int32_t>(du),
                         neutral + static_cast<int32_t>(dv)))
            in = k;
        else
            out = k;
    }
    // Toward neutral: truncation of the scaled offsets.
    int32_t du = static_cast<int32_t>(in * (u - neutral)), dv = static_cast<int32_t>(in * (v - neutral));
    while ((du != 0 || dv != 0) && (!block_inside(settings, pass, luma, count, neutral + du, neutral + dv) ||
                                    !others_still_pass(pass, luma, count, passed, neutral + du, neutral + dv))) {
        du -= du > 0 ? 1 : du < 0 ? -1 : 0;
        dv -= dv > 0 ? 1 : dv < 0 ? -1 : 0;
    }
    *cb = neutral + du;
    *cr = neutral + dv;
}

// The places in the luma plane of the pixels of block bx of a row of
// blocks; their count.
int block_places(const frame_pass& pass, int block_row, int bx, size_t places[YCBCR_BLOCK_MOST]) {
    const y4m_header& h = pass.header;
    const int width = 1 << pass.block_shift_x;
    int first, step, count, n = 0;
    block_rows_of(pass, block_row, &first, &step, &count);
    for (int j = 0; j < count; ++j)
        for (int x = bx * width; x < bx * width + width && x < h.cols; ++x)
            places[n++] = static_cast<size_t>(first + j * step) * h.cols + x;
    return n;
}

}  // namespace

struct linear_memo {
    uint64_t key;  // the samples, luma in the low 16 bits, then Cb and Cr, and the top bit (0: empty)
    double nits, past;
};

struct block_outcome {
    uint64_t key;   // the block's samples as read (see outcome_key); 0: empty
    uint64_t luma;  // its luma samples as corrected, 16 bits each, the first lowest
    int32_t cb, cr;
};

namespace {

const int LINEAR_MEMO_BITS = 14;
const int OUTCOME_BITS = 16;

// A block's samples (count luma samples, then Cb and Cr) as one key, with
// the count and a top bit; 0 where they do not fit in 64 bits.
uint64_t outcome_key(const int32_t* luma, int count, int32_t cb, int32_t cr, int depth) {
    if (depth * (count + 2) + 4 > 64) return 0;
    uint64_t key = 0;
    for (int i = 0; i < count; ++i) key = key << depth | static_cast<uint64_t>(luma[i]);
    key = (key << depth | static_cast<uint64_t>(cb)) << depth | static_cast<uint64_t>(cr);
    return key << 3 | static_cast<uint64_t>(count) | 1ull << 63;
}

// Whether a pixel of these samples shows at most bound cd/m².
bool light_at_most(const run_settings& settings, const frame_pass& pass, int32_t v, int32_t cb, int32_t cr, bool mono,
                   double bound) {
    double y, u, w, r, g, b;
    levels_of(pass, v, cb, cr, mono, &y, &u, &w);
    ycbcr_to_rgb(pass.weights, y, u, w, &r, &g, &b);
    return !(brightest_light(static_cast<transfer_kind>(settings.transfer), settings.display_peak, r, g, b) > bound);
}

// Whether a pixel of these samples shows at most --max-nits.
bool light_within(const run_settings& settings, const frame_pass& pass, int32_t v, int32_t cb, int32_t cr,
                  bool mono) {
    return light_at_most(settings, pass, v, cb, cr, mono, settings.max_nits);
}

// Whether a pixel is to be dimmed, and the light it may show at most once
// corrected: above --max-nits, to --max-nits; with the knee, past it, to
// the light of the grey the knee's curve makes of the grey of its light.
void light_aim(const run_settings& settings, const frame_pass& pass, int32_t v, int32_t cb, int32_t cr, bool mono,
               bool* dim, double* bound) {
    double y, u, w, r, g, b;
    levels_of(pass, v, cb, cr, mono, &y, &u, &w);
    ycbcr_to_rgb(pass.weights, y, u, w, &r, &g, &b);
    const transfer_kind transfer = static_cast<transfer_kind>(settings.transfer);
    const double light = brightest_light(transfer, settings.display_peak, r, g, b);
    *bound = settings.max_nits;
    *dim = light > settings.max_nits;
    if (!pass.light_kneed) return;
    const double grey_light[3] = {light, light, light};
    double grey[3];
    signal_of_light(transfer, settings.display_peak, grey_light, grey);
    const double curved = limit_knee_curve(grey[0], pass.light_knee, pass.light_top, pass.light_c);
    *dim = curved < grey[0];
    if (!*dim) return;
    double shown[3], peak;
    display_light(transfer, settings.display_peak, curved, curved, curved, shown, &peak);
    *bound = shown[0] < settings.max_nits ? shown[0] : settings.max_nits;
}

// Whether a pixel of the block is to be dimmed (light_aim).
bool block_to_dim(const run_settings& settings, const frame_pass& pass, const int32_t* luma, int count, int32_t cb,
                  int32_t cr, bool mono) {
    if (settings.max_nits > 0)
        for (int i = 0; i < count; ++i) {
            bool dim;
            double bound;
            light_aim(settings, pass, luma[i], cb, cr, mono, &dim, &bound);
            if (dim) return true;
        }
    return false;
}

// Whether every pixel of a block shows at most --max-nits (all do
// without it).
bool block_within_light(const run_settings& settings, const frame_pass& pass, const int32_t* luma, int count,
                        int32_t cb, int32_t cr, bool mono) {
    if (settings.max_nits > 0)
        for (int i = 0; i < count; ++i)
            if (!light_within(settings, pass, luma[i], cb, cr, mono)) return false;
    return true;
}

// Whether every pixel of a block passes the tests in linear light that
// are in force: inside the gamut of --gamut-limit, at most --max-nits.
bool linear_passes(const run_settings& settings, const frame_pass& pass, const int32_t* luma, int count, int32_t cb,
                   int32_t cr, bool mono) {
    if (settings.gamut_limit && !mono && !block_inside(settings, pass, luma, count, cb, cr)) return false;
    return block_within_light(settings, pass, luma, count, cb, cr, mono);
}

// A pixel's colour with its light scaled in linear light, every channel
// by one factor, so that its brightest channel shows bound cd/m², encoded
// again: its levels y, cb and cr.
void dimmed_levels(const run_settings& settings, const frame_pass& pass, int32_t v, int32_t cb, int32_t cr, bool mono,
                   double bound, double* y, double* u, double* w) {
    const transfer_kind transfer = static_cast<transfer_kind>(settings.transfer);
    double r, g, b, light[3], peak, e[3];
    levels_of(pass, v, cb, cr, mono, y, u, w);
    ycbcr_to_rgb(pass.weights, *y, *u, *w, &r, &g, &b);
    display_light(transfer, settings.display_peak, r, g, b, light, &peak);
    const double f = bound / largest_of(light);
    for (int c = 0; c < 3; ++c) light[c] *= f;
    signal_of_light(transfer, settings.display_peak, light, e);
    const ycbcr_matrix& m = pass.weights;
    *y = (m.kr * e[0] + m.kg * e[1]) + m.kb * e[2];
    *u = mono ? 0.0 : (e[2] - *y) / m.eb;
    *w = mono ? 0.0 : (e[0] - *y) / m.er;
}

// Brings a block's pixels (luma samples luma[0..count), chroma cb and cr;
// mono: none) to at most --max-nits, keeping their hue: each pixel above
// is dimmed in linear light to the bound (dimmed_levels) and encoded
// again, and the block takes the mean of its pixels' chroma (the others'
// as it was). Each pixel's luma sample is then the highest, from its own
// down to black, that shows at most the bound with that chroma (found by
// halving: light rises with luma). A pixel that is inside the gamut, or
// that passes another test, must still be; should one not be, or not show
// at most the bound even at black, the chroma is halved toward neutral
// and the luma found again (a grey at or above black and at or below the
// pixel's luma passes every test the pixel passed).
void dim_into_light(const run_settings& settings, const frame_pass& pass, int32_t* luma, int count, int32_t* cb,
                    int32_t* cr, bool mono) {
    const ycbcr_coding& c = pass.coding;
    const limit_tests& t = pass.tests;
    int32_t start[YCBCR_BLOCK_MOST];
    double bounds[YCBCR_BLOCK_MOST];
    unsigned passed = 0;
    double su = 0.0, sv = 0.0;
    for (int i = 0; i < count; ++i) {
        const double u0 = mono ? 0.0 : ycbcr_chroma(c, *cb), v0 = mono ? 0.0 : ycbcr_chroma(c, *cr);
        if ((t.composite || t.rgb || t.luma) && ycbcr_pixel_passes(t, pass.weights, c, luma[i], u0, v0))
            passed |= 1u << i;
        bool dim;
        light_aim(settings, pass, luma[i], *cb, *cr, mono, &dim, &bounds[i]);
        if (!dim) {
            start[i] = luma[i];
            su += u0;
            sv += v0;
            continue;
        }
        double y, u, w;
        dimmed_levels(settings, pass, luma[i], *cb, *cr, mono, bounds[i], &y, &u, &w);
        start[i] = std::min(ycbcr_round(c, c.black + y * c.span), luma[i]);
        su += u;
        sv += w;
    }
    const int32_t neutral = c.neutral_sample;
    int32_t du = 0, dv = 0;
    if (!mono) {
        du = ycbcr_round(c, c.neutral + su / count * c.chroma_span) - neutral;
        dv = ycbcr_round(c, c.neutral + sv / count * c.chroma_span) - neutral;
    }
    int32_t found[YCBCR_BLOCK_MOST];
    for (;;) {
        const int32_t u = neutral + du, v = neutral + dv;
        bool all = true;
        for (int i = 0; i < count && all; ++i) {
            int32_t lo = std::min(start[i], c.black_sample), hi = start[i];
            if (light_at_most(settings, pass, hi, u, v, mono, bounds[i])) {
                lo = hi;
            } else if (!light_at_most(settings, pass, lo, u, v, mono, bounds[i])) {
                all = false;
                break;
            } else {
                while (hi - lo > 1) {  // lo shows at most the bound, hi more
                    const int32_t mid = lo + (hi - lo) / 2;
                    (light_at_most(settings, pass, mid, u, v, mono, bounds[i]) ? lo : hi) = mid;
                }
            }
            found[i] = lo;
            const int32_t one[1] = {lo};
            if (settings.gamut_limit && !mono && !block_inside(settings, pass, one, 1, u, v)) all = false;
            if ((passed >> i & 1) &&
                !ycbcr_pixel_passes(t, pass.weights, c, lo, ycbcr_chroma(c, u), ycbcr_chroma(c, v)))
                all = false;
        }
        if (all || (du == 0 && dv == 0)) break;
        du /= 2;
        dv /= 2;
    }
    for (int i = 0; i < count; ++i) luma[i] = found[i];
    if (!mono) {
        *cb = neutral + du;
        *cr = neutral + dv;
    }
}

// A block brought inside the gamut of --gamut-limit and to at most
// --max-nits: a block with a pixel outside the gamut has its chroma scaled
// toward neutral (scale_into_target, which leaves it inside); then a block
// with a pixel above the bound is dimmed (dim_into_light).
void correct_linear_block(const run_settings& settings, const frame_pass& pass, int32_t* luma, int count, int32_t* cb,
                          int32_t* cr, bool mono) {
    if (settings.gamut_limit && !mono && !block_inside(settings, pass, luma, count, *cb, *cr))
        scale_into_target(settings, pass, luma, count, cb, cr);
    if (block_to_dim(settings, pass, luma, count, *cb, *cr, mono))
        dim_into_light(settings, pass, luma, count, cb, cr, mono);
}

// The blocks a frame's tests in linear light work on: the chroma blocks,
// or each pixel of a monochrome frame.
void linear_blocks(const frame_pass& pass, int* rows, int* cols) {
    const y4m_header& h = pass.header;
    *rows = (h.rows + (1 << pass.block_shift_y) - 1) >> pass.block_shift_y;
    *cols = h.sampling == y4m_mono ? h.cols : h.chroma_cols;
}

// Brings every block of the frame inside the gamut of --gamut-limit and to
// at most --max-nits (correct_linear_block).
template <typename T>
void correct_linear(const run_settings& settings, const frame_pass& pass, unsigned char* planes) {
    const y4m_header& h = pass.header;
    const bool mono = h.sampling == y4m_mono;
    T* luma = reinterpret_cast<T*>(planes);
    T* cb = reinterpret_cast<T*>(planes + h.luma_bytes);
    T* cr = reinterpret_cast<T*>(planes + h.luma_bytes + h.chroma_bytes);
    int block_rows, block_cols;
    linear_blocks(pass, &block_rows, &block_cols);
    int32_t samples[YCBCR_BLOCK_MOST];
    size_t places[YCBCR_BLOCK_MOST];
    for (int block_row = 0; block_row < block_rows; ++block_row) {
        for (int bx = 0; bx < block_cols; ++bx) {
            const int n = block_places(pass, block_row, bx, places);
            for (int i = 0; i < n; ++i) samples[i] = luma[places[i]];
            const size_t at = static_cast<size_t>(block_row) * block_cols + bx;
            int32_t u = mono ? 0 : cb[at], v = mono ? 0 : cr[at];
            // A block's correction follows from its samples alone: one met
            // before takes what it was given.
            const uint64_t key = outcome_key(samples, n, u, v, h.depth);
            block_outcome* kept = key ? &pass.outcomes[memo_slot(key, OUTCOME_BITS)] : nullptr;
            if (kept && kept->key == key) {
                for (int i = 0; i < n; ++i) samples[i] = static_cast<int32_t>(kept->luma >> (16 * i) & 0xffff);
                u = kept->cb;
                v = kept->cr;
            } else {
                correct_linear_block(settings, pass, samples, n, &u, &v, mono);
                if (kept) {
                    kept->key = key;
                    kept->luma = 0;
                    for (int i = 0; i < n; ++i) kept->luma |= static_cast<uint64_t>(samples[i]) << (16 * i);
                    kept->cb = u;
                    kept->cr = v;
                }
            }
            for (int i = 0; i < n; ++i) luma[places[i]] = static_cast<T>(samples[i]);
            if (mono) continue;
            cb[at] = static_cast<T>(u);
            cr[at] = static_cast<T>(v);
        }
    }
}

// The linear tests' blocks in a view, once the other tests' view is made
// (from the frame as read): a block with a pixel outside the gamut or
// above --max-nits is illegal, black in the legal view, as read in the
// illegal one, corrected (from the others' correction, or from the
// samples as read where they found it legal) in the corrected one, and
// with neutral chroma and its failing pixels striped (white and grey, as
// above a limit) in the highlight.
template <typename T>
void view_linear(const run_settings& settings, const frame_pass& pass, unsigned char* planes) {
    const y4m_header& h = pass.header;
    const bool mono = h.sampling == y4m_mono;
    T* luma = reinterpret_cast<T*>(planes);
    T* cb = reinterpret_cast<T*>(planes + h.luma_bytes);
    T* cr = reinterpret_cast<T*>(planes + h.luma_bytes + h.chroma_bytes);
    const T* read_luma = reinterpret_cast<const T*>(pass.as_read);
    const T* read_cb = reinterpret_cast<const T*>(pass.as_read + h.luma_bytes);
    const T* read_cr = reinterpret_cast<const T*>(pass.as_read + h.luma_bytes + h.chroma_bytes);
    const ycbcr_coding& c = pass.coding;
    const int32_t white = ycbcr_round(c, c.black + c.span), grey = ycbcr_round(c, c.black + c.span * 0.5);
    int block_rows, block_cols;
    linear_blocks(pass, &block_rows, &block_cols);
    int32_t samples[YCBCR_BLOCK_MOST];
    size_t places[YCBCR_BLOCK_MOST];
    for (int block_row = 0; block_row < block_rows; ++block_row) {
        for (int bx = 0; bx < block_cols; ++bx) {
            const int n = block_places(pass, block_row, bx, places);
            for (int i = 0; i < n; ++i) samples[i] = read_luma[places[i]];
            const size_t at = static_cast<size_t>(block_row) * block_cols + bx;
            const int32_t read_u = mono ? 0 : read_cb[at], read_v = mono ? 0 : read_cr[at];
            if (linear_passes(settings, pass, samples, n, read_u, read_v, mono)) continue;
            const bool others = pass.block_marks[at] != 0;
            const view_output view = view_of(settings.selection, true);
            if (view == view_black) {
                for (int i = 0; i < n; ++i) luma[places[i]] = static_cast<T>(c.black_sample);
                if (!mono) cb[at] = cr[at] = static_cast<T>(c.neutral_sample);
            } else if (view == view_as_read || (view == view_corrected && !others)) {
                for (int i = 0; i < n; ++i) luma[places[i]] = static_cast<T>(samples[i]);
                if (!mono) {
                    cb[at] = read_cb[at];
                    cr[at] = read_cr[at];
                }
            }
            if (view == view_corrected) {
                int32_t u = mono ? 0 : cb[at], v = mono ? 0 : cr[at];
                int32_t now[YCBCR_BLOCK_MOST];
                for (int i = 0; i < n; ++i) now[i] = luma[places[i]];
                correct_linear_block(settings, pass, now, n, &u, &v, mono);
                for (int i = 0; i < n; ++i) luma[places[i]] = static_cast<T>(now[i]);
                if (!mono) {
                    cb[at] = static_cast<T>(u);
                    cr[at] = static_cast<T>(v);
                }
            } else if (view == view_marked) {
                if (!mono) cb[at] = cr[at] = static_cast<T>(c.neutral_sample);
                for (int i = 0; i < n; ++i) {
                    const int32_t one[1] = {samples[i]};
                    if (linear_passes(settings, pass, one, 1, read_u, read_v, mono)) continue;
                    const int64_t x = static_cast<int64_t>(places[i] % h.cols), y = static_cast<int64_t>(places[i] / h.cols);
                    const int stripe = stripe_of(x, y);
                    const int32_t pair[2] = {white, grey};
                    luma[places[i]] = static_cast<T>(pair[stripe] == samples[i] ? pair[1 - stripe] : pair[stripe]);
                }
            }
        }
    }
}

// Each pixel in display light, its block's chroma taken as it is
// everywhere: with PQ or HLG, the frame's most light of a pixel's
// brightest channel and its average; with --gamut-limit, the pixels whose
// light, converted to the gamut's primaries, lies outside it.
template <typename T>
void measure_linear(const run_settings& settings, const frame_pass& pass, const unsigned char* planes,
                    image_stats* stats) {
    const y4m_header& h = pass.header;
    const T* luma = reinterpret_cast<const T*>(planes);
    const T* cb = reinterpret_cast<const T*>(planes + h.luma_bytes);
    const T* cr = reinterpret_cast<const T*>(planes + h.luma_bytes + h.chroma_bytes);
    const bool mono = h.sampling == y4m_mono;
    const transfer_kind transfer = static_cast<transfer_kind>(settings.transfer);
    const bool light = transfer != transfer_bt1886, target = settings.gamut_limit != 0;
    const double bound = settings.max_nits > 0 ? settings.max_nits : HUGE_VAL, t = settings.gamut_tolerance;
    const int block_rows = (h.rows + (1 << pass.block_shift_y) - 1) >> pass.block_shift_y;
    double most = 0.0, sum = 0.0, worst = 0.0;
    int64_t out = 0, outside = 0;
    for (int block_row = 0; block_row < block_rows; ++block_row) {
        int first, step, count;
        block_rows_of(pass, block_row, &first, &step, &count);
        const size_t chroma_at = static_cast<size_t>(block_row) * h.chroma_cols;
        for (int j = 0; j < count; ++j) {
            const T* row = luma + static_cast<size_t>(first + j * step) * h.cols;
            double row_sum = 0.0;
            for (int x = 0; x < h.cols; ++x) {
                const size_t b = chroma_at + (x >> pass.block_shift_x);
                // The channels' light once for both measures (its brightest
                // is what brightest_light gives), or the brightest alone;
                // a pixel whose samples the memo holds takes its figures.
                const uint64_t key = static_cast<uint64_t>(row[x]) |
                                     static_cast<uint64_t>(mono ? 0 : cb[b]) << 16 |
                                     static_cast<uint64_t>(mono ? 0 : cr[b]) << 32 | 1ull << 63;
                linear_memo& m = pass.linear[memo_slot(key, LINEAR_MEMO_BITS)];
                if (m.key != key) {
                    double y, u, v, r, g, bl;
                    levels_of(pass, row[x], mono ? 0 : cb[b], mono ? 0 : cr[b], mono, &y, &u, &v);
                    ycbcr_to_rgb(pass.weights, y, u, v, &r, &g, &bl);
                    m.key = key;
                    m.past = 0.0;
                    if (target) {
                        double c[3], peak;
                        display_light(transfer, settings.display_peak, r, g, bl, c, &peak);
                        m.past = target_excursion_of(pass, c, peak);
                        m.nits = largest_of(c);
                    } else {
                        m.nits = brightest_light(transfer, settings.display_peak, r, g, bl);
                    }
                }
                const double nits = m.nits;
                if (target) {
                    outside += m.past > t;
                    worst = m.past > worst ? m.past : worst;
                }
                if (light) {
                    most = nits > most ? nits : most;
                    out += nits > bound;
                    row_sum += nits;
                }
            }
            sum += row_sum;
        }
    }
    const double pixels = static_cast<double>(h.cols) * static_cast<double>(h.rows);
    if (light) {
        stats->light_measured = true;
        stats->light_out = out;
        stats->max_light = most;
        stats->average_light = pixels > 0 ? sum / pixels : 0.0;
    }
    if (target) {
        stats->target_measured = true;
        stats->target_out = outside;
        stats->target_worst = worst;
    }
}

}  // namespace

namespace {

// The composite knees, their curves ending at the greatest Y + S and S - Y
// of any code: at the corners of the cube of codes, as the decode to R, G
// and B is linear in them; pixels are judged by the knees first.
void open_knee(const run_settings& settings, frame_pass* pass) {
    const ycbcr_coding& c = pass->coding;
    const bool mono = pass->header.sampling == y4m_mono;
    double most_high = -HUGE_VAL, most_deep = -HUGE_VAL;
    for (int corner = 0; corner < 8; ++corner) {
        const int32_t v = corner & 1 ? c.top : 0;
        const double cb = mono ? 0.0 : ycbcr_chroma(c, corner & 2 ? c.top : 0);
        const double cr = mono ? 0.0 : ycbcr_chroma(c, corner & 4 ? c.top : 0);
        double r, g, b, y, s, y_new, k;
        ycbcr_to_rgb(pass->weights, ycbcr_luma(c, v), cb, cr, &r, &g, &b);
        limit_status status;
        limit_judge_levels(pass->limit, r, g, b, &status, &y, &s, &y_new, &k);
        most_high = y + s > most_high ? y + s : most_high;
        most_deep = s - y > most_deep ? s - y : most_deep;
    }
    limit_make_knee(pass->limit, settings.knee, most_high, most_deep, &pass->knee);
    limit_knee_params(pass->limit, pass->knee, &pass->params);
}

}  // namespace

void frame_pass_open(const run_settings& settings, const y4m_header& header, frame_pass** made,
                     const frame_pass* share) {
    frame_pass* pass = take<frame_pass>(1, "the pass over the frames");
    *pass = frame_pass{};
    *made = pass;
    std::atomic<uint32_t>* table = share ? share->table : nullptr;
    pass->header = header;
    limit_make_params(settings.levels, &pass->limit);
    pass->params = pass->limit;
    // An HDR signal's matrix is BT.2100's (BT.2020's) unless --matrix says
    // another.
    pass->matrix = settings.matrix                     ? settings.matrix
                   : settings.transfer != transfer_bt1886 ? 2020
                   : header.rows >= 720                 ? 709
                                                        : 601;
    pass->full_range = header.range != y4m_range_unknown ? header.range == y4m_range_full : settings.range == 2;
    ycbcr_make_matrix(pass->matrix, &pass->weights);
    ycbcr_make_coding(header.depth, pass->full_range, &pass->coding);
    pass->kneed = settings.knee > 0 && settings.selection == select_all;
    if (pass->kneed) open_knee(settings, pass);
    // The light's knee lies the width, as a share of the signal, below the
    // signal of a grey showing --max-nits (not below black); no code shows
    // more than a grey of signal 1.
    pass->light_kneed = pass->kneed && settings.max_nits > 0;
    if (pass->light_kneed) {
        const double nits[3] = {settings.max_nits, settings.max_nits, settings.max_nits};
        double grey[3];
        signal_of_light(static_cast<transfer_kind>(settings.transfer), settings.display_peak, nits, grey);
        pass->light_top = grey[0];
        pass->light_knee = std::max(grey[0] - settings.knee / 10000.0, 0.0);
        pass->light_c = limit_knee_c(pass->light_knee, pass->light_top, 1.0);
    }
    pass->block_shift_x = header.sampling == y4m_420 || header.sampling == y4m_422 ? 1 : 0;
    pass->block_shift_y = header.sampling == y4m_420 ? 1 : 0;
    pass->field_chroma = header.sampling == y4m_420 && (header.interlace == 't' || header.interlace == 'b');
    pass->blocks = header.sampling == y4m_mono ? header.cols : header.chroma_cols;
    // The report's peak and trough are the composite test's: without that
    // test they are left empty, and only the plot needs every pixel.
    pass->every_pixel = settings.arrowhead_path || settings.report_html_path;
    pass->extremes = !pass->every_pixel && settings.extremes && !settings.gamut.composite_off;
    pass->illegal_extremes = !pass->every_pixel && !pass->extremes && settings.events && !settings.gamut.composite_off;
    // Y and S differ from y + d and s0 by the weights' sums times y (|y| is
    // below 2 at any depth and range), and by rounding.
    const limit_params& p = pass->params;
    const double spread = std::fabs(((p.y_r + p.y_g) + p.y_b) - 1.0) + std::fabs((p.c1_r + p.c1_g) + p.c1_b) +
                          std::fabs((p.c2_r + p.c2_g) + p.c2_b);
    pass->margin = 2.0 * spread + 1e-9;
    if (table) {
        pass->table = table;
        pass->shared_table = true;
    } else if (header.depth <= TABLE_DEPTH_MOST && header.sampling != y4m_mono) {
        make_bounds_table(pass);
    }
    const size_t cols = static_cast<size_t>(header.cols);
    const size_t pixels = cols << pass->block_shift_y;
    pass->block_lo = take<int32_t>(pass->blocks, "a row of YCbCr frames");
    pass->block_hi = take<int32_t>(pass->blocks, "a row of YCbCr frames");
    pass->pixel_lo = take<int32_t>(cols + 1, "a row of YCbCr frames");
    pass->pixel_hi = take<int32_t>(cols + 1, "a row of YCbCr frames");
    if (header.sampling == y4m_mono)
        for (size_t x = 0; x < cols; ++x) chroma_bounds(*pass, 0.0, 0.0, &pass->pixel_lo[x], &pass->pixel_hi[x]);
    pass->k = take<double>(pass->blocks, "a row of YCbCr frames");
    pass->illegal = take<unsigned char>(pass->blocks, "a row of YCbCr frames");
    pass->status = take<unsigned char>(pixels, "a row of YCbCr frames");
    pass->y_new = take<double>(pixels, "a row of YCbCr frames");
    pass->luma_offset = take<double>(pixels, "a row of YCbCr frames");
    // Every sample's level, worked out once: the same divisions, looked up.
    const size_t samples = static_cast<size_t>(pass->coding.top) + 1;
    pass->luma_level = take<double>(samples, "the levels of the samples");
    pass->chroma_level = take<double>(samples, "the levels of the samples");
    for (size_t v = 0; v < samples; ++v) {
        pass->luma_level[v] = ycbcr_luma(pass->coding, static_cast<int32_t>(v));
        pass->chroma_level[v] = ycbcr_chroma(pass->coding, static_cast<int32_t>(v));
    }
    pass->guard = settings.safe_upsampling && header.sampling != y4m_mono && settings.selection == select_all;
    if (pass->guard) {
        const size_t blocks = static_cast<size_t>(header.chroma_cols) * header.chroma_rows;
        pass->frame_k = take<double>(blocks, "the chroma scales of a frame");
        pass->neighbours = take<neighbour_memo>(static_cast<size_t>(1) << NEIGHBOUR_MEMO_BITS, "the memo of neighbours");
        std::memset(pass->neighbours, 0, sizeof(neighbour_memo) << NEIGHBOUR_MEMO_BITS);
        pass->frame_illegal = take<unsigned char>(blocks, "the chroma scales of a frame");
    }
    if (settings.gamut.rgb || settings.gamut.luma || settings.diamond_path || settings.report_html_path) {
        pass->range_channels = take<double>(cols * GAMUT_CHANNELS, "the rows of the RGB and luma measure");
    }
    // The tests the pixels are judged and corrected by.
    const gamut_settings& g = settings.gamut;
    limit_tests& t = pass->tests;
    t.composite = g.composite_off ? nullptr : &pass->limit;
    t.rgb = g.rgb != 0;
    t.luma = g.luma != 0;
    t.rgb_low = bound_sample_of(pass->coding, g.rgb_low);
    t.rgb_high = bound_sample_of(pass->coding, g.rgb_high);
    t.luma_low = bound_sample_of(pass->coding, g.luma_low);
    t.luma_high = bound_sample_of(pass->coding, g.luma_high);
    if (t.rgb || t.luma) {  // its rows taken now, on the thread that opens the pass
        const double lows[GAMUT_CHANNELS] = {t.rgb_low, t.rgb_low, t.rgb_low, t.luma_low};
        const double highs[GAMUT_CHANNELS] = {t.rgb_high, t.rgb_high, t.rgb_high, t.luma_high};
        gamut_measure_open(header.cols, header.rows, header.interlace == 't' || header.interlace == 'b',
                           g.unfiltered != 0, lows, highs, &pass->measure);
        gamut_measure_take_rows(&pass->measure);
    }
    // The ranges' knees, in luma samples: the luma's curves end at 0 and
    // the top code, R's, G's and B's at the farthest any code decodes to
    // (at a corner of the cube of codes), far past those.
    if (pass->kneed) {
        const ycbcr_coding& c = pass->coding;
        const bool mono = header.sampling == y4m_mono;
        double lowest = 0.0, highest = c.top;
        for (int corner = 0; corner < 8; ++corner) {
            double channels[4];
            ycbcr_channels(pass->weights, c, corner & 1 ? c.top : 0, mono ? 0.0 : ycbcr_chroma(c, corner & 2 ? c.top : 0),
                           mono ? 0.0 : ycbcr_chroma(c, corner & 4 ? c.top : 0), channels);
            for (int i = 0; i < 3; ++i) {
                lowest = channels[i] < lowest ? channels[i] : lowest;
                highest = channels[i] > highest ? channels[i] : highest;
            }
        }
        limit_make_range_knee(t, c.span * (settings.knee / 10000.0), lowest, highest, 0.0, c.top, &pass->knee);
    }
    double low, high;
    limit_luma_bounds(t, &low, &high);
    pass->low_level = (low - pass->coding.black) / pass->coding.span;
    pass->high_level = (high - pass->coding.black) / pass->coding.span;
    judge_batch& j = pass->batch;
    j.x = take<int32_t>(cols, "a row of YCbCr frames");
    j.status = take<unsigned char>(cols, "a row of YCbCr frames");
    for (double** row : {&j.y, &j.cb, &j.cr, &j.luma, &j.amplitude, &j.y_new, &j.k})
        *row = take<double>(cols, "a row of YCbCr frames");
    // A block's result follows from its samples alone when it is
    // corrected (no view), by the composite test alone, without the
    // chroma of the blocks around it.
    const int block_pixels = 1 << (pass->block_shift_x + pass->block_shift_y);
    const int key_bits = header.depth * (block_pixels + (header.sampling == y4m_mono ? 0 : 2));
    if (!settings.gamut.composite_off && !settings.gamut.rgb && !settings.gamut.luma && !pass->guard &&
        !pass->every_pixel && settings.selection == select_all && key_bits <= 64) {
        pass->memo = take<block_memo>(static_cast<size_t>(1) << MEMO_BITS, "the memo of blocks");
        for (size_t i = 0; i < static_cast<size_t>(1) << MEMO_BITS; ++i) pass->memo[i] = block_memo{};
        pass->misses = take<block_miss>(pass->blocks, "a row of YCbCr frames");
        if (pass->extremes || pass->illegal_extremes)
            pass->memo_extremes = take<double>(static_cast<size_t>(2) << MEMO_BITS, "the memo of blocks");
    }
    if (pass->every_pixel || pass->extremes || pass->illegal_extremes) {
        pass->luma = take<double>(pixels, "a row of YCbCr frames");
        pass->amplitude = take<double>(pixels, "a row of YCbCr frames");
    }
    pass->container = settings.primaries ? settings.primaries : pass->matrix == 2020 ? primaries_2020 : primaries_709;
    if ((settings.gamut_limit || settings.max_nits > 0) && settings.selection == select_all) {
        pass->outcomes = take<block_outcome>(static_cast<size_t>(1) << OUTCOME_BITS, "the memo of blocks");
        for (size_t i = 0; i < static_cast<size_t>(1) << OUTCOME_BITS; ++i) pass->outcomes[i] = block_outcome{};
    }
    if (settings.transfer != transfer_bt1886 || settings.gamut_limit) {
        pass->linear = take<linear_memo>(static_cast<size_t>(1) << LINEAR_MEMO_BITS, "the memo of light");
        for (size_t i = 0; i < static_cast<size_t>(1) << LINEAR_MEMO_BITS; ++i) pass->linear[i] = linear_memo{};
    }
    if (((settings.gamut_limit && header.sampling != y4m_mono) || settings.max_nits > 0) &&
        settings.selection != select_all) {
        pass->as_read = take<unsigned char>(header.frame_bytes + 1, "a frame as read");
        int block_rows, block_cols;
        linear_blocks(*pass, &block_rows, &block_cols);
        pass->block_marks = take<unsigned char>(static_cast<size_t>(block_rows) * block_cols, "the blocks of a frame");
    }
    if (settings.gamut_limit)
        primaries_conversion(static_cast<primaries_kind>(pass->container),
                             static_cast<primaries_kind>(settings.gamut_limit), pass->to_target);
    if (settings.active_area) {
        pass->areas = true;
        pass->source = header;
        pass->area_planes = take<unsigned char>(header.frame_bytes + 1, "the active area of a frame");
        set_area(pass, 0, 0, header.cols, header.rows);
        if (settings.active_area == 1)
            set_area(pass, settings.area_x, settings.area_y, settings.area_cols, settings.area_rows);
    }
}

void frame_area_check(const run_settings& settings, const y4m_header& header) {
    if (settings.active_area != 1) return;
    // The area given lies within the frame, on whole blocks (it may end at
    // the frame's odd edge).
    const int x = settings.area_x, y = settings.area_y, w = settings.area_cols, h = settings.area_rows;
    const bool field_chroma = header.sampling == y4m_420 && (header.interlace == 't' || header.interlace == 'b');
    const int ux = header.sampling == y4m_420 || header.sampling == y4m_422 ? 2 : 1;
    const int uy = field_chroma ? 4 : header.sampling == y4m_420 ? 2 : 1;
    const std::string area =
        std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" + std::to_string(y);
    if (static_cast<int64_t>(x) + w > header.cols || static_cast<int64_t>(y) + h > header.rows)
        pm_error(("option '--active-area': " + area + " does not lie within the " + std::to_string(header.cols) +
                  "x" + std::to_string(header.rows) + " frames")
                     .c_str());
    if (x % ux || y % uy || (w % ux && x + w != header.cols) || (h % uy && y + h != header.rows))
        pm_error(("option '--active-area': " + area + " splits the chroma blocks of " + header.space +
                  (field_chroma ? " interlaced" : "") + " frames: X and W must be multiples of " + std::to_string(ux) +
                  ", Y and H of " + std::to_string(uy) + " (W and H may end at the frame's edge)")
                     .c_str());
}

void frame_pass_close(frame_pass* pass) {
    if (!pass) return;
    for (void* block : {static_cast<void*>(pass->block_lo), static_cast<void*>(pass->block_hi),
                        static_cast<void*>(pass->pixel_lo), static_cast<void*>(pass->pixel_hi),
                        static_cast<void*>(pass->shared_table ? nullptr : pass->table),
                        static_cast<void*>(pass->k),
                        static_cast<void*>(pass->luma_level), static_cast<void*>(pass->chroma_level),
                        static_cast<void*>(pass->frame_k), static_cast<void*>(pass->frame_illegal),
                        static_cast<void*>(pass->neighbours),
                        static_cast<void*>(pass->range_channels),
                        static_cast<void*>(pass->illegal), static_cast<void*>(pass->status),
                        static_cast<void*>(pass->y_new), static_cast<void*>(pass->luma_offset),
                        static_cast<void*>(pass->luma), static_cast<void*>(pass->amplitude),
                        static_cast<void*>(pass->batch.x), static_cast<void*>(pass->batch.status),
                        static_cast<void*>(pass->batch.y), static_cast<void*>(pass->batch.cb),
                        static_cast<void*>(pass->batch.cr), static_cast<void*>(pass->batch.luma),
                        static_cast<void*>(pass->batch.amplitude), static_cast<void*>(pass->batch.y_new),
                        static_cast<void*>(pass->batch.k), static_cast<void*>(pass->memo),
                        static_cast<void*>(pass->memo_extremes), static_cast<void*>(pass->misses),
                        static_cast<void*>(pass->area_planes), static_cast<void*>(pass->as_read),
                        static_cast<void*>(pass->block_marks), static_cast<void*>(pass->linear),
                        static_cast<void*>(pass->outcomes)})
        if (block) pm_free(block);
    gamut_measure_close(&pass->measure);
    pm_free(pass);
}

void frame_pass_input(const frame_pass& pass, int* matrix, bool* full_range, int* container) {
    *matrix = pass.matrix;
    *full_range = pass.full_range;
    *container = pass.container;
}

void frame_pass_describe(const run_settings& settings, const frame_pass& pass) {
    const y4m_header& h = frame_pass_source(pass);
    const char* matrix_why = settings.matrix ? "given by --matrix"
                             : settings.transfer != transfer_bt1886 ? "BT.2100's, for PQ and HLG; --matrix sets another"
                             : h.rows >= 720 ? "the frames are 720 rows or more; --matrix sets another"
                                             : "the frames are under 720 rows; --matrix sets another";
    const char* range_why = h.range != y4m_range_unknown
                                ? (settings.range ? "the stream's XCOLORRANGE tag, which --range does not override"
                                                  : "the stream's XCOLORRANGE tag")
                            : settings.range ? "given by --range"
                                             : "the stream has no XCOLORRANGE tag; --range sets it";
    pm_message("YUV4MPEG2 %dx%d %s: judged with the BT.%d matrix (%s), in %s range (%s).", h.cols, h.rows, h.space,
               pass.matrix, matrix_why, pass.full_range ? "full" : "limited", range_why);
    if (settings.transfer == transfer_pq)
        pm_message("Light measured through SMPTE ST 2084's EOTF (--transfer=pq), each pixel's R', G' and B' "
                   "clamped to 0..1.");
    else if (settings.transfer == transfer_hlg)
        pm_message("Light measured through BT.2100's HLG, its OOTF at a display peak of %g cd/m2 (--transfer=hlg), "
                   "each pixel's R', G' and B' clamped to 0..1.",
                   settings.display_peak);
    if (settings.gamut_limit) {
        const char* names[] = {"BT.709", "P3", "BT.2020"};
        const int container = pass.container == primaries_709 ? 0 : pass.container == primaries_p3 ? 1 : 2;
        pm_message("The gamut judged in linear light (%s): %s primaries converted to %s's, a component out by more "
                   "than %g of the peak out (--gamut-limit); a block outside has its chroma scaled toward neutral.",
                   settings.transfer == transfer_pq    ? "PQ"
                   : settings.transfer == transfer_hlg ? "HLG in display light"
                                                       : "BT.1886",
                   names[container], names[settings.gamut_limit == primaries_709 ? 0 : 1], settings.gamut_tolerance);
    }
    if (settings.active_area == 1)
        pm_message("Judged within the active area %dx%d+%d+%d (--active-area); the rest is passed through as read.",
                   pass.header.cols, pass.header.rows, pass.area_x, pass.area_y);
    else if (settings.active_area == 2)
        pm_message("Judged within each frame's active area, inside its black bars (--active-area=auto); the bars "
                   "are passed through as read.");
}

void filter_frame(const run_settings& settings, frame_pass* pass, y4m_frame* frame, arrowhead_plot* plot,
                  diamond_plot* diamond, image_stats* stats) {
    // With an active area, its samples are judged on their own, as a frame
    // of its size, and put back.
    unsigned char* planes = frame->planes;
    if (pass->areas && settings.active_area == 2) {
        int x, y, cols, rows;
        if (pass->source.sample_bytes > 1)
            find_area<uint16_t>(*pass, frame->planes, &x, &y, &cols, &rows);
        else
            find_area<uint8_t>(*pass, frame->planes, &x, &y, &cols, &rows);
        set_area(pass, x, y, cols, rows);
    }
    if (pass->areas && pass->cropped) {
        copy_area(*pass, frame->planes, pass->area_planes, true);
        planes = pass->area_planes;
    }
    stats->cols = pass->header.cols;
    stats->rows = pass->header.rows;
    stats->above = 0;
    stats->knee = 0;
    stats->below = 0;
    stats->peak = -HUGE_VAL;
    stats->trough = HUGE_VAL;
    const bool deep = pass->header.sample_bytes > 1;
    stats->gamut = gamut_stats{};
    stats->light_measured = false;
    stats->light_out = 0;
    stats->target_measured = false;
    stats->target_out = 0;
    stats->target_worst = 0.0;
    const limit_tests& t = pass->tests;
    const bool ranged = t.rgb || t.luma;
    if (ranged) gamut_measure_restart(&pass->measure);  // measured on the frame as read, as its rows are judged
    if (diamond && deep)
        add_to_diamond<uint16_t>(*pass, planes, diamond);
    else if (diamond)
        add_to_diamond<uint8_t>(*pass, planes, diamond);
    if (ranged && pass->field_chroma && deep)
        measure_frame<uint16_t>(pass, planes);
    else if (ranged && pass->field_chroma)
        measure_frame<uint8_t>(pass, planes);
    // Light and the gamut as read, before any correction.
    if ((settings.transfer != transfer_bt1886 || settings.gamut_limit) && deep)
        measure_linear<uint16_t>(settings, *pass, planes, stats);
    else if (settings.transfer != transfer_bt1886 || settings.gamut_limit)
        measure_linear<uint8_t>(settings, *pass, planes, stats);
    const bool target_view = pass->as_read && (stats->target_out > 0 || stats->light_out > 0);
    if (target_view) {
        std::memcpy(pass->as_read, planes, pass->header.frame_bytes);
        int block_rows, block_cols;
        linear_blocks(*pass, &block_rows, &block_cols);
        std::memset(pass->block_marks, 0, static_cast<size_t>(block_rows) * block_cols);
    }
    if (deep)
        frame_rows<uint16_t>(settings, pass, planes, plot, stats);
    else
        frame_rows<uint8_t>(settings, pass, planes, plot, stats);
    if (ranged) gamut_measure_finish(&pass->measure, pass->coding.black, pass->coding.span, &stats->gamut);
    // The tests in linear light correct last, on the frame as the other
    // tests left it: scaling chroma toward neutral, and dimming a pixel
    // with its chroma, keep what those made legal.
    // With the light's knee, pixels within --max-nits may be dimmed too.
    if (settings.selection == select_all && (stats->target_out > 0 || stats->light_out > 0 || pass->light_kneed)) {
        if (deep)
            correct_linear<uint16_t>(settings, *pass, planes);
        else
            correct_linear<uint8_t>(settings, *pass, planes);
    } else if (target_view && deep) {
        view_linear<uint16_t>(settings, *pass, planes);
    } else if (target_view) {
        view_linear<uint8_t>(settings, *pass, planes);
    }
    if (pass->areas && pass->cropped) copy_area(*pass, frame->planes, pass->area_planes, false);
}

namespace {

void do_frame(void* arg, int, int thread) {
    frame_slot* slot = static_cast<frame_slot*>(arg);
    frame_threads* ft = slot->owner;
    slot->faulty = !y4m_frame_check_depth(frame_pass_source(*ft->passes[thread]), &slot->frame);
    if (slot->faulty) return;
    filter_frame(*ft->settings, ft->passes[thread], &slot->frame, ft->plots ? &ft->plots[thread] : nullptr,
                 ft->diamonds ? &ft->diamonds[thread] : nullptr, &slot->stats);
}

}  // namespace

int frame_slots_for(int threads) {
    return threads > 1 ? std::min(threads + 1, POOL_BATCHES) : 1;
}

void frame_threads_start(const run_settings& settings, int threads, arrowhead_plot* plot, diamond_plot* diamond,
                         frame_threads* ft) {
    *ft = frame_threads{};
    ft->settings = &settings;
    // With threads, the caller reads and writes, and as many threads as
    // asked judge the frames beside it.
    ft->threads = threads > 1 ? threads + 1 : 1;
    ft->plot = plot;
    ft->diamond = diamond;
    ft->passes = take<frame_pass*>(ft->threads, "the passes over the frames");
    for (int t = 0; t < ft->threads; ++t) ft->passes[t] = nullptr;
    if (plot) {
        ft->plots = take<arrowhead_plot>(ft->threads, "the arrowhead picture");
        ft->plots[0] = *plot;
        for (int t = 1; t < ft->threads; ++t)
            arrowhead_layout(settings.arrowhead_width, settings.arrowhead_height, &ft->plots[t]);
    }
    if (diamond) {
        ft->diamonds = take<diamond_plot>(ft->threads, "the diamond picture");
        ft->diamonds[0] = *diamond;
        for (int t = 1; t < ft->threads; ++t)
            diamond_layout(settings.gamut.rgb_low, settings.gamut.rgb_high, &ft->diamonds[t]);
    }
    if (ft->threads > 1) ft->pool = pool_start(ft->threads);
}

void frame_threads_open(frame_threads* ft, const y4m_header& header) {
    // The first pass's table of chroma bounds serves every thread: each
    // pair is worked out once in the run, as on one thread.
    for (int t = 0; t < ft->threads; ++t)
        frame_pass_open(*ft->settings, header, &ft->passes[t], t > 0 ? ft->passes[0] : nullptr);
}

void frame_threads_begin(frame_threads* ft, frame_slot* slot) {
    slot->owner = ft;
    slot->stats = image_stats{};
    if (ft->pool)
        slot->batch = pool_begin(ft->pool, do_frame, slot, 1);
    else
        do_frame(slot, 0, 0);
}

void frame_threads_finish(frame_threads* ft, frame_slot* slot) {
    // The caller reads and writes for the threads: it takes no frame but
    // the one it waits for.
    if (ft->pool) pool_wait(ft->pool, slot->batch);
}

void frame_threads_stop(frame_threads* ft) {
    if (ft->pool) pool_stop(ft->pool);
    ft->pool = nullptr;
    for (int t = 0; t < ft->threads; ++t) frame_pass_close(ft->passes[t]);
    if (ft->plots) {
        *ft->plot = ft->plots[0];
        for (int t = 1; t < ft->threads; ++t) {
            picture_counts_add(ft->plots[t].counts, &ft->plot->counts);
            picture_counts_free(&ft->plots[t].counts);
        }
        pm_free(ft->plots);
    }
    if (ft->diamonds) {
        *ft->diamond = ft->diamonds[0];
        for (int t = 1; t < ft->threads; ++t) {
            picture_counts_add(ft->diamonds[t].counts, &ft->diamond->counts);
            ft->diamond->inside += ft->diamonds[t].inside;
            ft->diamond->outside += ft->diamonds[t].outside;
            picture_counts_free(&ft->diamonds[t].counts);
        }
        pm_free(ft->diamonds);
    }
    pm_free(ft->passes);
    *ft = frame_threads{};
}
