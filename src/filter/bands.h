// An image's rows a band at a time: on one thread, or shared among the
// threads of a pool, read and written in order by the thread that runs the
// image.
#ifndef BANDS_H
#define BANDS_H

#include <cstddef>
#include <cstdint>

#include "arrowhead.h"
#include "plivan.h"
#include "pool.h"
#include "rows.h"
#include "settings.h"

// Pixels a band holds at most (a row at least), for raw 8-bit rows and for
// rows of samples, and pixels a chunk (one thread's share of a band) holds
// about.
const int BAND_PACKED_PIXELS = 1 << 16;
const int BAND_SAMPLE_PIXELS = 1 << 14;
const int CHUNK_PIXELS = 1 << 12;
// With the ranges, whose measure of a row takes the rows above and below
// it, a shared image's bands and chunks are larger: each chunk's first and
// last rows are measured by the thread that writes.
const int BAND_RANGED_PIXELS = BAND_PACKED_PIXELS;
const int CHUNK_RANGED_PIXELS = 1 << 14;

// Bands of rows in memory at a time when an image is shared: the one to be
// written next and those read ahead of it, so that the other threads have
// bands to do while this one reads and writes, or waits for a thread held
// up in a chunk.
const int BAND_SLOTS = 4;
static_assert(BAND_SLOTS <= POOL_BATCHES, "a shared band is a batch of the pool");
static_assert(BAND_PACKED_PIXELS / CHUNK_PIXELS + 1 <= POOL_MOST_JOBS, "a band's chunks are a batch's jobs");
static_assert(BAND_RANGED_PIXELS <= BAND_PACKED_PIXELS, "a band's buffers are sized for the larger band");

// Buffers for the bands of a run, kept from image to image: allocated
// again for each image they would cost page faults.
struct band_buffer {
    void* data;  // null until first needed
    size_t count, element;
};
struct band_buffers {
    band_buffer packed_in, packed_out, samples_in, out_rows, alpha, status, luma, amplitude;
    band_buffer stored, encoded;  // shared rows as read and as written
    band_buffer filtered;         // shared with the ranges: the rows filtered across for the measure
};
// A shared image's buffers are taken from one block of memory in large
// pages, made when the first image is shared: a page fault costs about 10
// microseconds on some virtual machines, and the slots in small pages cost
// hundreds of them, more than sharing a 4K picture saves.
struct band_block {
    void* mapping;
    size_t mapping_size;
    unsigned char* base;  // in the mapping, on a large page
    size_t size, used;
};
struct band_space {
    band_buffers alone;             // one thread's band, in the heap
    band_buffers slot[BAND_SLOTS];  // a shared image's bands, in the block
    band_block block;
    int64_t pixels;  // of the run's images so far
};
void band_space_free(band_space* space);

// The rows of the image whose header input has just read, from input to
// output, a band at a time: on one thread when pool is null, otherwise
// shared among the pool's threads. plot, when not null, gathers the
// pixels. A fault in the input is reported once every row before it is
// written.
void pass_bands(ppm_reader* input, ppm_writer* output, const run_settings& settings, arrowhead_plot* plot,
                job_pool* pool, band_space* space, bool packed, image_pass* pass);

#endif
