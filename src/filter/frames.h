// The pass over the frames of a YCbCr (YUV4MPEG2) stream: every pixel
// judged as its samples decode, and each block of pixels that share a
// chroma sample written as read, corrected, or as the view asks.
#ifndef FRAMES_H
#define FRAMES_H

#include <atomic>
#include <cstdint>

#include "arrowhead.h"
#include "diamond.h"
#include "gamut.h"
#include "plivan.h"
#include "pool.h"
#include "report.h"
#include "settings.h"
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
    // them reach past the extremes found so far.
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

// Reads the matrix and the range from the settings and the header.
// table, when not null, is another pass's table of chroma bounds to share.
void frame_pass_open(const run_settings& settings, const y4m_header& header, frame_pass* pass,
                     std::atomic<uint32_t>* table = nullptr);
void frame_pass_close(frame_pass* pass);
// Ends the run when the active area given does not lie within the frames
// or splits their chroma blocks.
void frame_area_check(const run_settings& settings, const y4m_header& header);

// The matrix and range a stream is judged in, and why, for --verbose.
void frame_pass_describe(const run_settings& settings, const frame_pass& pass);

// Judges and corrects a frame in place; counts the pixels above and below
// and, with every_pixel (a report or an arrowhead picture in the settings),
// finds the extremes and adds the pixels to the plot; the diamond, when
// not null, takes every pixel as read.
void filter_frame(const run_settings& settings, frame_pass* pass, y4m_frame* frame, arrowhead_plot* plot,
                  diamond_plot* diamond, image_stats* stats);

// Frames done several at a time on a pool of threads, each handed to the
// first free thread and written in order. Each thread judges with a pass
// and picture counts of its own (thread 0 with the run's counts), and the
// others' counts are added to the run's at the end: the output, the
// figures and the pictures are the same at any thread count.
struct frame_slot {
    y4m_frame frame;
    bool faulty;  // its samples failed the depth's check: frame.fault says how
    image_stats stats;
    uint64_t batch;
    struct frame_threads* owner;
};
struct frame_threads {
    const run_settings* settings;
    job_pool* pool;          // null on one thread
    int threads;
    frame_pass* passes;      // one a thread, made with the first frame
    arrowhead_plot* plots;   // one a thread, or null without the picture
    diamond_plot* diamonds;  // likewise
    arrowhead_plot* plot;    // the run's
    diamond_plot* diamond;
};
// Frames in flight at most with so many threads: one a thread and one
// more, that the next is read while the others are done.
int frame_slots_for(int threads);
// Starts threads - 1 threads beside this one (none for threads 1).
void frame_threads_start(const run_settings& settings, int threads, arrowhead_plot* plot, diamond_plot* diamond,
                         frame_threads* ft);
// Makes each thread's pass, once the first frame has come whole.
void frame_threads_open(frame_threads* ft, const y4m_header& header);
// Hands a frame read into slot out to be judged and corrected (on one
// thread, does it at once); frame_threads_finish waits until it is done.
void frame_threads_begin(frame_threads* ft, frame_slot* slot);
void frame_threads_finish(frame_threads* ft, frame_slot* slot);
// Adds the threads' picture counts to the run's, and ends the threads.
void frame_threads_stop(frame_threads* ft);

#endif
