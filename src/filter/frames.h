// The pass over the frames of a YCbCr (YUV4MPEG2) stream: every pixel
// judged as its samples decode, and each block of pixels that share a
// chroma sample written as read, corrected, or as the view asks.
#ifndef FRAMES_H
#define FRAMES_H

#include <cstdint>

#include "arrowhead.h"
#include "diamond.h"
#include "gamut.h"
#include "plivan.h"
#include "report.h"
#include "settings.h"
#include "ycbcr.h"

struct chroma_bound {
    int16_t lo, hi;
};

// The doubtful pixels of a row, judged together: their places, levels
// and what the limiter makes of them.
struct judge_batch {
    int32_t* x;
    double *y, *cb, *cr;
    unsigned char* status;
    double *luma, *amplitude, *y_new, *k;
};

// What the frames of a stream are judged with, and room for one row of
// blocks.
struct frame_pass {
    y4m_header header;
    limit_params params;
    int matrix;        // 601, 709 or 2020
    bool full_range;
    ycbcr_matrix weights;
    ycbcr_coding coding;
    int block_shift_x, block_shift_y;  // a block is 2^x by 2^y pixels
    bool field_chroma;                 // interlaced 4:2:0: a block's rows are of one field
    int blocks;                        // blocks across
    bool every_pixel;  // every pixel judged in full, for the report and the plot
    // Luma samples strictly between lo and hi of a block are surely legal
    // at the block's chroma: only the others are judged in full.
    int32_t *block_lo, *block_hi;
    int32_t *pixel_lo, *pixel_hi;  // the same for each pixel of a row
    chroma_bound* table;  // the bounds for every pair of chroma samples, or null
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
    double* range_channels;  // a row's channels, for the measure and the corrections
    gamut_measure measure;   // of the frame at hand
    // The tests pixels are judged and corrected by, the levels a corrected
    // luma is kept within, and the composite test's figures where they are
    // found for the plot alone.
    limit_tests tests;
    double low_level, high_level;
    image_stats set_aside;
};

// Reads the matrix and the range from the settings and the header.
void frame_pass_open(const run_settings& settings, const y4m_header& header, frame_pass* pass);
void frame_pass_close(frame_pass* pass);

// The matrix and range a stream is judged in, and why, for --verbose.
void frame_pass_describe(const run_settings& settings, const frame_pass& pass);

// Judges and corrects a frame in place; counts the pixels above and below
// and, with every_pixel (a report or an arrowhead picture in the settings),
// finds the extremes and adds the pixels to the plot; the diamond, when
// not null, takes every pixel as read.
void filter_frame(const run_settings& settings, frame_pass* pass, y4m_frame* frame, arrowhead_plot* plot,
                  diamond_plot* diamond, image_stats* stats);

#endif
