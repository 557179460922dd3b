// plivan's reading: the PPM family (PPM, PGM, PBM, raw and plain, and PAM)
// read as colour rows with alpha beside them, through a reader record that
// the caller owns, one for each stream.
#ifndef PPM_READ_H
#define PPM_READ_H

#include <cstddef>
#include <cstdio>

#include "pixels.h"

// Format codes handed back by ppm_readppminit: the magic number's two bytes.
const int PBM_PLAIN_FORMAT = ('P' << 8) | '1';
const int PGM_PLAIN_FORMAT = ('P' << 8) | '2';
const int PPM_PLAIN_FORMAT = ('P' << 8) | '3';
const int PBM_RAW_FORMAT = ('P' << 8) | '4';
const int PGM_RAW_FORMAT = ('P' << 8) | '5';
const int PPM_RAW_FORMAT = ('P' << 8) | '6';
const int PAM_FORMAT = ('P' << 8) | '7';
// Set in the format code of an image with an alpha channel (PAM depth 2 or 4).
const int PLIVAN_ALPHA_FLAG = 1 << 16;
// Set in the format code of a PAM image with one colour sample (depth 1 or 2).
const int PLIVAN_GREY_FLAG = 1 << 17;

const sample PPM_MAXMAXVAL = 65535;

// What a header says about the raster that follows.
struct pm_format_traits {
    bool raw;          // binary samples, else decimal text
    bool bitmap;       // PBM: one bit (raw) or digit (plain) a pixel, 1 black
    bool grey;         // one colour sample a pixel, else three
    bool alpha;        // a last sample of opacity
    int depth;         // samples a pixel in the raster, alpha included
    int sample_bytes;  // raw: 1 up to maxval 255, else 2
};

// The state of reading one stream of images: its buffer and where the
// reader stands in it. The caller owns the record, one for each stream, and
// hands it to every read from that stream; its fields are the library's.
// Readers of different streams share nothing, so each may be used on a
// thread of its own.
struct ppm_reader {
    FILE* stream;
    const char* name;  // for messages; null for "standard input"
    long image;        // 1 for the first image of the stream
    int row;           // rows read of the current image
    int rows;
    unsigned char* buffer;  // bytes read from the stream and not yet used
    size_t pos, end;
    int error;           // errno of a failed read, or 0
    unsigned char* raw;  // a raw row that did not lie whole in the buffer
    size_t raw_size;
    pm_format_traits traits;  // of the current image
    // What stopped the last ppm_readrawrowsupto_r short of its count: the
    // end of the input or a failed read, or a sample above maxval.
    int fault;
    long fault_sample;
    sample fault_maxval;
};

// Starts reading stream, named in messages by name (null: "standard input").
// The name is not copied.
void ppm_reader_open(ppm_reader* reader, FILE* stream, const char* name);
// Frees the reader's buffers; the stream stays open. Bytes the reader had
// taken from the stream and not handed out are lost with it.
void ppm_reader_close(ppm_reader* reader);

// ---- reading through a reader ------------------------------------------------

