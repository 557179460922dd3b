// What the parts of plivan share among themselves; not for programs.
#ifndef PLIVAN_INTERNAL_H
#define PLIVAN_INTERNAL_H

#include <cstdio>

// pm_error with a printf format; the format is always a literal of ours.
[[noreturn]] void pm_errorf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Answers "help" or "version": prints the program's text for it to standard
// output and exits 0.
[[noreturn]] void pm_answer(const char* name);

// The input's name for messages: the file named by pm_openr, otherwise
// "standard input".
void pm_input_named(FILE* stream, const char* path);
void pm_input_forget(FILE* stream);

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

// Frees every row pm_allocrow handed out that was not freed, for a harness
// that took control back from pm_error in the middle of an image.
void pm_free_live_rows();

#endif
