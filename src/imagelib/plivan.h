// plivan: the image library tvlegal is built on.
//
// Reads the PPM family (PPM, PGM, PBM, raw and plain, and PAM) as colour rows
// with alpha beside them, writes raw PPM and PAM, parses command-line options
// and prints messages. Every failure is
// reported as one line on standard error and ends the process with status 1;
// no operation returns an error code.
#ifndef PLIVAN_H
#define PLIVAN_H

#include <cstddef>
#include <cstdint>
#include <signal.h>
#include <sys/types.h>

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

// ---- start-up and messages ------------------------------------------------

// Names the program for message prefixes and gives the texts that --help and
// --version print. Call before ppm_init; without it the prefix is the base
// name of argv[0].
void pm_setprogram(const char* name, const char* version, const char* usage);

// First call of a program. Answers --help and --version (one or two dashes,
// before any "--") by printing to standard output and exiting 0.
void ppm_init(int* argc, char** argv);

// Writes one line "<program>: <text>" to standard error and exits with
// status 1. The text is never used as a format; its control bytes, and
// bytes that are no printable UTF-8, are written as escapes ("\x1b",
// "\n"), so that text from a file or an argument stays on the one line.
[[noreturn]] void pm_error(const char* text);

// printf-style message on standard error, one line per call, quoted as
// pm_error's: the line end is added unless the text already ends in one.
void pm_message(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- files and rows ---------------------------------------------------------

// Opens a file for reading, or ends the run naming the file and the reason.
FILE* pm_openr(const char* path);

// Closes an input stream (standard input included).
void pm_close(FILE* stream);

// Allocates a row of cols elements of the given size, or ends the run;
// pm_freerow frees it.
void* pm_allocrow(int cols, size_t element_size);
void pm_freerow(void* row);
// Allocates count records of size bytes (count may be 0), or ends the run
// naming what they are for ("the threads' counts"); pm_free frees them, and
// takes null.
void* pm_alloc(size_t count, size_t size, const char* what);
void pm_free(void* block);
// Ends the run: bytes could not be allocated for what ("the bands of
// rows"). While an image is read, the message names its input and number.
[[noreturn]] void pm_nomemory(size_t bytes, const char* what);

// Flushes and closes standard output, ending the run if anything written to
// it was lost. Call once, after the last image.
void pm_closeout(FILE* out);

// Creates (or truncates) a file for writing, or ends the run naming the file
// and the reason. Write failures on it name the file too.
FILE* pm_openw(const char* path);

// Flushes and closes a stream of pm_openw, ending the run naming the file if
// anything written to it was lost.
void pm_closew(FILE* out);

// A file's device and inode, which tell whether two names or descriptors
// stand for one file. known is false when they could not be found, and for
// a device of characters (a terminal, /dev/null), which holds no file to
// overwrite nor stream to break: it is never the same file as another.
struct pm_file_id {
    bool known;
    dev_t device;
    ino_t inode;
};
void pm_file_id_of(int fd, pm_file_id* id);
void pm_file_id_of_path(const char* path, pm_file_id* id);

// Opens a file for writing as pm_openw does, but empties one that exists
// only once it is known to be none of the count files given. When it is
// one, it is left as it was, *same is that file's index, and the result is
// null; otherwise *same is -1. Closed with pm_closew.
FILE* pm_openw_apart(const char* path, const pm_file_id* files, int count, int* same);

// A file written whole or not at all. A regular file (or a name not yet
// taken) is written under a temporary name beside it, which takes the
// file's name once all is written, so that a run that fails leaves the old
// file as it was and nothing half-written. A device or a pipe is opened at
// once and written as it stands.
struct pm_whole_file {
    const char* path;  // as given, for messages
    char* target;      // the regular file to replace (a link followed), or null
    char* temp;        // its temporary name while written
    FILE* stream;
    sigset_t signals;  // held while the temporary file has no other name
};
// Checks, before the run, that path can be written so: it ends the run
// when not. When path is one of the count files given, nothing is done and
// *same is that file's index (else -1).
void pm_whole_file_check(const char* path, const pm_file_id* files, int count, int* same, pm_whole_file* file);
// The stream to write the file's bytes to; write failures name the path.
FILE* pm_whole_file_open(pm_whole_file* file);
// Flushes and closes it, and gives it its name; a failure ends the run and
// leaves no file behind.
void pm_whole_file_close(pm_whole_file* file);

// The name of an output stream for messages: the file given to pm_openw,
// "standard output", or "output".
const char* pm_output_name(FILE* out);

// ---- readers and writers ------------------------------------------------------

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

// ---- reading and writing through a reader or a writer ----------------------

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
void ppm_writerawrows_r(ppm_writer* writer, const rgb_bytes* rows, int cols, int count);
// Raw 8-bit colour and alpha rows (PAM RGB_ALPHA up to maxval 255, see
// pm_format_packed_alpha), split on reading into the colour as stored and
// its alpha bytes, one a pixel, and joined again on writing. The read takes
// up to count rows into the caller's memory and says how many it read whole
// and sound, as ppm_readrawrowsupto_r does: fewer when the input ends or
// fails or a row holds a sample above maxval, which ppm_readfault_r then
// reports. Rows are written as an image of pam_writepaminit_r.
int pam_readrawalpharowsupto_r(ppm_reader* reader, int cols, sample maxval, int count, rgb_bytes* colour,
                               unsigned char* alpha);
void pam_writerawalpharows_r(ppm_writer* writer, const rgb_bytes* colour, const unsigned char* alpha, int cols,
                             int count);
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
// A raw 8-bit row written in place: room for cols pixels in the writer's
// buffer, to be filled and then handed on with ppm_commitrawrow_r; and the
// same for count rows of cols pixels, given room for all of them.
rgb_bytes* ppm_rawrowspace_r(ppm_writer* writer, int cols);
void ppm_commitrawrow_r(ppm_writer* writer, int cols);
void ppm_commitrawrows_r(ppm_writer* writer, int cols, int count);
// Writes a PAM header of TUPLTYPE RGB_ALPHA, DEPTH 4; and a row of colour
// with its alpha samples, clamped to 0..maxval.
void pam_writepaminit_r(ppm_writer* writer, int cols, int rows, sample maxval);
void pam_writepamrow_r(ppm_writer* writer, const rgb_pixel* row, const sample* alpha, int cols, sample maxval);

// ---- PPM input and output on streams ---------------------------------------

// The same on the stream itself: the library keeps one reader for the last
// input stream read and one writer for the last output stream written, and
// starts them afresh when another stream comes. For a program with one
// input and one output at a time; others hold their own records. The
// format code read is taken back as the caller was given it, and plain is
// 0 for raw output, the only kind written.
void ppm_readppminit(FILE* stream, int* cols, int* rows, sample* maxval, int* format);
void ppm_readppmrow(FILE* stream, rgb_pixel* row, int cols, sample maxval, int format);
void ppm_writeppminit(FILE* out, int cols, int rows, sample maxval, int plain);
void ppm_writeppmrow(FILE* out, const rgb_pixel* row, int cols, sample maxval, int plain);
void ppm_nextimage(FILE* stream, int* eof);

// ---- options ------------------------------------------------------------------

// The kinds of table entries.
const int OPT_END = 0;     // ends the table; nothing else of the entry is read
const int OPT_FLAG = 1;    // takes no value
const int OPT_NUMBER = 2;  // a decimal number, correctly rounded to a double
const int OPT_FIXED = 3;   // a decimal with at most `decimals` decimals, kept exact
                           // as a whole number of units of 10^-decimals
const int OPT_STRING = 4;  // any text, the empty text excepted

// Where a value goes, and what it may be. Only the fields of the entry's
// kind are read; a flag's is left empty.
struct optvalue {
    double* number;      // OPT_NUMBER
    int64_t* fixed;      // OPT_FIXED: 110.5 with 2 decimals is 11050
    const char** text;   // OPT_STRING: points into argv
    double min, max;     // OPT_NUMBER and OPT_FIXED: the range, bounds included
    int decimals;        // OPT_FIXED: 0 to 9
};

struct optentry {
    char short_name;  // 0 for none
    const char* long_name;
    int type;
    optvalue value;
    unsigned int* specified;
    unsigned int flags;
};

struct optstruct3 {
    unsigned char short_allowed;
    unsigned char allowNegNum;
    optentry* opt_table;
};

// Parses options: "-name" or "--name", unique abbreviations of a long name,
// the short letters of the table ("-v"), "--" ends the options, a lone "-"
// is an argument. An option with a value takes it as "--name=value",
// "--name value" or "-name value"; the word after the name is its value even
// when it begins with "-" ("--lower-limit -20"). A number is a plain
// decimal: an optional sign, digits, an optional point and digits; no
// exponent, no "inf" or "nan", no hex. "--help" and "--version", and their
// unique abbreviations, print their text and exit 0. Recognised options
// leave argv; argc drops to match. Every presence destination is written: 1
// if given (once or more), 0 if not; a value given twice keeps the last.
// A bad option or value ends the run with one line naming it.
void optParseOptions3(int* argc, char** argv, optstruct3 opt, size_t optStructSize,
                      unsigned int flags);

#endif