// Reads a header of any kind: P1 to P6, or PAM (P7); *format is its code.
void ppm_readppminit_r(ppm_reader* reader, int* cols, int* rows, sample* maxval, int* format);
// Reads a row as colour; an alpha channel, if the image has one, is dropped.
void ppm_readppmrow_r(ppm_reader* reader, rgb_pixel* row, int cols, sample maxval);
// The same, with the alpha samples (when the image has them and alpha is
// not null) into alpha, one a pixel.
void pam_readpamrow_r(ppm_reader* reader, rgb_pixel* row, sample* alpha, int cols, sample maxval);
// True when images of this format code carry alpha.
bool pm_format_has_alpha(int format);
// True for raw colour with alpha, one byte a sample (PAM RGB_ALPHA up to
// maxval 255), which pam_readrawalpharowsupto_r reads as colour as stored
// and alpha bytes.
bool pm_format_packed_alpha(int format, sample maxval);
// True when rows of this format are stored raw, in bytes of fixed size (P4
// to P7), not as text.
bool pm_format_raw(int format);
// True when rows of this format and maxval are stored as rgb_bytes: raw
// colour, one byte a sample, nothing else (P6, or PAM RGB, up to maxval 255).
bool pm_format_packed(int format, sample maxval);
// The next row of such an image as it is stored, checked against maxval.
// The bytes stay valid until the next read from the reader.
const rgb_bytes* ppm_readrawrow_r(ppm_reader* reader, int cols, sample maxval);
// Up to most such rows at once, as many as the reader holds ready (one at
// least), one after another; *got says how many. Rows before one with a
// sample above maxval come without it, and the next call reports it. For
// narrow images, whose rows are too short to be worth handling one by one,
// and for handling many rows in one pass.
const rgb_bytes* ppm_readrawrows_r(ppm_reader* reader, int cols, sample maxval, int most, int* got);
// Bytes as they come, for streams of other kinds read through a reader:
// the next byte, left for the next read (EOF at the end of the input); the
// next byte taken (EOF at the end); and up to count bytes into the caller's
// memory, fewer only where the input ends. A failed read ends the run.
int pm_peekbyte_r(ppm_reader* reader);
int pm_readbyte_r(ppm_reader* reader);
size_t pm_readbytes_r(ppm_reader* reader, unsigned char* into, size_t count);
// After an image: skips white space and sets *eof nonzero when the input
// ends there, 0 when another image follows.
void ppm_nextimage_r(ppm_reader* reader, int* eof);
// Whole bands of raw 8-bit rows in the caller's memory: rows read into it
// (straight from the stream where the reader's buffer holds less), and
// count rows written from it (straight to the stream where they would not
// fit the writer's buffer). The read takes up to count rows without ending
// the run and says how many it read whole and sound. Fewer than count when
// the input ends or fails, or a row holds a sample above maxval; the reader
// then stands at that row, the bytes read of it are lost, and
// ppm_readfault_r reports the fault, naming the row (so that the rows
// before it can be written first).
int ppm_readrawrowsupto_r(ppm_reader* reader, int cols, sample maxval, int count, rgb_bytes* into);
[[noreturn]] void ppm_readfault_r(ppm_reader* reader);
// Raw 8-bit colour and alpha rows (PAM RGB_ALPHA up to maxval 255, see
// pm_format_packed_alpha), split on reading into the colour as stored and
// its alpha bytes, one a pixel, and joined again on writing. The read takes
// up to count rows into the caller's memory and says how many it read whole
// and sound, as ppm_readrawrowsupto_r does: fewer when the input ends or
// fails or a row holds a sample above maxval, which ppm_readfault_r then
// reports. Rows are written as an image of pam_writepaminit_r.
int pam_readrawalpharowsupto_r(ppm_reader* reader, int cols, sample maxval, int count, rgb_bytes* colour,
                               unsigned char* alpha);
// Up to count rows of samples (and alpha, when the image has it and alpha
// is not null) one after another into the caller's memory, as
// pam_readpamrow_r reads them; says how many it read whole and sound. Of a
// raw image, fewer when the input ends or fails or a row holds a sample
// above maxval, which ppm_readfault_r then reports; a fault in a plain
// (text) image ends the run at once.
int pam_readpamrowsupto_r(ppm_reader* reader, rgb_pixel* rows, sample* alpha, int cols, sample maxval, int count);
// Raw rows of any raw kind (see pm_format_raw) as they are stored, so that
// a band can be read on one thread and decoded on others: the bytes of a
// row of the current image; up to count rows read into the caller's memory
// as ppm_readrawrowsupto_r reads them, checked against maxval (faults as
// there); and rows so read decoded as pam_readpamrow_r would read them,
// which changes nothing in the reader.
size_t pam_rawrowbytes_r(const ppm_reader* reader, int cols);
int pam_readrawbytesupto_r(ppm_reader* reader, int cols, sample maxval, int count, unsigned char* into);
void pam_decoderawrows_r(const ppm_reader* reader, const unsigned char* bytes, int cols, int count, rgb_pixel* rows,
                         sample* alpha);
// Raw colour and alpha rows as stored, split into colour and alpha bytes.
void pam_splitalpharows(const unsigned char* bytes, int cols, int count, rgb_bytes* colour, unsigned char* alpha);

// ---- on the stream itself ---------------------------------------------------

// The same reads on the stream itself: the library keeps one reader for
// the last input stream read, and starts it afresh when another stream
// comes. For a program with one input at a time; others hold their own
// records. The format code read is taken back as the caller was given it.
void ppm_readppminit(FILE* stream, int* cols, int* rows, sample* maxval, int* format);
void ppm_readppmrow(FILE* stream, rgb_pixel* row, int cols, sample maxval, int format);
void ppm_nextimage(FILE* stream, int* eof);

#endif
