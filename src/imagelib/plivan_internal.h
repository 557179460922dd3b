// What the parts of plivan share among themselves; not for programs.
#ifndef PLIVAN_INTERNAL_H
#define PLIVAN_INTERNAL_H

#include <cstddef>
#include <cstdio>

#include "plivan.h"

// pm_error with a printf format; the format is always a literal of ours.
[[noreturn]] void pm_errorf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Answers "help" or "version": prints the program's text for it to standard
// output and exits 0.
[[noreturn]] void pm_answer(const char* name);

// The input's name for messages: the file named by pm_openr, otherwise
// "standard input".
void pm_input_named(FILE* stream, const char* path);
void pm_input_forget(FILE* stream);

// The image now being read, named in messages about memory: its input
// (null for standard input) and its number, 0 once none is.
void pm_note_image(const char* input, long image);
// The same for a frame of a YUV4MPEG2 stream: "<input>: frame <n>: ".
void pm_note_frame(const char* input, long frame);

// Hands the writer's buffered bytes for out to the stream; a failure ends
// the run.
void pm_flush_output(FILE* out);

// The same on the way out of a failed run: what can still be written is,
// and nothing more is reported.
void pm_flush_output_quietly();

// When set, pm_error hands it the text instead of printing it and ending
// the process; a fuzzing harness uses it to take control back by throwing.
// Should it return, pm_error goes on as usual.
typedef void (*pm_error_trap_fn)(const char* text);
extern pm_error_trap_fn pm_error_trap;

// Likewise for pm_answer, handed "help" or "version" before it prints and
// exits.
extern pm_error_trap_fn pm_answer_trap;

// A stream's buffer of bytes, with its pages in place; ends the run when
// memory is exhausted, naming what the buffer was for. Freed with free().
void* pm_allocbuffer(size_t bytes, const char* what);

// The largest row pm_allocrow hands out, in bytes; a larger one fails as
// when memory is exhausted. Unlimited unless a harness lowers it to keep
// fuzzing fast under a sanitizer.
extern size_t pm_row_bytes_limit;

// Frees every row and record pm_allocrow and pm_alloc handed out that was
// not freed, for a harness that took control back from pm_error in the
// middle of an image.
void pm_free_live_rows();

// ---- passes over whole rows, a copy for each instruction set -------------
// Each does for the copy named what the portable one does.

// The largest of count samples of one byte, or of two (high byte first).
unsigned pm_max_byte(isa_kind isa, const unsigned char* bytes, size_t count);
unsigned pm_max_word(isa_kind isa, const unsigned char* bytes, size_t count);
// count raw samples of sample_bytes (1 or 2) each as samples.
void pm_widen_samples(isa_kind isa, int sample_bytes, const unsigned char* bytes, size_t count, sample* out);
// Raw pixels of depth samples, grey (1), grey and alpha (2) or colour and
// alpha (4), as colour, with the alpha samples into alpha unless it is
// null.
void pm_spread_samples(isa_kind isa, int depth, int sample_bytes, const unsigned char* bytes, int cols, rgb_pixel* row,
                       sample* alpha);
// Raw colour and alpha bytes split into the colour as stored (three bytes
// a pixel) and the alpha bytes.
void pm_split_alpha_bytes(isa_kind isa, const unsigned char* bytes, int cols, unsigned char* colour,
                          unsigned char* alpha);
// count samples as raw samples of sample_bytes (1 or 2), clamped to
// 0..maxval.
void pm_narrow_samples(isa_kind isa, int sample_bytes, const sample* samples, size_t count, sample maxval,
                       unsigned char* raw);
// Colour and alpha as raw pixels of four samples of sample_bytes, clamped
// to 0..maxval.
void pm_interleave_alpha(isa_kind isa, int sample_bytes, const rgb_pixel* row, const sample* alpha, int cols,
                         sample maxval, unsigned char* raw);
// Colour as stored and its alpha bytes joined into raw pixels of four bytes.
void pm_join_alpha_bytes(isa_kind isa, const unsigned char* colour, const unsigned char* alpha, int cols,
                         unsigned char* raw);

#endif
