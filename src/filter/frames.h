// The pass over the frames of a YCbCr (YUV4MPEG2) stream: every pixel
// judged as its samples decode, and each block of pixels that share a
// chroma sample written as read, corrected, or as the view asks.
#ifndef FRAMES_H
#define FRAMES_H

#include <cstdint>

#include "arrowhead.h"
#include "diamond.h"
#include "plivan.h"
#include "pool.h"
#include "report.h"
#include "settings.h"


// What the frames of a stream are judged with (the matrix, the range, the
// tests' tables and memos), and room for one row of blocks: its own to
// frames.cpp.
struct frame_pass;

// Makes a pass for the frames of a stream, reading the matrix and the
// range from the settings and the header. share, when not null, is another
// pass whose table of chroma bounds this one shares.
void frame_pass_open(const run_settings& settings, const y4m_header& header, frame_pass** pass,
                     const frame_pass* share = nullptr);
// Frees a pass (none when null).
void frame_pass_close(frame_pass* pass);
// What the report tells of the frames as judged: the matrix (601, 709 or
// 2020), the range and the container's primaries (0 when not known).
void frame_pass_input(const frame_pass& pass, int* matrix, bool* full_range, int* container);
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
    frame_pass** passes;     // one a thread, made with the first frame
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
