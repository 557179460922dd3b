// What the parts of plivan share among themselves; not for programs.
#ifndef PLIVAN_INTERNAL_H
#define PLIVAN_INTERNAL_H

#include <cstdio>

// pm_error with a printf format; the format is always a literal of ours.
[[noreturn]] void pm_errorf(const char* format, ...) __attribute__((format(printf, 1, 2)));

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

// When set, pm_error calls it after printing its line and before exiting;
// a fuzzing harness uses it to take control back (it must not return).
typedef void (*pm_error_trap_fn)();
extern pm_error_trap_fn pm_error_trap;

#endif
