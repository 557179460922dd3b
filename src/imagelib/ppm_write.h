// plivan's writing: raw PPM and PAM, through a writer record that the
// caller owns, one for each stream.
#ifndef PPM_WRITE_H
#define PPM_WRITE_H

#include <cstddef>
#include <cstdio>

#include "pixels.h"

// The state of writing one stream of images: rows are encoded into the
// writer's buffer, which goes to the stream when it fills and at the end of
// every image. Owned by the caller, like a reader. A writer is open from
// ppm_writer_open to ppm_writer_close; should the run fail in between, what
// it holds is written out before the process ends.
struct ppm_writer {
    FILE* out;
    unsigned char* buffer;
    size_t size, used;
    int rows_left;         // rows still to come of the current image
    ppm_writer* next_open; // the library's list of open writers
};

void ppm_writer_open(ppm_writer* writer, FILE* out);
// Hands what the writer holds to its stream and flushes the stream, or ends
// the run naming the stream; then frees the buffer. The stream stays open.
void ppm_writer_close(ppm_writer* writer);

// ---- writing through a writer ------------------------------------------------

// Count rows of raw 8-bit colour written from the caller's memory (see
// ppm_readrawrowsupto_r), straight to the stream where they would not fit
// the writer's buffer.
void ppm_writerawrows_r(ppm_writer* writer, const rgb_bytes* rows, int cols, int count);
// Raw 8-bit colour and alpha rows (see pam_readrawalpharowsupto_r), the
// colour and its alpha bytes joined again, written as an image of
// pam_writepaminit_r.
void pam_writerawalpharows_r(ppm_writer* writer, const rgb_bytes* colour, const unsigned char* alpha, int cols,
                             int count);
// Rows encoded into the caller's memory as the writer writes them: raw PPM
// samples, or with alpha (not null) PAM RGB_ALPHA ones, clamped to
// 0..maxval; the bytes a row takes; colour and alpha bytes joined into raw
// RGB_ALPHA rows; and count rows of row_bytes so encoded, written.
void pam_encoderows(const rgb_pixel* rows, const sample* alpha, int cols, int count, sample maxval,
                    unsigned char* out);
size_t pam_encodedrowbytes(int cols, sample maxval, bool alpha);
void pam_joinalpharows(const rgb_bytes* colour, const unsigned char* alpha, int cols, int count, unsigned char* out);
void ppm_writerawbytes_r(ppm_writer* writer, const unsigned char* rows, size_t row_bytes, int count);
// Writes a raw PPM header.
void ppm_writeppminit_r(ppm_writer* writer, int cols, int rows, sample maxval);
// Writes a raw row; samples outside 0..maxval are clamped to that range.
void ppm_writeppmrow_r(ppm_writer* writer, const rgb_pixel* row, int cols, sample maxval);
// Raw 8-bit rows written in place: room for cols pixels in the writer's
// buffer (for count rows, room for all of them), to be filled and then
// handed on with ppm_commitrawrows_r.
rgb_bytes* ppm_rawrowspace_r(ppm_writer* writer, int cols);
void ppm_commitrawrows_r(ppm_writer* writer, int cols, int count);
// Writes a PAM header of TUPLTYPE RGB_ALPHA, DEPTH 4; and a row of colour
// with its alpha samples, clamped to 0..maxval.
void pam_writepaminit_r(ppm_writer* writer, int cols, int rows, sample maxval);
void pam_writepamrow_r(ppm_writer* writer, const rgb_pixel* row, const sample* alpha, int cols, sample maxval);

// ---- on the stream itself ---------------------------------------------------

// The same writes on the stream itself: the library keeps one writer for
// the last output stream written, and starts it afresh when another stream
// comes. plain is 0 for raw output, the only kind written.
void ppm_writeppminit(FILE* out, int cols, int rows, sample maxval, int plain);
void ppm_writeppmrow(FILE* out, const rgb_pixel* row, int cols, sample maxval, int plain);

#endif
